#pragma once
// Shared pieces of the kvrctl subcommands: the QLNX options every device
// command takes, argument parsing, the password and the output of records.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "config/address_values.h"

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

// --interface ADDR (repeatable) and --port N.
struct QlnxOptions {
    std::vector<std::string> interfaces;
    unsigned short nPort = 0;  // 0: the settings' port

    void AddTo(CLI::App* sub);
    // `base` with the options applied; false (message on `err`) when an
    // interface is not an IPv4 address.
    bool Apply(const CSettings& base, CSettings& out, std::ostream& err, const std::string& strCommand) const;
};

// Strict "XX:XX:XX:XX:XX:XX" (or with '-'), two hex digits per octet.
std::optional<CMacAddress> ParseMacArgument(const std::string& text);
// The MAC of one device: not all-zero, not broadcast. On failure prints why.
bool ParseDeviceMac(const std::string& text, CMacAddress& mac, std::ostream& err, const std::string& strCommand);

// --password, else $KVR_PASSWORD, else the factory password setting.
std::string InitialPassword(const std::optional<std::string>& option, const CSettings& settings);

// Reads a password from the controlling terminal without echo; false when
// there is no terminal or the input ended.
bool AskPasswordOnTerminal(const std::string& strPrompt, std::string& strPassword);

// The user's text of a QLNX result code (strings 5050 to 5054).
std::string ResultMessage(int nResult);

// Texts from the network with control characters replaced by '?' (they
// could drive the terminal).
std::string Printable(const std::string& text);
// A multi-line diagnostic text on one line (and printable).
std::string OneLine(const std::string& text);

// Reports what the latest sweep of `client` ran into (a set-up failure, a pass
// cut short by a flood) on `err`.
void ReportSweepProblems(const CQlnxClient& client, std::ostream& err, const std::string& strCommand);

// Record output.
std::string AddressColumn(const CDiscoveredDevice& device);  // IP, "<unconfigured>" or "<misconfigured>"
void PrintDeviceTable(const std::vector<const CDiscoveredDevice*>& devices, std::ostream& out);
std::string DeviceJson(const CDiscoveredDevice& device);  // one JSON object
std::string DevicesJson(const std::vector<const CDiscoveredDevice*>& devices);  // one JSON array

}  // namespace kvr::cli
