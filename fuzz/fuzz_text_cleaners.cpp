// Fuzz target: the cleaners of texts that come from devices and other
// programs before they reach a terminal, a label or a report: the terminal
// sanitizer (Printable, PrintableLines), the credential scrubber
// (SafeReplyText), the single-line cleaner of reports (SingleLineText) and the
// masking of command lines for reports (MaskCommandForReport), and the
// escaping of hidden controls in JSON output (EscapeHiddenControls). The
// input is a password line, then the text. A cleaned text has no control of
// its kind left, is never longer than the cleaning allows, is cleaned already
// (a second pass changes nothing), and shows no credential; escaped JSON
// means what it meant and shows no hidden control.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/json_text.h"
#include "core/config/command_text.h"
#include "core/config/config_report.h"
#include "fuzz/fuzz_check.h"
#include "programs/kvrctl/cli_common.h"

namespace {

using kvr::fuzz::CodePoints;

// What may drive a terminal: C0 controls and DEL (but line feeds and tabs
// when lines are kept), C1 controls, direction overrides and isolates. The
// raw bytes 0x80 to 0x9F of invalid sequences count as C1. (A raw byte of
// 0x20 to 0x7F cannot occur: those are valid UTF-8.)
bool DrivesTerminal(unsigned cp, bool bKeepLines) {
    if (bKeepLines && (cp == '\n' || cp == '\t')) return false;
    if (cp >= kvr::fuzz::kInvalidByte) cp -= kvr::fuzz::kInvalidByte;  // a raw byte: 0x80 to 0x9F count as C1
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

std::string Base64(std::string_view in) {
    static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 0x3F];
    }
    if (i < in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        out += kDigits[(v >> 18) & 0x3F];
        out += kDigits[(v >> 12) & 0x3F];
        out += i + 1 < in.size() ? kDigits[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

void CheckTerminalText(const std::string& in, const std::string& out, bool bKeepLines) {
    KVR_FUZZ_CHECK(out.size() <= in.size());  // one '?' for a whole sequence at most
    for (unsigned cp : CodePoints(out)) KVR_FUZZ_CHECK(!DrivesTerminal(cp, bKeepLines));
}

bool IsPlainWord(std::string_view text) {
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    if (size > 64 * 1024) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string password = lineEnd == std::string::npos ? std::string() : input.substr(0, lineEnd);
    const std::string text = lineEnd == std::string::npos ? input : input.substr(lineEnd + 1);

    // The terminal sanitizer.
    for (bool bKeepLines : {false, true}) {
        const std::string out = bKeepLines ? cli::PrintableLines(text) : cli::Printable(text);
        CheckTerminalText(text, out, bKeepLines);
        KVR_FUZZ_CHECK((bKeepLines ? cli::PrintableLines(out) : cli::Printable(out)) == out);
    }

    // The credential scrubber: no Authorization value, no Base64 of the
    // credentials, no password of three or more characters (a plain word, so
    // that neither the mask nor a '?' of the sanitizer can make it up).
    const std::string reply = cli::SafeReplyText(text, "root", password);
    for (unsigned cp : CodePoints(reply)) KVR_FUZZ_CHECK(!DrivesTerminal(cp, true));
    if (password.size() >= 3 && IsPlainWord(password)) {
        KVR_FUZZ_CHECK(reply.find(password) == std::string::npos);
        KVR_FUZZ_CHECK(reply.find(Base64("root:" + password)) == std::string::npos);
    }

    // The single-line cleaner: no control (C0, DEL, C1), no direction
    // override or isolate, no line or paragraph separator.
    const std::string line = SingleLineText(text);
    KVR_FUZZ_CHECK(line.size() <= text.size());
    for (unsigned cp : CodePoints(line))
        KVR_FUZZ_CHECK(!DrivesTerminal(cp, false) && cp != 0x2028 && cp != 0x2029);
    KVR_FUZZ_CHECK(SingleLineText(line) == line);

    // JSON output of a device text: the escaped dump parses back to the same
    // value, and its text carries no hidden control or separator.
    const nlohmann::json document = {{"hostname", text}, {"lines", {text, line}}};
    const std::string dumped = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string escaped = EscapeHiddenControls(dumped);
    for (unsigned cp : CodePoints(escaped))
        KVR_FUZZ_CHECK(!DrivesTerminal(cp, false) && cp != 0x2028 && cp != 0x2029);
    KVR_FUZZ_CHECK(nlohmann::json::parse(escaped, nullptr, false) == nlohmann::json::parse(dumped, nullptr, false));
    KVR_FUZZ_CHECK(EscapeHiddenControls(escaped) == escaped);

    // The masking of command lines: the same length, and the key of the
    // last encryption_key option (up to its closing quote) gone.
    const std::string masked = MaskCommandForReport(text);
    KVR_FUZZ_CHECK(masked.size() == text.size());
    constexpr std::string_view kOption = " encryption_key=\"";
    const std::size_t option = text.rfind(kOption);
    if (option == std::string::npos) {
        KVR_FUZZ_CHECK(masked == text);
    } else {
        const std::size_t value = option + kOption.size();
        std::size_t end = text.find('"', value);
        if (end == std::string::npos) end = text.size();
        KVR_FUZZ_CHECK(masked.compare(0, value, text, 0, value) == 0);
        KVR_FUZZ_CHECK(masked.find_first_not_of('*', value) == (end == text.size() ? std::string::npos : end));
        KVR_FUZZ_CHECK(MaskCommandForReport(masked) == masked);
    }
    return 0;
}
