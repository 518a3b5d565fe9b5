#pragma once
// Shared by the fuzz targets: a check that names itself when it fails, and
// the splitting of one input into several parts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Aborts with the failed condition and its place, so that a finding says
// which property broke.
#define KVR_FUZZ_CHECK(condition)                                                                           \
    do {                                                                                                    \
        if (!(condition)) {                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);              \
            std::abort();                                                                                   \
        }                                                                                                   \
    } while (0)

namespace kvr::fuzz {

// The parts of `input` between the separator lines "\n--\n" (a seed file
// stays readable): at most `maxParts`, the last taking the rest.
inline std::vector<std::string_view> SplitParts(std::string_view input, std::size_t maxParts) {
    std::vector<std::string_view> parts;
    constexpr std::string_view kSeparator = "\n--\n";
    while (parts.size() + 1 < maxParts) {
        const std::size_t at = input.find(kSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + kSeparator.size());
    }
    parts.push_back(input);
    while (parts.size() < maxParts) parts.emplace_back();
    return parts;
}

// True when no byte of `text` is a C0 control (other than those allowed in
// `keep`) or DEL.
inline bool HasNoC0Controls(std::string_view text, std::string_view keep = {}) {
    for (unsigned char c : text) {
        if ((c < 0x20 || c == 0x7F) && keep.find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

// A byte of `text` that is not part of valid UTF-8, as CodePoints gives it:
// kInvalidByte + the byte (beyond every code point).
constexpr unsigned kInvalidByte = 0x110000;

// The code points of `text` where it is valid UTF-8; a byte of an invalid
// sequence comes out as kInvalidByte + the byte, so that a check can see it.
inline std::vector<unsigned> CodePoints(std::string_view text) {
    std::vector<unsigned> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool valid = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc >> 6) != 0x2) valid = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out.push_back(kInvalidByte + c);
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

}  // namespace kvr::fuzz
