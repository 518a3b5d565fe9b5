#pragma once
// Why nothing may answer a discovery sweep: which interfaces a sweep searches
// and which it leaves out (and why), whether a host firewall on this machine
// may drop the devices' answers, and the commands that let them in.
//
// The answers of the devices come from their own addresses to the port of the
// socket that sent the request. A stateful host firewall sees them as new
// flows and drops them unless a rule admits that port; with a port chosen by
// the system no rule can, so the commands begin with a fixed local port
// (setting [qlnx] local_port, suggested kSuggestedLocalPort).
//
// Everything is probed as an ordinary user can see it, without privileges:
//   firewalld  over D-Bus (state, default zone, zone of each interface, the
//              zone's target, whether the port or the service is allowed);
//   ufw        /etc/ufw/ufw.conf (ENABLED=yes) and /etc/default/ufw (default
//              input policy); /etc/ufw/user.rules only where readable;
//   nftables   the live ruleset where readable (it needs CAP_NET_ADMIN), else
//              the state of nftables.service and /etc/nftables.conf;
//   iptables   (legacy) only where /proc/net/ip_tables_names is readable; the
//              rules themselves are "unknown".
// What cannot be seen is reported as unknown, never guessed. Every probe
// goes through DiagnosisProbes so that tests can give fake roots and a fake
// bus.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/settings.h"
#include "core/net/interfaces.h"

namespace kvr {

// The local port the documentation and the firewall definitions suggest.
constexpr uint16_t kSuggestedLocalPort = 2363;
// Name of the firewalld service and of the ufw application profile.
inline constexpr const char* kFirewallServiceName = "kvrwiz-qlnx";

enum class Tri { No, Yes, Unknown };

// The questions asked over the system bus. The real one (SystemBusProbe) uses
// sd-bus when the program was built with it; without it every answer is
// unknown. A method returns nullopt when it gets no answer.
class ISystemBusProbe {
public:
    virtual ~ISystemBusProbe() = default;
    // Whether the system bus could be reached at all.
    virtual bool Connected() = 0;
    // firewalld (org.fedoraproject.FirewallD1). Running: Yes when it answers,
    // No when its name has no owner on a reachable bus.
    virtual Tri FirewalldRunning() = 0;
    virtual std::optional<std::string> FirewalldState() = 0;  // "RUNNING", "FAILED", ...
    virtual std::optional<std::string> FirewalldDefaultZone() = 0;
    // "" when the interface is in no zone (the default zone applies).
    virtual std::optional<std::string> FirewalldZoneOfInterface(const std::string& strInterface) = 0;
    virtual std::optional<std::string> FirewalldZoneTarget(const std::string& strZone) = 0;
    virtual std::optional<bool> FirewalldQueryPort(const std::string& strZone, uint16_t port) = 0;  // udp
    virtual std::optional<bool> FirewalldQueryService(const std::string& strZone, const std::string& strService) = 0;
    // systemd: ActiveState of a unit ("active", "inactive", ...).
    virtual std::optional<std::string> UnitActiveState(const std::string& strUnit) = 0;
};

// The system bus of this machine (unknown answers when not built with sd-bus).
std::shared_ptr<ISystemBusProbe> SystemBusProbe();
// A bus that cannot be reached: every answer unknown (builds without sd-bus,
// and tests that must not ask the machine's own bus).
std::shared_ptr<ISystemBusProbe> NoSystemBusProbe();

struct DiagnosisProbes {
    std::string strRoot = "/";          // where /etc is read
    std::string strProcRoot = "/proc";  // where /proc is read
    std::function<std::vector<net::InterfaceInfo>()> listInterfaces;  // default: net::ListAllInterfaces
    std::shared_ptr<ISystemBusProbe> bus;                             // default: SystemBusProbe()
    // The live nftables ruleset as JSON ("nft -j list ruleset"), nullopt when
    // it cannot be read (no privileges, or not built with libnftables).
    std::function<std::optional<std::string>()> readNftRuleset;  // default: ReadNftRuleset
    std::string strSettingsPath;  // named in the advice; default: DefaultSettingsPath()
};

// The live ruleset through libnftables; nullopt when not readable.
std::optional<std::string> ReadNftRuleset();

// One interface of the machine, as a sweep treats it.
struct InterfaceFinding {
    std::string strName;
    std::vector<std::string> addresses;  // IPv4 text forms
    bool bSearched = false;
    std::string strWhyLeftOut;  // "down", "no multicast", "loopback", "no IPv4 address", "not configured"
    bool bNoLink = false;       // up, but without a carrier
};

// What one firewall tool shows.
struct FirewallFinding {
    std::string strTool;           // "firewalld", "ufw", "nftables", "iptables"
    Tri active = Tri::Unknown;     // filtering incoming traffic
    Tri blocksAnswers = Tri::Unknown;  // would drop the answers to our port
    std::vector<std::string> details;  // what was seen, one fact a line
    // For the advice: the firewalld zones, or "family table chain" of an
    // nftables input chain that drops.
    std::vector<std::string> places;
    bool bServiceDefinitionInstalled = false;  // firewalld service / ufw profile found
};

struct NetworkDiagnosis {
    uint16_t nQlnxPort = 0;
    uint16_t nLocalPort = 0;  // 0: chosen by the system
    std::vector<InterfaceFinding> interfaces;
    std::vector<FirewallFinding> firewalls;
    std::vector<std::string> advice;  // steps and exact commands, in order
    std::vector<std::string> problems;  // what stands in the way, one line each

    // Nothing that the probes could see stands in the way.
    bool IsClear() const { return problems.empty(); }
    // The whole diagnosis as text, lines ending in '\n'.
    std::string Text() const;
    // One JSON object.
    std::string Json() const;
    // Two short sentences for a place with little room: the first problem
    // and where the commands are, or the interfaces searched.
    std::string Summary() const;
};

// Runs every probe for `settings` (its interfaces and local port).
NetworkDiagnosis DiagnoseNetwork(const CSettings& settings, const DiagnosisProbes& probes = {});

// Evaluates an nftables ruleset (JSON) for a new UDP datagram to `port`
// (0: a port chosen by the system) coming in through `strInterface`: Yes
// when the input chains drop or reject it, No when they accept it, Unknown
// when a rule the evaluation does not understand decides. `places` gets
// "family table chain" of the chains that drop it.
Tri NftDropsAnswers(const std::string& rulesetJson, uint16_t port, const std::string& strInterface,
                    std::vector<std::string>& places);

}  // namespace kvr
