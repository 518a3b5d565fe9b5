/*
 * Keeps two runs of one user from working on the same device, with a non-blocking flock on one
 * file per MAC address. Acquire finds the folder, opens and checks the file, then either keeps the
 * descriptor in m_fd or reads the file to say who holds it. The lock lasts as long as that
 * descriptor stays open, so closing it in Release is what frees the device, and a move hands it
 * over so that one object owns it.
 */
#include "core/save/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/common/safe_files.h"

namespace kvr {

namespace {

std::string Errno(int e) { return std::strerror(e); }

// The holder's "PID PROGRAM", read without following a link; empty when
// there is none yet (a holder between open and write).
std::string ReadHolder(int fd) {
    char buf[256];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    // An empty file and a read error both end up as "another run" in HolderText.
    if (n <= 0) return {};
    std::string text(buf, static_cast<std::size_t>(n));
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    // Only what a holder writes: digits, a space, printable ASCII.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return text;
}

// Splits at the first space: "4711 kvrctl apply" becomes "PID 4711 (kvrctl apply)". If the first
// part is not a number, nothing of the line is shown.
std::string HolderText(const std::string& written) {
    if (written.empty()) return "another run";
    const auto space = written.find(' ');
    const std::string pid = written.substr(0, space);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return "another run";
    std::string text = "PID " + pid;
    if (space != std::string::npos && space + 1 < written.size()) text += " (" + written.substr(space + 1) + ")";
    return text;
}

}  // namespace

std::string DeviceLockFolder(std::string& strError) {
    std::string base;
    std::string problem;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        if (IsPrivateFolder(runtime, problem)) base = std::string(runtime) + "/kvrwiz";
        else problem = std::string("XDG_RUNTIME_DIR: ") + problem;
    }
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string root = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
        // The user id in the name keeps users who share /tmp apart.
        base = root + "/kvrwiz-" + std::to_string(::geteuid());
    }
    std::string error;
    if (!MakePrivateFolder(base, error) || !MakePrivateFolder(base + "/devices", error)) {
        strError = problem.empty() ? error : problem + "; " + error;
        return {};
    }
    return base + "/devices";
}

CDeviceLock::~CDeviceLock() { Release(); }

CDeviceLock::CDeviceLock(CDeviceLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

CDeviceLock& CDeviceLock::operator=(CDeviceLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

CDeviceLock::Result CDeviceLock::Acquire(const CMacAddress& mac, const std::string& strProgram,
                                         std::string& strHolder) {
    // Needed before opening again: flock treats a second open of the same file as a rival, even
    // within one process. It also means that a failed Acquire leaves this object without a lock.
    Release();
    std::string error;
    const std::string folder = DeviceLockFolder(error);
    if (folder.empty()) {
        strHolder = "no private folder for the device locks: " + error;
        return Result::NoFolder;
    }
    std::string name = mac.Format();
    for (char& c : name)
        if (c == ':') c = '-';
    const std::string path = folder + "/" + name + ".lock";
    // There is no O_TRUNC, since the file may belong to a running holder whose line must survive
    // until the lock is ours. O_CLOEXEC matters because a started program that inherited the
    // descriptor would keep the lock after Release.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        strHolder = path + ": " + Errno(errno);
        return Result::NoFolder;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        strHolder = path + ": not a lock file of this user";
        return Result::NoFolder;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because reading the holder and closing the file can change errno.
        const int e = errno;
        if (e == EWOULDBLOCK) strHolder = HolderText(ReadHolder(fd));
        else strHolder = path + ": " + Errno(e);
        ::close(fd);
        return e == EWOULDBLOCK ? Result::Held : Result::NoFolder;
    }
    std::string line = std::to_string(::getpid()) + " " + strProgram + "\n";
    // Emptied first, or a shorter line would leave the end of the previous holder's behind it.
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t n = ::pwrite(fd, line.data(), line.size(), 0);
        (void)n;  // the lock holds all the same; only the holder's name is missing
    }
    m_fd = fd;
    return Result::Taken;
}

void CDeviceLock::Release() {
    // Lets the destructor and Acquire call this whether or not a lock is held.
    if (m_fd < 0) return;
    // The file stays: removing it could let two runs hold locks on two
    // different files of the same name.
    ::close(std::exchange(m_fd, -1));
}

std::string BeingConfiguredText(const std::string& strHolder) { return "being configured by " + strHolder; }

}  // namespace kvr
