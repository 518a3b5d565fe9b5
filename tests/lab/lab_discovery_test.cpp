// The QLNX engine and the save run on the virtual LAN (tests/lab/lab_network.h):
// two cards, devices behind a bridge and behind a second card, devices that
// answer by unicast, by broadcast from 0.0.0.0, to a subnet's broadcast
// address, to the group, or from an address in a foreign subnet.
//
// Each test builds its own lab in namespaces of its own; nothing reaches a
// real interface. Without the rights to make namespaces the tests skip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "core/common/settings.h"
#include "core/config/device_data.h"
#include "core/config/port_data.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_discovery.h"
#include "core/discovery/qlnx_packets.h"
#include "lab_network.h"
#include "core/net/udp_socket.h"
#include "core/save/save_sequence.h"
#include "sim_process.h"
#include "programs/kvrsim/sim_qlnx.h"

using namespace kvr;
using kvr::test::CLabNetwork;
using kvr::test::CSimProcess;
using kvr::test::CStandardLab;

namespace {

uint32_t Addr(const char* text) {
    uint32_t a = 0;
    net::ParseIpv4(text, a);
    return a;
}

CSettings LabSettings() {
    CSettings s;  // the protocol's own group and port; interfaces found automatically
    s.nSilenceMs = 1500;  // generous: the machine may be loaded
    s.nReplyWaitMs = 5000;
    s.nPauseMs = 100;
    s.nPassLimitMs = 10000;
    s.nHttpConnectTimeoutMs = 3000;
    s.nHttpTransferTimeoutMs = 5000;
    return s;
}

class Lab : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CStandardLab::Build(m_lab)) {
            if (!m_lab.Error().empty() && m_lab.Error().find("cannot create a network namespace") == 0)
                GTEST_SKIP() << m_lab.Error();
            FAIL() << m_lab.Error();
        }
    }

    // kvrsim in namespace `ns` on its eth0 (or `iface`) with the given devices.
    void StartSim(CSimProcess& sim, const std::string& ns, const std::vector<std::string>& devices,
                  const std::string& iface = "eth0") {
        std::vector<std::string> args = {"--interface", iface, "--allow-non-loopback"};
        for (const auto& d : devices) {
            args.push_back("--device");
            args.push_back(d);
        }
        sim.SetCommandPrefix(m_lab.Enter(ns));
        ASSERT_TRUE(sim.Start(args, QLNX_PORT, 80)) << sim.Error();
    }

    CLabNetwork m_lab;
};

constexpr const char* kMacA1 = "00:20:4A:11:00:01";
constexpr const char* kMacA2 = "00:20:4A:11:00:02";
constexpr const char* kMacA3 = "00:20:4A:11:00:03";
constexpr const char* kMacB1 = "00:20:4A:11:00:04";
constexpr const char* kMacC1 = "00:20:4A:11:00:05";
constexpr const char* kMacC2 = "00:20:4A:11:00:06";
constexpr const char* kMacL1 = "00:20:4A:11:00:07";
constexpr const char* kMacM1 = "00:20:4A:11:00:08";

}  // namespace

// Every form of answer comes in, and every device is listed with the card it
// answered on; a device on the PC's own loopback is not asked.
TEST_F(Lab, DiscoveryOverTwoCardsHearsEveryFormOfAnswer) {
    CSimProcess simA, simB, simC, simLoop;
    StartSim(simA, "a",
             {std::string("mac=") + kMacA1 + ",ip=198.51.100.17,mask=255.255.255.128,answer=unicast",
              std::string("mac=") + kMacA2 + ",ip=198.51.100.18,mask=255.255.255.128,answer=directed",
              std::string("mac=") + kMacA3 + ",ip=198.51.100.19,mask=255.255.255.128,answer=group"});
    StartSim(simB, "b", {std::string("mac=") + kMacB1 + ",answer=broadcast"});
    StartSim(simC, "c",
             {std::string("mac=") + kMacC1 + ",ip=203.0.113.17,mask=255.255.255.0,answer=unicast",
              std::string("mac=") + kMacC2 + ",ip=203.0.113.18,mask=255.255.255.0,answer=broadcast"});
    simLoop.SetCommandPrefix({});
    ASSERT_TRUE(simLoop.Start({"--interface", "127.0.0.1", "--device", std::string("mac=") + kMacL1 + ",ip=127.0.0.30",
                               "--no-http"},
                              QLNX_PORT, 8080))
        << simLoop.Error();
    if (HasFatalFailure()) return;

    std::atomic<int> notified{0};
    CQlnxDiscovery engine([&] { ++notified; }, LabSettings());
    EXPECT_EQ(engine.GetInterfaceAddresses(), (std::vector<uint32_t>{Addr(CStandardLab::kCard1), Addr(CStandardLab::kCard2)}))
        << "the cards, loopback left out";
    engine.Discover();
    engine.WaitForSweep();
    EXPECT_EQ(notified, 1);
    std::unique_ptr<CDeviceMap> devices = engine.GetDevices();

    struct Want {
        const char* mac;
        const char* ip;
        const char* card;
    };
    const Want wants[] = {
        {kMacA1, "198.51.100.17", CStandardLab::kCard1}, {kMacA2, "198.51.100.18", CStandardLab::kCard1},
        {kMacA3, "198.51.100.19", CStandardLab::kCard1}, {kMacB1, "0.0.0.0", CStandardLab::kCard1},
        {kMacC1, "203.0.113.17", CStandardLab::kCard2},  {kMacC2, "203.0.113.18", CStandardLab::kCard2},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.mac);
        const CDiscoveredDevice* d = devices->Lookup(CMacAddress(w.mac));
        ASSERT_NE(d, nullptr) << "not heard";
        EXPECT_EQ(d->m_ip.Format(), w.ip);
        EXPECT_EQ(net::Ipv4ToString(d->m_dwInterface), w.card);
    }
    EXPECT_EQ(devices->Lookup(CMacAddress(kMacL1)), nullptr) << "a device on loopback was listed";
    EXPECT_EQ(devices->GetCount(), std::size(wants));
}

// A device without an address answers by broadcast from 0.0.0.0; it is found,
// given its IP settings over QLNX (the reply comes the same way) and found
// again with them.
TEST_F(Lab, DeviceWithoutAddressIsFoundSetAndFoundAgain) {
    CSimProcess sim;
    StartSim(sim, "b", {std::string("mac=") + kMacB1 + ",answer=broadcast"});
    if (HasFatalFailure()) return;

    CQlnxClient client(LabSettings());
    std::unique_ptr<CDiscoveredDevice> found = client.FindDevice(CMacAddress(kMacB1));
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->HasIpAddress());
    EXPECT_EQ(net::Ipv4ToString(found->m_dwInterface), CStandardLab::kCard1);

    found->SetNewIp(*CIpAddress::FromString("198.51.100.33"));
    found->SetNewSubnetMask(*CIpAddress::FromString("255.255.255.128"));
    found->SetNewGateway(*CIpAddress::FromString("198.51.100.126"));
    EXPECT_EQ(client.SetIpSettings(*found), QLNX_SUCCESS);

    std::unique_ptr<CDiscoveredDevice> again = client.WaitForDevice(CMacAddress(kMacB1), 10);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_ip.Format(), "198.51.100.33");
    EXPECT_EQ(again->m_subnetMask.Format(), "255.255.255.128");
    const auto state = sim.ReadState(CMacAddress(kMacB1));
    ASSERT_TRUE(state.is_object());
    ASSERT_FALSE(state["commands"].empty());
    EXPECT_EQ(state["commands"][0]["text"], "set-ip ip=198.51.100.33 mask=255.255.255.128 gateway=198.51.100.126");
}

// A misconfigured device answers from its own address in a foreign subnet.
// A PC with a default route through the card hears it whatever the
// reverse-path filter says; without any route back to that address the
// filter drops its answers (unless it is off).
TEST_F(Lab, MisconfiguredDeviceInAForeignSubnetAndTheReversePathFilter) {
    struct Case {
        const char* name;
        bool bDefaultRoute;
        const char* rpFilter;
        bool bFound;
    };
    const Case cases[] = {
        {"default route, strict filter", true, "1", true},
        {"default route, loose filter", true, "2", true},
        {"no route back, loose filter", false, "2", false},
        {"no route back, filter off", false, "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bDefaultRoute) ASSERT_TRUE(m_lab.Run("", {"ip", "route", "replace", "default", "via", "198.51.100.126", "dev", "card1"})) << m_lab.Error();
        else m_lab.Run("", {"ip", "route", "del", "default"});
        for (const char* conf : {"all", "default", "card1"})
            ASSERT_TRUE(m_lab.Sysctl("", std::string("net/ipv4/conf/") + conf + "/rp_filter", c.rpFilter)) << m_lab.Error();

        CSimProcess sim;
        StartSim(sim, "m",
                 {std::string("mac=") + kMacM1 +
                  ",ip=198.51.100.200,mask=255.255.255.192,gateway=198.51.100.254,misconfigured,answer=own_address,"
                  "reboot_delay_ms=200"});
        if (HasFatalFailure()) return;

        CQlnxClient client(LabSettings());
        std::unique_ptr<CDiscoveredDevice> found = client.FindDevice(CMacAddress(kMacM1));
        if (!c.bFound) {
            EXPECT_EQ(found, nullptr) << "the answer from the foreign subnet got through";
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->m_ip.Format(), "198.51.100.200");
        EXPECT_TRUE(found->IsMisconfigured());
        EXPECT_EQ(net::Ipv4ToString(found->m_dwInterface), CStandardLab::kCard1);

        found->SetNewIp(*CIpAddress::FromString("198.51.100.49"));
        found->SetNewSubnetMask(*CIpAddress::FromString("255.255.255.128"));
        found->SetNewGateway(*CIpAddress::FromString("198.51.100.126"));
        EXPECT_EQ(client.SetIpSettings(*found), QLNX_SUCCESS);
        EXPECT_EQ(client.Reboot(*found), QLNX_SUCCESS);
        std::unique_ptr<CDiscoveredDevice> again;
        for (int i = 0; i < 20 && !(again && again->m_ip.Format() == "198.51.100.49"); ++i)
            again = client.WaitForDevice(CMacAddress(kMacM1), 2);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->m_ip.Format(), "198.51.100.49");
        EXPECT_FALSE(again->IsMisconfigured());
    }
}

namespace {

// Listens in a device namespace like a device would (port 2362, the group
// joined on eth0) and records each datagram with the TTL it arrived with;
// answers commands with success so that the engine need not wait.
class CWireListener {
public:
    struct Seen {
        std::vector<uint8_t> bytes;
        int nTtl = -1;
        uint32_t fromAddr = 0;
        uint32_t toAddr = 0;
        uint16_t toPort = 0;
    };

    explicit CWireListener(pid_t nsHolder) {
        m_thread = std::thread([this, nsHolder] { Run(nsHolder); });
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_bReady || !m_error.empty(); });
    }
    ~CWireListener() {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool Ready() const { return m_bReady; }
    const std::string& Error() const { return m_error; }

    // Waits until `n` datagrams were seen (or a generous time passed).
    std::vector<Seen> WaitFor(size_t n) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_seen.size() >= n; });
        return m_seen;
    }

private:
    void Fail(const std::string& what) {
        std::lock_guard lock(m_mutex);
        m_error = what + ": " + std::strerror(errno);
        m_cv.notify_all();
    }

    void Run(pid_t nsHolder) {
        const int nsFd = ::open(("/proc/" + std::to_string(nsHolder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) return Fail("setns");
        ::close(nsFd);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &yes, sizeof yes);
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(QLNX_PORT);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return Fail("bind");
        ip_mreqn mreq{};
        mreq.imr_multiaddr.s_addr = Addr(QLNX_MULTICAST_GROUP);
        mreq.imr_ifindex = static_cast<int>(::if_nametoindex("eth0"));
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return Fail("join");
        {
            std::lock_guard lock(m_mutex);
            m_bReady = true;
            m_cv.notify_all();
        }
        while (!m_bStop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            Seen seen;
            seen.bytes.resize(2048);
            sockaddr_in from{};
            iovec iov{seen.bytes.data(), seen.bytes.size()};
            alignas(cmsghdr) char control[256];
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd, &msg, 0);
            if (n < 0) continue;
            seen.bytes.resize(static_cast<size_t>(n));
            seen.fromAddr = from.sin_addr.s_addr;
            seen.toPort = QLNX_PORT;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                    int ttl = 0;
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                    seen.nTtl = ttl;
                } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    seen.toAddr = info.ipi_addr.s_addr;
                }
            }
            if (auto req = sim::ParseRequest(seen.bytes); req && req->nType != QLNX_TYPE_DISCOVERY) {
                auto reply = sim::EncodeCommandReply(sim::ReplyTypeFor(req->nType), req->mac, QLNX_RESULT_SUCCESS, "",
                                                     {});
                ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            }
            std::lock_guard lock(m_mutex);
            m_seen.push_back(std::move(seen));
            m_cv.notify_all();
        }
        ::close(fd);
    }

    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bReady = false;
    std::string m_error;
    std::vector<Seen> m_seen;
};

}  // namespace

// What the engine puts on the wire, as a device behind the bridge receives
// it: the exact request bytes, to the group and port, from the card's
// address, with a multicast TTL of 64.
TEST_F(Lab, RequestsOnTheWireCarryTheBytesAndTtl64) {
    CWireListener listener(m_lab.HolderPid("a"));
    ASSERT_TRUE(listener.Ready()) << listener.Error();

    CSettings settings = LabSettings();
    settings.interfaces = {CStandardLab::kCard1};
    settings.nRequestRepeats = 1;  // one datagram per exchange, each checked
    CQlnxClient client(settings);
    const CMacAddress mac("00:20:4A:22:00:01");
    CDiscoveredDevice device(&client, Addr(CStandardLab::kCard1));
    device.m_mac = mac;
    device.m_strPassword = "pw";
    device.SetNewIp(*CIpAddress::FromString("198.51.100.20"));
    device.SetNewSubnetMask(*CIpAddress::FromString("255.255.255.128"));
    device.SetNewGateway(*CIpAddress::FromString("198.51.100.126"));

    // A discovery pass repeats its request (the same bytes each time); a
    // command that is answered goes out once.
    struct Case {
        const char* name;
        std::function<void()> send;
        std::vector<uint8_t> bytes;
        size_t nCopies;
    };
    const size_t nRepeats = static_cast<size_t>(settings.nRequestRepeats);
    const Case cases[] = {
        {"discovery", [&] { client.FindDevice(mac); }, EncodeDiscoveryRequest(mac), nRepeats},
        {"set IP settings", [&] { EXPECT_EQ(client.SetIpSettings(device), QLNX_SUCCESS); },
         EncodeSetIpRequest(*device.GetNewIp(), *device.GetNewSubnetMask(), *device.GetNewGateway(), mac, "pw"), 1},
        {"reboot", [&] { EXPECT_EQ(client.Reboot(device), QLNX_SUCCESS); }, EncodeRebootRequest(mac, "pw"), 1},
        {"DHCP on", [&] { EXPECT_EQ(client.EnableDhcp(device), QLNX_SUCCESS); }, EncodeDhcpRequest(true, mac, "pw"), 1},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        n += c.nCopies;
        const auto seen = listener.WaitFor(n);
        ASSERT_EQ(seen.size(), n);
        for (size_t i = n - c.nCopies; i < n; ++i) {
            const auto& s = seen[i];
            EXPECT_EQ(s.bytes, c.bytes);
            EXPECT_EQ(s.nTtl, QLNX_MULTICAST_TTL);
            EXPECT_EQ(net::Ipv4ToString(s.toAddr), QLNX_MULTICAST_GROUP);
            EXPECT_EQ(net::Ipv4ToString(s.fromAddr), CStandardLab::kCard1);
        }
    }
}

// The whole save run of the core for a device without an address across the
// lab: set IP over QLNX (broadcast replies), find it, factory reset and
// commands over HTTP to its new address, reboot, find it again.
TEST_F(Lab, SaveRunForAnUnconfiguredDevice) {
    CSimProcess sim;
    StartSim(sim, "b",
             {std::string("mac=") + kMacB1 +
              ",answer=broadcast,ports=2,product=Zarn Hub 2X,reboot_delay_ms=300,web_password=qhmwk47"});
    if (HasFatalFailure()) return;
    ::unsetenv("http_proxy");

    const CSettings settings = LabSettings();
    CQlnxClient finder(settings);
    std::unique_ptr<CDiscoveredDevice> rec = finder.FindDevice(CMacAddress(kMacB1));
    ASSERT_NE(rec, nullptr);
    CDeviceList list;
    auto device = std::make_unique<CDeviceData>(rec->GetPortCount());
    device->m_strProductName = rec->m_strProductName;
    device->m_network.SetFromRecord(*rec);
    device->m_network.m_bDhcp = false;
    device->m_network.m_ip = *CIpAddress::FromString("198.51.100.34");
    device->m_network.m_subnetMask = *CIpAddress::FromString("255.255.255.128");
    device->m_network.m_gateway = *CIpAddress::FromString("198.51.100.126");
    device->m_network.m_strHostName = "lab-b";
    for (CPortData& p : device->m_ports) {
        p.m_nScenario = SCENARIO_TCP_SERVER;
        p.m_nState = PORT_STATE_CONFIGURED;
    }
    list.push_back(std::move(device));

    CSaveSequence run(list, SCENARIO_TCP_SERVER, settings, {});
    run.m_nWaitForDeviceSeconds = 10;
    const bool ok = run.SaveAll();
    EXPECT_TRUE(ok) << run.GetMessage() << "\n" << run.GetLog();

    const auto state = sim.ReadState(CMacAddress(kMacB1));
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["network"]["ip"], "198.51.100.34");
    EXPECT_EQ(state["config"]["myname"], "lab-b");
    std::vector<std::string> texts;
    for (const auto& c : state["commands"]) texts.push_back(c["channel"].get<std::string>() + " " + c["text"].get<std::string>());
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts.front(), "qlnx set-ip ip=198.51.100.34 mask=255.255.255.128 gateway=198.51.100.126");
    EXPECT_EQ(texts[1], "http revert all=factory");
    EXPECT_EQ(texts.back(), "qlnx reboot");
}
