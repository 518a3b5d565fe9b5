/*
 * Keeps the outcome of each device as one JSON object per line and tells from these lines which
 * devices are saved. Open must come first: it sets the path and loads what the file already holds.
 * The whole text stays in memory, and Append writes it out again with one more line each time. A
 * mutex guards path, text and records.
 */
#include "fleet/results_file.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "common/json_text.h"
#include "fleet/file_text.h"

namespace kvr::fleet {

namespace {

constexpr std::size_t kMaxResultsBytes = 512 * 1024 * 1024;

std::string NowUtc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // gmtime_r fills the caller's tm, so threads don't share a buffer; Append calls this before it
    // takes the lock.
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

}  // namespace

std::string CResultsFile::LineOf(const ResultRecord& r) {
    nlohmann::ordered_json j;
    j["mac"] = r.strMac;
    j["line"] = r.nLine;
    j["ip"] = r.strIp;
    j["outcome"] = r.strOutcome;
    j["message"] = r.strMessage;
    j["log"] = r.strLog;
    j["time"] = r.strTime;
    // Device texts may carry bytes that are not UTF-8: replaced, never fatal.
    return EscapeHiddenControls(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

bool CResultsFile::Open(const std::string& path, std::vector<std::string>& warnings, std::string& strError) {
    std::lock_guard lock(m_mutex);
    m_path = path;
    m_text.clear();
    m_records.clear();
    std::error_code ec;
    // A file that doesn't exist yet is an empty start, not an error.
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
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("mac") || !j["mac"].is_string() || !j.contains("outcome") ||
            !j["outcome"].is_string()) {
            warnings.push_back(fmt::format("{}:{}: not a result line; left as it is and not counted", path, nLine));
        } else {
            ResultRecord r;
            r.strMac = j["mac"].get<std::string>();
            r.strOutcome = j["outcome"].get<std::string>();
            if (j.contains("line") && j["line"].is_number_integer()) r.nLine = j["line"].get<int>();
            if (j.contains("ip") && j["ip"].is_string()) r.strIp = j["ip"].get<std::string>();
            if (j.contains("message") && j["message"].is_string()) r.strMessage = j["message"].get<std::string>();
            if (j.contains("log") && j["log"].is_string()) r.strLog = j["log"].get<std::string>();
            if (j.contains("time") && j["time"].is_string()) r.strTime = j["time"].get<std::string>();
            m_records.push_back(std::move(r));
        }
        // Lines that are not results are kept as well, since Append rewrites the file from m_text
        // and would otherwise erase them.
        m_text += line;
        m_text += '\n';  // a line cut short by someone else is closed, so the next one stands alone
    }
    return true;
}

std::set<std::string> CResultsFile::SavedMacs() const {
    std::lock_guard lock(m_mutex);
    std::map<std::string, std::string> latest;
    // Later lines overwrite earlier ones, so a saved device with a different outcome further down
    // counts as not saved.
    for (const ResultRecord& r : m_records) latest[r.strMac] = r.strOutcome;
    std::set<std::string> saved;
    for (const auto& [mac, outcome] : latest)
        if (outcome == "saved") saved.insert(mac);
    return saved;
}

bool CResultsFile::Append(ResultRecord record, std::string& strError) {
    if (record.strTime.empty()) record.strTime = NowUtc();
    const std::string line = LineOf(record);
    // Held across the write, as two threads could otherwise each write a text without the other's
    // line.
    std::lock_guard lock(m_mutex);
    std::string text = m_text + line;
    // Memory changes only after the write succeeded, so a failed one leaves text and records as
    // they were.
    if (!WriteFileAtomically(m_path, text, strError, 0600)) return false;
    m_text = std::move(text);
    m_records.push_back(std::move(record));
    return true;
}

}  // namespace kvr::fleet
