/*
 * Parses and checks what the kvrctl commands share on their command lines, finds the passwords,
 * and turns devices and foreign text into output. Options bound by the AddTo methods are filled
 * while the command line is parsed; Apply then lays them over a copy of the settings, and
 * ResolvePassword picks one password source from them. Functions that can refuse input write a
 * message naming the command to the error stream they are given and return false. Text from
 * devices and replies passes through one filter, Sanitise, on its way to a terminal, while JSON
 * keeps the raw text and escapes it when dumped.
 */
#include "programs/kvrctl/cli_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <iterator>
#include <ostream>

#include "core/common/json_text.h"
#include "core/common/safe_files.h"
#include "core/common/string_table.h"
#include "core/common/text_file.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/network_diagnosis.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_packets.h"
#include "core/net/udp_socket.h"

namespace kvr::cli {

void QlnxOptions::AddTo(CLI::App* sub) {
    // One value per occurrence, so a following argument is not swallowed as another address;
    // TakeAll then collects the values of all the occurrences instead of refusing the repeat.
    sub->add_option("--interface", interfaces,
                    "Local IPv4 address to search through (repeatable; overrides the Interfaces setting)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    sub->add_option("--port", nPort, "UDP port of the QLNX protocol (default: settings, 2362)")
        ->check(CLI::Range(1, 65535));
    sub->add_option("--local-port", nLocalPort, kLocalPortHelp)->check(CLI::Range(0, 65535));
}

const char* const kLocalPortHelp =
    "Local UDP port of the QLNX socket, so that a host firewall rule can let the answers in (2363 suggested; "
    "0: chosen by the system; default: settings, local_port)";

void AddGlobalOptions(CLI::App& app, CSettings& settings) {
    // The value goes straight into the settings, which are captured by reference and so must
    // outlive the parsing. A --local-port given after a subcommand is laid over a copy of these
    // settings later, in QlnxOptions::Apply, and therefore wins.
    app.add_option_function<int>(
           "--local-port", [&settings](const int& port) { settings.nLocalPort = static_cast<unsigned short>(port); },
           kLocalPortHelp)
        ->check(CLI::Range(0, 65535));
}

void PrintNothingAnswered(const CSettings& settings, std::ostream& err, const std::string& strCommand) {
    const NetworkDiagnosis diagnosis = DiagnoseNetwork(settings);
    // PrintableLines rather than Printable, because the diagnosis may span lines and Printable
    // would turn each line break into a question mark.
    err << "kvrctl " << strCommand << ": nothing answered.\n" << PrintableLines(diagnosis.Text());
}

// Lays the given options over a copy of the base settings. The copy is made before the checks, so
// after a false return the output holds the plain base settings and the caller must stop instead
// of going on with them.
bool QlnxOptions::Apply(const CSettings& base, CSettings& out, std::ostream& err,
                        const std::string& strCommand) const {
    out = base;
    if (!interfaces.empty()) {
        for (const std::string& text : interfaces) {
            uint32_t addr = 0;
            if (!net::ParseIpv4(text, addr)) {
                err << "kvrctl " << strCommand << ": --interface needs a local IPv4 address such as 127.0.0.1, not \""
                    << text << "\"\n";
                return false;
            }
        }
        // The given addresses replace the list from the settings; they are not added to it. This
        // comes after the loop, so one bad address leaves the list as it was.
        out.interfaces = interfaces;
    }
    // The two ports mark "not given" differently. Zero is outside the range --port accepts, so it
    // can stand for that; for --local-port zero is a real choice (the system picks the port), so a
    // negative number has to.
    if (nPort != 0) out.nQlnxPort = nPort;
    if (nLocalPort >= 0) out.nLocalPort = static_cast<unsigned short>(nLocalPort);
    return true;
}

// Accepts six pairs of hex digits in either case, joined by colons or by hyphens but not by a
// mixture: the character at index 2 sets the separator for the whole text. The length test comes
// first because the fixed indexes below rely on it (6 * 2 digits + 5 separators = 17).
std::optional<CMacAddress> ParseMacArgument(const std::string& text) {
    if (text.size() != 17) return std::nullopt;
    const char separator = text[2];
    if (separator != ':' && separator != '-') return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    uint8_t octets[6] = {};
    for (size_t i = 0; i < 6; ++i) {
        // Pair i starts at i * 3, with its separator just before it. In 00:20:4A:12:34:56, pair 2
        // starts at index 6, the separator is at 5, and 4 and A give 4 * 16 + 10 = 74.
        const size_t at = i * 3;
        if (i > 0 && text[at - 1] != separator) return std::nullopt;
        const int hi = hex(text[at]), lo = hex(text[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        octets[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    CMacAddress mac;
    mac.SetFromBytes(octets);
    return mac;
}

// Parses a MAC address that has to name a single device, so all zeros and broadcast are refused
// although they are well formed. The output address is written on success alone; a refused text
// leaves it unchanged.
bool ParseDeviceMac(const std::string& text, CMacAddress& mac, std::ostream& err, const std::string& strCommand) {
    const auto parsed = ParseMacArgument(text);
    if (!parsed) {
        err << "kvrctl " << strCommand << ": \"" << text
            << "\" is not a MAC address; write six pairs of hex digits such as 00:20:4A:12:34:56\n";
        return false;
    }
    if (parsed->IsZero() || parsed->IsBroadcast()) {
        err << "kvrctl " << strCommand << ": " << parsed->Format()
            << " does not name one device; give the MAC address printed on the device\n";
        return false;
    }
    mac = *parsed;
    return true;
}

bool AskPasswordOnTerminal(const std::string& strPrompt, std::string& strPassword) {
    // The controlling terminal is opened by name, so the question works even when standard input
    // or output is redirected. Without such a terminal the open fails and the caller reports it.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // Echo goes off before the prompt shows, so nothing typed after the
    // prompt can appear on the screen.
    termios old{};
    const bool bTerm = ::tcgetattr(fd, &old) == 0;
    if (bTerm) {
        termios quiet = old;
        // TCSAFLUSH also discards input not yet read, so keys pressed before the prompt do not
        // become part of the password.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] ssize_t w = ::write(fd, strPrompt.data(), strPrompt.size());
    std::string line;
    bool bGotLine = false;
    char ch = 0;
    while (::read(fd, &ch, 1) == 1) {
        if (ch == '\n') {
            bGotLine = true;
            break;
        }
        if (line.size() < 1024) line += ch;
    }
    if (bTerm) ::tcsetattr(fd, TCSAFLUSH, &old);
    // The Enter key was not echoed, so the cursor is still behind the prompt; this moves later
    // output to a line of its own.
    w = ::write(fd, "\n", 1);
    ::close(fd);
    // Input that ended before a newline is not taken as a password, and the caller's string stays
    // unchanged. A bare Enter is different: it succeeds with an empty password.
    if (!bGotLine) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    strPassword = line;
    return true;
}

// Maps a QLNX result code to its text from the string table; a code without a case of its own gets
// the general text with the number in it.
std::string ResultMessage(int nResult) {
    switch (nResult) {
        case QLNX_ERR_NETWORK: return std::string(Str<5051>());
        case QLNX_ERR_NO_RESPONSE: return std::string(Str<5052>());
        case QLNX_ERR_ACCESS_DENIED: return std::string(Str<5053>());
        case QLNX_ERR_MISSING_PARAMETER: return std::string(Str<5054>());
        case QLNX_ERR_CONFLICT: return std::string(Str<5161>());
        default: return FormatText(Str<5050>(), nResult);
    }
}

// Joins the lines of a message with single spaces. "a\r\nb\r\n" becomes "a b": the carriage return
// adds a space, the newline finds one already there, and the last space is trimmed. Leading breaks
// add nothing. Printable has to run after this, since it would turn the breaks into question marks
// first.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return Printable(out);
}

// Gives the bare sentence without command prefix or line end, so that the caller can frame it, as
// ReportConflicts does.
std::string ConflictWarning(const CDiscoveredDevice& device) {
    return "more than one host answers for the device " + device.m_mac.Format() + " (" +
           device.ConflictAddressesText() + "); no command is sent to it";
}

void ReportConflicts(const std::vector<const CDiscoveredDevice*>& devices, std::ostream& err,
                     const std::string& strCommand) {
    for (const CDiscoveredDevice* d : devices) {
        if (d->IsInConflict()) err << "kvrctl " << strCommand << ": warning: " << ConflictWarning(*d) << "\n";
    }
}

// Reports what cut the client's latest sweep short: a socket that could not be set up, an
// interface that hit the time limit, or too many devices. It reads the statistics of the last
// sweep, so it belongs after the search it is about and before the next one. Address 0 in the list
// stands for the default interface.
void ReportSweepProblems(const CQlnxClient& client, std::ostream& err, const std::string& strCommand) {
    const QlnxSweepStats stats = client.GetLastSweepStats();
    if (stats.nSetupResult != 0) {
        err << "kvrctl " << strCommand << ": the search stopped because a network socket could not be set up ("
            << OneLine(CQlnxClient::GetLastErrorText()) << ")\n";
    }
    for (uint32_t addr : stats.passLimitHit) {
        err << "kvrctl " << strCommand << ": warning: the search through "
            << (addr ? net::Ipv4ToString(addr) : std::string("the default interface")) << " was cut off after "
            << client.GetSettings().nPassLimitMs << " ms because datagrams kept arriving\n";
    }
    if (stats.bDeviceLimitHit) {
        err << "kvrctl " << strCommand << ": warning: more than " << client.GetMaxDevicesPerSweep()
            << " devices answered; " << stats.nDroppedOverLimit << " answers of further devices were ignored\n";
    }
}

namespace {
std::string ConflictColumnText(const CDiscoveredDevice& device) {
    std::string text;
    for (const CIpAddress& a : device.m_conflictAddresses) text += (text.empty() ? "" : " / ") + a.Format();
    return text + " (conflict)";
}
}  // namespace

// The order of the tests decides what is shown: a conflict comes before a missing address, and
// that before a misconfigured one. The plain address appears when none of the three holds.
std::string AddressColumn(const CDiscoveredDevice& device) {
    // Two hosts answered for the MAC: every address, so that neither passes
    // for the device.
    if (device.IsInConflict()) return ConflictColumnText(device);
    if (!device.HasIpAddress()) return std::string(Str<5067>());
    if (device.IsMisconfigured()) return std::string(Str<5068>());
    return device.m_ip.Format();
}

namespace {

// Length of the valid UTF-8 sequence at `at` (1 to 4) and its code point; 0
// when the bytes there are not one.
size_t Utf8Sequence(const std::string& text, size_t at, uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len = 0;
    uint32_t min = 0;
    // C0 and C1 are left out because they could only encode values below 0x80, which take one
    // byte, and lead bytes from F5 up would pass 0x10FFFF. For the bytes C3 A9 the length is 2 and
    // the start value 3; the loop below makes it 3 * 64 + 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; testing this first keeps the loop from
    // reading past the end.
    if (at + len > text.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[at + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The byte patterns alone still allow overlong forms, surrogates and values that are too
    // large. E0 80 80 decodes to 0, below the minimum 0x800 for three bytes, and F4 90 80 80 to
    // 0x110000; both are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Tells whether a code point can act on the terminal instead of showing as text: the C0 controls,
// DEL, the C1 controls, and the marks that embed, override or isolate text direction. Keeping
// lines exempts newline and tab; a carriage return, which moves the cursor back over the line,
// counts in both modes.
bool DrivesTerminal(uint32_t cp, bool bKeepLines) {
    if (bKeepLines && (cp == '\n' || cp == '\t')) return false;
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// Copies the text and puts one question mark in place of each code point that drives the terminal,
// so the three bytes of U+202E become one character. The output is never longer than the input,
// which is why reserving the input's size is enough.
std::string Sanitise(const std::string& text, bool bKeepLines) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t len = Utf8Sequence(text, i, cp);
        if (len == 0) {
            // A byte outside valid UTF-8: an 8-bit C1 control for some terminals.
            const auto b = static_cast<unsigned char>(text[i]);
            // Other invalid bytes, such as a lone 0xE9 from a Latin-1 text, are kept as they are.
            // Moving on by a single byte lets a valid sequence right after the bad byte still be
            // recognised.
            out += (b >= 0x80 && b <= 0x9F) ? '?' : text[i];
            ++i;
            continue;
        }
        if (DrivesTerminal(cp, bKeepLines)) out += '?';
        else out.append(text, i, len);
        i += len;
    }
    return out;
}

// Standard Base64 with padding: three bytes make 24 bits, read as four 6-bit digits from the top,
// so "a:b" gives "YTpi". The casts to unsigned char matter where char is signed, since a byte from
// 0x80 up would otherwise spread its sign over the higher bits.
std::string Base64(const std::string& in) {
    static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 0x3F];
    }
    // One or two bytes are left over. One byte gives two digits and two equals signs ("a" becomes
    // "YQ=="), two bytes give three digits and one.
    if (i < in.size()) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kDigits[(v >> 18) & 0x3F];
        out += kDigits[(v >> 12) & 0x3F];
        out += i + 1 < in.size() ? kDigits[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // An empty search text is found at every position, so the loop would keep inserting without
    // end.
    if (what.empty()) return;
    // The search goes on behind the inserted text. Otherwise a search text that occurs in its own
    // replacement, such as "***" in the mask, would be replaced forever.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The prefix must be given in lower case, because only the text is folded. The position must not
// lie beyond the end of the text, or the unsigned subtraction wraps.
bool StartsWithNoCase(const std::string& text, size_t at, const std::string& prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string Printable(const std::string& text) { return Sanitise(text, false); }

std::string PrintableLines(const std::string& text) { return Sanitise(text, true); }

// Masks the credentials in a reply before it is shown, in three passes: authorization header
// lines, the Base64 form of user and password, then the password itself. The control filter runs
// last, because it changes characters and a password containing one of them would no longer match.
std::string SafeReplyText(const std::string& text, const std::string& strUser, const std::string& strPassword) {
    constexpr const char* kMask = "********";
    std::string out = text;
    // Header lines echoed back: keep the name and the scheme, hide the rest.
    for (size_t line = 0; line < out.size();) {
        size_t end = out.find('\n', line);
        if (end == std::string::npos) end = out.size();
        size_t at = line;
        while (at < end && (out[at] == ' ' || out[at] == '\t')) ++at;
        for (const std::string name : {"authorization:", "proxy-authorization:"}) {
            if (!StartsWithNoCase(out, at, name)) continue;
            size_t value = at + name.size();
            while (value < end && (out[value] == ' ' || out[value] == '\t')) ++value;
            size_t scheme = value;
            while (scheme < end && out[scheme] != ' ' && out[scheme] != '\t' && out[scheme] != '\r') ++scheme;
            // For "Authorization: Basic YTpi" the value starts at B, the scheme ends at the space
            // after Basic, and the part to hide starts at Y. A value with no blank after its first
            // word has no scheme to keep, so it is hidden as a whole.
            size_t secret = scheme < end && out[scheme] != '\r' ? scheme + 1 : value;
            size_t secretEnd = end;
            if (secretEnd > secret && out[secretEnd - 1] == '\r') --secretEnd;
            if (secretEnd > secret) {
                out.replace(secret, secretEnd - secret, kMask);
                // The replacement changed the length, so the line end is computed anew: the mask
                // plus the carriage return, if the line had one. With the old end the next round
                // could start in the middle of a line or skip one.
                end = secret + std::string(kMask).size() + (end - secretEnd);
            }
            break;
        }
        line = end + 1;
    }
    // This comes before the plain password, which may happen to occur inside the Base64 text;
    // masking it there first would keep the whole from being found.
    ReplaceAll(out, Base64(strUser + ":" + strPassword), kMask);
    // A password of one or two characters would mask half of every reply;
    // the header and its Base64 are gone already.
    if (strPassword.size() >= 3) ReplaceAll(out, strPassword, kMask);
    return PrintableLines(out);
}

// The prefix goes in front of the stem, except for the asking option, where it goes inside: with
// "web-" the names are --web-password-file but --ask-web-password.
std::string PasswordOptions::OptionName(const std::string& strStem) const {
    if (strStem == "ask-password") return "--ask-" + strPrefix + "password";
    return "--" + strPrefix + strStem;
}

std::string PasswordOptions::EnvironmentName() const {
    return strPrefix.empty() ? "KVR_PASSWORD" : "KVR_WEB_PASSWORD";
}

// Registers the four ways to give one password. The prefix has to be set before this call, because
// the option names and help texts are built here, and the object must outlive the parsing, which
// writes into its fields.
void PasswordOptions::AddTo(CLI::App* sub, const std::string& strWhat, const std::string& strDefault) {
    CLI::Option* plain = sub->add_option(OptionName("password"), strPassword,
                                         strWhat + " (visible to every local user in the process list; prefer " +
                                             OptionName("password-file") + ", " + OptionName("password-stdin") +
                                             " or " + OptionName("ask-password") + ")");
    CLI::Option* file = sub->add_option(OptionName("password-file"), strFile,
                                        "read the " + strWhat + " from the first line of FILE (kept private)");
    CLI::Option* in = sub->add_flag(OptionName("password-stdin"), bStdin,
                                    "read the " + strWhat + " from " +
                                        (strPrefix.empty() ? std::string("the first line of standard input")
                                                           : std::string("a line of standard input (the second "
                                                                         "when --password-stdin reads the first)")) +
                                        " (kept private)");
    CLI::Option* ask = sub->add_flag(OptionName("ask-password"), bAsk,
                                     "ask for the " + strWhat + " at the terminal, without echo, before the first "
                                     "request (kept private)");
    // Each option excludes the other three, so the parser refuses two sources for the same
    // password; ResolvePassword never has to choose between them.
    const std::vector<CLI::Option*> all = {plain, file, in, ask};
    for (CLI::Option* a : all)
        for (CLI::Option* b : all)
            if (a != b) a->excludes(b);
    const std::string footer = "Password: " + OptionName("password-file") + ", " + OptionName("password-stdin") +
                               " and " + OptionName("ask-password") + " keep it private; without any of the " +
                               OptionName("password") + " options $" + EnvironmentName() + " is used, else " +
                               strDefault + ".";
    // A command with two passwords, such as apply, calls this twice; appending keeps the first
    // footer.
    const std::string before = sub->get_footer();
    sub->footer(before.empty() ? footer : before + "\n" + footer);
}

// Takes the password from the first source that is present: the option's value, the file, standard
// input, the terminal, the environment variable, then the default. A source that was asked for and
// fails ends the search with false; it does not fall through to the next one, so a mistyped file
// name cannot quietly lead to the default password.
bool ResolvePassword(const PasswordOptions& options, const std::string& strDefault, const std::string& strPrompt,
                     std::string& strPassword, std::ostream& err, const std::string& strCommand,
                     const std::function<bool(std::string&)>& ask) {
    const std::string who = "kvrctl " + strCommand + ": ";
    // The presence of the option counts, not its content, so an explicitly empty password is used
    // as given.
    if (options.strPassword) {
        strPassword = *options.strPassword;
        return true;
    }
    if (!options.strFile.empty()) {
        TextFileResult file = ReadTextFile(options.strFile, kMaxPasswordBytes);
        if (!file.Ok()) {
            err << who << options.OptionName("password-file") << " " << options.strFile << " " << file.strError
                << "; give a readable regular file whose first line is the password\n";
            return false;
        }
        std::string& text = file.strText;  // wiped once the password is taken from it
        // A file with no bytes at all is refused, whereas one whose first line is blank gives an
        // empty password.
        if (text.empty()) {
            err << who << options.OptionName("password-file") << " " << options.strFile << " is empty\n";
            return false;
        }
        strPassword = PasswordFromText(text);
        WipeSecret(text);
        // The same warning as for a device table with passwords.
        struct stat st {};
        // The mask covers the permission bits of group and others: mode 0644 leaves 044 and warns,
        // 0600 leaves nothing. It is a warning alone; the password is still used.
        if (::stat(options.strFile.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            err << who << "warning: " << options.OptionName("password-file") << " " << Printable(options.strFile)
                << " holds a password and can be read by other users (chmod 600 it)\n";
        return true;
    }
    if (options.bStdin) {
        std::string line;
        bool bEnded = false;
        char ch = 0;
        for (;;) {
            // One byte at a time, straight from the descriptor, so nothing behind the newline is
            // consumed. A second call can then read the next line, as when the QLNX and the web
            // password both come from standard input.
            const ssize_t n = ::read(STDIN_FILENO, &ch, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (ch == '\n') {
                bEnded = true;
                break;
            }
            // Tested before the byte is added, so a line of exactly the limit still passes.
            if (line.size() >= kMaxPasswordBytes) {
                err << who << "the password on standard input is longer than " << kMaxPasswordBytes << " bytes\n";
                WipeSecret(line);
                return false;
            }
            line += ch;
        }
        // Input that ends without a newline is accepted if it held anything, and a lone newline
        // means an empty password. Just an end with no bytes at all is an error.
        if (!bEnded && line.empty()) {
            err << who << options.OptionName("password-stdin") << ": standard input gave no password\n";
            return false;
        }
        if (line.find('\0') != std::string::npos) {
            err << who << options.OptionName("password-stdin") << ": the password must not contain NUL bytes\n";
            WipeSecret(line);
            return false;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        strPassword = line;
        WipeSecret(line);
        return true;
    }
    if (options.bAsk) {
        // A caller can pass its own way of asking, which replaces the terminal prompt and does not
        // receive the prompt text.
        const bool bGot = ask ? ask(strPassword) : AskPasswordOnTerminal(strPrompt, strPassword);
        if (!bGot) {
            err << who << options.OptionName("ask-password") << ": no terminal to ask at (or the input ended); use "
                << options.OptionName("password-file") << " or " << options.OptionName("password-stdin") << "\n";
            return false;
        }
        return true;
    }
    // A variable that is set but empty counts as present, so the default is not used then.
    if (const char* env = std::getenv(options.EnvironmentName().c_str())) {
        strPassword = env;
        return true;
    }
    strPassword = strDefault;
    return true;
}

// Adds the commands of a file behind those already in the list, keeping the order; when the file
// cannot be read the list stays as it was.
bool ReadCommandFile(const std::string& path, std::vector<std::string>& lines, std::ostream& err,
                     const std::string& strCommand) {
    const TextFileResult file = ReadTextFile(path, kMaxCommandFileBytes);
    if (!file.Ok()) {
        err << "kvrctl " << strCommand << ": --file " << path << " " << file.strError
            << "; give a readable regular text file of at most " << kMaxCommandFileBytes << " bytes\n";
        return false;
    }
    std::vector<std::string> read = SplitCommandLines(file.strText);
    lines.insert(lines.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

std::vector<std::string> SplitCommandLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(begin, end - begin));
        // Advanced before the line is judged, since the skip below would otherwise look at the
        // same line forever. After a last line without a newline this lies past the end, which
        // finishes the loop.
        begin = end + 1;
        // The carriage return goes before the test for an empty line, so a blank line in a CRLF
        // file is skipped too. A # marks a comment in the first column alone; behind a space it is
        // part of a command.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Takes the first line, or the whole text when it has no newline, without one carriage return at
// its end. Blanks stay, as they may belong to the password.
std::string PasswordFromText(std::string_view text) {
    std::string line(text.substr(0, text.find('\n')));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void PrintDeviceTable(const std::vector<const CDiscoveredDevice*>& devices, std::ostream& out) {
    struct Row {
        std::string cols[8];
    };
    std::vector<Row> rows;
    // The headings are the first row, so they take part in the column widths like the devices do.
    rows.push_back({{"IP address", "MAC address", "Host name", "Product", "Ports", "DHCP", "Info", "Interface"}});
    for (const CDiscoveredDevice* d : devices) {
        rows.push_back({{AddressColumn(*d), d->m_mac.Format(), Printable(d->m_strHostName), Printable(d->m_strProductName),
                         std::to_string(d->GetPortCount()), d->m_bDhcp ? "on" : "off",
                         std::to_string(d->m_nInfoLevel),
                         d->m_dwInterface ? net::Ipv4ToString(d->m_dwInterface) : "default"}});
    }
    size_t widths[8] = {};
    for (const Row& r : rows)
        for (size_t i = 0; i < 8; ++i) widths[i] = std::max(widths[i], r.cols[i].size());
    for (const Row& r : rows) {
        std::string line;
        for (size_t i = 0; i < 8; ++i) {
            line += r.cols[i];
            // Pads to the widest cell plus two: a cell of 10 in a column of 13 gets 5 spaces. The
            // subtraction cannot wrap, because the width is the maximum over these same rows. The
            // last column gets no padding.
            if (i + 1 < 8) line += std::string(widths[i] - r.cols[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

namespace {
// Builds the object with the device's texts unfiltered; Dump deals with bad bytes and controls for
// the whole document. "configured" is derived: there is an address and the device is not marked
// misconfigured. The ssid and country keys exist for extended devices alone, so a reader must not
// rely on them.
nlohmann::json ToJson(const CDiscoveredDevice& d) {
    nlohmann::json j;
    j["mac"] = d.m_mac.Format();
    j["ip"] = d.m_ip.Format();
    j["mask"] = d.m_subnetMask.Format();
    j["gateway"] = d.m_gateway.Format();
    j["dns"] = d.m_dns.Format();
    j["hostName"] = d.m_strHostName;
    j["domain"] = d.m_strDomain;
    j["productName"] = d.m_strProductName;
    j["hardwareType"] = d.m_nHardwareType;
    j["portCount"] = d.GetPortCount();
    j["dhcp"] = d.m_bDhcp;
    j["misconfigured"] = d.m_bMisconfigured;
    j["configured"] = d.HasIpAddress() && !d.IsMisconfigured();
    j["infoLevel"] = d.m_nInfoLevel;
    j["interface"] = net::Ipv4ToString(d.m_dwInterface);
    // Every address that answered for the MAC when more than one host did;
    // empty otherwise.
    nlohmann::json conflict = nlohmann::json::array();
    for (const CIpAddress& a : d.m_conflictAddresses) conflict.push_back(a.Format());
    j["conflict"] = conflict;
    if (d.IsExtended()) {
        j["ssid"] = d.m_strSsid;
        j["country"] = CDiscoveredDevice::GetCountryName(d.m_nCountry);
    }
    return j;
}
// Device texts come from the network: never let invalid UTF-8 stop the output.
std::string Dump(const nlohmann::json& j) {
    return EscapeHiddenControls(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}
}  // namespace

std::string DeviceJson(const CDiscoveredDevice& device) { return Dump(ToJson(device)); }

std::string DevicesJson(const std::vector<const CDiscoveredDevice*>& devices) {
    // Started as an array, so that an empty list is written as an empty array and not as null.
    nlohmann::json array = nlohmann::json::array();
    for (const CDiscoveredDevice* d : devices) array.push_back(ToJson(*d));
    return Dump(array);
}

}  // namespace kvr::cli
