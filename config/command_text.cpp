/*
 * Cleans free text so that it stays on one line and fits inside a command, dropping or replacing
 * bytes instead of failing. The cleaners for quoted and for bare text each have a matching check
 * that tells beforehand whether the text would come through unchanged. A further cleaner also
 * removes the Unicode line breaks and repeats its pass until the text is stable.
 */
#include "config/command_text.h"

namespace kvr {

namespace {
bool IsControl(char c) {
    // Where char is signed, a byte such as 0xC2 is negative and would fall below 0x20; the cast
    // keeps UTF-8 bytes from counting as controls.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}
}  // namespace

std::string CommandQuotedText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (IsControl(c)) continue;
        out.push_back(c == '"' ? '\'' : c);
    }
    return out;
}

std::string CommandBareText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (IsControl(c) || c == ' ' || c == '"') continue;
        out.push_back(c);
    }
    return out;
}

// True exactly when CommandQuotedText would return the text as it is; empty text passes.
bool IsQuotableText(std::string_view value) {
    for (char c : value) {
        if (IsControl(c) || c == '"') return false;
    }
    return true;
}

// The same test for CommandBareText, so a space fails here too.
bool IsBareText(std::string_view value) {
    for (char c : value) {
        if (IsControl(c) || c == '"' || c == ' ') return false;
    }
    return true;
}

namespace {
std::string SingleLineTextOnce(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (IsControl(c)) continue;
        const auto u = static_cast<unsigned char>(c);
        // The length is tested before the next byte is read, so a sequence cut off by the end of
        // the text is copied.
        if (u == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x85) {
            ++i;  // U+0085 next line
            continue;
        }
        if (u == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(value[i + 2]) == 0xA8 || static_cast<unsigned char>(value[i + 2]) == 0xA9)) {
            i += 2;  // U+2028 line separator, U+2029 paragraph separator
            continue;
        }
        out.push_back(c);
    }
    return out;
}
}  // namespace

std::string SingleLineText(std::string_view value) {
    // A byte dropped can join its neighbours into a separator of their own
    // ("\xE2", a control, "\x80\xA8"): clean again until nothing changes
    // (every pass that changes the text makes it shorter).
    std::string out = SingleLineTextOnce(value);
    // For E2 01 80 A8 the first pass leaves E2 80 A8, the second nothing, and the third confirms
    // it.
    for (std::string again = SingleLineTextOnce(out); again != out; again = SingleLineTextOnce(out)) out = std::move(again);
    return out;
}

// One asterisk per byte, not per character: a two-byte UTF-8 letter gives two.
std::string MaskedText(std::string_view secret) { return std::string(secret.size(), '*'); }

std::string Indented(std::string_view line) {
    std::string out("    ");
    out += line;
    return out;
}

}  // namespace kvr
