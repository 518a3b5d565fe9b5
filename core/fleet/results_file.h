#pragma once
// The results file of a fleet run: JSON Lines, one complete line per
// finished device, e.g.
//
//   {"mac":"00:20:4A:00:00:01","line":2,"ip":"192.168.1.21","hostname":"till-01",
//    "profileDigest":"4f1c...","rowDigest":"9a02...","outcome":"saved",
//    "message":"...","log":"...","time":"2026-12-15T07:31:02Z"}
//
// outcome is "saved", "failed" or "not-applied" (the device was not found or
// did not fit; nothing was sent), "not-started" (another run was configuring
// it, or its record could not be written; nothing was sent), or "started":
// written before each step of a device's run, with the step's text id in
// "step" and its text in "message", so that after a kill the latest line of
// a device left between its factory reset and its reboot says how far it got. The digests name the configuration that
// was sent: the profile's content and the row's values (ConfigurationDigest).
// Every line is appended with one write and synced before the device counts
// as recorded, so after a kill or a power cut the file holds every line that
// was added. A line cut short by a power cut is left as it is and reported
// when the file is read, and the next line added starts on a line of its own.
// A later run with the same file skips the devices whose latest line says
// "saved" with the same digests.
//
// The file must be a regular file, or absent in a folder this program can
// write in (CheckResultsPath); a device node, a pipe, a folder or a symbolic
// link is refused
// before anything is sent. One run at a time writes it: CResultsLock holds an
// exclusive lock (flock) on FILE.lock for the whole run, with the holder's
// PID written in it.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kvr::fleet {

struct ResultRecord {
    std::string strMac;
    int nLine = 0;
    std::string strIp;
    std::string strOutcome;  // "saved", "failed", "not-applied"
    std::string strMessage;
    std::string strLog;
    std::string strTime;     // UTC, ISO 8601; filled by Append when empty
    std::string strHostName;
    std::string strProfileDigest;  // ProfileDigest of what was sent
    std::string strRowDigest;      // RowDigest of what was sent
    int nStep = 0;                 // "started": the step's text id (26, 28, 36, 53); 0 before the first
};

// The time now as the results file and the run's events write it: UTC,
// ISO 8601 to the second ("2026-12-15T07:31:02Z").
std::string NowUtc();

// The largest results file read.
inline constexpr std::size_t kMaxResultsBytes = 512 * 1024 * 1024;

// Whether `path` can be the results file of a run: a regular file that can be
// written, or an absent one in a folder that can be written, where a trial
// file of a few KiB can be written and synced (a full disk fails here). False
// with the reason in `strError`.
bool CheckResultsPath(const std::string& path, std::string& strError);

// The exclusive lock of a results file for one run.
class CResultsLock {
public:
    CResultsLock() = default;
    ~CResultsLock();
    CResultsLock(const CResultsLock&) = delete;
    CResultsLock& operator=(const CResultsLock&) = delete;

    // Takes the lock on `path`.lock without waiting. False when another run
    // holds it (`nHolderPid` its PID when it wrote one, else 0) or the lock
    // file cannot be made (`strError` set, `nHolderPid` -1).
    bool Acquire(const std::string& path, long& nHolderPid, std::string& strError);

private:
    int m_fd = -1;
};

class CResultsFile {
public:
    CResultsFile() = default;
    ~CResultsFile();
    CResultsFile(const CResultsFile&) = delete;
    CResultsFile& operator=(const CResultsFile&) = delete;

    // Reads an existing file (a missing one is empty). Lines that are not
    // results (a broken last line written by something else, say) are kept
    // and reported in `warnings`; false with `strError` only when the file
    // cannot be read.
    bool Open(const std::string& path, std::vector<std::string>& warnings, std::string& strError);

    // MAC addresses ("XX:XX:XX:XX:XX:XX") whose latest line says "saved".
    std::set<std::string> SavedMacs() const;
    // The latest line of every MAC address.
    std::map<std::string, ResultRecord> Latest() const;
    const std::vector<ResultRecord>& Records() const { return m_records; }

    // Adds one line to the file and syncs it (see above). A line that cannot
    // be written whole is taken back. Thread-safe.
    bool Append(ResultRecord record, std::string& strError);

    const std::string& Path() const { return m_path; }

    static std::string LineOf(const ResultRecord& record);

private:
    mutable std::mutex m_mutex;
    std::string m_path;
    int m_fd = -1;                  // opened for appending at the first line added
    off_t m_nSize = 0;              // the file's length after the last whole line
    bool m_bEndsInsideLine = false; // the file read ends in a line cut short
    std::vector<ResultRecord> m_records;
};

}  // namespace kvr::fleet
