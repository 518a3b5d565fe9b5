#include "core/config/command_text.h"

namespace kvr {

namespace {
bool IsControl(char c) {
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

bool IsQuotableText(std::string_view value) {
    for (char c : value) {
        if (IsControl(c) || c == '"') return false;
    }
    return true;
}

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
    const auto at = [&](size_t i) { return static_cast<unsigned char>(value[i]); };
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (IsControl(c)) continue;
        const auto u = static_cast<unsigned char>(c);
        if (u == 0xC2 && i + 1 < value.size() && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) {
            ++i;  // U+0080..U+009F, the C1 controls (U+0085 next line among them)
            continue;
        }
        if (u == 0xE2 && i + 2 < value.size() &&
            ((at(i + 1) == 0x80 && at(i + 2) >= 0xA8 && at(i + 2) <= 0xAE) ||
             (at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9))) {
            // U+2028 line and U+2029 paragraph separator, U+202A..U+202E
            // direction embeddings and overrides, U+2066..U+2069 isolates.
            i += 2;
            continue;
        }
        if (u >= 0x80 && u <= 0x9F) {
            // A byte that begins no character here: a C1 control to a
            // terminal reading 8-bit text. Continuation bytes of the
            // characters kept are copied with them below.
            continue;
        }
        if (u >= 0xC2 && u <= 0xF4) {
            // A multi-byte character: copy it whole, so that its
            // continuation bytes are not taken for controls. Only a valid
            // one: a surrogate or an overlong form is no character, and its
            // bytes are judged one by one like any other stray bytes.
            const size_t len = u < 0xE0 ? 2 : u < 0xF0 ? 3 : 4;
            const unsigned lo = u == 0xE0 ? 0xA0 : u == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = u == 0xED ? 0x9F : u == 0xF4 ? 0x8F : 0xBF;
            size_t n = 1;
            if (i + 1 < value.size() && at(i + 1) >= lo && at(i + 1) <= hi) n = 2;
            while (n >= 2 && n < len && i + n < value.size() && (at(i + n) & 0xC0) == 0x80) ++n;
            if (n == len) {
                out.append(value.substr(i, len));
                i += len - 1;
                continue;
            }
            continue;  // a cut sequence: its lead byte alone is dropped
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
    for (std::string again = SingleLineTextOnce(out); again != out; again = SingleLineTextOnce(out)) out = std::move(again);
    return out;
}

std::string MaskedText(std::string_view secret) { return std::string(secret.size(), '*'); }

std::string Indented(std::string_view line) {
    std::string out("    ");
    out += line;
    return out;
}

}  // namespace kvr
