#pragma once
// Shared pieces of the kvrctl subcommands: the QLNX options every device
// command takes, argument parsing, the password and the output of records.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/settings.h"
#include "core/config/address_values.h"

namespace CLI {
class App;
}

namespace kvr {
class CDiscoveredDevice;
class CQlnxClient;
}  // namespace kvr

namespace kvr::cli {

// Exit codes of the QLNX subcommands.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // device not found, or the command failed
constexpr int kExitUsage = 2;   // an argument that does not parse

// --interface ADDR (repeatable), --port N and --local-port N.
struct QlnxOptions {
    std::vector<std::string> interfaces;
    unsigned short nPort = 0;  // 0: the settings' port
    int nLocalPort = -1;       // -1: the settings' local port (0: chosen by the system)

    void AddTo(CLI::App* sub);
    // `base` with the options applied; false (message on `err`) when an
    // interface is not an IPv4 address.
    bool Apply(const CSettings& base, CSettings& out, std::ostream& err, const std::string& strCommand) const;
};

// The options of kvrctl itself, given before the subcommand: --local-port N
// (the local UDP port of the QLNX socket) changes `settings`, which the
// subcommands read when they run.
void AddGlobalOptions(CLI::App& app, CSettings& settings);

// Help text of --local-port.
extern const char* const kLocalPortHelp;

// The network diagnosis for a search that found nothing, on `err` as text.
void PrintNothingAnswered(const CSettings& settings, std::ostream& err, const std::string& strCommand);

// Strict "XX:XX:XX:XX:XX:XX" (or with '-'), two hex digits per octet.
std::optional<CMacAddress> ParseMacArgument(const std::string& text);
// The MAC of one device: not all-zero, not broadcast. On failure prints why.
bool ParseDeviceMac(const std::string& text, CMacAddress& mac, std::ostream& err, const std::string& strCommand);

// Where a command takes its password from. At most one of the four options;
// without any: $KVR_PASSWORD, else the command's default. --password is
// readable by every local user (process list) for the whole run; the file,
// standard input and the prompt keep the password private.
struct PasswordOptions {
    std::optional<std::string> strPassword;  // --password P
    std::string strFile;                     // --password-file FILE (its first line)
    bool bStdin = false;                     // --password-stdin (the first line of standard input)
    bool bAsk = false;                       // --ask-password (at the terminal, before the first request)
    // "" for the options above; "web-" for --web-password, --web-password-file,
    // --web-password-stdin and --ask-web-password, with $KVR_WEB_PASSWORD.
    std::string strPrefix;

    // Adds the four options, mutually exclusive. `strWhat` names the password
    // ("QLNX password of the device"), `strDefault` what is used without them.
    void AddTo(CLI::App* sub, const std::string& strWhat, const std::string& strDefault);
    std::string OptionName(const std::string& strStem) const;  // "password-file" -> "--web-password-file"
    std::string EnvironmentName() const;  // KVR_PASSWORD or KVR_WEB_PASSWORD
};

// The largest password file or password line read.
constexpr size_t kMaxPasswordBytes = 4096;

// Resolves `options` into `strPassword` before anything is sent. `ask` reads
// at the terminal (default: AskPasswordOnTerminal with `strPrompt`). False,
// with the reason on `err`, when the chosen source gives no password (a file
// that is not a readable regular text file, empty standard input, no
// terminal): a usage error.
bool ResolvePassword(const PasswordOptions& options, const std::string& strDefault, const std::string& strPrompt,
                     std::string& strPassword, std::ostream& err, const std::string& strCommand,
                     const std::function<bool(std::string&)>& ask = {});

// Command lines from a file a user names: a readable regular text file of at
// most kMaxCommandFileBytes; blank lines and lines starting with '#' are
// skipped, CR LF ends are taken. False with the reason on `err`.
constexpr size_t kMaxCommandFileBytes = 1 << 20;
bool ReadCommandFile(const std::string& path, std::vector<std::string>& lines, std::ostream& err,
                     const std::string& strCommand);
// The command lines of a command file's text (as ReadCommandFile takes them).
std::vector<std::string> SplitCommandLines(std::string_view text);
// The password of a password file's text: its first line, without a CR end.
std::string PasswordFromText(std::string_view text);

// Reads a password from the controlling terminal without echo; false when
// there is no terminal or the input ended.
bool AskPasswordOnTerminal(const std::string& strPrompt, std::string& strPassword);

// The user's text of a QLNX result code (strings 5050 to 5054).
std::string ResultMessage(int nResult);

// Texts from the network with everything that could drive the terminal
// replaced by '?': C0 controls and DEL, C1 controls (U+0080 to U+009F, and
// the raw bytes 0x80 to 0x9F outside a valid UTF-8 sequence) and the
// direction overrides (U+202A to U+202E, U+2066 to U+2069). Valid UTF-8
// and other bytes stay as they are.
std::string Printable(const std::string& text);
// Like Printable, but keeps line feeds and tabs (multi-line replies).
std::string PrintableLines(const std::string& text);
// A device reply made safe to show: credentials masked (the values of
// Authorization headers, the Base64 of "user:password" and the password
// itself), then PrintableLines.
std::string SafeReplyText(const std::string& text, const std::string& strUser, const std::string& strPassword);
// A multi-line diagnostic text on one line (and printable).
std::string OneLine(const std::string& text);

// Reports what the latest sweep of `client` ran into (a set-up failure, a pass
// cut short by a flood) on `err`.
void ReportSweepProblems(const CQlnxClient& client, std::ostream& err, const std::string& strCommand);

// Record output.
std::string AddressColumn(const CDiscoveredDevice& device);  // IP, "<unconfigured>" or "<misconfigured>"
// A device two hosts answered for: the warning (without "kvrctl CMD: ")
// and one line of it per such device on `err`.
std::string ConflictWarning(const CDiscoveredDevice& device);
void ReportConflicts(const std::vector<const CDiscoveredDevice*>& devices, std::ostream& err,
                     const std::string& strCommand);
void PrintDeviceTable(const std::vector<const CDiscoveredDevice*>& devices, std::ostream& out);
std::string DeviceJson(const CDiscoveredDevice& device);  // one JSON object
std::string DevicesJson(const std::vector<const CDiscoveredDevice*>& devices);  // one JSON array

}  // namespace kvr::cli
