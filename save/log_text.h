#pragma once
// Message and log texts of a save run: lines end with CR LF.
#include <string>
#include <string_view>

namespace kvr {

inline void AppendLine(std::string& text, std::string_view line) {
    text.append(line);
    text.append("\r\n");
}

}  // namespace kvr
