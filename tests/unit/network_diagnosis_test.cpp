// The network diagnosis with fake probes: interface lists, configuration
// trees under a temporary root (ufw, nftables.conf, the firewalld service
// definition), a fake system bus (firewalld, systemd) and nftables rulesets
// in the JSON form of the live ruleset; and the /proc lookup of a port's
// holders on a fake /proc tree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/discovery/network_diagnosis.h"
#include "core/net/port_holders.h"
#include "core/net/udp_socket.h"

using namespace kvr;
namespace fs = std::filesystem;

namespace {

// The result of the parse is ignored, so callers have to pass well-formed dotted addresses.
uint32_t Addr(const char* text) {
    uint32_t a = 0;
    net::ParseIpv4(text, a);
    return a;
}

// An interface that is down is never running, whatever is passed. Up with running set to false
// stands for a card without a link.
net::InterfaceInfo Iface(const char* name, bool up, bool multicast, std::vector<const char*> addresses,
                         bool loopback = false, bool running = true) {
    net::InterfaceInfo i;
    i.strName = name;
    i.bUp = up;
    i.bRunning = up && running;
    i.bMulticast = multicast;
    i.bLoopback = loopback;
    for (const char* a : addresses) i.addresses.push_back(Addr(a));
    return i;
}

// A system bus with firewalld and systemd as the test sets them.
class CFakeBus : public ISystemBusProbe {
public:
    // Besides Connected, only FirewalldRunning and UnitActiveState look at this flag. The other
    // methods go by bFirewalld or by their maps, so a test without a bus has to clear bFirewalld
    // as well.
    bool bConnected = true;
    bool bFirewalld = false;
    std::string strDefaultZone = "public";
    std::map<std::string, std::string> zoneOfInterface;
    // The target ACCEPT lets everything in, so a card in the trusted zone needs no opened port; a
    // zone with the target "default" does.
    std::map<std::string, std::string> targets{{"public", "default"}, {"trusted", "ACCEPT"}, {"work", "default"}};
    std::map<std::string, std::vector<uint16_t>> ports;
    std::map<std::string, std::vector<std::string>> services;
    std::map<std::string, std::string> units;

    bool Connected() override { return bConnected; }
    // Without a bus the answer is Unknown and not No, because nobody could be asked.
    Tri FirewalldRunning() override { return !bConnected ? Tri::Unknown : bFirewalld ? Tri::Yes : Tri::No; }
    std::optional<std::string> FirewalldState() override {
        return bFirewalld ? std::optional<std::string>("RUNNING") : std::nullopt;
    }
    std::optional<std::string> FirewalldDefaultZone() override {
        return bFirewalld ? std::optional<std::string>(strDefaultZone) : std::nullopt;
    }
    std::optional<std::string> FirewalldZoneOfInterface(const std::string& name) override {
        if (!bFirewalld) return std::nullopt;
        auto it = zoneOfInterface.find(name);
        // An empty string says that firewalld answered and has the interface in no zone, which the
        // diagnosis treats as the default zone. That is different from nullopt, which means no
        // answer.
        return it == zoneOfInterface.end() ? std::string() : it->second;
    }
    std::optional<std::string> FirewalldZoneTarget(const std::string& zone) override {
        auto it = targets.find(zone);
        return it == targets.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<bool> FirewalldQueryPort(const std::string& zone, uint16_t port) override {
        // Indexing adds an empty list for a zone the test did not name, so the answer is a
        // definite false and not nullopt.
        const auto& list = ports[zone];
        return std::find(list.begin(), list.end(), port) != list.end();
    }
    std::optional<bool> FirewalldQueryService(const std::string& zone, const std::string& service) override {
        const auto& list = services[zone];
        return std::find(list.begin(), list.end(), service) != list.end();
    }
    std::optional<std::string> UnitActiveState(const std::string& unit) override {
        if (!bConnected) return std::nullopt;
        auto it = units.find(unit);
        // A unit the test did not set counts as inactive; nullopt is kept for a bus that is not
        // connected.
        return it == units.end() ? std::string("inactive") : it->second;
    }
};

// Each test changes the fake interfaces, the bus, the ruleset or the files under m_root, then
// calls Run, which builds the probes anew from that state. The same test can therefore change
// something and run again.
class Diagnosis : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. The removal below
        // clears what an earlier process with the same id may have left.
        m_root = fs::path(::testing::TempDir()) / ("kvr_diag_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "etc");
        fs::create_directories(m_root / "proc" / "net");
        m_bus = std::make_shared<CFakeBus>();
        // Loopback is at index 0 and card1 at index 1; a card that a test appends comes at index
        // 2. The tests rely on these positions.
        m_interfaces = {Iface("lo", true, false, {"127.0.0.1"}, true), Iface("card1", true, true, {"198.51.100.1"})};
    }
    void TearDown() override { fs::remove_all(m_root); }

    void Write(const std::string& relative, const std::string& text) {
        // Creates the folders as needed and replaces the whole file, so a second call for the same
        // path leaves nothing of the first text.
        const fs::path p = m_root / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    // A local port of 0 stands for a port chosen by the system, so no firewall rule for one fixed
    // port can be relied on. An empty configured list puts no restriction on the interfaces.
    NetworkDiagnosis Run(uint16_t localPort = 0, std::vector<std::string> configured = {}) {
        CSettings s;
        s.nLocalPort = localPort;
        s.interfaces = std::move(configured);
        DiagnosisProbes probes;
        probes.strRoot = m_root.string();
        probes.strProcRoot = (m_root / "proc").string();
        // The lambdas read the fixture's members when the diagnosis calls them, not when they are
        // created.
        probes.listInterfaces = [this] { return m_interfaces; };
        probes.bus = m_bus;
        probes.readNftRuleset = [this] { return m_ruleset; };
        probes.strSettingsPath = "/home/user/.config/kvrwiz/kvrwiz.conf";
        return DiagnoseNetwork(s, probes);
    }

    // The reference points into d, so the diagnosis has to outlive it. Passing a temporary works
    // only if the finding is used within the same expression.
    static const FirewallFinding& Tool(const NetworkDiagnosis& d, const std::string& name) {
        for (const auto& f : d.firewalls)
            if (f.strTool == name) return f;
        // Gives the reference something to point to after the failure is recorded. The test goes
        // on and its later checks run against a default finding.
        static FirewallFinding none;
        ADD_FAILURE() << "no finding for " << name;
        return none;
    }

    // Looks for a part of an advice line, so leading spaces in the text searched for count as
    // well.
    static bool HasAdvice(const NetworkDiagnosis& d, const std::string& text) {
        for (const auto& a : d.advice)
            if (a.find(text) != std::string::npos) return true;
        return false;
    }

    fs::path m_root;
    std::shared_ptr<CFakeBus> m_bus;
    std::vector<net::InterfaceInfo> m_interfaces;
    std::optional<std::string> m_ruleset;  // nullopt: not readable
};

}  // namespace

// Every interface is named, searched or left out with its reason; nothing in
// the way when no firewall is seen.
TEST_F(Diagnosis, InterfacesSearchedAndLeftOutWithReasons) {
    // Each card but card1 has exactly one thing against it: card2 is down, card3 has no multicast,
    // card4 has no address and card5 is up without a link.
    m_interfaces = {
        Iface("lo", true, false, {"127.0.0.1"}, true),
        Iface("card1", true, true, {"198.51.100.1"}),
        Iface("card2", false, true, {"198.51.100.129"}),
        Iface("card3", true, false, {"203.0.113.1"}),
        Iface("card4", true, true, {}),
        Iface("card5", true, true, {"203.0.113.129"}, false, false),
    };
    const NetworkDiagnosis d = Run();
    // Fatal, because the loop below indexes six entries without checking.
    ASSERT_EQ(d.interfaces.size(), 6u);
    const struct {
        const char* name;
        bool searched;
        const char* why;
    } want[] = {{"lo", false, "loopback"},       {"card1", true, ""},         {"card2", false, "down"},
                {"card3", false, "no multicast"}, {"card4", false, "no IPv4 address"}, {"card5", true, ""}};
    // The findings have to come in the order of the interface list, including those that are left
    // out.
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(d.interfaces[i].strName, want[i].name);
        EXPECT_EQ(d.interfaces[i].bSearched, want[i].searched);
        EXPECT_EQ(d.interfaces[i].strWhyLeftOut, want[i].why);
    }
    // A missing link does not exclude a card: it is searched all the same and only marked.
    EXPECT_TRUE(d.interfaces[5].bNoLink);
    const std::string text = d.Text();
    EXPECT_NE(text.find("Interfaces searched:\n  card1 198.51.100.1\n  card5 203.0.113.129 (no link)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  card2 198.51.100.129: down\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  card3 203.0.113.1: no multicast\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  card4: no IPv4 address\n"), std::string::npos) << text;
    // The card without a link is the one problem seen.
    ASSERT_EQ(d.problems.size(), 1u);
    EXPECT_NE(d.problems[0].find("card5"), std::string::npos);

    // Without card5 the result is clear, although card2, card3 and card4 are still left out. Being
    // left out is not a problem as long as card1 can be searched.
    m_interfaces.pop_back();
    EXPECT_TRUE(Run().IsClear()) << Run().Text();
}

TEST_F(Diagnosis, ConfiguredInterfacesAndNoUsableInterface) {
    m_interfaces.push_back(Iface("card2", true, true, {"203.0.113.1"}));
    // The interface is picked by its address here, not by its name.
    NetworkDiagnosis d = Run(0, {"203.0.113.1"});
    // card1 would be usable, so the configuration is the only reason to leave it out.
    EXPECT_FALSE(d.interfaces[1].bSearched);
    EXPECT_EQ(d.interfaces[1].strWhyLeftOut, "not configured");
    EXPECT_TRUE(d.interfaces[2].bSearched);

    // Loopback and a card that is down leave nothing to search, which has to be reported as a
    // problem and not as an empty but clear result.
    m_interfaces = {Iface("lo", true, false, {"127.0.0.1"}, true), Iface("card1", false, true, {"198.51.100.1"})};
    d = Run();
    EXPECT_FALSE(d.IsClear());
    EXPECT_NE(d.Text().find("Interfaces searched:\n  none\n"), std::string::npos) << d.Text();
    EXPECT_NE(d.problems.front().find("No interface can be searched"), std::string::npos);
}

// ufw: what its configuration files show.
TEST_F(Diagnosis, UfwFromItsConfigurationFiles) {
    // With the user rules hidden, a fixed port gives Unknown, since a rule may already allow it. A
    // port chosen by the system gives Yes even then, because no rule for one port covers it. In
    // the last case neither rule helps UDP port 2400: one is for TCP, the other ends at 2300.
    struct Case {
        const char* name;
        const char* conf;         // nullptr: not installed
        const char* defaults;
        const char* userRules;    // nullptr: not readable
        // Changes only the advice, which then names the profile in place of the port; the block
        // itself stays.
        bool profile;             // the application profile is installed
        uint16_t localPort;
        Tri active, blocks;
        const char* advice;       // nullptr: none
    } cases[] = {
        {"not installed", nullptr, nullptr, nullptr, false, 0, Tri::No, Tri::No, nullptr},
        {"disabled", "ENABLED=no\n", "DEFAULT_INPUT_POLICY=\"DROP\"\n", nullptr, false, 0, Tri::No, Tri::No, nullptr},
        {"enabled, accepting", "ENABLED=yes\n", "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n", nullptr, false, 0, Tri::Yes,
         Tri::No, nullptr},
        {"enabled, system port", "# comment\nENABLED=yes\n", "DEFAULT_INPUT_POLICY=\"DROP\"\n", nullptr, false, 0,
         Tri::Yes, Tri::Yes, "  sudo ufw allow 2363/udp"},
        {"enabled, profile installed", "ENABLED=yes\n", "DEFAULT_INPUT_POLICY=\"DROP\"\n", nullptr, true, 0,
         Tri::Yes, Tri::Yes, "  sudo ufw allow kvrwiz-qlnx"},
        {"enabled, fixed port, rules hidden", "ENABLED=yes\n", "DEFAULT_INPUT_POLICY=\"DROP\"\n", nullptr, false,
         2363, Tri::Yes, Tri::Unknown, "  sudo ufw allow 2363/udp"},
        {"enabled, fixed port allowed", "ENABLED=yes\n", "DEFAULT_INPUT_POLICY=\"DROP\"\n",
         "### tuple ### allow udp 2363 0.0.0.0/0 any 0.0.0.0/0 in\n", false, 2363, Tri::Yes, Tri::No, nullptr},
        {"enabled, another port allowed", "ENABLED=yes\n", "DEFAULT_INPUT_POLICY=\"REJECT\"\n",
         "### tuple ### allow tcp 2363 0.0.0.0/0 any 0.0.0.0/0 in\n### tuple ### allow udp 2000:2300 0.0.0.0/0 any "
         "0.0.0.0/0 in\n",
         false, 2400, Tri::Yes, Tri::Yes, "  sudo ufw allow 2400/udp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the case before would otherwise remain, since a null field writes nothing and
        // is meant to leave the file missing.
        fs::remove_all(m_root / "etc");
        if (c.conf) Write("etc/ufw/ufw.conf", c.conf);
        if (c.defaults) Write("etc/default/ufw", c.defaults);
        if (c.userRules) Write("etc/ufw/user.rules", c.userRules);
        if (c.profile) Write("etc/ufw/applications.d/kvrwiz-qlnx", "[kvrwiz-qlnx]\nports=2363/udp\n");
        const NetworkDiagnosis d = Run(c.localPort);
        const FirewallFinding& ufw = Tool(d, "ufw");
        EXPECT_EQ(ufw.active, c.active);
        EXPECT_EQ(ufw.blocksAnswers, c.blocks);
        // Only a certain block counts as a problem. Unknown leaves the diagnosis clear, so a
        // firewall that cannot be read raises no alarm.
        EXPECT_EQ(d.IsClear(), c.blocks != Tri::Yes) << d.Text();
        if (c.advice) {
            EXPECT_TRUE(HasAdvice(d, c.advice)) << d.Text();
            // With the system's port, the fixed port comes first.
            EXPECT_EQ(HasAdvice(d, "local_port = 2363 in the [qlnx] section of /home/user/.config/kvrwiz/kvrwiz.conf"),
                      c.localPort == 0)
                << d.Text();
        } else {
            EXPECT_TRUE(d.advice.empty()) << d.Text();
        }
    }
}

// nftables without the live ruleset: the service state and /etc/nftables.conf.
TEST_F(Diagnosis, NftablesFromServiceAndConfiguration) {
    // An answer counts as a new datagram, so the rule for established and related traffic does not
    // admit it. Only the policy is left to decide, and it drops. The forward chain must not be
    // mistaken for the input chain.
    const std::string dropping =
        "#!/usr/sbin/nft -f\nflush ruleset\ntable inet filter {\n  chain input {\n"
        "    type filter hook input priority filter; policy drop;\n    ct state established,related accept\n"
        "    iif lo accept\n  }\n  chain forward {\n    type filter hook forward priority filter;\n  }\n}\n";
    // Written differently from the ruleset above: the priority is a number and the port stands in
    // a set with braces. Both forms have to be understood.
    const std::string admitting =
        "table inet filter {\n  chain input {\n    type filter hook input priority 0; policy drop;\n"
        "    ct state established,related accept\n    udp dport { 2363 } accept\n  }\n}\n";
    // The chain names no policy, and nftables then accepts, so an active service with this file
    // blocks nothing.
    const std::string debianDefault =
        "table inet filter {\n  chain input {\n    type filter hook input priority filter;\n  }\n}\n";
    struct Case {
        const char* name;
        std::optional<std::string> service;  // nullopt: no bus
        std::string conf;
        uint16_t localPort;
        Tri active, blocks;
    } cases[] = {
        {"service unknown", std::nullopt, dropping, 0, Tri::Unknown, Tri::Unknown},
        {"service inactive", "inactive", dropping, 0, Tri::No, Tri::No},
        {"active, drops", "active", dropping, 0, Tri::Yes, Tri::Yes},
        {"active, drops the fixed port", "active", dropping, 2363, Tri::Yes, Tri::Yes},
        {"active, admits the fixed port", "active", admitting, 2363, Tri::Yes, Tri::No},
        {"active, admits another port only", "active", admitting, 0, Tri::Yes, Tri::Yes},
        {"active, Debian's default", "active", debianDefault, 0, Tri::Yes, Tri::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_bus->bConnected = c.service.has_value();
        // The empty value for a missing service is never read: without a bus, UnitActiveState
        // returns before it looks at the units.
        m_bus->units["nftables.service"] = c.service.value_or("");
        Write("etc/nftables.conf", c.conf);
        const NetworkDiagnosis d = Run(c.localPort);
        const FirewallFinding& nft = Tool(d, "nftables");
        EXPECT_EQ(nft.active, c.active) << d.Text();
        EXPECT_EQ(nft.blocksAnswers, c.blocks) << d.Text();
        // m_ruleset stays nullopt in this test, so the remark has to appear in each case, also
        // when the service is inactive.
        EXPECT_NE(d.Text().find("the live ruleset is readable only with privileges"), std::string::npos);
        // The command changes only the running ruleset, so the advice has to name the file as well
        // for the rule to survive a restart. The port is 2363 also in the cases where the local
        // port is 0.
        if (c.blocks == Tri::Yes) {
            EXPECT_TRUE(HasAdvice(d, "  sudo nft insert rule inet filter input udp dport 2363 accept")) << d.Text();
            EXPECT_TRUE(HasAdvice(d, "/etc/nftables.conf")) << d.Text();
        }
    }
}

// firewalld through the bus seam.
TEST_F(Diagnosis, FirewalldOverTheBus) {
    // A second card lets the two be in different zones; one blocked zone is enough for the whole
    // finding to be Yes.
    m_interfaces.push_back(Iface("card2", true, true, {"203.0.113.1"}));
    struct Case {
        const char* name;
        bool connected, running;
        // Interfaces missing here fall back to the default zone, public. In the last case both
        // cards are assigned, so port 2400 opened in public helps neither. card1 passes through
        // the target of trusted, while card2 in work is blocked, and the advice must name work.
        std::map<std::string, std::string> zoneOf;
        std::map<std::string, std::vector<uint16_t>> ports;
        std::map<std::string, std::vector<std::string>> services;
        // With the service definition installed, the advice adds the service by name and not the
        // port.
        bool serviceFile;
        uint16_t localPort;
        Tri active, blocks;
        std::vector<std::string> advice;
    } cases[] = {
        {"no bus", false, false, {}, {}, {}, false, 0, Tri::Unknown, Tri::Unknown, {}},
        {"not running", true, false, {}, {}, {}, false, 0, Tri::No, Tri::No, {}},
        {"public zone, system port", true, true, {}, {}, {}, false, 0, Tri::Yes, Tri::Yes,
         {"local_port = 2363", "  sudo firewall-cmd --permanent --zone=public --add-port=2363/udp",
          "  sudo firewall-cmd --reload"}},
        {"service installed", true, true, {}, {}, {}, true, 2363, Tri::Yes, Tri::Yes,
         {"  sudo firewall-cmd --permanent --zone=public --add-service=kvrwiz-qlnx"}},
        {"port allowed", true, true, {}, {{"public", {2363}}}, {}, false, 2363, Tri::Yes, Tri::No, {}},
        {"service allowed", true, true, {}, {}, {{"public", {"kvrwiz-qlnx"}}}, true, 2363, Tri::Yes, Tri::No, {}},
        {"one card trusted, the other in work", true, true, {{"card1", "trusted"}, {"card2", "work"}},
         {{"public", {2400}}}, {}, false, 2400, Tri::Yes, Tri::Yes,
         {"  sudo firewall-cmd --permanent --zone=work --add-port=2400/udp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_root / "usr");
        if (c.serviceFile) Write("usr/lib/firewalld/services/kvrwiz-qlnx.xml", "<service/>\n");
        m_bus->bConnected = c.connected;
        m_bus->bFirewalld = c.running;
        // Assigning whole maps also removes the empty lists that the port and service queries of
        // the case before have added.
        m_bus->zoneOfInterface = c.zoneOf;
        m_bus->ports = c.ports;
        m_bus->services = c.services;
        const NetworkDiagnosis d = Run(c.localPort);
        const FirewallFinding& fw = Tool(d, "firewalld");
        EXPECT_EQ(fw.active, c.active) << d.Text();
        EXPECT_EQ(fw.blocksAnswers, c.blocks) << d.Text();
        for (const auto& a : c.advice) EXPECT_TRUE(HasAdvice(d, a)) << a << "\n" << d.Text();
        if (c.advice.empty()) {
            EXPECT_TRUE(d.advice.empty()) << d.Text();
        }
        // The trusted zone already accepts everything, so a command for it would change nothing.
        EXPECT_FALSE(HasAdvice(d, "--zone=trusted")) << d.Text();
    }
}

// The live ruleset in nft's JSON form, evaluated for an answer to our port.
TEST(NftEvaluation, DecidesNewDatagramsToThePort) {
    // Builds a ruleset whose input chain starts with two rules, for established traffic and for
    // loopback, neither of which fits a new answer from a device. The rules passed in follow these
    // two. The chain "extra" has no hook, so it is reached only by a jump or a goto.
    auto ruleset = [](const std::string& policy, const std::string& rules, const std::string& extra = "") {
        return R"({"nftables": [{"metainfo": {"json_schema_version": 1}},
          {"table": {"family": "inet", "name": "filter", "handle": 1}},
          {"set": {"family": "inet", "name": "okports", "table": "filter", "type": "inet_service", "handle": 3,
                   "elem": [2370, 2400]}},
          {"chain": {"family": "inet", "table": "filter", "name": "input", "handle": 1, "type": "filter",
                     "hook": "input", "prio": 0, "policy": ")" +
               policy + R"("}},
          {"chain": {"family": "inet", "table": "filter", "name": "extra", "handle": 2}},
          {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 4, "expr": [{"match": {"op": "in",
             "left": {"ct": {"key": "state"}}, "right": ["established", "related"]}}, {"accept": null}]}},
          {"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 5, "expr": [{"match": {"op": "==",
             "left": {"meta": {"key": "iif"}}, "right": "lo"}}, {"accept": null}]}})" +
               rules + "]" + extra + "}";
    };
    // The leading comma lets the result be appended to the two fixed rules, and several results to
    // one another. With no rule at all the JSON stays valid.
    auto rule = [](const std::string& chain, const std::string& expr) {
        return R"(, {"rule": {"family": "inet", "table": "filter", "chain": ")" + chain + R"(", "expr": [)" + expr +
               "]}}";
    };
    const std::string udp2363 =
        R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 2363}})";
    const std::string accept = R"({"accept": null})";
    // A jump comes back to the calling chain at the end of "extra" or at a return, so an accept
    // that follows in "input" still applies: No. A goto does not come back, so the same accept is
    // never reached and the drop policy decides: Yes. A reject counts as a drop, even under an
    // accept policy.
    struct Case {
        const char* name;
        std::string json;
        // With 0 the port is not known beforehand. A rule for 2363 alone then does not help, so
        // the answer is Yes, while the range 32768 to 60999 may or may not contain the port, so
        // the answer is Unknown.
        uint16_t port;
        // Matters where a rule names an interface: one that accepts only on card1 leaves an answer
        // on card2 to the drop policy.
        const char* iface;
        // A condition that cannot be decided gives Unknown only if it makes a difference. If it
        // may accept before a drop policy, the outcome is open. If it may drop and the policy
        // drops too, both ways end in Yes.
        Tri want;
    } cases[] = {
        {"established only, system port", ruleset("drop", ""), 0, "card1", Tri::Yes},
        {"established only, fixed port", ruleset("drop", ""), 2363, "card1", Tri::Yes},
        {"accept policy", ruleset("accept", ""), 0, "card1", Tri::No},
        {"port accepted", ruleset("drop", rule("input", udp2363 + ", " + accept)), 2363, "card1", Tri::No},
        {"port accepted, system port", ruleset("drop", rule("input", udp2363 + ", " + accept)), 0, "card1", Tri::Yes},
        {"port accepted on card1 only",
         ruleset("drop", rule("input", R"({"match": {"op": "==", "left": {"meta": {"key": "iifname"}},
             "right": "card1"}}, )" + udp2363 + ", " + accept)),
         2363, "card2", Tri::Yes},
        {"named set", ruleset("drop", rule("input", R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp",
             "field": "dport"}}, "right": "@okports"}}, {"accept": null})")),
         2400, "card1", Tri::No},
        {"anonymous set misses", ruleset("drop", rule("input", R"({"match": {"op": "==", "left": {"payload":
             {"protocol": "th", "field": "dport"}}, "right": {"set": [4000, 4001]}}}, {"accept": null})")),
         2363, "card1", Tri::Yes},
        {"range with the system's port", ruleset("drop", rule("input", R"({"match": {"op": "==", "left":
             {"payload": {"protocol": "udp", "field": "dport"}}, "right": {"range": [32768, 60999]}}},
             {"accept": null})")),
         0, "card1", Tri::Unknown},
        {"tcp rule does not apply", ruleset("drop", rule("input", R"({"match": {"op": "==", "left": {"payload":
             {"protocol": "tcp", "field": "dport"}}, "right": 2363}}, {"accept": null})")),
         2363, "card1", Tri::Yes},
        {"accepted in a jumped-to chain",
         ruleset("drop", rule("input", R"({"jump": {"target": "extra"}})") + rule("extra", udp2363 + ", " + accept)),
         2363, "card1", Tri::No},
        {"returned from a jumped-to chain, then rejected",
         ruleset("accept", rule("input", R"({"jump": {"target": "extra"}})") + rule("extra", R"({"return": null})") +
                               rule("input", R"({"reject": {"type": "icmpx", "expr": "admin-prohibited"}})")),
         2363, "card1", Tri::Yes},
        {"return ends the jumped-to chain",
         ruleset("drop", rule("input", R"({"jump": {"target": "extra"}})") + rule("extra", R"({"return": null})") +
                              rule("extra", accept)),
         2363, "card1", Tri::Yes},
        {"after a goto the base chain ends",
         ruleset("drop", rule("input", R"({"goto": {"target": "extra"}})") + rule("input", accept) +
                              rule("extra", R"({"counter": {"packets": 0, "bytes": 0}})")),
         2363, "card1", Tri::Yes},
        {"after a jump the base chain goes on",
         ruleset("drop", rule("input", R"({"jump": {"target": "extra"}})") + rule("input", accept) +
                              rule("extra", R"({"counter": {"packets": 0, "bytes": 0}})")),
         2363, "card1", Tri::No},
        {"an unknown condition may accept", ruleset("drop", rule("input", R"({"xt": {"type": "match",
             "name": "conntrack"}}, {"accept": null})")),
         2363, "card1", Tri::Unknown},
        {"a source condition drops, the policy drops too", ruleset("drop", rule("input", R"({"match": {"op": "==",
             "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": {"prefix": {"addr": "198.51.100.0",
             "len": 24}}}}, {"drop": null})")),
         2363, "card1", Tri::Yes},
        {"a set that names itself",
         [&] {
             // The set's only element refers to the set itself, so a lookup that followed
             // references without a limit would never end. Giving up has to come out as Unknown
             // and not as a match or a miss.
             std::string text = ruleset("drop", rule("input", R"({"match": {"op": "==", "left": {"payload":
                 {"protocol": "udp", "field": "dport"}}, "right": "@okports"}}, {"accept": null})"));
             // Has to repeat the text in the ruleset lambda exactly, spaces included. Otherwise
             // find returns npos and replace throws.
             const std::string elements = R"("elem": [2370, 2400])";
             return text.replace(text.find(elements), elements.size(), R"("elem": ["@okports"])");
         }(),
         2363, "card1", Tri::Unknown},
        {"jumps that branch without end", ruleset("drop", [&] {
             std::string rules;
             // Each visit to the chain starts twelve more, so the third level alone has 12 * 12 *
             // 12 = 1728 visits. A limit on depth only would still allow far too much work, so the
             // total has to be bounded as well.
             for (int i = 0; i < 12; ++i) rules += rule("input", R"({"jump": {"target": "input"}})");
             return rules;
         }()),
         2363, "card1", Tri::Unknown},
        {"no input chain", R"({"nftables": [{"metainfo": {"json_schema_version": 1}}]})", 0, "card1", Tri::No},
        {"not JSON", "nft: Operation not permitted", 0, "card1", Tri::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so that chains recorded for one case cannot appear in the
        // next.
        std::vector<std::string> places;
        EXPECT_EQ(NftDropsAnswers(c.json, c.port, c.iface, places), c.want);
        if (c.want == Tri::Yes) {
            // Loopback and established rules add no entry: the one chain that drops is named once,
            // as family, table and chain.
            EXPECT_EQ(places, (std::vector<std::string>{"inet filter input"}));
        }
    }
}

// A readable live ruleset decides for nftables, and names the chain in the
// command.
TEST_F(Diagnosis, LiveRulesetNamesTheChain) {
    // Family, table and chain differ from the usual inet filter input, so the command checked
    // below can only be right if it is built from the ruleset.
    m_ruleset = R"({"nftables": [{"chain": {"family": "ip", "table": "fw", "name": "in", "type": "filter",
        "hook": "input", "prio": 0, "policy": "drop"}}]})";
    const NetworkDiagnosis d = Run();
    const FirewallFinding& nft = Tool(d, "nftables");
    // The fake systemd reports the nftables service as inactive here, so this also shows that a
    // readable ruleset outweighs the state of the service.
    EXPECT_EQ(nft.active, Tri::Yes);
    EXPECT_EQ(nft.blocksAnswers, Tri::Yes);
    EXPECT_TRUE(HasAdvice(d, "  sudo nft insert rule ip fw in udp dport 2363 accept")) << d.Text();
    EXPECT_NE(d.Text().find("the input chain ip fw in drops new datagrams to a port chosen by the system"),
              std::string::npos)
        << d.Text();
    // The JSON form carries the same.
    const nlohmann::json j = nlohmann::json::parse(d.Json());
    // Parsed and compared by key, so neither the order of the keys nor the layout of the text
    // matters.
    EXPECT_EQ(j["clear"], false);
    EXPECT_EQ(j["local_port"], 0);
    EXPECT_EQ(j["interfaces"][1]["name"], "card1");
    EXPECT_EQ(j["interfaces"][0]["left_out_because"], "loopback");
    // Searched by tool name because the position in the list is not fixed. It stays false if the
    // entry is missing, so that fails too.
    bool bFound = false;
    for (const auto& f : j["firewalls"])
        if (f["tool"] == "nftables") bFound = f["blocks_answers"] == "yes";
    EXPECT_TRUE(bFound) << d.Json();
    EXPECT_FALSE(j["advice"].empty());
    EXPECT_NE(d.Summary().find("The host firewall (nftables) drops the devices' answers."), std::string::npos);
}

TEST_F(Diagnosis, LegacyIptablesOnlyWhereReadable) {
    EXPECT_EQ(Tool(Run(), "iptables").active, Tri::No) << "module not loaded";
    // A loaded nat table alone does not filter, so the answer stays No.
    Write("proc/net/ip_tables_names", "nat\n");
    EXPECT_EQ(Tool(Run(), "iptables").active, Tri::No);
    // The file lists only the names of the tables. That a filter table exists is visible, its
    // rules are not, hence Unknown for both fields.
    Write("proc/net/ip_tables_names", "filter\n");
    const NetworkDiagnosis d = Run();
    EXPECT_EQ(Tool(d, "iptables").active, Tri::Unknown);
    EXPECT_EQ(Tool(d, "iptables").blocksAnswers, Tri::Unknown);
    EXPECT_TRUE(d.IsClear()) << "unknown is not a problem";
}

// The holders of a UDP port, on a fake /proc.
TEST(PortHolders, FoundThroughSocketInodes) {
    // A separate root under the temporary folder, so the lookup never sees the real processes of
    // the machine.
    const fs::path proc = fs::path(::testing::TempDir()) / ("kvr_proc_" + std::to_string(::getpid()));
    fs::remove_all(proc);
    fs::create_directories(proc / "net");
    // Ports are in hexadecimal: 093B is 9 * 256 + 3 * 16 + 11 = 2363, and 093A is 2362. The inode
    // column, 4711 and 4712, is what links a row to the processes created below.
    std::ofstream(proc / "net" / "udp")
        << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
           "pointer drops\n"
        << "  1: 00000000:093B 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 4711 2 "
           "0000000000000000 0\n"
        << "  2: 0100007F:093A 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 4712 2 "
           "0000000000000000 0\n";
    // A header without rows: an empty IPv6 table must neither add a holder nor hide those from the
    // IPv4 table.
    std::ofstream(proc / "net" / "udp6") << "  sl  local_address remote_address st\n";
    auto process = [&](const char* pid, const char* name, const char* socketLink) {
        fs::create_directories(proc / pid / "fd");
        std::ofstream(proc / pid / "comm") << name << "\n";
        // A descriptor that is no socket, which the search has to pass over.
        fs::create_symlink("/dev/null", proc / pid / "fd" / "0");
        // The target does not exist as a file, as in the real /proc, so the lookup has to read the
        // link's text and not follow it.
        fs::create_symlink(socketLink, proc / pid / "fd" / "5");
    };
    process("100", "kvrwiz", "socket:[4711]");
    process("200", "other", "socket:[4712]");
    // Shares inode 4711 with process 100, as happens when a child inherits a socket. Both have to
    // be listed, while process 200 on the neighbouring port must not be.
    process("300", "kvrctl", "socket:[4711]");

    net::PortHolders h = net::FindUdpPortHolders(2363, proc.string());
    EXPECT_TRUE(h.bPortInUse);
    ASSERT_EQ(h.holders.size(), 2u);
    // The holders are expected in ascending order of process id, whatever order the folder is read
    // in.
    EXPECT_EQ(h.holders[0].pid, 100);
    EXPECT_EQ(h.holders[0].strName, "kvrwiz");
    EXPECT_EQ(net::DescribePortHolders(h), "in use by processes 100 (kvrwiz), 300 (kvrctl)");
    // The last argument leaves out one process id, here 300. One holder remains, so the text
    // changes to the singular.
    h = net::FindUdpPortHolders(2363, proc.string(), 300);
    EXPECT_EQ(net::DescribePortHolders(h), "in use by process 100 (kvrwiz)");
    // A socket whose owner cannot be seen.
    fs::remove_all(proc / "100");
    // The row in net/udp is still there but no descriptor leads to inode 4711 any more. The port
    // therefore counts as in use, with no holder to name.
    fs::remove_all(proc / "300");
    h = net::FindUdpPortHolders(2363, proc.string());
    EXPECT_TRUE(h.bPortInUse);
    EXPECT_EQ(net::DescribePortHolders(h), "in use by another program");
    EXPECT_FALSE(net::FindUdpPortHolders(2364, proc.string()).bPortInUse);
    // A /proc that cannot be read gives "not in use" and no error.
    EXPECT_FALSE(net::FindUdpPortHolders(2363, (proc / "missing").string()).bPortInUse);
    fs::remove_all(proc);
}

// Another local user names their process as they like: an escape sequence
// meant for the terminal and a name longer than the kernel keeps come out
// cut to 15 bytes of printable ASCII.
TEST(PortHolders, NamesOfOtherProcessesAreCleaned) {
    const fs::path proc = fs::path(::testing::TempDir()) / ("kvr_proc_names_" + std::to_string(::getpid()));
    fs::remove_all(proc);
    fs::create_directories(proc / "net");
    // Rows that end at the inode column have to be enough, and here there is no udp6 file at all.
    std::ofstream(proc / "net" / "udp")
        << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        << "  1: 00000000:093B 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 4711\n";
    fs::create_directories(proc / "100" / "fd");
    // The literal is split after \x07 because the letters of "caf" are hexadecimal digits and
    // would otherwise become part of the escape.
    std::ofstream(proc / "100" / "comm", std::ios::binary) << "\x1b]0;pwn\x07" "caf\xc3\xa9" "-and-more-text\n";
    fs::create_symlink("socket:[4711]", proc / "100" / "fd" / "5");
    const net::PortHolders h = net::FindUdpPortHolders(2363, proc.string());
    ASSERT_EQ(h.holders.size(), 1u);
    // Each byte outside printable ASCII becomes one question mark, so the two-byte letter gives
    // two. The length is 1 + 6 + 1 + 3 + 2 + 2 = 15. The literal is split between the question
    // marks because two of them followed by a minus sign form a trigraph.
    EXPECT_EQ(h.holders[0].strName, "?]0;pwn?caf?" "?-a");
    EXPECT_EQ(net::DescribePortHolders(h), "in use by process 100 (?]0;pwn?caf?" "?-a)");
    fs::remove_all(proc);
}
