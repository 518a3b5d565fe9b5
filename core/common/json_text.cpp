#include "core/common/json_text.h"

#include <fmt/format.h>

namespace kvr {

namespace {

// The code point of a hidden character whose UTF-8 sequence starts at `at`,
// and its length; 0 when there is none. In valid UTF-8 these byte patterns
// are these code points and nothing else.
unsigned HiddenAt(const std::string& s, size_t at, size_t& len) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
    if (b(0) == 0x7F) {  // DEL, which JSON leaves raw
        len = 1;
        return 0x7F;
    }
    if (b(0) == 0xC2 && at + 1 < s.size() && b(1) >= 0x80 && b(1) <= 0x9F) {
        len = 2;
        return b(1);
    }
    if (b(0) == 0xE2 && at + 2 < s.size()) {
        const unsigned cp = 0x2000u | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
        const bool bHidden = (b(1) == 0x80 && b(2) >= 0xA8 && b(2) <= 0xAE) ||  // U+2028..U+202E
                             (b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9);    // U+2066..U+2069
        if (bHidden) {
            len = 3;
            return cp;
        }
    }
    return 0;
}

}  // namespace

std::string EscapeHiddenControls(std::string json) {
    std::string out;
    bool bChanged = false;  // copied lazily: most texts hold none
    for (size_t i = 0; i < json.size();) {
        size_t len = 0;
        const unsigned cp = HiddenAt(json, i, len);
        if (cp == 0) {
            if (bChanged) out.push_back(json[i]);
            ++i;
            continue;
        }
        if (!bChanged) {
            bChanged = true;
            out.reserve(json.size() + 16);
            out.assign(json, 0, i);
        }
        out += fmt::format("\\u{:04x}", cp);
        i += len;
    }
    return bChanged ? out : json;
}

}  // namespace kvr
