/*
 * Examines this machine for reasons why devices' answers might not reach a search, and composes
 * findings, problems and suggested commands. DiagnoseNetwork fills one NetworkDiagnosis in a fixed
 * order: interfaces, a clash on the local port, four firewall probes, the resulting problems and
 * finally the advice. The order matters, because the firewall probes read the interfaces chosen
 * before them and the advice reads the firewall findings. What cannot be read with the user's
 * rights is reported as unknown instead of being guessed. Sources can be replaced through
 * DiagnosisProbes, and Text, Json and Summary render the finished result without changing it.
 */
#include "core/discovery/network_diagnosis.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#ifdef KVR_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif
#ifdef KVR_HAVE_LIBNFTABLES
#include <nftables/libnftables.h>
#endif

#include "core/common/json_text.h"
#include "core/net/port_holders.h"
#include "core/net/udp_socket.h"

namespace kvr {

namespace {

// How long one question on the system bus may take.
constexpr uint64_t kBusTimeoutUsec = 1500 * 1000;

// ---------------------------------------------------------------------------
// The system bus

class CNoBusProbe : public ISystemBusProbe {
public:
    bool Connected() override { return false; }
    Tri FirewalldRunning() override { return Tri::Unknown; }
    std::optional<std::string> FirewalldState() override { return std::nullopt; }
    std::optional<std::string> FirewalldDefaultZone() override { return std::nullopt; }
    std::optional<std::string> FirewalldZoneOfInterface(const std::string&) override { return std::nullopt; }
    std::optional<std::string> FirewalldZoneTarget(const std::string&) override { return std::nullopt; }
    std::optional<bool> FirewalldQueryPort(const std::string&, uint16_t) override { return std::nullopt; }
    std::optional<bool> FirewalldQueryService(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> UnitActiveState(const std::string&) override { return std::nullopt; }
};

#ifdef KVR_HAVE_SDBUS

// The same text serves as bus name, as interface of the main object and as the interface argument
// of a property read, so it appears in several roles below.
constexpr const char* kFirewalld = "org.fedoraproject.FirewallD1";
constexpr const char* kFirewalldPath = "/org/fedoraproject/FirewallD1";
// Zone questions go to the same object path as the others, but through this interface.
constexpr const char* kFirewalldZone = "org.fedoraproject.FirewallD1.zone";

// Asks firewalld and systemd over one bus connection that is opened on construction and held for
// the object's lifetime. Questions are synchronous: a call blocks until the reply or the timeout.
// Any failure, from a missing connection to a reply of the wrong type, comes back as an empty
// optional or Tri::Unknown, so callers need no error handling of their own.
class CSdBusProbe : public ISystemBusProbe {
public:
    CSdBusProbe() {
        // A failed connection is not an error for the caller. The null pointer marks it, and Call
        // then returns empty replies.
        if (sd_bus_open_system(&m_bus) < 0) m_bus = nullptr;
    }
    ~CSdBusProbe() override {
        if (m_bus) sd_bus_flush_close_unref(m_bus);
    }
    // Two objects holding the same connection would both close it on destruction.
    CSdBusProbe(const CSdBusProbe&) = delete;
    CSdBusProbe& operator=(const CSdBusProbe&) = delete;

    bool Connected() override { return m_bus != nullptr; }

    // Separates two cases: no usable reply gives Unknown, while a reply saying that the name has
    // no owner gives a definite No.
    Tri FirewalldRunning() override {
        if (!m_bus) return Tri::Unknown;
        // Asked of the bus itself, so that firewalld is not started by the question.
        Reply r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       "s", kFirewalld);
        // sd-bus stores a D-Bus boolean in an int; a bool here would be too small for what is
        // written.
        int owned = 0;
        if (!r.msg || sd_bus_message_read(r.msg, "b", &owned) < 0) return Tri::Unknown;
        return owned ? Tri::Yes : Tri::No;
    }

    std::optional<std::string> FirewalldState() override {
        Reply r = Call(kFirewalld, kFirewalldPath, "org.freedesktop.DBus.Properties", "Get", "ss", kFirewalld,
                       "state");
        // The property arrives wrapped in a variant, hence "v" with the inner type "s". The
        // pointer refers to memory inside the message, so the text is copied before the reply is
        // released.
        const char* text = nullptr;
        if (!r.msg || sd_bus_message_read(r.msg, "v", "s", &text) < 0 || !text) return std::nullopt;
        return std::string(text);
    }

    std::optional<std::string> FirewalldDefaultZone() override {
        return ReadString(Call(kFirewalld, kFirewalldPath, kFirewalld, "getDefaultZone", ""));
    }

    std::optional<std::string> FirewalldZoneOfInterface(const std::string& strInterface) override {
        return ReadString(
            Call(kFirewalld, kFirewalldPath, kFirewalldZone, "getZoneOfInterface", "s", strInterface.c_str()));
    }

    // Tries the newer method first and the older one when that call brings no reply. A reply from
    // the newer method that cannot be read, or that has no target, ends the search with an empty
    // result; the older method is not tried then.
    std::optional<std::string> FirewalldZoneTarget(const std::string& strZone) override {
        // firewalld 0.9 and later: a dictionary of the settings.
        Reply r = Call(kFirewalld, kFirewalldPath, kFirewalldZone, "getZoneSettings2", "s", strZone.c_str());
        if (r.msg) {
            // The dictionary is an array of entries, each a string key with a variant value. The
            // reader has to enter the array and then each entry before it can read anything.
            if (sd_bus_message_enter_container(r.msg, 'a', "{sv}") < 0) return std::nullopt;
            // The result is 0 after the last entry and negative on an error; both end the loop.
            while (sd_bus_message_enter_container(r.msg, 'e', "sv") > 0) {
                const char* key = nullptr;
                if (sd_bus_message_read(r.msg, "s", &key) < 0) return std::nullopt;
                if (key && std::string(key) == "target") {
                    const char* target = nullptr;
                    if (sd_bus_message_read(r.msg, "v", "s", &target) < 0 || !target) return std::nullopt;
                    // The containers may stay open here, because the message is dropped together
                    // with the reply.
                    return std::string(target);
                }
                // The value of an uninteresting key must be skipped and its entry closed, or the
                // reader would not stand at the next entry when the loop comes round.
                if (sd_bus_message_skip(r.msg, "v") < 0 || sd_bus_message_exit_container(r.msg) < 0)
                    return std::nullopt;
            }
            return std::nullopt;
        }
        // Older firewalld: a structure whose fifth field is the target.
        r = Call(kFirewalld, kFirewalldPath, kFirewalldZone, "getZoneSettings", "s", strZone.c_str());
        // Passing no content signature accepts a structure of any layout, so the fields after the
        // target need not be spelled out.
        if (!r.msg || sd_bus_message_enter_container(r.msg, 'r', nullptr) < 0) return std::nullopt;
        const char *version = nullptr, *shortName = nullptr, *description = nullptr, *target = nullptr;
        // Receives the fourth field just to move the reader on to the target.
        int unused = 0;
        if (sd_bus_message_read(r.msg, "sssbs", &version, &shortName, &description, &unused, &target) < 0 || !target)
            return std::nullopt;
        return std::string(target);
    }

    std::optional<bool> FirewalldQueryPort(const std::string& strZone, uint16_t port) override {
        // The method expects the port as text. The string is a local variable so that its
        // characters stay valid during the call.
        const std::string text = std::to_string(port);
        return ReadBool(Call(kFirewalld, kFirewalldPath, kFirewalldZone, "queryPort", "sss", strZone.c_str(),
                             text.c_str(), "udp"));
    }

    std::optional<bool> FirewalldQueryService(const std::string& strZone, const std::string& strService) override {
        return ReadBool(Call(kFirewalld, kFirewalldPath, kFirewalldZone, "queryService", "ss", strZone.c_str(),
                             strService.c_str()));
    }

    // Takes two steps: the manager translates the unit name into an object path, and that object
    // is then asked for its ActiveState property.
    std::optional<std::string> UnitActiveState(const std::string& strUnit) override {
        Reply unit = Call("org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                          "GetUnit", "s", strUnit.c_str());
        // Just the error name for an unknown unit is turned into "inactive". Any other failure,
        // such as a timeout, leaves the state unknown.
        if (!unit.msg) {
            // A unit that is not loaded is not active.
            if (unit.strError == "org.freedesktop.systemd1.NoSuchUnit") return std::string("inactive");
            return std::nullopt;
        }
        const char* path = nullptr;
        if (sd_bus_message_read(unit.msg, "o", &path) < 0 || !path) return std::nullopt;
        const std::string unitPath = path;
        Reply r = Call("org.freedesktop.systemd1", unitPath.c_str(), "org.freedesktop.DBus.Properties", "Get", "ss",
                       "org.freedesktop.systemd1.Unit", "ActiveState");
        const char* state = nullptr;
        if (!r.msg || sd_bus_message_read(r.msg, "v", "s", &state) < 0 || !state) return std::nullopt;
        return std::string(state);
    }

private:
    // Owns one reference to a reply message, or none after a failure. In that case strError holds
    // the D-Bus error name if there was one. Declaring the move operations removes the copy
    // operations, so a message is released exactly once.
    struct Reply {
        sd_bus_message* msg = nullptr;
        std::string strError;
        Reply() = default;
        // The source must give up its pointer, otherwise both destructors would release the same
        // message.
        Reply(Reply&& o) noexcept : msg(o.msg), strError(std::move(o.strError)) { o.msg = nullptr; }
        // Lets one variable take a second reply, as FirewalldZoneTarget does for its fallback; a
        // message held before is released first.
        Reply& operator=(Reply&& o) noexcept {
            if (this != &o) {
                if (msg) sd_bus_message_unref(msg);
                msg = o.msg;
                o.msg = nullptr;
                strError = std::move(o.strError);
            }
            return *this;
        }
        ~Reply() {
            if (msg) sd_bus_message_unref(msg);
        }
    };

    // Builds a method call, sends it and waits for the reply. The arguments travel through a C
    // variadic function, so their number and types must match the signature in `types` exactly:
    // strings go in as const char*, not as std::string. Nothing checks this at compile time.
    template <typename... Args>
    Reply Call(const char* dest, const char* path, const char* iface, const char* member, const char* types,
               Args... args) {
        Reply reply;
        if (!m_bus) return reply;
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(m_bus, &call, dest, path, iface, member) < 0) return reply;
        int rc = 0;
        // A method without arguments skips the append, which leaves `types` unused in that
        // instantiation.
        if constexpr (sizeof...(Args) > 0) rc = sd_bus_message_append(call, types, args...);
        (void)types;
        // When appending failed, nothing is sent, but the half-built call is still released below.
        if (rc >= 0) {
            sd_bus_error error{};  // SD_BUS_ERROR_NULL
            // Waits at most 1,500,000 microseconds, that is 1.5 seconds, so a service that hangs
            // delays the diagnosis by that much per question.
            if (sd_bus_call(m_bus, call, kBusTimeoutUsec, &error, &reply.msg) < 0) {
                reply.msg = nullptr;
                if (error.name) reply.strError = error.name;
            }
            // Done after the error name has been copied, since the name belongs to the error
            // structure.
            sd_bus_error_free(&error);
        }
        sd_bus_message_unref(call);
        return reply;
    }

    // The text is copied out because it points into the message, which a temporary Reply releases
    // at the end of the caller's statement.
    static std::optional<std::string> ReadString(const Reply& r) {
        const char* text = nullptr;
        if (!r.msg || sd_bus_message_read(r.msg, "s", &text) < 0 || !text) return std::nullopt;
        return std::string(text);
    }
    static std::optional<bool> ReadBool(const Reply& r) {
        int value = 0;
        if (!r.msg || sd_bus_message_read(r.msg, "b", &value) < 0) return std::nullopt;
        return value != 0;
    }

    // Null when the bus could not be opened; otherwise owned by this object and closed in its
    // destructor.
    sd_bus* m_bus = nullptr;
};

#endif  // KVR_HAVE_SDBUS

// ---------------------------------------------------------------------------
// Files

enum class FileRead { Ok, Missing, Unreadable };

// Separates a file that does not exist from one that cannot be read, because the probes conclude
// "not installed" from the former and "unknown" from the latter. `text` is written in the Ok case
// alone.
FileRead ReadSmallFile(const std::string& path, std::string& text) {
    struct stat st {};
    // ENOTDIR means that a parent of the path is not a directory, so the file cannot exist either.
    // Other errors, such as a directory without search permission, leave the question open.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    // Refuses devices and pipes, whose reading could block or not end, and files above 1,048,576
    // bytes. Files under /proc report size 0 and pass this test.
    if (!S_ISREG(st.st_mode) || st.st_size > (1 << 20)) return FileRead::Unreadable;
    std::ifstream in(path, std::ios::binary);
    if (!in) return FileRead::Unreadable;
    std::ostringstream ss;
    // For an empty file nothing is inserted and the stream's failbit is set; str() still gives an
    // empty text, and the result is Ok.
    ss << in.rdbuf();
    text = ss.str();
    return FileRead::Ok;
}

// Any failure of stat counts as absent, including a lack of permission on the path.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Trim(std::string s) {
    const char* space = " \t\r\n";
    // For a blank string the search returns npos, and erase then removes everything; the second
    // step copes with the empty string that is left.
    s.erase(0, s.find_first_not_of(space));
    const size_t end = s.find_last_not_of(space);
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

// The value of KEY=value in a shell-style configuration file, quotes removed.
std::optional<std::string> ShellValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    // Stays empty when the key is not assigned at all, which callers can tell from an assignment
    // of an empty value.
    std::optional<std::string> value;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Tests for a prefix at position 0, so a longer key that merely ends in this name does not
        // match.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string v = Trim(line.substr(key.size() + 1));
        // Quotes are removed when the same kind stands at both ends: "yes" in double quotes
        // becomes yes. The length test keeps a lone quote character from counting as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        value = v;  // the last assignment counts
    }
    return value;
}

// An empty list gives an empty text, which the callers rely on when they build their sentences.
std::string Join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

std::string PortText(uint16_t port) { return std::to_string(port) + "/udp"; }

// ---------------------------------------------------------------------------
// The probes

void ProbeInterfaces(const CSettings& settings, const DiagnosisProbes& probes, NetworkDiagnosis& d) {
    // A list supplied through the probes replaces the real one, so the rules below can run on
    // made-up interfaces.
    const std::vector<net::InterfaceInfo> list =
        probes.listInterfaces ? probes.listInterfaces() : net::ListAllInterfaces();
    // Texts that are not IPv4 addresses are dropped. If none remains, the automatic choice below
    // applies, as if nothing had been configured.
    std::vector<uint32_t> configured;
    for (const std::string& text : settings.interfaces) {
        uint32_t a = 0;
        if (net::ParseIpv4(text, a)) configured.push_back(a);
    }
    for (const net::InterfaceInfo& info : list) {
        InterfaceFinding f;
        f.strName = info.strName;
        for (uint32_t a : info.addresses) f.addresses.push_back(net::Ipv4ToString(a));
        // Configured addresses take over completely: an interface is searched when it carries one
        // of them, whether or not it is up or loopback. Without them the tests below decide, and
        // the first that applies supplies the single reason shown, so a loopback interface that is
        // down reads "loopback".
        if (!configured.empty()) {
            f.bSearched = std::any_of(info.addresses.begin(), info.addresses.end(), [&](uint32_t a) {
                return std::find(configured.begin(), configured.end(), a) != configured.end();
            });
            if (!f.bSearched) f.strWhyLeftOut = "not configured";
        } else if (info.bLoopback) {
            f.strWhyLeftOut = "loopback";
        } else if (!info.bUp) {
            f.strWhyLeftOut = "down";
        } else if (!info.bMulticast) {
            f.strWhyLeftOut = "no multicast";
        } else if (info.addresses.empty()) {
            f.strWhyLeftOut = "no IPv4 address";
        } else {
            f.bSearched = true;
        }
        // Marks an interface that is enabled but not running. It is still searched; the mark leads
        // to a problem entry below and a note in the text.
        f.bNoLink = f.bSearched && info.bUp && !info.bRunning;
        d.interfaces.push_back(std::move(f));
    }
    const bool bAny = std::any_of(d.interfaces.begin(), d.interfaces.end(),
                                  [](const InterfaceFinding& f) { return f.bSearched; });
    // The wording depends on which of the two rules left nothing over, because the remedy differs:
    // the settings in one case, the network setup in the other.
    if (!bAny) {
        d.problems.push_back(configured.empty()
                                 ? "No interface can be searched: none is up, multicast-capable and has an IPv4 "
                                   "address (loopback is left out)."
                                 : "None of the configured interface addresses belongs to an interface of this "
                                   "machine.");
    }
    for (const InterfaceFinding& f : d.interfaces) {
        if (f.bNoLink) d.problems.push_back("Interface " + f.strName + " is up but has no link (no cable or carrier).");
    }
}

// Gives the later probes the interfaces on which answers arrive; firewall zones and input rules
// can differ from one interface to the next.
std::vector<std::string> SearchedNames(const NetworkDiagnosis& d) {
    std::vector<std::string> names;
    for (const auto& f : d.interfaces)
        if (f.bSearched) names.push_back(f.strName);
    return names;
}

// Judges firewalld by the zones through which answers would come in. A zone admits them if its
// target is ACCEPT, if the local port is open in it, or if the service definition is enabled for
// the suggested port. The zones that do not admit them are collected in `places`, from which
// BuildAdvice makes its commands.
FirewallFinding ProbeFirewalld(const NetworkDiagnosis& d, ISystemBusProbe& bus, const DiagnosisProbes& probes) {
    FirewallFinding f;
    f.strTool = "firewalld";
    // Looks in the directory for packaged definitions and in the one for local definitions. The
    // advice may name the service just when one of them has the file.
    f.bServiceDefinitionInstalled =
        FileExists(probes.strRoot + "/usr/lib/firewalld/services/" + kFirewallServiceName + ".xml") ||
        FileExists(probes.strRoot + "/etc/firewalld/services/" + kFirewallServiceName + ".xml");
    const Tri running = bus.FirewalldRunning();
    // Returns with the finding's verdicts as they were initialised, because without the bus
    // nothing can be said either way.
    if (running == Tri::Unknown) {
        f.details.push_back("unknown: the system bus cannot be asked");
        return f;
    }
    if (running == Tri::No) {
        f.active = Tri::No;
        f.blocksAnswers = Tri::No;
        f.details.push_back("not running");
        return f;
    }
    const std::optional<std::string> state = bus.FirewalldState();
    f.details.push_back("running, state " + state.value_or("unknown"));
    // A missing state compares unequal to the text and so gives Unknown, as does any state other
    // than RUNNING.
    f.active = state == "RUNNING" ? Tri::Yes : Tri::Unknown;
    const std::optional<std::string> defaultZone = bus.FirewalldDefaultZone();
    if (defaultZone) f.details.push_back("default zone " + *defaultZone);
    // The zones that see the answers: those of the searched interfaces (the
    // default zone for an interface in none).
    std::vector<std::string> zones;
    for (const std::string& name : SearchedNames(d)) {
        std::optional<std::string> zone = bus.FirewalldZoneOfInterface(name);
        // An interface assigned to no zone falls under the default zone, and a failed question is
        // treated the same way. If the default zone is unknown too, the interface contributes
        // nothing.
        std::string z = zone && !zone->empty() ? *zone : defaultZone.value_or("");
        // Two interfaces in one zone lead to one entry, which avoids asking twice and repeating a
        // command in the advice.
        if (!z.empty() && std::find(zones.begin(), zones.end(), z) == zones.end()) zones.push_back(z);
    }
    // With no interface to go by, the default zone is judged instead.
    if (zones.empty() && defaultZone) zones.push_back(*defaultZone);
    bool bUnknown = zones.empty();
    bool bBlocks = false;
    for (const std::string& zone : zones) {
        const std::optional<std::string> target = bus.FirewalldZoneTarget(zone);
        std::string line = "zone " + zone + ": target " + target.value_or("unknown");
        // An ACCEPT target lets in whatever no rule refuses, so port and service need not be
        // asked.
        bool bAdmits = target == "ACCEPT";
        bool bKnown = target.has_value();
        // Needs a fixed port to ask about. Example: target "default" and port 5000 reported as not
        // allowed makes the zone known and not admitting, which ends in a Yes for blocking.
        if (!bAdmits && d.nLocalPort != 0) {
            const std::optional<bool> port = bus.FirewalldQueryPort(zone, d.nLocalPort);
            line += ", port " + PortText(d.nLocalPort) + " " +
                    (port ? (*port ? "allowed" : "not allowed") : std::string("unknown"));
            bAdmits = port.value_or(false);
            bKnown = bKnown && port.has_value();
            // The service definition stands for the suggested port, so it says nothing about any
            // other port and is asked about for that one alone.
            if (!bAdmits && d.nLocalPort == kSuggestedLocalPort) {
                const std::optional<bool> service = bus.FirewalldQueryService(zone, kFirewallServiceName);
                line += std::string(", service ") + kFirewallServiceName + " " +
                        (service ? (*service ? "allowed" : "not allowed") : std::string("unknown"));
                bAdmits = service.value_or(false);
                bKnown = bKnown || service.has_value();
            }
        } else if (!bAdmits) {
            line += ", answers to a port chosen by the system are not admitted";
        }
        f.details.push_back(line);
        if (bAdmits) continue;
        f.places.push_back(zone);
        // Keeps a definite refusal apart from a zone whose answers were incomplete, for the
        // verdict after the loop.
        if (bKnown) bBlocks = true;
        else bUnknown = true;
    }
    // One zone that certainly refuses outweighs everything else; an unclear zone outweighs those
    // that admit.
    f.blocksAnswers = bBlocks ? Tri::Yes : bUnknown ? Tri::Unknown : Tri::No;
    return f;
}

// Searches ufw's stored rules for one that allows the UDP port. The tuple comments are read rather
// than the iptables lines, since they hold the rule in a compact form. Tuples with another action
// are passed over.
bool UfwRulesAdmit(const std::string& rules, uint16_t port) {
    // "### tuple ### allow udp 2363 0.0.0.0/0 any 0.0.0.0/0 in" (an
    // application rule carries the profile name as well).
    std::istringstream in(rules);
    std::string line;
    const std::string portText = std::to_string(port);
    while (std::getline(in, line)) {
        if (line.rfind("### tuple ### allow ", 0) != 0) continue;
        // Cuts off the 14 characters of "### tuple ### ", which leaves the action in f[0], the
        // protocol in f[1] and the ports in f[2].
        std::istringstream fields(line.substr(14));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 3) continue;
        // A rule made from the application profile carries its name in one of the fields, and the
        // profile stands for the suggested port.
        if (std::find(f.begin(), f.end(), kFirewallServiceName) != f.end() && port == kSuggestedLocalPort) return true;
        if (f[1] != "udp" && f[1] != "any") continue;
        std::istringstream ports(f[2]);
        // The port field can be a comma list with ranges written low:high. For "5000,6000:6010"
        // and port 6005 the first part does not match, but 6000 <= 6005 <= 6010 does.
        for (std::string p; std::getline(ports, p, ',');) {
            const size_t colon = p.find(':');
            if (colon == std::string::npos) {
                if (p == portText) return true;
            } else {
                // strtol gives 0 for text without digits and does not throw, so an odd field
                // cannot end the diagnosis with an exception.
                const long lo = std::strtol(p.substr(0, colon).c_str(), nullptr, 10);
                const long hi = std::strtol(p.substr(colon + 1).c_str(), nullptr, 10);
                if (port >= lo && port <= hi) return true;
            }
        }
    }
    return false;
}

// Works from ufw's files, since its own status command needs privileges. Which files can be read
// decides how far the verdict goes: configuration, then default policy, then rules, with an early
// return as soon as the answer is settled.
FirewallFinding ProbeUfw(const NetworkDiagnosis& d, const DiagnosisProbes& probes) {
    FirewallFinding f;
    f.strTool = "ufw";
    f.bServiceDefinitionInstalled = FileExists(probes.strRoot + "/etc/ufw/applications.d/" + kFirewallServiceName);
    std::string conf;
    switch (ReadSmallFile(probes.strRoot + "/etc/ufw/ufw.conf", conf)) {
        case FileRead::Missing:
            f.active = Tri::No;
            f.blocksAnswers = Tri::No;
            f.details.push_back("not installed");
            return f;
        case FileRead::Unreadable:
            f.details.push_back("unknown: /etc/ufw/ufw.conf is not readable");
            return f;
        case FileRead::Ok:
            break;
    }
    // A missing entry counts as not enabled, the same as any value other than "yes".
    const std::string enabled = ShellValue(conf, "ENABLED").value_or("");
    if (enabled != "yes") {
        f.active = Tri::No;
        f.blocksAnswers = Tri::No;
        f.details.push_back("installed, not enabled");
        return f;
    }
    f.active = Tri::Yes;
    std::string defaults;
    std::string policy;
    // If the file or the entry is missing, the policy stays empty. Later that turns what would be
    // a Yes into Unknown.
    if (ReadSmallFile(probes.strRoot + "/etc/default/ufw", defaults) == FileRead::Ok)
        policy = ShellValue(defaults, "DEFAULT_INPUT_POLICY").value_or("");
    f.details.push_back("enabled, default incoming policy " + (policy.empty() ? std::string("unknown") : policy));
    // With this policy unmatched datagrams are let in, so the rules are not consulted.
    if (policy == "ACCEPT") {
        f.blocksAnswers = Tri::No;
        return f;
    }
    // Entered provisionally and removed again below if a rule turns out to admit the port.
    f.places.push_back("ufw");
    if (d.nLocalPort == 0) {
        // No rule of ufw can name a port the system picks anew each time.
        f.blocksAnswers = policy.empty() ? Tri::Unknown : Tri::Yes;
        f.details.push_back("answers to a port chosen by the system are not admitted");
        return f;
    }
    std::string rules;
    if (ReadSmallFile(probes.strRoot + "/etc/ufw/user.rules", rules) == FileRead::Ok) {
        const bool bAdmits = UfwRulesAdmit(rules, d.nLocalPort);
        f.details.push_back("its rules " + std::string(bAdmits ? "allow " : "do not allow ") + PortText(d.nLocalPort));
        // An allowing rule settles the matter whatever the policy. Without one the policy decides,
        // and an unknown policy leaves the verdict open.
        f.blocksAnswers = bAdmits ? Tri::No : policy.empty() ? Tri::Unknown : Tri::Yes;
        if (bAdmits) f.places.clear();
    } else {
        f.details.push_back("whether its rules allow " + PortText(d.nLocalPort) +
                            " is unknown (/etc/ufw/user.rules is readable only with privileges)");
        f.blocksAnswers = Tri::Unknown;
    }
    return f;
}

// A look at /etc/nftables.conf: the input chains with a drop policy or a
// final drop or reject, and whether a rule accepts the port.
struct NftConf {
    // True once some input chain drops or rejects by default. While it is false, the caller does
    // not look at bAdmitsPort.
    bool bRestrictive = false;
    // One flag for the whole text, set by any accepting rule for the port in the input chains that
    // are looked at.
    bool bAdmitsPort = false;
    std::vector<std::string> places;  // "family table chain"
};

// Scans the configuration line by line and carries family, table and chain along, so that a drop
// can be reported with its place. It looks for known words and is no parser of the nft language;
// the caller uses it when the live ruleset is out of reach.
NftConf ReadNftConf(const std::string& text, uint16_t port) {
    NftConf c;
    std::istringstream in(text);
    // nft assumes the family ip when a table is declared without one.
    std::string line, family = "ip", table, chain;
    bool bInputChain = false;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        // Comments go first, so that a rule that is commented out is not counted.
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        if (w[0] == "table" && w.size() >= 2) {
            // Distinguishes the two forms of declaration: "table inet filter {" gives family inet
            // and table filter, while "table filter {" has the brace as its third word and gives
            // family ip.
            if (w.size() >= 3 && w[2] != "{") {
                family = w[1];
                table = w[2];
            } else {
                family = "ip";
                table = w[1];
            }
            bInputChain = false;
            continue;
        }
        if (w[0] == "chain" && w.size() >= 2) {
            chain = w[1];
            // A new chain is not an input chain until its own hook line is seen; without the
            // reset, a following output or forward chain would be judged as input.
            bInputChain = false;
            continue;
        }
        // Does not skip to the next line, because the policy commonly stands on this one: "type
        // filter hook input priority 0; policy drop;" marks the chain and counts as a drop in the
        // same pass.
        if (line.find("hook input") != std::string::npos) bInputChain = true;
        // The answers are IPv4 datagrams, so tables of families such as ip6 are left aside.
        if (!bInputChain || (family != "inet" && family != "ip")) continue;
        const std::string place = family + " " + table + " " + chain;
        // A verdict as the first word applies without a condition. A line such as "tcp dport 22
        // drop" begins with "tcp" and does not make the chain restrictive.
        const bool bDrop = line.find("policy drop") != std::string::npos || w[0] == "drop" || w[0] == "reject";
        if (bDrop) {
            c.bRestrictive = true;
            if (std::find(c.places.begin(), c.places.end(), place) == c.places.end()) c.places.push_back(place);
        }
        if (port != 0 && line.find("dport") != std::string::npos && line.find("accept") != std::string::npos) {
            std::istringstream tokens(line);
            const std::string portText = std::to_string(port);
            // Compares whole words after removing braces and commas. In "udp dport { 4000, 5000 }
            // accept" the words become 4000 and 5000, so port 5000 is found, while 500 is not.
            for (std::string t; tokens >> t;) {
                t.erase(std::remove_if(t.begin(), t.end(), [](char ch) { return ch == '{' || ch == '}' || ch == ','; }),
                        t.end());
                if (t == portText) c.bAdmitsPort = true;
            }
        }
    }
    return c;
}

// Prefers the ruleset in the kernel, which shows what is really in force. If it cannot be read,
// the state of nftables.service and the file it loads at boot serve as a weaker substitute.
FirewallFinding ProbeNftables(const NetworkDiagnosis& d, ISystemBusProbe& bus, const DiagnosisProbes& probes) {
    FirewallFinding f;
    f.strTool = "nftables";
    const std::optional<std::string> ruleset = probes.readNftRuleset ? probes.readNftRuleset() : ReadNftRuleset();
    if (ruleset) {
        std::vector<std::string> names = SearchedNames(d);
        // Without a searched interface the loop would not run and the result would stay No; one
        // pass with an empty name makes sure the ruleset is judged.
        if (names.empty()) names.push_back("");
        Tri result = Tri::No;
        std::vector<std::string> places;
        for (const std::string& name : names) {
            // The worst result over the interfaces is kept: Yes is final, and Unknown replaces No
            // but not Yes.
            const Tri t = NftDropsAnswers(*ruleset, d.nLocalPort, name, places);
            if (t == Tri::Yes) result = Tri::Yes;
            else if (t == Tri::Unknown && result != Tri::Yes) result = Tri::Unknown;
        }
        // Several interfaces can run into the same chain, which should appear once in the text and
        // in the commands.
        for (const auto& p : places)
            if (std::find(f.places.begin(), f.places.end(), p) == f.places.end()) f.places.push_back(p);
        // Looks for both spacings, because the JSON text may be written with or without a blank
        // after the colon.
        const bool bHasInputChain = ruleset->find("\"hook\": \"input\"") != std::string::npos ||
                                    ruleset->find("\"hook\":\"input\"") != std::string::npos;
        f.active = bHasInputChain ? Tri::Yes : Tri::No;
        f.blocksAnswers = result;
        const std::string port = d.nLocalPort ? "local port " + PortText(d.nLocalPort) : "a port chosen by the system";
        if (!bHasInputChain) f.details.push_back("the live ruleset has no input chain");
        else if (result == Tri::Yes)
            f.details.push_back("the input chain " + Join(f.places, ", ") + " drops new datagrams to " + port);
        else if (result == Tri::No)
            f.details.push_back("the live ruleset admits new datagrams to " + port);
        else
            f.details.push_back("the live ruleset has rules whose effect on datagrams to " + port + " is unknown" +
                                (f.places.empty() ? "" : " (" + Join(f.places, ", ") + ")"));
        return f;
    }
    // The live ruleset needs privileges: what the service loads at boot.
    const std::optional<std::string> service = bus.UnitActiveState("nftables.service");
    std::string conf;
    const FileRead confRead = ReadSmallFile(probes.strRoot + "/etc/nftables.conf", conf);
    f.details.push_back("the live ruleset is readable only with privileges");
    f.details.push_back("nftables.service " + service.value_or("state unknown"));
    if (confRead == FileRead::Missing) f.details.push_back("no /etc/nftables.conf");
    else if (confRead == FileRead::Unreadable) f.details.push_back("/etc/nftables.conf is not readable");
    // Whether the file was ever loaded is unknown without the service state, so its contents would
    // prove nothing.
    if (!service) return f;
    // A service that is not active is taken to mean that its file is not in force.
    if (*service != "active") {
        f.active = Tri::No;
        f.blocksAnswers = Tri::No;
        return f;
    }
    f.active = Tri::Yes;
    // The service is active, but with no readable file there is no basis for a verdict, so
    // blocksAnswers keeps its initial value.
    if (confRead != FileRead::Ok) return f;
    const NftConf c = ReadNftConf(conf, d.nLocalPort);
    f.places = c.places;
    if (!c.bRestrictive) {
        f.details.push_back("/etc/nftables.conf drops nothing on input");
        f.blocksAnswers = Tri::No;
    } else if (c.bAdmitsPort) {
        f.details.push_back("/etc/nftables.conf accepts " + PortText(d.nLocalPort));
        f.blocksAnswers = Tri::No;
        // The port is admitted, so no chain is left that would need a rule.
        f.places.clear();
    } else {
        f.details.push_back("/etc/nftables.conf drops new incoming datagrams (" + Join(c.places, ", ") + ")" +
                            (d.nLocalPort ? " and accepts nothing on " + PortText(d.nLocalPort) : std::string()));
        f.blocksAnswers = Tri::Yes;
    }
    return f;
}

// The kernel lists the loaded legacy tables in this file. The probe can rule the old iptables out,
// but it does not read the rules, so a filter table leaves the verdict open.
FirewallFinding ProbeLegacyIptables(const DiagnosisProbes& probes) {
    FirewallFinding f;
    f.strTool = "iptables";
    std::string names;
    switch (ReadSmallFile(probes.strProcRoot + "/net/ip_tables_names", names)) {
        case FileRead::Missing:
            f.active = Tri::No;
            f.blocksAnswers = Tri::No;
            f.details.push_back("legacy iptables not loaded");
            return f;
        case FileRead::Unreadable:
            f.details.push_back("legacy iptables: unknown (readable only with privileges)");
            return f;
        case FileRead::Ok:
            break;
    }
    if (names.find("filter") == std::string::npos) {
        f.active = Tri::No;
        f.blocksAnswers = Tri::No;
        f.details.push_back("legacy iptables has no filter table");
        return f;
    }
    f.details.push_back("legacy iptables has a filter table; its rules are unknown");
    f.places.push_back("INPUT");
    return f;
}

// ---------------------------------------------------------------------------
// Advice

void BuildAdvice(NetworkDiagnosis& d, const std::string& settingsPath) {
    // Without a fixed port the commands are written for the suggested one, and the advice then
    // begins with setting it.
    const uint16_t port = d.nLocalPort ? d.nLocalPort : kSuggestedLocalPort;
    const std::string portText = std::to_string(port);
    std::vector<std::string> commands;
    for (const FirewallFinding& f : d.firewalls) {
        // Besides certain blockers this includes active firewalls with an unclear effect, so
        // advice can appear without a matching problem entry. An inactive firewall gets no
        // commands.
        const bool bRelevant = f.blocksAnswers == Tri::Yes || (f.active == Tri::Yes && f.blocksAnswers == Tri::Unknown);
        if (!bRelevant) continue;
        if (f.strTool == "firewalld") {
            std::vector<std::string> zones = f.places;
            if (zones.empty()) zones.push_back("public");
            // The service opens just the suggested port, so for any other port, or without the
            // definition, the port itself is named.
            const bool bService = f.bServiceDefinitionInstalled && port == kSuggestedLocalPort;
            for (const std::string& zone : zones) {
                const std::string what = bService ? std::string("--add-service=") + kFirewallServiceName
                                                  : "--add-port=" + portText + "/udp";
                commands.push_back("sudo firewall-cmd --permanent --zone=" + zone + " " + what);
            }
            // The --permanent option changes the stored configuration alone; the reload brings it
            // into force. One reload after the last zone is enough.
            commands.push_back("sudo firewall-cmd --reload");
        } else if (f.strTool == "ufw") {
            const bool bProfile = f.bServiceDefinitionInstalled && port == kSuggestedLocalPort;
            commands.push_back(bProfile ? std::string("sudo ufw allow ") + kFirewallServiceName
                                        : "sudo ufw allow " + portText + "/udp");
        } else if (f.strTool == "nftables") {
            std::vector<std::string> places = f.places;
            if (places.empty()) {
                // The chain is not known: Debian's default ruleset has this one.
                places.push_back("inet filter input");
                commands.push_back("(the input chain of your ruleset; \"inet filter input\" is Debian's default)");
            }
            // Uses insert, which puts the rule at the head of the chain. Appended at the end, it
            // could stand behind a drop and have no effect.
            for (const std::string& place : places)
                commands.push_back("sudo nft insert rule " + place + " udp dport " + portText + " accept");
            commands.push_back("(to keep it after a restart, add \"udp dport " + portText +
                               " accept\" to that input chain in /etc/nftables.conf)");
        } else if (f.strTool == "iptables") {
            commands.push_back("sudo iptables -I INPUT -p udp --dport " + portText + " -j ACCEPT");
        }
    }
    if (commands.empty()) return;
    // A rule needs a port number that stays the same, so the setting has to come before the
    // firewall commands.
    if (d.nLocalPort == 0) {
        d.advice.push_back("Set a fixed local port first: local_port = " + portText + " in the [qlnx] section of " +
                           (settingsPath.empty() ? std::string("the settings file (KVR_CONFIG)") : settingsPath) +
                           " (kvrctl: --local-port " + portText + ").");
    }
    d.advice.push_back(std::string(d.nLocalPort == 0 ? "Then let" : "Let") + " the answers to " + portText +
                       "/udp in:");
    // The indentation sets the commands off from the sentence that introduces them.
    for (auto& c : commands) d.advice.push_back("  " + c);
}

// Whether this process holds CAP_NET_ADMIN (in its network namespace's
// user namespace): bit 12 of CapEff in /proc/self/status.
[[maybe_unused]] bool HasNetAdminCapability() {
    // Gives false if the file cannot be opened or the line is missing, in which case the ruleset
    // is not asked for.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        // Skips the 7 characters of "CapEff:"; strtoull then passes over the white space and reads
        // the hexadecimal mask. A mask of 1000 hex has exactly bit 12 set and gives true.
        const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (caps >> 12) & 1ULL;
    }
    return false;
}

const char* TriText(Tri t) { return t == Tri::Yes ? "yes" : t == Tri::No ? "no" : "unknown"; }

}  // namespace

// Opens a new connection on each call when sd-bus is built in, so callers with several questions
// should keep the returned object.
std::shared_ptr<ISystemBusProbe> SystemBusProbe() {
#ifdef KVR_HAVE_SDBUS
    return std::make_shared<CSdBusProbe>();
#else
    return NoSystemBusProbe();
#endif
}

std::shared_ptr<ISystemBusProbe> NoSystemBusProbe() { return std::make_shared<CNoBusProbe>(); }

// Returns the live ruleset as JSON text, or nothing when the library is not built in, the
// capability is lacking or the command fails.
std::optional<std::string> ReadNftRuleset() {
#ifdef KVR_HAVE_LIBNFTABLES
    // Without CAP_NET_ADMIN the kernel refuses, and libnftables says so on
    // standard error itself: not asked then.
    if (!HasNetAdminCapability()) return std::nullopt;
    nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!ctx) return std::nullopt;
    nft_ctx_output_set_flags(ctx, NFT_CTX_OUTPUT_JSON);
    // Both streams are collected in buffers; otherwise the library would write the ruleset and its
    // messages to the program's own output.
    nft_ctx_buffer_output(ctx);
    nft_ctx_buffer_error(ctx);
    std::optional<std::string> result;
    char command[] = "list ruleset";
    if (nft_run_cmd_from_buffer(ctx, command) == 0) {
        const char* out = nft_ctx_get_output_buffer(ctx);
        // The buffer belongs to the context, so the text must be copied before the context is
        // freed.
        if (out) result = std::string(out);
    }
    nft_ctx_free(ctx);
    return result;
#else
    return std::nullopt;
#endif
}

NetworkDiagnosis DiagnoseNetwork(const CSettings& settings, const DiagnosisProbes& probes) {
    NetworkDiagnosis d;
    d.nQlnxPort = settings.nQlnxPort;
    d.nLocalPort = settings.nLocalPort;
    // Has to run before the firewall probes, which derive zones and interface names from its
    // findings.
    ProbeInterfaces(settings, probes, d);
    if (d.nLocalPort != 0) {
        // Another program on the fixed port keeps this one from binding it.
        const net::PortHolders holders = net::FindUdpPortHolders(d.nLocalPort, probes.strProcRoot, ::getpid());
        // Concerns a fixed port alone; a port chosen by the system is a free one by nature.
        if (holders.bPortInUse) {
            d.problems.push_back("The local UDP port " + std::to_string(d.nLocalPort) + " is " +
                                 net::DescribePortHolders(holders) +
                                 "; a search here cannot bind it (set another local_port or end that program).");
        }
    }
    // One probe object is shared by the firewalld and nftables checks, so the bus is connected to
    // once.
    std::shared_ptr<ISystemBusProbe> bus = probes.bus ? probes.bus : SystemBusProbe();
    // The order of these four calls is the order in the reports, and Summary names the first of
    // them that blocks.
    d.firewalls.push_back(ProbeFirewalld(d, *bus, probes));
    d.firewalls.push_back(ProbeUfw(d, probes));
    d.firewalls.push_back(ProbeNftables(d, *bus, probes));
    d.firewalls.push_back(ProbeLegacyIptables(probes));
    const std::string port = d.nLocalPort ? "local port " + PortText(d.nLocalPort) : "a local port chosen by the system";
    for (const FirewallFinding& f : d.firewalls) {
        // Just a certain Yes becomes a problem. An Unknown verdict stays visible in the firewall's
        // details without being counted against the network.
        if (f.blocksAnswers == Tri::Yes)
            d.problems.push_back("The host firewall (" + f.strTool + ") drops the devices' answers to " + port + ".");
    }
    BuildAdvice(d, probes.strSettingsPath.empty() ? DefaultSettingsPath() : probes.strSettingsPath);
    return d;
}

// Renders the whole diagnosis for reading, with optional sections left out when they have nothing
// to show.
std::string NetworkDiagnosis::Text() const {
    std::ostringstream out;
    out << "Network diagnosis (QLNX port " << nQlnxPort << "/udp, local port "
        << (nLocalPort ? PortText(nLocalPort) : std::string("chosen by the system")) << ")\n";
    out << "Interfaces searched:\n";
    bool bAny = false;
    for (const auto& f : interfaces) {
        if (!f.bSearched) continue;
        bAny = true;
        out << "  " << f.strName << " " << Join(f.addresses, ", ") << (f.bNoLink ? " (no link)" : "") << "\n";
    }
    if (!bAny) out << "  none\n";
    bAny = false;
    for (const auto& f : interfaces) {
        if (f.bSearched) continue;
        // The heading is written together with the first entry, so it does not appear when every
        // interface is searched.
        if (!bAny) out << "Interfaces left out:\n";
        bAny = true;
        out << "  " << f.strName << (f.addresses.empty() ? "" : " " + Join(f.addresses, ", ")) << ": "
            << f.strWhyLeftOut << "\n";
    }
    out << "Host firewall (as far as this user can see):\n";
    for (const auto& f : firewalls) out << "  " << f.strTool << ": " << Join(f.details, "; ") << "\n";
    if (problems.empty()) {
        out << "Nothing that can be seen here stands in the way.\n";
    } else {
        out << "What stands in the way:\n";
        for (const auto& p : problems) out << "  " << p << "\n";
    }
    if (!advice.empty()) {
        out << "To let the answers in:\n";
        for (const auto& a : advice) out << "  " << a << "\n";
    }
    return out.str();
}

// The same findings for programs. Interface keys that apply to some cases alone, left_out_because
// and no_link, are absent otherwise, so a reader must not expect them.
std::string NetworkDiagnosis::Json() const {
    using nlohmann::json;
    json j;
    j["qlnx_port"] = nQlnxPort;
    j["local_port"] = nLocalPort;
    json ifs = json::array();
    for (const auto& f : interfaces) {
        json i{{"name", f.strName}, {"addresses", f.addresses}, {"searched", f.bSearched}};
        if (!f.bSearched) i["left_out_because"] = f.strWhyLeftOut;
        if (f.bNoLink) i["no_link"] = true;
        ifs.push_back(i);
    }
    j["interfaces"] = ifs;
    json fws = json::array();
    for (const auto& f : firewalls) {
        fws.push_back(json{{"tool", f.strTool},
                           {"active", TriText(f.active)},
                           {"blocks_answers", TriText(f.blocksAnswers)},
                           {"details", f.details}});
    }
    j["firewalls"] = fws;
    j["problems"] = problems;
    j["advice"] = advice;
    j["clear"] = IsClear();
    // Writes one compact line and keeps non-ASCII characters. Bytes that are not valid UTF-8,
    // which names and file contents may bring in, are replaced; the default handling would throw
    // an exception.
    return EscapeHiddenControls(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Picks one sentence by rank: no problems, then a firewall that certainly blocks, then the first
// problem found. The firewall goes ahead of problems entered earlier, such as an interface without
// a link.
std::string NetworkDiagnosis::Summary() const {
    std::vector<std::string> searched;
    for (const auto& f : interfaces)
        if (f.bSearched) searched.push_back(f.strName);
    if (problems.empty())
        return "Searched: " + (searched.empty() ? std::string("no interface") : Join(searched, ", ")) +
               ". No host firewall was seen in the way.";
    for (const auto& f : firewalls) {
        if (f.blocksAnswers == Tri::Yes)
            return "The host firewall (" + f.strTool +
                   ") drops the devices' answers. Help (F1) and \"kvrctl doctor\" tell how to let them in.";
    }
    // The list cannot be empty here, since that case has returned above, so front() is valid.
    return problems.front() + " Help (F1) and \"kvrctl doctor\" tell more.";
}

}  // namespace kvr
