// Fuzz target: the host firewall readers of the network diagnosis: the ufw
// files (shell values), /etc/nftables.conf, /proc/net/ip_tables_names and the
// answers of firewalld and systemd over the bus. The input holds, parted by
// lines "--": ufw.conf, /etc/default/ufw, user.rules, nftables.conf,
// ip_tables_names and the bus answers, one "question=answer" a line (state,
// default-zone, zone.IFACE, target.ZONE, port.ZONE, service.ZONE, unit.NAME;
// "running" alone: firewalld runs). Whatever they hold, the diagnosis ends
// with one finding per tool, problems for what blocks the answers, a JSON
// form that reads back, and a text that grows no more than its inputs allow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "core/discovery/network_diagnosis.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_temp_dir.h"

namespace {

using kvr::Tri;

// Bus probe that answers from a fixed script, held as a map from question to answer. A question
// the script doesn't contain gives nullopt, so one input can mix given answers with absent ones.
// When a question appears twice, the later line wins.
class CScriptedBus : public kvr::ISystemBusProbe {
public:
    explicit CScriptedBus(std::string_view script) {
        while (!script.empty()) {
            // A last line without a line end makes find return npos, and min clamps that to the
            // remaining size. For "state=x" end is 7, and the clamp on the next removal takes 7
            // characters instead of 8, which ends the loop.
            const std::size_t end = std::min(script.find('\n'), script.size());
            const std::string_view line = script.substr(0, end);
            script.remove_prefix(std::min(end + 1, script.size()));
            // Splits at the first '=', so an answer may itself contain '='. A line without one is
            // stored as a bare key, which is enough for the count() tests on "offline" and
            // "running".
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) m_answers[std::string(line)] = "";
            else m_answers[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
        }
    }
    // A bare "offline" line takes the bus away. The getters built on Get and Flag don't consult
    // this, so an offline script can still hold answers.
    bool Connected() override { return !m_answers.count("offline"); }
    Tri FirewalldRunning() override { return !Connected() ? Tri::Unknown : m_answers.count("running") ? Tri::Yes : Tri::No; }
    std::optional<std::string> FirewalldState() override { return Get("state"); }
    std::optional<std::string> FirewalldDefaultZone() override { return Get("default-zone"); }
    std::optional<std::string> FirewalldZoneOfInterface(const std::string& iface) override { return Get("zone." + iface); }
    std::optional<std::string> FirewalldZoneTarget(const std::string& zone) override { return Get("target." + zone); }
    // The port number is ignored: one "port.ZONE" line answers for every port asked about in that
    // zone.
    std::optional<bool> FirewalldQueryPort(const std::string& zone, uint16_t) override { return Flag("port." + zone); }
    std::optional<bool> FirewalldQueryService(const std::string& zone, const std::string&) override {
        return Flag("service." + zone);
    }
    std::optional<std::string> UnitActiveState(const std::string& unit) override { return Get("unit." + unit); }

private:
    std::optional<std::string> Get(const std::string& key) const {
        auto it = m_answers.find(key);
        return it == m_answers.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Three outcomes: no line gives nullopt, exactly "yes" gives true, and any other text gives
    // false.
    std::optional<bool> Flag(const std::string& key) const {
        auto v = Get(key);
        return v ? std::optional<bool>(*v == "yes") : std::nullopt;
    }
    std::map<std::string, std::string> m_answers;
};

kvr::net::InterfaceInfo Iface(const char* name, bool bLoopback, const char* address) {
    kvr::net::InterfaceInfo i;
    i.strName = name;
    i.bUp = i.bRunning = i.bMulticast = true;
    i.bLoopback = bLoopback;
    in_addr a{};
    inet_pton(AF_INET, address, &a);
    // s_addr stays in network byte order, as inet_pton wrote it.
    i.addresses.push_back(a.s_addr);
    return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    if (size > 64 * 1024) return 0;
    // SplitParts pads to six parts, so parts[5] exists even for an empty input.
    const auto parts = fuzz::SplitParts(std::string_view(reinterpret_cast<const char*>(data), size), 6);
    const fuzz::CTempDir& dir = fuzz::TempDir();
    dir.Write("root/etc/ufw/ufw.conf", parts[0]);
    dir.Write("root/etc/default/ufw", parts[1]);
    dir.Write("root/etc/ufw/user.rules", parts[2]);
    dir.Write("root/etc/nftables.conf", parts[3]);
    dir.Write("root/proc/net/ip_tables_names", parts[4]);
    // Only the heading line, so the table lists no sockets whatever the input.
    dir.Write("root/proc/net/udp", "  sl  local_address rem_address   st\n");

    CSettings settings;
    // The parity of the input's size picks the port: 101 bytes give 2363, 100 give 0.
    settings.nLocalPort = (size & 1) ? 2363 : 0;
    DiagnosisProbes probes;
    probes.strRoot = dir.Path() + "/root";
    probes.strProcRoot = dir.Path() + "/root/proc";
    // Fixed interfaces, so a "zone.IFACE" line matches only as "zone.lo" or "zone.card1".
    probes.listInterfaces = [] {
        return std::vector<net::InterfaceInfo>{Iface("lo", true, "127.0.0.1"), Iface("card1", false, "198.51.100.1")};
    };
    probes.bus = std::make_shared<CScriptedBus>(parts[5]);
    probes.readNftRuleset = [] { return std::optional<std::string>(); };
    probes.strSettingsPath = "/home/user/.config/kvrwiz/kvrwiz.conf";
    const NetworkDiagnosis d = DiagnoseNetwork(settings, probes);

    KVR_FUZZ_CHECK(d.firewalls.size() == 4);
    bool bBlocked = false;
    for (const FirewallFinding& f : d.firewalls) {
        KVR_FUZZ_CHECK(f.strTool == "firewalld" || f.strTool == "ufw" || f.strTool == "nftables" ||
                       f.strTool == "iptables");
        // One tool with a definite Yes is enough; Unknown doesn't count as blocking.
        bBlocked = bBlocked || f.blocksAnswers == Tri::Yes;
    }
    if (bBlocked) KVR_FUZZ_CHECK(!d.IsClear() && !d.advice.empty());
    const std::string text = d.Text();
    KVR_FUZZ_CHECK(!text.empty() && text.back() == '\n');
    // 16 KiB of fixed allowance plus 8 bytes per input byte: a 100-byte input allows 17184.
    KVR_FUZZ_CHECK(text.size() <= 16 * 1024 + 8 * size);
    // With exceptions off, malformed JSON comes back as a discarded value, which is not an object,
    // so the check below reports it.
    const nlohmann::json json = nlohmann::json::parse(d.Json(), nullptr, false);
    KVR_FUZZ_CHECK(json.is_object());
    (void)d.Summary();
    return 0;
}
