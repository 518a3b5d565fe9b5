#include "programs/kvrctl/apply_progress.h"

#include "programs/kvrctl/cli_common.h"

namespace kvr::cli {

namespace {
// Running devices listed one per line in the block; more are counted.
constexpr std::size_t kMaxListed = 20;
}  // namespace

CApplyProgress::CApplyProgress(std::ostream& out, bool bLive, std::size_t nTotal)
    : m_out(out), m_bLive(bLive), m_nTotal(nTotal) {}

std::string CApplyProgress::OneLineText(const std::string& text) { return OneLine(text); }

void CApplyProgress::EraseBlock() {
    if (!m_bLive || m_nBlockLines == 0) return;
    // Up to the block's first line, then erase to the end of the screen.
    m_out << "\033[" << m_nBlockLines << "F\033[J";
    m_nBlockLines = 0;
}

void CApplyProgress::Redraw() {
    if (!m_bLive || m_bClosed) return;
    EraseBlock();
    const std::size_t nDone = m_nSaved + m_nFailed;
    const std::size_t nWaiting = m_nTotal > nDone + m_running.size() ? m_nTotal - nDone - m_running.size() : 0;
    m_out << "done " << nDone << "/" << m_nTotal << "   saved " << m_nSaved << "   failed " << m_nFailed
          << "   running " << m_running.size() << "   waiting " << nWaiting << "\n";
    m_nBlockLines = 1;
    std::size_t nListed = 0;
    for (const auto& [mac, step] : m_running) {
        if (nListed == kMaxListed) {
            m_out << "  ... and " << (m_running.size() - kMaxListed) << " more\n";
            ++m_nBlockLines;
            break;
        }
        m_out << "  " << mac << "  " << step << "\n";
        ++m_nBlockLines;
        ++nListed;
    }
    m_out.flush();
}

void CApplyProgress::Step(const std::string& strMac, const std::string& strStep) {
    std::lock_guard lock(m_mutex);
    m_running[strMac] = strStep;
    if (m_bLive) {
        Redraw();
    } else {
        m_out << strMac << " " << strStep << "\n";
        m_out.flush();
    }
}

void CApplyProgress::Finished(const std::string& strMac, const std::string& strWhere, bool bSaved,
                              const std::string& strMessage) {
    std::lock_guard lock(m_mutex);
    m_running.erase(strMac);
    (bSaved ? m_nSaved : m_nFailed)++;
    EraseBlock();
    m_out << strMac << " " << Printable(strWhere);
    if (bSaved)
        m_out << " saved";
    else
        m_out << " failed: " << OneLine(strMessage);
    // Away from a terminal the counts go with every finished device (a log
    // shows how far the run is); at a terminal the block shows them.
    if (!m_bLive) m_out << "; " << m_nSaved << "/" << m_nTotal << " saved, " << m_nFailed << " failed";
    m_out << "\n";
    if (m_bLive)
        Redraw();
    else
        m_out.flush();
}

void CApplyProgress::Note(const std::string& strText) {
    std::lock_guard lock(m_mutex);
    EraseBlock();
    m_out << strText << "\n";
    if (m_bLive)
        Redraw();
    else
        m_out.flush();
}

void CApplyProgress::Close() {
    std::lock_guard lock(m_mutex);
    EraseBlock();
    m_bClosed = true;
    m_out.flush();
}

}  // namespace kvr::cli
