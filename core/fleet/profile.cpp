/*
 * Turns the JSON text of a profile into a CProfile and back, and supplies the checks and name
 * lookups that both directions rest on. Loading goes from LoadProfile through ParseProfile to a
 * reader object, which walks the parsed tree section by section, fills the profile and gathers
 * faults as it goes. A profile is handed out when that list ends up empty; otherwise the caller
 * gets the faults alone. Writing goes from SaveProfile to ProfileText, which uses the same name
 * tables as the reader, so the names it writes can be read again.
 */
#include "core/fleet/profile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "core/common/json_text.h"
#include "core/common/string_table.h"
#include "core/config/device_data.h"
#include "core/discovery/discovered_device.h"
#include "core/fleet/device_table.h"
#include "core/fleet/file_text.h"

namespace kvr::fleet {

namespace {

using nlohmann::json;

// One row of a table that pairs the word used in the JSON with the numeric code kept in the data.
// Named searches a table by word when reading and NameOf by code when writing, so a word and a
// code must each appear once per table for a value to survive the round trip.
struct NameCode {
    std::string_view name;
    int code;
};

constexpr NameCode kScenarios[] = {
    {"none", SCENARIO_NONE},           {"comshade", SCENARIO_COMSHADE},
    {"tcp-server", SCENARIO_TCP_SERVER}, {"tcp-client", SCENARIO_TCP_CLIENT},
    {"telnet-server", SCENARIO_TELNET_SERVER}, {"serial-bridge", SCENARIO_SERIAL_BRIDGE},
    {"udp-server", SCENARIO_UDP_SERVER}, {"udp-client", SCENARIO_UDP_CLIENT},
    {"custom", SCENARIO_CUSTOM},
};
constexpr NameCode kParities[] = {
    {"none", PARITY_NONE}, {"even", PARITY_EVEN}, {"odd", PARITY_ODD}, {"mark", PARITY_MARK}, {"space", PARITY_SPACE},
};
constexpr NameCode kFlows[] = {{"none", FLOW_NONE}, {"hardware", FLOW_HARDWARE}, {"software", FLOW_SOFTWARE}};
constexpr NameCode kServices[] = {
    {"raw", SERVICE_RAW}, {"rlogin", SERVICE_RLOGIN}, {"telnet", SERVICE_TELNET}, {"default", SERVICE_DEFAULT}};
constexpr NameCode kConnectModes[] = {
    {"always", CONNECT_ALWAYS}, {"dcd", CONNECT_ON_DCD}, {"data", CONNECT_ON_DATA}};
// Codes start at 1 here, so a stored 0 has no name; ProfileText then leaves the member out instead
// of writing a word that the reader would refuse.
constexpr NameCode kAuthentications[] = {{"open", 1}, {"shared", 2}};
constexpr NameCode kEncryptions[] = {{"disabled", 1}, {"wep", 2}};

// Looks a code up by linear search and gives the fallback when no row has it. With the default
// fallback the result is an empty view, which ProfileText takes as a sign to omit the member. The
// view points at the table's string literals, so it stays valid after the call.
template <std::size_t N>
std::string_view NameOf(const NameCode (&table)[N], int code, std::string_view fallback = {}) {
    for (const NameCode& e : table)
        if (e.code == code) return e.name;
    return fallback;
}

// Builds the list of accepted words for a fault message, quoted and in table order; kFlows gives
// "none", "hardware", "software".
template <std::size_t N>
std::string NameList(const NameCode (&table)[N]) {
    std::string out;
    for (const NameCode& e : table) {
        if (!out.empty()) out += ", ";
        out += '"';
        out += e.name;
        out += '"';
    }
    return out;
}

// Collects the faults of one file while the reader walks its JSON.
class CProfileReader {
public:
    explicit CProfileReader(std::string strFile) : m_strFile(std::move(strFile)) {}

    // Filled during Read and moved out by ParseProfile afterwards. Whether a profile is accepted
    // depends on this list alone, so a reader method that rejects a value must also add an entry
    // here.
    InputFaults faults;

    void Fault(const std::string& field, std::string reason) {
        // The line stays 0 because the parsed JSON tree is walked here, not the text; the field
        // path is what tells the user where to look.
        faults.push_back({m_strFile, 0, field, std::move(reason)});
    }

    // Reports keys of `object` that are not in `known`.
    void UnknownKeys(const json& object, const std::string& path, std::initializer_list<std::string_view> known) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (std::find(known.begin(), known.end(), it.key()) == known.end())
                Fault(Join(path, it.key()), "unknown field (a misspelt name?)");
        }
    }

    // Builds the path shown in a fault: "network" and "dns" give "network.dns", while an empty
    // path, used for the root object, gives the key alone without a leading dot.
    static std::string Join(const std::string& path, std::string_view key) {
        return path.empty() ? std::string(key) : path + "." + std::string(key);
    }

    // Returns a pointer into the parsed tree, so it must not outlive the root object in
    // ParseProfile. A member written as null still counts as present: it leads to a fault about
    // its type, not to one about a missing field.
    const json* Member(const json& object, std::string_view key) {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // An absent member and one of the wrong type both give nullopt, but the wrong type alone adds
    // a fault. A caller that requires the member therefore has to test for absence itself, as
    // ReadPort does with "scenario".
    std::optional<std::string> String(const json& object, const std::string& path, std::string_view key) {
        const json* v = Member(object, key);
        if (!v) return std::nullopt;
        if (!v->is_string()) {
            Fault(Join(path, key), "must be a text in double quotes");
            return std::nullopt;
        }
        return v->get<std::string>();
    }

    // An integer within [lo, hi].
    std::optional<long long> Integer(const json& object, const std::string& path, std::string_view key, long long lo,
                                     long long hi) {
        const json* v = Member(object, key);
        if (!v) return std::nullopt;
        // A number with a fraction or an exponent is parsed as floating point, so 8.0 is refused
        // here even though its value is whole.
        if (!v->is_number_integer()) {
            Fault(Join(path, key), "must be a whole number");
            return std::nullopt;
        }
        // A value above the largest signed 64-bit number would turn negative in the conversion. It
        // is replaced by hi + 1, which is sure to fail the range test below, while the message
        // still prints the number as written through dump(). This needs hi to be below the largest
        // long long.
        const long long n = v->is_number_unsigned() && v->get<unsigned long long>() > 0x7fffffffffffffffULL
                                ? hi + 1
                                : v->get<long long>();
        if (n < lo || n > hi) {
            Fault(Join(path, key), fmt::format("{} is out of range ({} to {})", v->dump(), lo, hi));
            return std::nullopt;
        }
        return n;
    }

    std::optional<bool> Bool(const json& object, const std::string& path, std::string_view key) {
        const json* v = Member(object, key);
        if (!v) return std::nullopt;
        if (!v->is_boolean()) {
            Fault(Join(path, key), "must be true or false");
            return std::nullopt;
        }
        return v->get<bool>();
    }

    // Reads a text through String and translates it to its code. The comparison is exact, so
    // "Even" does not match "even"; a word that is not in the table gives a fault listing the
    // accepted ones.
    template <std::size_t N>
    std::optional<int> Named(const json& object, const std::string& path, std::string_view key,
                             const NameCode (&table)[N]) {
        const std::optional<std::string> text = String(object, path, key);
        if (!text) return std::nullopt;
        for (const NameCode& e : table)
            if (e.name == *text) return e.code;
        Fault(Join(path, key), "\"" + *text + "\" is not one of " + NameList(table));
        return std::nullopt;
    }

    std::optional<CIpAddress> Address(const json& object, const std::string& path, std::string_view key) {
        const std::optional<std::string> text = String(object, path, key);
        if (!text) return std::nullopt;
        std::string error;
        const auto ip = ParseIpv4Text(*text, error);
        if (!ip) Fault(Join(path, key), error);
        return ip;
    }

    void ReadNetwork(const json& j, CProfile& profile) {
        const std::string path = "network";
        if (!j.is_object()) {
            Fault(path, "must be an object { ... }");
            return;
        }
        UnknownKeys(j, path, {"mode", "subnetMask", "gateway", "dns", "domain", "hostName"});
        // The mode may be left out, and "static" is the one value accepted when it is given.
        if (const auto mode = String(j, path, "mode"); mode && *mode != "static") {
            Fault(Join(path, "mode"), "\"" + *mode +
                                          "\" is not supported: devices get static settings (\"static\"), so that "
                                          "the save run can find each one again at its new address");
        }
        ProfileNetwork& n = profile.network;
        n.subnetMask = Address(j, path, "subnetMask");
        // A mask that is missing or could not be parsed yields an empty problem text here, so
        // Address's own fault is not followed by a second one about the same field.
        if (std::string p = n.subnetMask ? SubnetMaskProblem(*n.subnetMask) : std::string(); !p.empty())
            Fault(Join(path, "subnetMask"), p);
        n.gateway = Address(j, path, "gateway");
        n.dns = Address(j, path, "dns");
        // Kept as an optional, so that a domain left out of the profile stays distinct from one
        // given as an empty text. The host name below is handled the same way.
        n.strDomain = String(j, path, "domain");
        if (n.strDomain) {
            if (std::string p = DomainProblem(*n.strDomain); !p.empty()) Fault(Join(path, "domain"), p);
        }
        n.strHostName = String(j, path, "hostName");
        if (n.strHostName) {
            if (std::string p = HostNameProblem(*n.strHostName); !p.empty()) Fault(Join(path, "hostName"), p);
        }
    }

    void ReadWireless(const json& j, CProfile& profile) {
        const std::string path = "wireless";
        if (!j.is_object()) {
            Fault(path, "must be an object { ... }");
            return;
        }
        // "key" is in the list of known names although it is refused, so that it gets the specific
        // message below and not the one about a misspelt name as well.
        UnknownKeys(j, path, {"autoSsid", "ssid", "authentication", "encryption", "country", "key"});
        if (j.contains("key"))
            Fault(Join(path, "key"), "network keys are not kept in profiles; every device keeps its own key");
        // Members absent from the JSON keep the defaults of ProfileWireless, since each field is
        // overwritten only when its reader returns a value.
        ProfileWireless w;
        if (auto b = Bool(j, path, "autoSsid")) w.bAutoSsid = *b;
        if (auto s = String(j, path, "ssid")) {
            // The limit counts bytes, not characters: a name of 20 two-byte letters has 40 bytes
            // and is refused.
            if (s->size() > 32) Fault(Join(path, "ssid"), fmt::format("{} bytes; a network name has at most 32 bytes", s->size()));
            else if (std::any_of(s->begin(), s->end(), [](char c) {
                         const auto u = static_cast<unsigned char>(c);
                         return u < 0x20 || u == 0x7F || c == '"';
                     }))
                Fault(Join(path, "ssid"), "contains a double quote or a control character");
            // Stored even when it was just refused, so that the test below does not also claim
            // that the name is missing. The fault already recorded keeps the profile from being
            // returned.
            w.strSsid = *s;
        }
        // Has to come after both autoSsid and ssid are read, because it judges the two together,
        // including the default of autoSsid when the member is absent.
        if (!w.bAutoSsid && w.strSsid.empty())
            Fault(Join(path, "ssid"), "a network name is needed when autoSsid is false");
        if (auto a = Named(j, path, "authentication", kAuthentications)) w.nAuthentication = static_cast<uint16_t>(*a);
        if (auto e = Named(j, path, "encryption", kEncryptions)) w.nEncryption = static_cast<uint16_t>(*e);
        if (const json* c = Member(j, "country")) {
            bool bFound = false;
            if (c->is_string()) {
                const std::string name = c->get<std::string>();
                // The stored country is the position in the device list, not the name, so the
                // order of that list gives the number its meaning. The match is exact, and the
                // first hit ends the search.
                for (unsigned i = 0; i < CDiscoveredDevice::kCountryCount; ++i) {
                    if (CDiscoveredDevice::GetCountryName(i) == name) {
                        w.nCountry = static_cast<uint16_t>(i);
                        bFound = true;
                        break;
                    }
                }
            }
            if (!bFound)
                Fault(Join(path, "country"), c->dump() + " is not a country name of the wireless country list "
                                                         "(for example \"United Kingdom\")");
        }
        profile.wireless = w;
    }

    // Description, destination and port of an outgoing connection, with the
    // checks and messages of the outgoing connection pages.
    std::optional<CDestinationData> ReadDestination(const json& j, const std::string& path, bool bTcp) {
        // Returns a destination only when description, destination and port all pass. It does not
        // stop at the first bad field: bOk remembers the failure while the remaining ones are
        // still checked, so a single run reports them together.
        if (!j.is_object()) {
            Fault(path, "must be an object { ... }");
            return std::nullopt;
        }
        // "service" and "connect" are accepted here for TCP but read by ReadPort after this call,
        // since they belong to the TCP client settings and not to the destination itself.
        if (bTcp)
            UnknownKeys(j, path, {"description", "destination", "port", "service", "connect"});
        else
            UnknownKeys(j, path, {"description", "destination", "port"});
        CDestinationData d;
        bool bOk = true;
        if (auto s = String(j, path, "description")) {
            // The page's allowed characters first: they are single bytes, so
            // the limit then counts characters and bytes alike.
            if (!IsAllowedDescriptionText(*s)) {
                Fault(Join(path, "description"), std::string(Str<5061>()));
                bOk = false;
            } else if (s->size() > 16) {
                Fault(Join(path, "description"), fmt::format("{} characters; at most 16", s->size()));
                bOk = false;
            }
            d.m_strDescription = *s;
        }
        const auto dest = String(j, path, "destination");
        // Covers an absent, non-text, empty, overlong or badly spelt destination with one message.
        // The TCP flag is passed on because it decides whether a hyphen is allowed: "host-1"
        // passes for TCP and is refused for UDP.
        if (!dest || dest->empty() || dest->size() > 32 || !IsAllowedDestinationText(*dest, bTcp)) {
            std::string reason(Str<5062>());
            if (dest && dest->size() > 32) reason += " (longer than 32 characters)";
            else if (!dest && !Member(j, "destination")) reason += " (missing)";
            Fault(Join(path, "destination"), reason);
            bOk = false;
        } else {
            d.m_strAddress = *dest;
        }
        const json* port = Member(j, "port");
        // Integers beyond the signed 64-bit range wrap to negative values in get<long long>(), so
        // 18446744073709551615 becomes -1 and is caught by the lower bound.
        if (!port || !port->is_number_integer() || port->get<long long>() < 1 || port->get<long long>() > 65535) {
            Fault(Join(path, "port"), FormatString(5063, bTcp ? "TCP" : "UDP") + " (a number from 1 to 65535)");
            bOk = false;
        } else {
            d.m_nPort = static_cast<int>(port->get<long long>());
        }
        if (!bOk) return std::nullopt;
        return d;
    }

    // Reads one entry of "ports" into a fresh CPortData and puts it into the profile as the last
    // step. The entry's place is given by its "port" number, not by its position in the list.
    // `seen` is shared by the entries of one file and finds numbers that are used twice.
    void ReadPort(const json& j, const std::string& path, CProfile& profile, std::set<int>& seen) {
        if (!j.is_object()) {
            Fault(path, "must be an object { ... }");
            return;
        }
        UnknownKeys(j, path,
                    {"port", "scenario", "description", "baudRate", "dataBits", "parity", "stopBits", "flowControl",
                     "tcpClient", "udpDestinations"});
        // The port's number, 0 when it is missing or refused.
        long long nNumber = Integer(j, path, "port", 1, kMaxProfilePorts).value_or(0);
        if (!Member(j, "port")) Fault(Join(path, "port"), "missing: the number of the serial port (1 for the first)");
        // Skipped when portCount itself was missing or refused, as there is nothing sound to
        // compare with. Setting the number to 0 lets the rest of the entry be checked while
        // keeping it from being stored.
        if (nNumber > 0 && m_bPortCountKnown && nNumber > profile.nPortCount) {
            Fault(Join(path, "port"), fmt::format("port {} is beyond portCount ({})", nNumber, profile.nPortCount));
            nNumber = 0;
        }
        const auto scenario = Named(j, path, "scenario", kScenarios);
        if (!Member(j, "scenario")) Fault(Join(path, "scenario"), "missing: one of " + NameList(kScenarios));

        // Starts from the defaults of CPortData, so settings left out of the entry do not carry
        // over from another port.
        CPortData port;
        if (auto s = String(j, path, "description")) {
            if (std::string p = PortDescriptionProblem(*s); !p.empty()) Fault(Join(path, "description"), p);
            port.m_strDescription = *s;
        }
        if (const json* b = Member(j, "baudRate")) {
            const auto& rates = SupportedBaudRates();
            // The type test comes first so that get<long long>() is not called on a text or an
            // object, which would throw.
            if (!b->is_number_integer() ||
                std::find(rates.begin(), rates.end(), b->get<long long>()) == rates.end()) {
                std::string list;
                for (int r : rates) list += (list.empty() ? "" : ", ") + std::to_string(r);
                Fault(Join(path, "baudRate"), b->dump() + " is not one of the baud rates " + list);
            } else {
                port.m_nBaudRate = static_cast<int>(b->get<long long>());
            }
        }
        if (auto n = Integer(j, path, "dataBits", 5, 8)) port.m_nDataBits = static_cast<int>(*n);
        if (auto n = Integer(j, path, "stopBits", 1, 2)) port.m_nStopBits = static_cast<int>(*n);
        if (auto n = Named(j, path, "parity", kParities)) port.m_nParity = *n;
        if (auto n = Named(j, path, "flowControl", kFlows)) port.m_nFlowControl = *n;

        // With a missing or misspelt scenario, "none" stands in and both flags below are false.
        // The `&& scenario` tests further down then hold back the "only for" messages, which would
        // merely follow from the first mistake, while the connection sections are still read for
        // faults of their own.
        const int nScenario = scenario.value_or(SCENARIO_NONE);
        const bool bTcp = nScenario == SCENARIO_TCP_CLIENT || nScenario == SCENARIO_SERIAL_BRIDGE;
        const bool bUdp = nScenario == SCENARIO_UDP_CLIENT;
        if (const json* t = Member(j, "tcpClient")) {
            if (!bTcp && scenario) {
                Fault(Join(path, "tcpClient"), "only for the scenarios \"tcp-client\" and \"serial-bridge\"");
            } else if (auto d = ReadDestination(*t, Join(path, "tcpClient"), true)) {
                port.m_tcpClient.m_destination = *d;
                if (auto s = Named(*t, Join(path, "tcpClient"), "service", kServices)) port.m_tcpClient.m_nService = *s;
                if (auto c = Named(*t, Join(path, "tcpClient"), "connect", kConnectModes))
                    port.m_tcpClient.m_nConnectMode = *c;
            }
        } else if (bTcp) {
            Fault(Join(path, "tcpClient"), "missing: the scenario connects out and needs a destination and a port");
        }
        if (const json* u = Member(j, "udpDestinations")) {
            if (!bUdp && scenario) {
                Fault(Join(path, "udpDestinations"), "only for the scenario \"udp-client\"");
            } else if (!u->is_array()) {
                Fault(Join(path, "udpDestinations"), "must be a list [ ... ]");
            } else if (u->empty()) {
                Fault(Join(path, "udpDestinations"), "needs at least one destination");
            } else if (u->size() > kMaxUdpDestinations) {
                Fault(Join(path, "udpDestinations"),
                      fmt::format("{} destinations; a port takes at most {}", u->size(), kMaxUdpDestinations));
            } else {
                // Goes through the whole list even after a bad element; the index in the path, as
                // in "ports[0].udpDestinations[2]", tells which one a fault is about.
                for (std::size_t i = 0; i < u->size(); ++i) {
                    if (auto d = ReadDestination((*u)[i], fmt::format("{}.udpDestinations[{}]", path, i), false))
                        port.m_udpClient.Add(*d);
                }
            }
        } else if (bUdp) {
            Fault(Join(path, "udpDestinations"), "missing: the scenario sends to at least one destination");
        }

        // The faults for both cases are recorded above, so leaving quietly loses nothing. Only an
        // entry with a usable number and a known scenario takes part in the duplicate test.
        if (nNumber <= 0 || !scenario) return;
        // insert() reports false in `second` when the number is already in the set; the earlier
        // entry then stays in place and this one is dropped.
        if (!seen.insert(static_cast<int>(nNumber)).second) {
            Fault(Join(path, "port"), fmt::format("port {} is listed twice", nNumber));
            return;
        }
        port.m_nScenario = *scenario;
        // The state has no field in the JSON and is derived from the scenario: "none" makes the
        // port unconfigured, the others configured.
        port.m_nState = *scenario == SCENARIO_NONE ? PORT_STATE_UNCONFIGURED : PORT_STATE_CONFIGURED;
        const auto index = static_cast<std::size_t>(nNumber - 1);
        // The number can exceed the vector when portCount was refused, because the
        // beyond-portCount test above is skipped then. Without this guard the assignment would run
        // past the end.
        if (index < profile.ports.size()) {
            // The whole element is replaced, so the number it had from the default device must be
            // set again.
            port.m_nPort = static_cast<int>(nNumber);
            profile.ports[index] = std::move(port);
        }
    }

    // Reads the root in a required order. Format and version come first, and a mismatch ends the
    // reading, since the remaining fields may mean something else in another kind of file. The
    // port count must be known before the ports, because it sizes the vector that ReadPort writes
    // into.
    void Read(const json& root, CProfile& profile) {
        if (!root.is_object()) {
            Fault("", "a profile is a JSON object { \"format\": \"kvrwiz-profile\", ... }");
            return;
        }
        UnknownKeys(root, "", {"format", "version", "product", "portCount", "network", "wireless", "ports"});
        const auto format = String(root, "", "format");
        if (!format || *format != kProfileFormat) {
            Fault("format", std::string("must be \"") + kProfileFormat + "\"; this is not a kvrwiz profile");
            return;
        }
        const json* version = Member(root, "version");
        if (!version || !version->is_number_integer() || version->get<long long>() != kProfileVersion) {
            Fault("version", fmt::format("{} is not a profile version this program reads (it reads version {})",
                                         version ? version->dump() : std::string("(missing)"), kProfileVersion));
            return;
        }
        if (auto p = String(root, "", "product")) profile.strProduct = *p;
        if (auto n = Integer(root, "", "portCount", 0, kMaxProfilePorts)) {
            profile.nPortCount = static_cast<int>(*n);
            m_bPortCountKnown = true;
        } else if (!Member(root, "portCount")) {
            Fault("portCount", "missing: the number of serial ports of the devices");
        }
        // A throwaway device of the right size supplies the port vector. Ports that the profile
        // does not list keep these defaults: with portCount 4 and one entry for port 2, ports 1, 3
        // and 4 stay as created here.
        CDeviceData shape(profile.nPortCount);
        profile.ports = shape.m_ports;  // numbered ports with the defaults

        if (const json* n = Member(root, "network")) ReadNetwork(*n, profile);
        if (const json* w = Member(root, "wireless")) ReadWireless(*w, profile);
        if (const json* ports = Member(root, "ports")) {
            if (!ports->is_array()) {
                Fault("ports", "must be a list [ ... ]");
            } else {
                std::set<int> seen;
                for (std::size_t i = 0; i < ports->size(); ++i)
                    ReadPort((*ports)[i], fmt::format("ports[{}]", i), profile, seen);
            }
        }
    }

private:
    std::string m_strFile;
    bool m_bPortCountKnown = false;  // a fault in portCount is not repeated for every port
};

// True for an empty text, as no character fails the test; a caller that needs some text has to
// check for that itself, as ReadDestination does.
bool AllOf(std::string_view text, bool (*ok)(char)) { return std::all_of(text.begin(), text.end(), ok); }
// Compares against ASCII ranges rather than calling isalnum, so the result does not depend on the
// locale and bytes of multi-byte characters are refused.
bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string InputFault::Text() const {
    std::string out = strFile;
    if (nLine > 0) out += ":" + std::to_string(nLine);
    out += ": ";
    if (!strField.empty()) out += strField + ": ";
    out += strReason;
    return out;
}

// An unknown code is shown as "none" here, and the functions below have similar fallbacks, so
// ProfileText writes a word that the reader accepts even for a code outside the table.
std::string_view ScenarioName(int n) { return NameOf(kScenarios, n, "none"); }
std::string_view ParityName(int n) { return NameOf(kParities, n, "none"); }
std::string_view FlowControlName(int n) { return NameOf(kFlows, n, "none"); }
std::string_view ServiceName(int n) { return NameOf(kServices, n, "default"); }
std::string_view ConnectModeName(int n) { return NameOf(kConnectModes, n, "always"); }

const std::vector<int>& SupportedBaudRates() {
    static const std::vector<int> rates = {50,   75,   110,  134,   150,   200,   300,   600,   1200,   1800,
                                           2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200, 230400};
    return rates;
}

bool IsAllowedDescriptionText(std::string_view text) {
    return AllOf(text, [](char c) { return IsAlnum(c) || c == '.' || c == '-' || c == ' '; });
}

bool IsAllowedDestinationText(std::string_view text, bool bAllowHyphen) {
    if (bAllowHyphen) return AllOf(text, [](char c) { return IsAlnum(c) || c == '.' || c == '-'; });
    return AllOf(text, [](char c) { return IsAlnum(c) || c == '.'; });
}

std::string SubnetMaskProblem(const CIpAddress& mask) {
    const uint32_t value = mask.GetHostOrder();
    // The two extremes are tested first because they get a message of their own, apart from the
    // one for masks whose bits are not contiguous.
    if (value == 0 || value == 0xFFFFFFFFu) return mask.Format() + ": " + std::string(Str<5136>());
    if (!IsContiguousMask(value)) return mask.Format() + ": " + std::string(Str<5231>());
    return {};
}

namespace {
// Characters (Unicode code points) of UTF-8 text; nothing when it is not
// valid UTF-8.
std::optional<std::size_t> Utf8Length(std::string_view text) {
    std::size_t n = 0;
    // `i` moves by the bytes of a character and `n` by one per character. The bytes C3 A9 have a
    // lead byte that announces two bytes and give (0x03 << 6) | 0x29 = 0xE9, which counts once.
    for (std::size_t i = 0; i < text.size(); ++n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) { len = 1; cp = c; }
        else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return std::nullopt;
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (i + len > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs a sequence of the given length, indexed by that length.
        // It refuses overlong forms: C0 80 decodes to 0, which is below the 0x80 required for two
        // bytes. Surrogates and values above 0x10FFFF are refused on the same line.
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        i += len;
    }
    return n;
}
}  // namespace

std::string PortDescriptionProblem(std::string_view text) {
    // As the port selection page takes it: any character but a double quote
    // (control characters cannot be typed there), at most 32 characters,
    // each counted once however many bytes it takes.
    for (char c : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and
        // would be taken for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"') return "contains a double quote";
        if (u < 0x20 || u == 0x7F) return "contains a control character";
    }
    // Counting code points lets 32 two-byte letters pass although they take 64 bytes.
    const std::optional<std::size_t> nChars = Utf8Length(text);
    if (!nChars) return "is not UTF-8 text";
    if (*nChars > 32) return fmt::format("{} characters; at most 32", *nChars);
    return {};
}

std::string HostNameProblem(std::string_view text) {
    // The allowed characters first (single bytes), so that the limit counts
    // characters.
    if (!IsValidHostText(text)) return std::string(Str<5090>());
    if (text.size() > 16) return fmt::format("{} characters; at most 16", text.size());
    // The labels of a host name: letters, digits and inner hyphens, none
    // empty; and not a number, which is what a spreadsheet leaves of "0101"
    // or "1e5".
    if (text.find_first_not_of("0123456789.") == std::string_view::npos)
        return "only digits: a host name needs a letter (a spreadsheet may have read the cell as a number; format the "
               "column as Text)";
    std::size_t start = 0;
    for (;;) {
        // The last label has no dot after it: find gives npos, and min turns that into the end of
        // the text. For "a." the second round starts at 2, which is the size, so the label is
        // empty and the trailing dot is reported.
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view label = text.substr(start, end - start);
        if (label.empty()) return "an empty label (two dots, or a dot at the start or the end)";
        if (label.front() == '-' || label.back() == '-')
            return fmt::format("the part \"{}\" starts or ends with a hyphen", label);
        if (end == text.size()) break;
        start = end + 1;
    }
    return {};
}

std::string DomainProblem(std::string_view text) {
    if (!IsValidHostText(text)) return std::string(Str<5091>());
    if (text.size() > 63) return fmt::format("{} characters; at most 63", text.size());
    return {};
}

// Parses the text and then has the reader check its content. Text that is not valid JSON gives a
// single fault with its line, whereas faults in the content can be many and carry a field path
// instead. The file name is used for the messages only; nothing is opened here.
ProfileLoad ParseProfile(std::string_view text, const std::string& strFile) {
    ProfileLoad result;
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        // The library counts bytes from 1 and LineColumnOf is given an offset from 0, hence the
        // subtraction; a byte of 0 is kept at 0 so that the unsigned value does not wrap.
        const LineColumn at = LineColumnOf(text, e.byte == 0 ? 0 : e.byte - 1);
        std::string what = e.what();
        // nlohmann's text starts with "[json.exception.parse_error.101] parse error at line ..., column ...: "
        if (const auto colon = what.find(": ", what.find("column")); colon != std::string::npos)
            what = what.substr(colon + 2);
        result.faults.push_back({strFile, at.nLine, "", fmt::format("column {}: not valid JSON: {}", at.nColumn, what)});
        return result;
    } catch (const json::exception&) {
        // A number beyond what a double holds (out_of_range 406), say.
        result.faults.push_back({strFile, 1, "", "not valid JSON: a number out of range"});
        return result;
    }
    CProfile profile;
    CProfileReader reader(strFile);
    reader.Read(root, profile);
    result.faults = std::move(reader.faults);
    // Tests the list in the result, as the reader's own has just been moved from. A partly filled
    // profile is dropped here, which is why the reader methods may store refused values.
    if (result.faults.empty()) result.profile = std::move(profile);
    return result;
}

ProfileLoad LoadProfile(const std::string& path) {
    ProfileLoad result;
    std::string text;
    std::string error;
    if (!ReadWholeFile(path, kMaxProfileBytes, text, error)) {
        result.faults.push_back({path, 0, "", error});
        return result;
    }
    return ParseProfile(text, path);
}

// Takes a device's settings as a new profile. The host name is not copied, so the profile text
// made from it has no "hostName" member.
CProfile ProfileFromDevice(const CDeviceData& device) {
    CProfile p;
    p.strProduct = device.m_strProductName;
    p.nPortCount = static_cast<int>(device.m_ports.size());
    const CNetworkData& n = device.m_network;
    p.network.subnetMask = n.m_subnetMask;
    p.network.gateway = n.m_gateway;
    p.network.dns = n.m_dns;
    p.network.strDomain = n.m_strDomain;
    // Without this test the wireless part stays unset, and ProfileText then writes no "wireless"
    // section.
    if (n.m_device.IsExtended()) {
        ProfileWireless w;
        w.bAutoSsid = n.m_bAutoSsid;
        w.strSsid = n.m_strSsid;
        w.nAuthentication = n.m_nAuthentication;
        w.nEncryption = n.m_nEncryption;
        w.nCountry = n.m_nCountry;
        p.wireless = w;
    }
    p.ports = device.m_ports;
    return p;
}

// Produces text in the form that the reader expects. Empty or unset optional values are left out
// instead of being written as empty texts, so reading them back leaves the defaults in place.
std::string ProfileText(const CProfile& p) {
    // Written in a fixed, readable key order.
    using json = nlohmann::ordered_json;
    json root = json::object();
    root["format"] = kProfileFormat;
    root["version"] = kProfileVersion;
    if (!p.strProduct.empty()) root["product"] = p.strProduct;
    root["portCount"] = p.nPortCount;
    json net = json::object();
    // Written as a constant because it is the one mode that ReadNetwork accepts.
    net["mode"] = "static";
    if (p.network.subnetMask) net["subnetMask"] = p.network.subnetMask->Format();
    if (p.network.gateway) net["gateway"] = p.network.gateway->Format();
    if (p.network.dns) net["dns"] = p.network.dns->Format();
    if (p.network.strDomain) net["domain"] = *p.network.strDomain;
    if (p.network.strHostName) net["hostName"] = *p.network.strHostName;
    root["network"] = net;
    if (p.wireless) {
        json w = json::object();
        w["autoSsid"] = p.wireless->bAutoSsid;
        if (!p.wireless->strSsid.empty()) w["ssid"] = p.wireless->strSsid;
        if (auto a = NameOf(kAuthentications, p.wireless->nAuthentication); !a.empty()) w["authentication"] = a;
        if (auto e = NameOf(kEncryptions, p.wireless->nEncryption); !e.empty()) w["encryption"] = e;
        if (const std::string c = CDiscoveredDevice::GetCountryName(p.wireless->nCountry); !c.empty()) w["country"] = c;
        root["wireless"] = w;
    }
    json ports = json::array();
    for (const CPortData& port : p.ports) {
        json j = json::object();
        j["port"] = port.m_nPort;
        j["scenario"] = ScenarioName(port.m_nScenario);
        if (!port.m_strDescription.empty()) j["description"] = port.m_strDescription;
        j["baudRate"] = port.m_nBaudRate;
        j["dataBits"] = port.m_nDataBits;
        j["parity"] = ParityName(port.m_nParity);
        j["stopBits"] = port.m_nStopBits;
        j["flowControl"] = FlowControlName(port.m_nFlowControl);
        // Client settings are written just for the scenarios that use them. A port may still hold
        // some from another scenario, and ReadPort would refuse a "tcpClient" section next to,
        // say, "tcp-server".
        if (port.m_nScenario == SCENARIO_TCP_CLIENT || port.m_nScenario == SCENARIO_SERIAL_BRIDGE) {
            const CTcpClientData& t = port.m_tcpClient;
            json c = json::object();
            if (!t.m_destination.m_strDescription.empty()) c["description"] = t.m_destination.m_strDescription;
            c["destination"] = t.m_destination.m_strAddress;
            c["port"] = t.m_destination.m_nPort;
            c["service"] = ServiceName(t.m_nService);
            c["connect"] = ConnectModeName(t.m_nConnectMode);
            j["tcpClient"] = c;
        }
        if (port.m_nScenario == SCENARIO_UDP_CLIENT) {
            json list = json::array();
            for (const auto& d : port.m_udpClient.m_destinations) {
                json e = json::object();
                if (!d->m_strDescription.empty()) e["description"] = d->m_strDescription;
                e["destination"] = d->m_strAddress;
                e["port"] = d->m_nPort;
                list.push_back(e);
            }
            j["udpDestinations"] = list;
        }
        ports.push_back(j);
    }
    root["ports"] = ports;
    // Indents by two spaces and keeps non-ASCII characters as they are. The replace handler puts a
    // replacement character where a text is not valid UTF-8; with the library's default handler
    // dump would throw, for instance on a description with stray bytes.
    return EscapeHiddenControls(root.dump(2, ' ', false, json::error_handler_t::replace)) + "\n";
}

// Does not check the profile before writing it; the return value and strError concern the writing
// of the file, not its content.
bool SaveProfile(const CProfile& profile, const std::string& path, std::string& strError) {
    return WriteFileAtomically(path, ProfileText(profile), strError);
}

}  // namespace kvr::fleet
