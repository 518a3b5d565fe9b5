#pragma once
// What kvrctl apply shows while it runs. At a terminal: finished devices
// scroll by above a block that is redrawn in place (devices done, failed,
// running, waiting, and each running device with its step). Elsewhere: one
// line per event ("MAC step"; "MAC ADDRESS HOST saved; 12/500 saved, 1
// failed"; "MAC ADDRESS HOST failed: message; 12/500 saved, 1 failed").
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

namespace kvr::cli {

class CApplyProgress {
public:
    CApplyProgress(std::ostream& out, bool bLive, std::size_t nTotal);

    void Step(const std::string& strMac, const std::string& strStep);
    // `strWhere`: the device's address and host name.
    void Finished(const std::string& strMac, const std::string& strWhere, bool bSaved, const std::string& strMessage);
    // A line that is not an event (a notice about stopping); keeps the block.
    void Note(const std::string& strText);
    // Clears the live block for good (before the closing summary).
    void Close();

    std::size_t Saved() const { return m_nSaved; }
    std::size_t Failed() const { return m_nFailed; }

    // "Saving device settings..." -> one line of a multi-line text.
    static std::string OneLineText(const std::string& text);

private:
    void Redraw();       // m_mutex held
    void EraseBlock();   // m_mutex held

    std::mutex m_mutex;
    std::ostream& m_out;
    bool m_bLive;
    std::size_t m_nTotal;
    std::size_t m_nSaved = 0;
    std::size_t m_nFailed = 0;
    std::map<std::string, std::string> m_running;  // MAC -> step
    int m_nBlockLines = 0;
    bool m_bClosed = false;
};

}  // namespace kvr::cli
