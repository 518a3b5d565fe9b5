#pragma once
// The results file of a fleet run: JSON Lines, one complete line per
// finished device, e.g.
//
//   {"mac":"00:20:4A:00:00:01","line":2,"ip":"192.168.1.21","outcome":"saved",
//    "message":"...","log":"...","time":"2026-12-15T07:31:02Z"}
//
// outcome is "saved", "failed" or "not-applied" (the device was not found or
// did not fit; nothing was sent). Every line is added by writing the whole
// file anew beside the old one and renaming it over it, so that after a kill
// or a power cut at any moment the file holds every line that was added, each
// complete. A later run with the same file skips the devices whose latest
// line says "saved".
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
};

class CResultsFile {
public:
    // Reads an existing file (a missing one is empty). Lines that are not
    // results (a broken last line written by something else, say) are kept
    // and reported in `warnings`; false with `strError` only when the file
    // cannot be read.
    bool Open(const std::string& path, std::vector<std::string>& warnings, std::string& strError);

    // MAC addresses ("XX:XX:XX:XX:XX:XX") whose latest line says "saved".
    std::set<std::string> SavedMacs() const;
    const std::vector<ResultRecord>& Records() const { return m_records; }

    // Adds one line and writes the file (see above). Thread-safe.
    bool Append(ResultRecord record, std::string& strError);

    const std::string& Path() const { return m_path; }

    static std::string LineOf(const ResultRecord& record);

private:
    mutable std::mutex m_mutex;
    std::string m_path;
    std::string m_text;
    std::vector<ResultRecord> m_records;
};

}  // namespace kvr::fleet
