// kvrctl behind a host firewall on the virtual LAN (tests/lab/lab_network.h):
// an nftables input chain that drops everything but loopback and the replies
// of known connections keeps the devices' answers out; the diagnosis says so
// and gives the commands; with a fixed local port and a rule for it the
// devices are found. Also: interfaces left out (down, without multicast), and
// two programs on the same fixed port.
//
//   PC (this process)                      namespace "a"
//     card1 198.51.100.1/25  ──────────────  eth0 198.51.100.2/25, device 198.51.100.17
//     card2 203.0.113.1/25   (down)   ─────  namespace "x" eth0
//     card3 203.0.113.129/25 (no multicast) ─ namespace "x" eth1
//
// Every namespace is made by the test; the firewall lives in the PC's own
// namespace. Without namespaces, or without nft for the firewall cases, the
// tests skip.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/discovery/qlnx_packets.h"
#include "kvrctl_process.h"
#include "lab_network.h"
#include "core/net/port_holders.h"
#include "sim_process.h"

using kvr::test::CKvrctl;
using kvr::test::CLabNetwork;
using kvr::test::CSimProcess;
using kvr::test::CtlResult;

namespace {

constexpr const char* kMac = "00:20:4A:15:00:01";

// An input chain as many desktops have it.
constexpr const char* kFirewall =
    "table inet filter {\n"
    "  chain input {\n"
    "    type filter hook input priority filter; policy drop;\n"
    "    ct state established,related accept\n"
    "    iif lo accept\n"
    "  }\n"
    "}\n";

class LabFirewall : public ::testing::Test {
protected:
    void SetUp() override {
        CLabNetwork& lab = m_lab;
        if (!lab.Begin()) {
            if (lab.Error().find("cannot create a network namespace") == 0) GTEST_SKIP() << lab.Error();
            FAIL() << lab.Error();
        }
        const bool ok = lab.AddNamespace("a") && lab.AddNamespace("x") && lab.AddLink("", "card1", "a", "eth0") &&
                        lab.AddLink("", "card2", "x", "eth0") && lab.AddLink("", "card3", "x", "eth1") &&
                        lab.Address("", "card1", "198.51.100.1/25") && lab.Up("", "card1") &&
                        lab.Address("", "card2", "203.0.113.1/25") &&
                        lab.Address("", "card3", "203.0.113.129/25") && lab.Up("", "card3") &&
                        lab.Run("", {"ip", "link", "set", "card3", "multicast", "off"}) && lab.Up("x", "eth0") &&
                        lab.Up("x", "eth1") && lab.Address("a", "eth0", "198.51.100.2/25") && lab.Up("a", "eth0") &&
                        lab.Run("a", {"ip", "route", "add", "local", "198.51.100.16/28", "dev", "lo"});
        ASSERT_TRUE(ok) << lab.Error();
        m_sim.SetCommandPrefix(lab.Enter("a"));
        ASSERT_TRUE(m_sim.Start({"--interface", "eth0", "--allow-non-loopback", "--no-http", "--device",
                                 std::string("mac=") + kMac + ",ip=198.51.100.17,mask=255.255.255.128,answer=unicast"},
                                kvr::QLNX_PORT, 80))
            << m_sim.Error();
        m_dir = std::filesystem::path(::testing::TempDir()) / ("kvr_labfw_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_ctl = std::make_unique<CKvrctl>(m_dir.string(), "[timing]\nsilence_ms = 1500\npass_limit_ms = 10000\n");
    }

    void TearDown() override {
        m_ctl.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Loads the firewall into the PC's namespace; false when nft is missing.
    bool LoadFirewall() {
        if (!m_lab.Run("", {"nft", "--version"})) return false;
        const std::string path = (m_dir / "ruleset.nft").string();
        std::ofstream(path) << kFirewall;
        EXPECT_TRUE(m_lab.Run("", {"nft", "-f", path})) << m_lab.Error();
        return true;
    }

    CLabNetwork m_lab;
    CSimProcess m_sim;
    std::filesystem::path m_dir;
    std::unique_ptr<CKvrctl> m_ctl;
};

}  // namespace

// The firewall drops the answers: "No devices found", and the diagnosis
// names the firewall, the chain and the commands, on standard error and in
// the JSON output; doctor fails. With the fixed port and a rule for it the
// device is found and doctor passes.
TEST_F(LabFirewall, DiagnosisNamesTheFirewallAndTheFixedPortLetsAnswersIn) {
    // Without the firewall the device answers: what follows is the firewall's doing.
    CtlResult r = m_ctl->Run({"discover"});
    ASSERT_EQ(r.nExit, 0) << r.err;
    ASSERT_NE(r.out.find(kMac), std::string::npos) << r.out << r.err;

    if (!LoadFirewall()) GTEST_SKIP() << "nft is not installed here";
    r = m_ctl->Run({"discover"});
    EXPECT_EQ(r.nExit, 0) << r.err;
    EXPECT_NE(r.out.find("No devices found"), std::string::npos) << r.out;
    for (const char* want : {
             "kvrctl discover: nothing answered.",
             "Interfaces searched:\n  card1 198.51.100.1\n",
             "nftables: the input chain inet filter input drops new datagrams to a port chosen by the system",
             "The host firewall (nftables) drops the devices' answers to a local port chosen by the system.",
             "Set a fixed local port first: local_port = 2363 in the [qlnx] section of",
             "(kvrctl: --local-port 2363)",
             "sudo nft insert rule inet filter input udp dport 2363 accept",
         }) {
        EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n--- stderr:\n" << r.err;
    }

    r = m_ctl->Run({"discover", "--json"});
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_TRUE(j["devices"].empty());
    EXPECT_EQ(j["diagnosis"]["clear"], false);
    bool bNft = false;
    for (const auto& f : j["diagnosis"]["firewalls"])
        if (f["tool"] == "nftables") bNft = f["active"] == "yes" && f["blocks_answers"] == "yes";
    EXPECT_TRUE(bNft) << r.out;

    r = m_ctl->Run({"find", kMac, "--json"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.out.find("\"found\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"diagnosis\": {"), std::string::npos) << r.out;

    r = m_ctl->Run({"doctor"});
    EXPECT_EQ(r.nExit, 1) << r.out;
    EXPECT_NE(r.out.find("sudo nft insert rule inet filter input udp dport 2363 accept"), std::string::npos) << r.out;

    // The fixed port alone is not enough: the rule is missing.
    r = m_ctl->Run({"--local-port", "2363", "discover"});
    EXPECT_NE(r.out.find("No devices found"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("drops new datagrams to local port 2363/udp"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Set a fixed local port first"), std::string::npos) << r.err;

    // The documented rule lets the answers in.
    ASSERT_TRUE(m_lab.Run("", {"nft", "insert", "rule", "inet", "filter", "input", "udp", "dport", "2363", "accept"}))
        << m_lab.Error();
    r = m_ctl->Run({"--local-port", "2363", "discover"});
    EXPECT_EQ(r.nExit, 0) << r.err;
    EXPECT_NE(r.out.find(kMac), std::string::npos) << r.out << r.err;
    r = m_ctl->Run({"find", kMac, "--local-port", "2363"});
    EXPECT_EQ(r.nExit, 0) << r.err;
    r = m_ctl->Run({"doctor", "--local-port", "2363"});
    EXPECT_EQ(r.nExit, 0) << r.out;
    EXPECT_NE(r.out.find("nftables: the live ruleset admits new datagrams to local port 2363/udp"), std::string::npos)
        << r.out;
    // The port chosen by the system stays shut out.
    r = m_ctl->Run({"discover"});
    EXPECT_NE(r.out.find("No devices found"), std::string::npos) << r.out;
}

// An interface that is down and one without multicast are named as left out;
// with nothing else in the way doctor passes.
TEST_F(LabFirewall, InterfacesDownAndWithoutMulticastAreLeftOut) {
    const CtlResult r = m_ctl->Run({"doctor"});
    EXPECT_EQ(r.nExit, 0) << r.out << r.err;
    for (const char* want : {"Interfaces searched:\n  card1 198.51.100.1\n", "Interfaces left out:\n",
                             "  lo 127.0.0.1: loopback\n", "  card2 203.0.113.1: down\n",
                             "  card3 203.0.113.129: no multicast\n",
                             "Nothing that can be seen here stands in the way.\n"}) {
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n--- output:\n" << r.out;
    }
    const CtlResult j = m_ctl->Run({"doctor", "--json"});
    const nlohmann::json doc = nlohmann::json::parse(j.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << j.out;
    std::map<std::string, std::string> why;
    for (const auto& i : doc["interfaces"])
        why[i["name"].get<std::string>()] = i["searched"] == true ? "searched" : i["left_out_because"].get<std::string>();
    EXPECT_EQ(why["card1"], "searched");
    EXPECT_EQ(why["card2"], "down");
    EXPECT_EQ(why["card3"], "no multicast");
    EXPECT_EQ(why["lo"], "loopback");
}

// A second program on the same fixed port fails and names the one holding it.
TEST_F(LabFirewall, TwoProgramsOnTheSameFixedPort) {
    {
        // This test process holds the port first.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(2363);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const CtlResult r = m_ctl->Run({"--local-port", "2363", "discover"});
        const CtlResult doctor = m_ctl->Run({"doctor", "--local-port", "2363"});
        ::close(fd);
        EXPECT_EQ(doctor.nExit, 1);
        EXPECT_NE(doctor.out.find("The local UDP port 2363 is in use by process " + std::to_string(::getpid())),
                  std::string::npos)
            << doctor.out;
        EXPECT_EQ(r.nExit, 1);
        EXPECT_NE(r.err.find("The local UDP port 2363 is in use by process " + std::to_string(::getpid()) + " ("),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("set another local_port or end that program"), std::string::npos) << r.err;
    }
    // Two kvrctl: the first holds the port for its long search, the second
    // fails at once and names the first.
    std::filesystem::create_directories(m_dir / "slow");
    CKvrctl slowCtl((m_dir / "slow").string(), "[timing]\nsilence_ms = 20000\npass_limit_ms = 30000\n");
    const pid_t first = slowCtl.Start({"--local-port", "2363", "discover"});
    ASSERT_GT(first, 0);
    bool bHeld = false;
    for (int i = 0; i < 200 && !bHeld; ++i) {
        const kvr::net::PortHolders h = kvr::net::FindUdpPortHolders(2363);
        for (const auto& holder : h.holders) bHeld = bHeld || holder.pid == first;
        if (!bHeld) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(bHeld) << "the first kvrctl never bound the port";
    const CtlResult second = m_ctl->Run({"--local-port", "2363", "discover"});
    ::kill(first, SIGTERM);
    slowCtl.Wait(first);
    EXPECT_EQ(second.nExit, 1);
    EXPECT_NE(second.err.find("The local UDP port 2363 is in use by process " + std::to_string(first) + " (kvrctl)"),
              std::string::npos)
        << second.err;
}
