// Shared sweeps of the QLNX client (used by fleet runs) against an embedded
// simulator on loopback: searches that wait at the same time share one
// sweep, each gets its own device, and the commands of other threads go on
// meanwhile. Run inside a private network namespace with lo up.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_packets.h"
#include "core/net/udp_socket.h"
#include "programs/kvrsim/simulator.h"

namespace kvr {
namespace {

constexpr uint16_t kPort = 23719;
constexpr int kDevices = 8;
constexpr int kBystanders = 40;

CMacAddress Mac(int n) { return CMacAddress(0x00, 0x20, 0x4A, 0x19, 0x00, static_cast<uint8_t>(n)); }

class SharedSweeps : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<sim::SimDeviceSpec> specs;
        for (int i = 1; i <= kDevices; ++i) {
            sim::SimDeviceSpec s;
            s.mac = Mac(i);
            s.productName = "Zarn Hub 4";
            s.portCount = 4;
            s.network.ip = CIpAddress(127, 0, 19, static_cast<uint8_t>(i));
            s.network.subnetMask = CIpAddress(255, 0, 0, 0);
            s.nRebootDelayMs = 200;
            specs.push_back(s);
        }
        // Devices of the same LAN that nobody searches for.
        for (int i = 1; i <= kBystanders; ++i) {
            sim::SimDeviceSpec s;
            s.mac = Mac(0x80 + i);
            s.network.ip = CIpAddress(127, 0, 20, static_cast<uint8_t>(i));
            s.network.subnetMask = CIpAddress(255, 0, 0, 0);
            specs.push_back(s);
        }
        sim::SimOptions o;
        o.nQlnxPort = kPort;
        o.bHttp = false;
        o.log = [](const std::string&) {};
        m_sim = std::make_unique<sim::CSimulator>(o, std::move(specs));
        std::string error;
        ASSERT_TRUE(m_sim->Start(error)) << error;
        m_settings.interfaces = {"127.0.0.1"};
        m_settings.nQlnxPort = kPort;
        m_settings.nSilenceMs = 300;
        m_settings.nReplyWaitMs = 3000;
        m_settings.nPauseMs = 50;
    }

    CSettings m_settings;
    std::unique_ptr<sim::CSimulator> m_sim;
};

TEST_F(SharedSweeps, SearchesWaitingTogetherShareASweepAndEachFindsItsDevice) {
    CQlnxClient client(m_settings);
    client.SetSharedSweeps(true);
    std::barrier start(kDevices);
    std::vector<std::unique_ptr<CDiscoveredDevice>> found(kDevices);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            found[static_cast<std::size_t>(i)] = client.FindDevice(Mac(i + 1));
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kDevices; ++i) {
        ASSERT_TRUE(found[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(found[static_cast<std::size_t>(i)]->m_mac, Mac(i + 1));
        EXPECT_EQ(found[static_cast<std::size_t>(i)]->m_ip, CIpAddress(127, 0, 19, static_cast<uint8_t>(i + 1)));
    }
    // One sweep for the first search, one (or, when a thread was late, a
    // few) for all the others: never one each.
    EXPECT_LT(client.GetSharedSweepCount(), static_cast<unsigned long long>(kDevices));
    // A device that is not there is not found, and does not hold up others.
    EXPECT_EQ(client.FindDevice(Mac(0x77)), nullptr);
}

// A shared sweep for a few devices asks each of them by its MAC, and its
// repeats only those still missing: the rest of the LAN stays quiet, however
// many searches wait.
TEST_F(SharedSweeps, ASweepForAFewDevicesAsksOnlyThem) {
    CSettings settings = m_settings;
    settings.nRepeatSpacingMs = 100;
    CQlnxClient client(settings);
    client.SetSharedSweeps(true);
    constexpr int kSearches = 4;
    std::barrier start(kSearches);
    std::atomic<int> nFound{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSearches; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (client.FindDevice(Mac(i + 1))) ++nFound;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(nFound.load(), kSearches);
    // Only the devices searched for answered (a request to every device
    // would bring the 40 others too).
    const QlnxSweepStats stats = client.GetLastSweepStats();
    EXPECT_GE(stats.nAnswers, 1u);
    EXPECT_LE(stats.nAnswers, static_cast<size_t>(kSearches * 3));
    // A device that is not there gets all three requests, and nobody else answers.
    EXPECT_EQ(client.FindDevice(Mac(0x77)), nullptr);
    EXPECT_EQ(client.GetLastSweepStats().nRequests, 3);
    EXPECT_EQ(client.GetLastSweepStats().nAnswers, 0u);
}

// Once every device asked for has answered, the search ends a short grace
// after the last answer, not after the full silence; a search for a device
// that is not there still waits the silence out.
TEST_F(SharedSweeps, ASearchEndsSoonAfterItsDevicesAnswered) {
    CSettings settings = m_settings;
    settings.nSilenceMs = 5000;
    settings.nAnsweredGraceMs = 100;
    CQlnxClient client(settings);
    client.SetSharedSweeps(true);
    ASSERT_TRUE(client.FindDevice(Mac(1)));
    EXPECT_LT(client.GetLastSweepStats().dSweepMs, settings.nSilenceMs);
    settings.nRepeatSpacingMs = 50;
    CQlnxClient alone(settings);
    alone.SetSharedSweeps(true);
    EXPECT_EQ(alone.FindDevice(Mac(0x77)), nullptr);
    EXPECT_GE(alone.GetLastSweepStats().dSweepMs, settings.nSilenceMs);
}

TEST_F(SharedSweeps, CommandsGoOnWhileOthersWaitForTheirDevices) {
    CQlnxClient client(m_settings);
    client.SetSharedSweeps(true);
    // Every device reboots at once and is waited for; the reboots of all of
    // them are answered and each is found again.
    std::vector<std::thread> threads;
    std::atomic<int> nRebooted{0}, nBack{0};
    for (int i = 1; i <= kDevices; ++i) {
        threads.emplace_back([&, i] {
            uint32_t loopback = 0;
            net::ParseIpv4("127.0.0.1", loopback);
            CDiscoveredDevice record(&client, loopback, m_settings.strFactoryPassword);
            record.m_mac = Mac(i);
            if (client.Reboot(record) == QLNX_SUCCESS) ++nRebooted;
            if (client.WaitForDevice(Mac(i), 20)) ++nBack;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(nRebooted.load(), kDevices);
    EXPECT_EQ(nBack.load(), kDevices);
}

}  // namespace
}  // namespace kvr
