#include "core/config/config_report.h"

#include <vector>

#include "core/config/command_text.h"

namespace kvr {

namespace {
constexpr std::string_view kCrLf = "\r\n";

std::string DeviceSeparator() {
    std::string s(kCrLf);
    s.append(100, '-');
    s += kCrLf;
    s += kCrLf;
    return s;
}

std::string CommandSeparator() {
    std::string s(kCrLf);
    s.append(73, '=');
    s += kCrLf;
    s += kCrLf;
    return s;
}
}  // namespace

std::string MaskCommandForReport(std::string_view line) {
    // The key is the last option of its line; searching from the end keeps
    // a quoted value before it (an SSID, say) from hiding it.
    constexpr std::string_view kOption = " encryption_key=\"";
    const auto start = line.rfind(kOption);
    if (start == std::string_view::npos) return std::string(line);
    const auto valueStart = start + kOption.size();
    auto valueEnd = line.find('"', valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = line.size();
    std::string out(line.substr(0, valueStart));
    out.append(valueEnd - valueStart, '*');
    out += line.substr(valueEnd);
    return out;
}

std::string BuildConfigReport(const CDeviceList& devices, bool bDebug) {
    std::vector<CDeviceData*> list;
    for (const auto& p : devices)
        if (p) list.push_back(p.get());

    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::vector<std::string> lines;
        list[i]->BuildReport(lines);
        // Every report line stays one line, whatever a device reported as
        // its product or host name.
        for (const auto& line : lines) {
            text += SingleLineText(line);
            text += kCrLf;
        }
        if (i + 1 < list.size()) text += DeviceSeparator();
    }

    if (bDebug) {
        text += CommandSeparator();
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::vector<std::string> lines;
            list[i]->BuildCommands(lines);
            for (const auto& line : lines) {
                text += SingleLineText(MaskCommandForReport(line));
                text += kCrLf;
            }
            if (i + 1 < list.size()) text += DeviceSeparator();
        }
    }
    return text;
}

}  // namespace kvr
