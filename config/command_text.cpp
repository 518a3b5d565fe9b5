#include "config/command_text.h"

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

std::string MaskedText(std::string_view secret) { return std::string(secret.size(), '*'); }

std::string Indented(std::string_view line) {
    std::string out("    ");
    out += line;
    return out;
}

}  // namespace kvr
