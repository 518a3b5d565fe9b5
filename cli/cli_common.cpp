/*
 * Turns command-line text into settings, MAC addresses and passwords, and turns result codes,
 * sweep statistics and device records into terminal text or JSON. Apply and ParseDeviceMac print
 * their own message and return false, which leaves the exit code to the caller. A device command
 * builds its private settings with Apply, runs its sweep to the end, and then calls
 * ReportSweepProblems and the record printers. No state is kept here between calls.
 */
#include "cli/cli_common.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <ostream>

#include "common/string_table.h"
#include "discovery/discovered_device.h"
#include "discovery/qlnx_client.h"
#include "discovery/qlnx_packets.h"
#include "platform/net/udp_socket.h"

namespace kvr::cli {

// CLI11 keeps references to the members and fills them while parsing, so this object has to live
// until the subcommand's callback has run. The commands hold it in a shared_ptr for that.
void QlnxOptions::AddTo(CLI::App* sub) {
    // A vector option would otherwise take several values after one flag. With expected(1) one
    // flag takes one address, and TakeAll collects the repeated flags.
    sub->add_option("--interface", interfaces,
                    "Local IPv4 address to search through (repeatable; overrides the Interfaces setting)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The range excludes 0, so a port of 0 in Apply can only mean that the option was not given.
    sub->add_option("--port", nPort, "UDP port of the QLNX protocol (default: settings, 2362)")
        ->check(CLI::Range(1, 65535));
}

// `out` is overwritten before the checks, so after a false return it holds a plain copy of `base`
// and the command should not go on with it.
bool QlnxOptions::Apply(const CSettings& base, CSettings& out, std::ostream& err,
                        const std::string& strCommand) const {
    out = base;
    if (!interfaces.empty()) {
        // Parsing serves as a check here: `addr` is dropped and the settings get the texts. The
        // list is stored after every entry has passed, and it replaces the configured interfaces
        // instead of adding to them.
        for (const std::string& text : interfaces) {
            uint32_t addr = 0;
            if (!net::ParseIpv4(text, addr)) {
                err << "kvrctl " << strCommand << ": --interface needs a local IPv4 address such as 127.0.0.1, not \""
                    << text << "\"\n";
                return false;
            }
        }
        out.interfaces = interfaces;
    }
    if (nPort != 0) out.nQlnxPort = nPort;
    return true;
}

std::optional<CMacAddress> ParseMacArgument(const std::string& text) {
    // Six pairs and five separators make 17 characters. This check comes first because it keeps
    // all the indexing below in range; the last octet reads positions 15 and 16.
    if (text.size() != 17) return std::nullopt;
    // The first separator sets the one expected in the other gaps, so "00:20-4A:12:34:56" is
    // refused.
    const char separator = text[2];
    if (separator != ':' && separator != '-') return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    uint8_t octets[6] = {};
    // An octet starts every three characters. For i = 2 the separator is at 5 and the digits at 6
    // and 7; "4A" there gives 4 * 16 + 10 = 74.
    for (size_t i = 0; i < 6; ++i) {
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

// `mac` is assigned on success only; after a failure the caller's value is unchanged.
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

// Being set is what counts, not being non-empty: an empty option or an empty KVR_PASSWORD still
// wins over the sources after it.
std::string InitialPassword(const std::optional<std::string>& option, const CSettings& settings) {
    if (option) return *option;
    if (const char* env = std::getenv("KVR_PASSWORD")) return env;
    return settings.strFactoryPassword;
}

// Opening /dev/tty keeps the prompt working when standard input or output is redirected. An empty
// line counts as an answer and returns true with an empty password; `strPassword` is untouched on
// false.
bool AskPasswordOnTerminal(const std::string& strPrompt, std::string& strPassword) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // Echo goes off before the prompt shows, so nothing typed after the
    // prompt can appear on the screen.
    termios old{};
    const bool bTerm = ::tcgetattr(fd, &old) == 0;
    if (bTerm) {
        termios quiet = old;
        // Clearing ECHO alone leaves line mode on, so backspace still works. TCSAFLUSH also
        // discards what was typed before the switch.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] ssize_t w = ::write(fd, strPrompt.data(), strPrompt.size());
    std::string line;
    bool bGotLine = false;
    char ch = 0;
    // End of input or a read error leaves bGotLine false, so a partly typed line is never taken as
    // a password.
    while (::read(fd, &ch, 1) == 1) {
        if (ch == '\n') {
            bGotLine = true;
            break;
        }
        // Characters past 1024 are read but not stored, which bounds the memory and still lets the
        // newline end the loop.
        if (line.size() < 1024) line += ch;
    }
    // The old mode is restored before either return, or the user's shell would be left without
    // echo.
    if (bTerm) ::tcsetattr(fd, TCSAFLUSH, &old);
    // The user's Enter was not echoed, so the cursor is moved to the next line here.
    w = ::write(fd, "\n", 1);
    ::close(fd);
    if (!bGotLine) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    strPassword = line;
    return true;
}

std::string ResultMessage(int nResult) {
    switch (nResult) {
        case QLNX_ERR_NETWORK: return std::string(Str<5051>());
        case QLNX_ERR_NO_RESPONSE: return std::string(Str<5052>());
        case QLNX_ERR_ACCESS_DENIED: return std::string(Str<5053>());
        case QLNX_ERR_MISSING_PARAMETER: return std::string(Str<5054>());
        default: return FormatText(Str<5050>(), nResult);
    }
}

// A run of line breaks becomes one space, and leading breaks vanish: "a\r\n\r\nb" gives "a b".
// Printable has to come last, since it would turn the breaks into '?'.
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

// Call this after the sweep has finished, because it reads the statistics of the client's latest
// one.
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

std::string AddressColumn(const CDiscoveredDevice& device) {
    if (!device.HasIpAddress()) return std::string(Str<5067>());
    if (device.IsMisconfigured()) return std::string(Str<5068>());
    return device.m_ip.Format();
}

std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20. The
        // cast keeps UTF-8 letters intact.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

void PrintDeviceTable(const std::vector<const CDiscoveredDevice*>& devices, std::ostream& out) {
    struct Row {
        std::string cols[8];
    };
    std::vector<Row> rows;
    rows.push_back({{"IP address", "MAC address", "Host name", "Product", "Ports", "DHCP", "Info", "Interface"}});
    for (const CDiscoveredDevice* d : devices) {
        rows.push_back({{AddressColumn(*d), d->m_mac.Format(), Printable(d->m_strHostName), Printable(d->m_strProductName),
                         std::to_string(d->GetPortCount()), d->m_bDhcp ? "on" : "off",
                         std::to_string(d->m_nInfoLevel),
                         d->m_dwInterface ? net::Ipv4ToString(d->m_dwInterface) : "default"}});
    }
    // The title row is measured too, so a column is at least as wide as its title. A cell is
    // padded to the width plus two: 8 characters in a column of 15 get 9 spaces.
    size_t widths[8] = {};
    for (const Row& r : rows)
        for (size_t i = 0; i < 8; ++i) widths[i] = std::max(widths[i], r.cols[i].size());
    for (const Row& r : rows) {
        std::string line;
        for (size_t i = 0; i < 8; ++i) {
            line += r.cols[i];
            if (i + 1 < 8) line += std::string(widths[i] - r.cols[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

namespace {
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
    // Derived for the reader of the JSON: "ip" holds the raw address even where the table shows a
    // placeholder, so this key tells whether it is usable.
    j["configured"] = d.HasIpAddress() && !d.IsMisconfigured();
    j["infoLevel"] = d.m_nInfoLevel;
    j["interface"] = net::Ipv4ToString(d.m_dwInterface);
    // These two keys are absent, not empty, for other devices, so a consumer must test for them.
    if (d.IsExtended()) {
        j["ssid"] = d.m_strSsid;
        j["country"] = CDiscoveredDevice::GetCountryName(d.m_nCountry);
    }
    return j;
}
// Device texts come from the network: never let invalid UTF-8 stop the output.
std::string Dump(const nlohmann::json& j) { return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace); }
}  // namespace

std::string DeviceJson(const CDiscoveredDevice& device) { return Dump(ToJson(device)); }

std::string DevicesJson(const std::vector<const CDiscoveredDevice*>& devices) {
    // A default json value is null; starting from array() makes an empty list print as [].
    nlohmann::json array = nlohmann::json::array();
    for (const CDiscoveredDevice* d : devices) array.push_back(ToJson(*d));
    return Dump(array);
}

}  // namespace kvr::cli
