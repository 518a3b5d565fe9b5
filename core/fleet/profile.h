#pragma once
// Profiles: what the wizard collects for one device apart from its identity
// (MAC, IP address, host name), kept as a JSON file so that it can be applied
// to many devices of the same kind.
//
//   {
//     "format": "kvrwiz-profile", "version": 1,
//     "product": "Zarn Hub 4",            (optional: devices must report it)
//     "portCount": 4,
//     "network": { "mode": "static", "subnetMask": "255.255.255.0",
//                  "gateway": "192.168.1.1", "dns": "192.168.1.2",
//                  "domain": "plant.example", "hostName": "" },
//     "wireless": { "autoSsid": false, "ssid": "line1", "authentication": "open",
//                   "encryption": "disabled", "country": "Germany" },   (optional)
//     "ports": [ { "port": 1, "scenario": "tcp-server", "description": "Scale",
//                  "baudRate": 9600, "dataBits": 8, "parity": "none",
//                  "stopBits": 1, "flowControl": "software" },
//                { "port": 2, "scenario": "tcp-client", ...,
//                  "tcpClient": { "description": "MES", "destination": "10.1.1.5",
//                                 "port": 4000, "service": "raw", "connect": "always" } },
//                { "port": 3, "scenario": "udp-client", ...,
//                  "udpDestinations": [ { "description": "Log",
//                                         "destination": "10.1.1.6", "port": 5000 } ] } ]
//   }
//
// Reading checks what the pages would check (the IP settings rules where a
// value can be judged alone, the outgoing connection checks, the limit of 64
// UDP destinations, lengths and allowed characters, the baud-rate list) and
// names the field and the reason of every fault. A network key is never kept
// in a profile: each device keeps its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/address_values.h"
#include "core/config/port_data.h"
#include "core/fleet/input_fault.h"

namespace kvr {
class CDeviceData;
}

namespace kvr::fleet {

inline constexpr int kProfileVersion = 1;
inline constexpr const char* kProfileFormat = "kvrwiz-profile";
inline constexpr std::size_t kMaxProfileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxUdpDestinations = 64;
inline constexpr int kMaxProfilePorts = 64;

// Network values shared by every device; a device table row may override
// each of them. Absent: not given.
struct ProfileNetwork {
    std::optional<CIpAddress> subnetMask;
    std::optional<CIpAddress> gateway;  // 0.0.0.0: no gateway
    std::optional<CIpAddress> dns;      // 0.0.0.0: no DNS server
    std::optional<std::string> strDomain;
    std::optional<std::string> strHostName;
};

// Wireless values every device gets (its own network key stays).
struct ProfileWireless {
    bool bAutoSsid = true;
    std::string strSsid;
    std::uint16_t nAuthentication = 1;
    std::uint16_t nEncryption = 1;
    std::uint16_t nCountry = 0;
};

struct CProfile {
    std::string strProduct;  // empty: any product with the port count
    int nPortCount = 0;
    ProfileNetwork network;
    std::optional<ProfileWireless> wireless;
    // One entry per port, port i + 1 at index i; ports the file does not list
    // have the scenario none (reset to the device's defaults).
    std::vector<CPortData> ports;
};

struct ProfileLoad {
    std::optional<CProfile> profile;  // set only when there is no fault
    InputFaults faults;
};

// Reads profile text; `strFile` names it in the faults.
ProfileLoad ParseProfile(std::string_view text, const std::string& strFile);
// Reads a profile file (at most kMaxProfileBytes).
ProfileLoad LoadProfile(const std::string& path);

// The profile of a configured device: its ports, its shared network values
// (subnet mask, gateway, DNS server, domain) and, when the device reports
// wireless values, those without the key. Its IP address, host name and MAC
// address are left out.
CProfile ProfileFromDevice(const CDeviceData& device);
std::string ProfileText(const CProfile& profile);
// Writes the profile text to `path` through a temporary file and a rename,
// so that the file is either the old one or the whole new one. False with
// `strError` set when it cannot.
bool SaveProfile(const CProfile& profile, const std::string& path, std::string& strError);

// Names used in profiles.
std::string_view ScenarioName(int nScenario);         // "tcp-server", ...
std::string_view ParityName(int nParity);             // "none", "even", ...
std::string_view FlowControlName(int nFlowControl);   // "none", "hardware", "software"
std::string_view ServiceName(int nService);           // "raw", "rlogin", "telnet", "default"
std::string_view ConnectModeName(int nConnectMode);   // "always", "dcd", "data"

// The 20 baud rates the serial settings page offers.
const std::vector<int>& SupportedBaudRates();

// Checks of single values, shared with the device table.
bool IsAllowedDescriptionText(std::string_view text);   // 0-9 a-z A-Z . - space
bool IsAllowedDestinationText(std::string_view text, bool bAllowHyphen);
// A port description as the port selection page leaves it: at most 32
// characters, no double quote, no control character. Empty when it is fine,
// else the reason.
std::string PortDescriptionProblem(std::string_view text);
// A subnet mask given in a profile or a table: not 0, not all ones, its one
// bits contiguous. Empty when fine, else the reason, naming the mask.
std::string SubnetMaskProblem(const CIpAddress& mask);
// Host name (16) and domain (63) as the IP settings page takes them; a host
// name also follows the labels of RFC 1123 (letters, digits, inner hyphens,
// no empty label) and is not all digits. Empty when fine, else the reason
// (the page's message for bad characters).
std::string HostNameProblem(std::string_view text);
std::string DomainProblem(std::string_view text);

}  // namespace kvr::fleet
