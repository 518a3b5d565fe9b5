/*
 * Keeps the record of a fleet run as JSON Lines on disk and mirrors it in memory. Open loads the
 * earlier lines into m_records; Append writes to the disk first and to m_records after the sync,
 * so the queries for a device's latest line see what was stored. Open has to come before the first
 * Append, because it sets the path and finds out whether the text ends in a cut line. The path
 * check and the lock stand apart from CResultsFile, which does not ask for either, so the caller
 * does both beforehand. One mutex guards the records, the descriptor and the stored length.
 */
#include "core/fleet/results_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "core/common/json_text.h"
#include "core/fleet/file_text.h"

namespace kvr::fleet {

// The text takes 20 characters and a closing NUL, which the buffer of 32 holds. gmtime_r fills the
// local tm, so threads calling this at once do not share a result.
std::string NowUtc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// Judges the path itself first, then proves by a trial file that the folder and the disk take new
// data. The results file is neither created nor changed here.
bool CheckResultsPath(const std::string& path, std::string& strError) {
    namespace fs = std::filesystem;
    struct stat st {};
    // lstat looks at the name itself; stat would follow a symbolic link and report its target, and
    // the link test below could not work.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            strError = path + " is a symbolic link; name the results file itself";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            strError = path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file (a device, a pipe or a socket)") +
                       "; name a file for the results";
            return false;
        }
        if (::access(path.c_str(), R_OK | W_OK) != 0) {
            strError = path + ": cannot be read and written: " + std::strerror(errno);
            return false;
        }
    } else if (errno != ENOENT) {
        // ENOENT is the one failure that passes, as an absent file is made later. Others, such as
        // a parent that is not a folder, end the check here.
        strError = path + ": " + std::strerror(errno);
        return false;
    }
    // The folder must take a new file (the results file when it is absent),
    // and the disk some KiB of lines.
    fs::path dir = fs::path(path).parent_path();
    // A bare name such as "run.jsonl" has an empty parent path, which means the current folder.
    if (dir.empty()) dir = ".";
    std::string trial = (dir / ".kvrctl-trial.XXXXXX").string();
    // mkstemp replaces the six X in place, so the string must be writable, and it holds the real
    // name for the unlink below.
    const int fd = ::mkstemp(trial.data());
    if (fd < 0) {
        strError = "cannot write in the folder " + dir.string() + " of the results file " + path + ": " +
                   std::strerror(errno);
        return false;
    }
    const std::string block(16 * 1024, '\n');
    bool bOk = true;
    std::size_t done = 0;
    while (bOk && done < block.size()) {
        const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write may take part of the block, so the loop goes on from `done`. A result of 0
        // counts as a failure, or the loop could spin without progress.
        if (n <= 0) bOk = false;
        else done += static_cast<std::size_t>(n);
    }
    // Some file systems report a full disk or a quota only when the data is flushed, so a
    // successful write alone proves too little.
    if (bOk && ::fsync(fd) != 0) bOk = false;
    // close and unlink may change errno, so the reason is kept before the trial file is removed,
    // which happens on success and on failure alike.
    const int savedErrno = errno;
    ::close(fd);
    ::unlink(trial.c_str());
    if (!bOk) {
        strError = "cannot write in the folder " + dir.string() + " of the results file " + path + ": " +
                   std::strerror(savedErrno != 0 ? savedErrno : ENOSPC);
        return false;
    }
    return true;
}

CResultsLock::~CResultsLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

// The lock belongs to the open descriptor, so it lasts until this object closes it or the process
// ends. The lock file stays on disk afterwards; its presence alone does not mean that a run is
// active. A second Acquire on the same path fails even within this process, because it opens a
// descriptor of its own.
bool CResultsLock::Acquire(const std::string& path, long& nHolderPid, std::string& strError) {
    const std::string lockPath = path + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        nHolderPid = -1;
        strError = "cannot make the lock file " + lockPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Tests the descriptor that was opened rather than the name, so a swap of the name in between
    // cannot change the answer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        nHolderPid = -1;
        strError = lockPath + " is not a regular file";
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        nHolderPid = 0;
        if (err == EWOULDBLOCK) {
            char buffer[32] = {};
            // One byte less than the buffer is read, so the text stays NUL-terminated for strtol.
            // The holder may have locked but not yet written its PID; the read is then empty and
            // the PID stays 0.
            const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
            if (n > 0) nHolderPid = std::strtol(buffer, nullptr, 10);
            strError = lockPath + " is locked by another run";
        } else {
            nHolderPid = -1;
            strError = "cannot lock " + lockPath + ": " + std::strerror(err);
        }
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The old content goes first, or a shorter PID would keep the tail of a longer one: "812" over
    // "40771" would read "81271" but for the newline.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds all the same; only the PID for a second run is missing.
    }
    // Set at the very end: the failure paths above close their own descriptor and leave the object
    // without a lock.
    m_fd = fd;
    return true;
}

// The ordered JSON type keeps the keys in the order they are set here. Line breaks inside a text
// are escaped by the dump, so one record is one line of the file.
std::string CResultsFile::LineOf(const ResultRecord& r) {
    nlohmann::ordered_json j;
    j["mac"] = r.strMac;
    j["line"] = r.nLine;
    j["ip"] = r.strIp;
    if (!r.strHostName.empty()) j["hostname"] = r.strHostName;
    if (!r.strProfileDigest.empty()) j["profileDigest"] = r.strProfileDigest;
    if (!r.strRowDigest.empty()) j["rowDigest"] = r.strRowDigest;
    j["outcome"] = r.strOutcome;
    // A started line always says how far the device got, 0 being "not at
    // its first step yet".
    if (r.nStep != 0 || r.strOutcome == "started") j["step"] = r.nStep;
    j["message"] = r.strMessage;
    j["log"] = r.strLog;
    j["time"] = r.strTime;
    // Device texts may carry bytes that are not UTF-8: replaced, never fatal.
    return EscapeHiddenControls(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

// Starts afresh: the records and the descriptor of an earlier Open are dropped. The file is only
// read here; Append opens it for writing.
bool CResultsFile::Open(const std::string& path, std::vector<std::string>& warnings, std::string& strError) {
    std::lock_guard lock(m_mutex);
    m_path = path;
    m_records.clear();
    m_bEndsInsideLine = false;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return true;
    std::string text;
    std::string error;
    if (!ReadWholeFile(path, kMaxResultsBytes, text, error)) {
        strError = path + ": " + error;
        return false;
    }
    std::size_t pos = 0;
    int nLine = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool bComplete = end != std::string::npos;
        if (!bComplete) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++nLine;
        if (line.empty()) continue;
        // With exceptions off, broken text gives a discarded value, which is not an object and so
        // falls into the warning below.
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("mac") || !j["mac"].is_string() || !j.contains("outcome") ||
            !j["outcome"].is_string()) {
            warnings.push_back(fmt::format("{}:{}: not a result line; left as it is and not counted", path, nLine));
        } else {
            ResultRecord r;
            r.strMac = j["mac"].get<std::string>();
            r.strOutcome = j["outcome"].get<std::string>();
            // A table line is 1 or more; any other number is not one (0: unknown).
            if (j.contains("line") && j["line"].is_number_unsigned() &&
                j["line"].get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max()))
                r.nLine = int(j["line"].get<std::uint64_t>());
            if (j.contains("ip") && j["ip"].is_string()) r.strIp = j["ip"].get<std::string>();
            if (j.contains("hostname") && j["hostname"].is_string()) r.strHostName = j["hostname"].get<std::string>();
            if (j.contains("profileDigest") && j["profileDigest"].is_string())
                r.strProfileDigest = j["profileDigest"].get<std::string>();
            if (j.contains("rowDigest") && j["rowDigest"].is_string()) r.strRowDigest = j["rowDigest"].get<std::string>();
            if (j.contains("message") && j["message"].is_string()) r.strMessage = j["message"].get<std::string>();
            if (j.contains("log") && j["log"].is_string()) r.strLog = j["log"].get<std::string>();
            if (j.contains("time") && j["time"].is_string()) r.strTime = j["time"].get<std::string>();
            // The unsigned test keeps out negative numbers and fractions, and the bound is tested
            // on the 64-bit value before it is narrowed to int.
            if (j.contains("step") && j["step"].is_number_unsigned() && j["step"].get<std::uint64_t>() < 100000)
                r.nStep = int(j["step"].get<std::uint64_t>());
            m_records.push_back(std::move(r));
        }
        // This holds even if the last line parsed as a whole result: without its newline the next
        // record would be glued to it.
        if (!bComplete) m_bEndsInsideLine = true;  // the next line added starts on a line of its own
    }
    return true;
}

// The records are in file order, so a later line replaces an earlier one of the same MAC address.
// The map is a copy and can be used without the lock.
std::map<std::string, ResultRecord> CResultsFile::Latest() const {
    std::lock_guard lock(m_mutex);
    std::map<std::string, ResultRecord> latest;
    for (const ResultRecord& r : m_records) latest[r.strMac] = r;
    return latest;
}

// "saved" followed by "failed" leaves the device out, since only the last outcome counts. The
// digests are not compared here.
std::set<std::string> CResultsFile::SavedMacs() const {
    std::lock_guard lock(m_mutex);
    std::map<std::string, std::string> latest;
    for (const ResultRecord& r : m_records) latest[r.strMac] = r.strOutcome;
    std::set<std::string> saved;
    for (const auto& [mac, outcome] : latest)
        if (outcome == "saved") saved.insert(mac);
    return saved;
}

CResultsFile::~CResultsFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// Returns true once the line is synced and the name still leads to the same file. After false the
// record is not in m_records, so Latest does not show it.
bool CResultsFile::Append(ResultRecord record, std::string& strError) {
    if (record.strTime.empty()) record.strTime = NowUtc();
    std::string data = LineOf(record);
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) {
        // O_APPEND puts the data at the end of the file, and O_NOFOLLOW refuses a symbolic link
        // put there since the path was checked.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            strError = m_path + ": " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            strError = m_path + " is not a regular file";
            return false;
        }
        m_fd = fd;
        // The length before the new line is the point to cut back to when a write fails halfway.
        m_nSize = st.st_size;
    }
    if (m_bEndsInsideLine) data.insert(data.begin(), '\n');
    std::size_t done = 0;
    int nError = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            nError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (nError == 0 && ::fdatasync(m_fd) != 0) nError = errno;
    if (nError == 0) {
        // A line in a file that no longer has the name is lost to the next run.
        struct stat open {}, named {};
        // Device and inode number together identify a file, so a difference means that the name
        // now leads to another one.
        if (::fstat(m_fd, &open) != 0 || ::lstat(m_path.c_str(), &named) != 0 || open.st_ino != named.st_ino ||
            open.st_dev != named.st_dev) {
            strError = m_path + ": the file was removed or replaced during the run";
            return false;
        }
    }
    if (nError != 0) {
        // Take back what part of the line got in, so the file stays whole.
        if (::ftruncate(m_fd, m_nSize) != 0) { /* the reader reports a cut line */ }
        strError = m_path + ": " + std::strerror(nError);
        return false;
    }
    // `data` includes a newline put in front, so the length stays right after a cut line too.
    m_nSize += static_cast<off_t>(data.size());
    m_bEndsInsideLine = false;
    m_records.push_back(std::move(record));
    return true;
}

}  // namespace kvr::fleet
