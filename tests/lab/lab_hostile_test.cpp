// A hostile host on the virtual LAN (tests/lab/lab_network.h), beside a
// simulated device behind the same switch. It answers the discovery
// request for the device's MAC with its own address a little after the
// device, answers every command at once with datagrams that are not the
// device's result (a discovery answer, another device's success), and runs
// a web server that asks for credentials and records any it gets.
//
//   PC (this process) card1 198.51.100.1/25 ── switch ── "a": kvrsim, device 198.51.100.17
//                                                    └── "m": the hostile host 198.51.100.3
//
// kvrctl (find, reboot, apply) and the save run must send it no password
// and say what happened. Without the rights to make namespaces the tests
// skip.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/settings.h"
#include "core/config/device_data.h"
#include "core/config/port_data.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_packets.h"
#include "kvrctl_process.h"
#include "lab_hostile_host.h"
#include "lab_network.h"
#include "core/net/udp_socket.h"
#include "qlnx_fake_device.h"
#include "core/save/save_sequence.h"
#include "sim_process.h"

using namespace kvr;
using kvr::test::CKvrctl;
using kvr::test::CHostileHost;
using kvr::test::CLabNetwork;
using kvr::test::CSimProcess;
using kvr::test::CStandardLab;
using kvr::test::CtlResult;

namespace {

constexpr const char* kMac = "00:20:4A:22:00:01";
constexpr const char* kDeviceIp = "198.51.100.17";
constexpr const char* kHostileIp = "198.51.100.3";

class LabHostile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CStandardLab::Build(m_lab)) {
            if (!m_lab.Error().empty() && m_lab.Error().find("cannot create a network namespace") == 0)
                GTEST_SKIP() << m_lab.Error();
            FAIL() << m_lab.Error();
        }
        ::unsetenv("http_proxy");
        m_sim.SetCommandPrefix(m_lab.Enter("a"));
        ASSERT_TRUE(m_sim.Start({"--interface", "eth0", "--allow-non-loopback", "--device",
                                 std::string("mac=") + kMac + ",ip=" + kDeviceIp +
                                     ",mask=255.255.255.128,answer=unicast,ports=1,product=Zarn Solo A,"
                                     "level=network,web_password=qhmwk47"},
                                QLNX_PORT, 80))
            << m_sim.Error();
        ASSERT_TRUE(m_hostile.Start(m_lab.HolderPid("m"))) << "the hostile host could not start";
        m_dir = std::filesystem::temp_directory_path() / ("kvr-lab-hostile-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_ctl = std::make_unique<CKvrctl>(
            m_dir.string(),
            "[qlnx]\ninterfaces = 198.51.100.1\n[timing]\nsilence_ms = 1500\npass_limit_ms = 10000\n"
            "reply_wait_ms = 5000\npause_ms = 100\nwait_for_device_s = 5\nhttp_connect_timeout_ms = 3000\n"
            "http_transfer_timeout_ms = 5000\n");
    }
    void TearDown() override {
        m_sim.Stop();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // What the device received: "channel text" per command.
    std::vector<std::string> DeviceCommands() const {
        std::vector<std::string> out;
        const auto state = m_sim.ReadState(CMacAddress(kMac));
        if (!state.is_object()) return out;
        for (const auto& c : state["commands"])
            out.push_back(c["channel"].get<std::string>() + " " + c["text"].get<std::string>());
        return out;
    }

    void ExpectNothingForTheStranger() {
        EXPECT_EQ(m_hostile.Commands(), 0);
        EXPECT_EQ(m_hostile.WebConnections(), 0);
        EXPECT_TRUE(m_hostile.Credentials().empty());
    }

    static CSettings Settings() {
        CSettings s;
        s.interfaces = {"198.51.100.1"};
        s.nSilenceMs = 1500;
        s.nReplyWaitMs = 5000;
        s.nPauseMs = 100;
        s.nPassLimitMs = 10000;
        s.nHttpConnectTimeoutMs = 3000;
        s.nHttpTransferTimeoutMs = 5000;
        return s;
    }

    CLabNetwork m_lab;
    CSimProcess m_sim;
    CHostileHost m_hostile{kMac, kHostileIp};
    std::filesystem::path m_dir;
    std::unique_ptr<CKvrctl> m_ctl;
};

}  // namespace

TEST_F(LabHostile, FindAndDiscoverShowBothAddresses) {
    const CtlResult find = m_ctl->Run({"find", kMac});
    EXPECT_EQ(find.nExit, 0) << find.err;
    EXPECT_NE(find.out.find("198.51.100.17"), std::string::npos) << find.out;
    EXPECT_NE(find.out.find("198.51.100.3"), std::string::npos) << find.out;
    EXPECT_NE(find.err.find("warning: more than one host answers for the device " + std::string(kMac)),
              std::string::npos)
        << find.err;

    const CtlResult json = m_ctl->Run({"discover", "--json"});
    ASSERT_EQ(json.nExit, 0) << json.err;
    const auto devices = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(devices.is_array()) << json.out;
    ASSERT_EQ(devices.size(), 1u) << json.out;
    // The addresses claimed, then the senders not among them (kvrsim
    // answers from its namespace's own address).
    ASSERT_GE(devices[0]["conflict"].size(), 2u) << json.out;
    EXPECT_EQ(devices[0]["conflict"][0], "198.51.100.17") << json.out;
    EXPECT_EQ(devices[0]["conflict"][1], "198.51.100.3") << json.out;
    ExpectNothingForTheStranger();
}

TEST_F(LabHostile, RebootSetIpAndDhcpByMacSendNothing) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"reboot", kMac}, {"set-ip", kMac, "198.51.100.20", "255.255.255.128", "0.0.0.0"},
          {"dhcp", "on", kMac}}) {
        SCOPED_TRACE(args.front());
        const CtlResult r = m_ctl->Run(args);
        EXPECT_EQ(r.nExit, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("198.51.100.17, 198.51.100.3"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Nothing was sent."), std::string::npos) << r.err;
    }
    ExpectNothingForTheStranger();
    EXPECT_TRUE(DeviceCommands().empty());
}

TEST_F(LabHostile, ApplyLeavesTheRowWithTheReason) {
    std::ofstream(m_dir / "profile.json")
        << R"({"format": "kvrwiz-profile", "version": 1, "product": "Zarn Solo A", "portCount": 1,
              "network": {"mode": "static", "subnetMask": "255.255.255.128"},
              "ports": [{"port": 1, "scenario": "tcp-server"}]})";
    std::ofstream(m_dir / "devices.csv") << "mac,ip,hostname\n" << kMac << ",198.51.100.20,lab-a\n";
    const CtlResult r = m_ctl->Run({"apply", "--profile", (m_dir / "profile.json").string(), "--devices",
                                    (m_dir / "devices.csv").string()});
    EXPECT_NE(r.nExit, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("more than one host answers for this MAC address (198.51.100.17, 198.51.100.3"),
              std::string::npos)
        << r.out << r.err;
    ExpectNothingForTheStranger();
    EXPECT_TRUE(DeviceCommands().empty());
}

TEST_F(LabHostile, TheSaveRunSendsNoPasswordToAConflict) {
    const CSettings settings = Settings();
    CQlnxClient finder(settings);
    std::unique_ptr<CDiscoveredDevice> rec = finder.FindDevice(CMacAddress(kMac));
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(rec->IsInConflict());
    CDeviceList list;
    auto device = std::make_unique<CDeviceData>(1);
    device->m_strProductName = rec->m_strProductName;
    device->m_network.SetFromRecord(*rec);
    device->m_network.m_bDhcp = false;
    device->m_network.m_ip = *CIpAddress::FromString("198.51.100.20");
    device->m_network.m_subnetMask = *CIpAddress::FromString("255.255.255.128");
    device->m_ports.front().m_nScenario = SCENARIO_TCP_SERVER;
    device->m_ports.front().m_nState = PORT_STATE_CONFIGURED;
    list.push_back(std::move(device));
    CSaveSequence run(list, SCENARIO_TCP_SERVER, settings, {});
    run.m_nWaitForDeviceSeconds = 5;
    EXPECT_FALSE(run.SaveAll());
    EXPECT_NE(run.GetMessage().find("More than one host answers for the device with MAC address " + std::string(kMac)),
              std::string::npos)
        << run.GetMessage();
    ExpectNothingForTheStranger();
    EXPECT_TRUE(DeviceCommands().empty());
}

// The stranger leaves discovery alone and only answers commands, at once:
// a reboot with a wrong password is still refused, and a right one is
// done by the device, whatever arrived first.
// Only the stranger answers for the device now (the device is gone): its
// answer looks right, but the kernel's neighbour entry of its address names
// the stranger's own link address, so nothing goes over the connection.
TEST_F(LabHostile, ApplySendsNothingOverAConnectionToAnotherLinkAddress) {
    m_sim.Stop();
    std::ofstream(m_dir / "profile.json")
        << R"({"format": "kvrwiz-profile", "version": 1, "product": "Zarn Solo A", "portCount": 1,
              "network": {"mode": "static", "subnetMask": "255.255.255.128"},
              "ports": [{"port": 1, "scenario": "tcp-server"}]})";
    std::ofstream(m_dir / "devices.csv") << "mac,ip,hostname\n" << kMac << ",198.51.100.20,lab-a\n";
    const CtlResult r = m_ctl->Run({"apply", "--profile", (m_dir / "profile.json").string(), "--devices",
                                    (m_dir / "devices.csv").string(), "--web-password", "qhmwk47"});
    EXPECT_EQ(r.nExit, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("The address ") + kHostileIp + " belongs to "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("not to the device ") + kMac + ": nothing was sent to it."), std::string::npos)
        << r.out;
    EXPECT_TRUE(m_hostile.Credentials().empty());
}

// The device alone answers (the stranger keeps quiet). Its web server is
// reached on the link: with the namespace's card carrying another link
// address the run stops before sending; once the card carries the device's
// own MAC, as a real device's does, the same run saves it.
TEST_F(LabHostile, ApplyGoesOnOnlyWhenTheLinkAddressIsTheDevicesOwn) {
    m_hostile.bClaimDevice = false;
    std::ofstream(m_dir / "profile.json")
        << R"({"format": "kvrwiz-profile", "version": 1, "product": "Zarn Solo A", "portCount": 1,
              "network": {"mode": "static", "subnetMask": "255.255.255.128"},
              "ports": [{"port": 1, "scenario": "tcp-server"}]})";
    std::ofstream(m_dir / "devices.csv") << "mac,ip,hostname\n" << kMac << "," << kDeviceIp << ",lab-a\n";
    const std::vector<std::string> args = {"apply", "--profile", (m_dir / "profile.json").string(), "--devices",
                                           (m_dir / "devices.csv").string(), "--web-password", "qhmwk47"};
    const CtlResult refused = m_ctl->Run(args);
    EXPECT_EQ(refused.nExit, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find(std::string("The address ") + kDeviceIp + " belongs to "), std::string::npos)
        << refused.out;
    for (const std::string& c : DeviceCommands()) EXPECT_NE(c.rfind("http", 0), 0u) << c;

    ASSERT_TRUE(m_lab.Run("a", {"ip", "link", "set", "dev", "eth0", "address", kMac}));
    // The PC's entry for the device's address learns the new link address.
    ASSERT_TRUE(m_lab.Run("", {"ip", "neigh", "flush", "to", kDeviceIp}));
    const CtlResult saved = m_ctl->Run(args);
    EXPECT_EQ(saved.nExit, 0) << saved.out << saved.err;
    EXPECT_NE(saved.out.find("1 saved"), std::string::npos) << saved.out;
}

TEST_F(LabHostile, ForeignRepliesDoNotAnswerACommand) {
    m_hostile.bClaimDevice = false;
    const CtlResult wrong = m_ctl->Run({"reboot", kMac, "--password", "WRONG"});
    EXPECT_EQ(wrong.nExit, 1) << wrong.out << wrong.err;
    EXPECT_EQ(wrong.out.find("The device is restarting."), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.err.find("Access denied."), std::string::npos) << wrong.err;
    // The stranger's reply is noted when it comes before the device's refusal
    // (on a busy machine the device can be first).
    EXPECT_EQ(DeviceCommands(), std::vector<std::string>{"qlnx reboot"});
}
