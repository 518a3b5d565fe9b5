// A fleet run acts on the device it planned for, and on it alone: the plan
// is made against one set of simulated devices, then the devices move (the
// simulator starts again with the planned device elsewhere and another
// product on its old address) before the run acts. Loopback, an embedded
// simulator with its web servers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/discovery/qlnx_client.h"
#include "core/fleet/device_table.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/fleet_run.h"
#include "core/fleet/profile.h"
#include "programs/kvrsim/simulator.h"

namespace kvr {
namespace {

constexpr uint16_t kQlnxPort = 23731;
constexpr uint16_t kHttpPort = 18731;
const CMacAddress kSolo("00:20:4A:31:00:01");
const CMacAddress kHub("00:20:4A:31:00:16");

sim::SimDeviceSpec Solo(const char* ip) {
    sim::SimDeviceSpec s;
    s.mac = kSolo;
    s.productName = "Zarn Solo A";
    s.portCount = 1;
    s.network.ip = *CIpAddress::FromString(ip);
    s.network.subnetMask = CIpAddress(255, 0, 0, 0);
    s.nRebootDelayMs = 200;
    return s;
}

sim::SimDeviceSpec Hub(const char* ip) {
    sim::SimDeviceSpec s = Solo(ip);
    s.mac = kHub;
    s.productName = "Zarn Hub 16";
    s.portCount = 16;
    return s;
}

class FleetIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings.interfaces = {"127.0.0.1"};
        m_settings.nQlnxPort = kQlnxPort;
        m_settings.nHttpPort = kHttpPort;
        m_settings.nSilenceMs = 300;
        m_settings.nReplyWaitMs = 3000;
        m_settings.nPauseMs = 100;
        m_settings.nPassLimitMs = 5000;
        m_settings.nHttpConnectTimeoutMs = 3000;
        m_settings.nHttpTransferTimeoutMs = 5000;
        m_runtime = std::filesystem::temp_directory_path() / ("kvr-identity-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_runtime);
        std::filesystem::permissions(m_runtime, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    }
    void TearDown() override {
        if (m_sim) m_sim->Stop();
        ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_runtime, ec);
    }

    void StartSim(std::vector<sim::SimDeviceSpec> specs) {
        if (m_sim) m_sim->Stop();
        sim::SimOptions o;
        o.nQlnxPort = kQlnxPort;
        o.nHttpPort = kHttpPort;
        o.log = [](const std::string&) {};
        m_sim = std::make_unique<sim::CSimulator>(o, std::move(specs));
        std::string error;
        ASSERT_TRUE(m_sim->Start(error)) << error;
    }

    // The plan for the Solo A with the address the table gives it.
    fleet::CFleetPlan Plan(const char* newIp) {
        const fleet::ProfileLoad profile = fleet::ParseProfile(
            R"({"format": "kvrwiz-profile", "version": 1, "product": "Zarn Solo A", "portCount": 1,
                "network": {"mode": "static", "subnetMask": "255.0.0.0"},
                "ports": [{"port": 1, "scenario": "tcp-server", "baudRate": 19200}]})",
            "p.json");
        EXPECT_TRUE(profile.profile);
        const fleet::DeviceTableLoad table =
            fleet::ParseDeviceTable(std::string("mac,ip\n") + kSolo.Format() + "," + newIp + "\n", "t.csv");
        EXPECT_TRUE(table.table);
        CQlnxClient client(m_settings);
        CDeviceMap found;
        std::unique_ptr<CDiscoveredDevice> record = client.FindDevice(kSolo);
        EXPECT_TRUE(record);
        if (record) found.SetAt(kSolo, std::move(record));
        return fleet::MakePlan(*profile.profile, *table.table, found,
                               fleet::FleetPasswords{m_settings.strFactoryPassword, m_settings.strWebDefaultPassword});
    }

    fleet::FleetOutcome Run(fleet::CFleetPlan& plan) {
        if (plan.devices.at(0).status != fleet::PlanStatus::Ready) {
            ADD_FAILURE() << "the plan is not ready";
            return {};
        }
        fleet::FleetRunOptions options;
        options.settings = m_settings;
        options.nWaitForDeviceSeconds = 4;
        options.strProgram = "fleet identity test";
        fleet::FleetOutcome outcome;
        fleet::FleetEvents events;
        events.onFinished = [&outcome](const fleet::FleetOutcome& o) { outcome = o; };
        fleet::CFleetRun run({&plan.devices[0]}, options, events, nullptr);
        run.Run();
        return outcome;
    }

    std::size_t CommandsOf(const CMacAddress& mac) const { return m_sim->StateJson(mac)["commands"].size(); }

    CSettings m_settings;
    std::unique_ptr<sim::CSimulator> m_sim;
    std::filesystem::path m_runtime;
};

// Planned at .1, found at .30 when the run acts, a Zarn Hub 16 now on .1:
// the run follows the device and says so; the Hub gets nothing at all.
TEST_F(FleetIdentity, AMovedDeviceIsFollowedAndWhatHoldsItsOldAddressGetsNothing) {
    StartSim({Solo("127.0.31.1")});
    fleet::CFleetPlan plan = Plan("127.0.31.50");
    StartSim({Solo("127.0.31.30"), Hub("127.0.31.1")});

    const fleet::FleetOutcome outcome = Run(plan);
    EXPECT_TRUE(outcome.bSaved) << outcome.strMessage << outcome.strLog;
    EXPECT_NE(outcome.strLog.find("answers at 127.0.31.30 now, no longer at 127.0.31.1"), std::string::npos)
        << outcome.strLog;
    EXPECT_EQ(CommandsOf(kHub), 0u);
    EXPECT_GT(CommandsOf(kSolo), 0u);
    EXPECT_EQ(m_sim->StateJson(kSolo)["network"]["ip"], "127.0.31.50");
}

// A device that was to keep the address it had has moved: that address may
// be another device's now, so nothing is sent to either.
TEST_F(FleetIdentity, ADeviceThatWasToKeepItsOldAddressIsLeftAlone) {
    StartSim({Solo("127.0.31.1")});
    fleet::CFleetPlan plan = Plan("127.0.31.1");
    StartSim({Solo("127.0.31.30"), Hub("127.0.31.1")});

    const fleet::FleetOutcome outcome = Run(plan);
    EXPECT_FALSE(outcome.bSaved);
    EXPECT_NE(outcome.strMessage.find("the address it was to keep: nothing was sent to it"), std::string::npos)
        << outcome.strMessage;
    EXPECT_EQ(CommandsOf(kHub), 0u);
    EXPECT_EQ(CommandsOf(kSolo), 0u);
}

// Another product under the planned MAC (a replaced unit), and a device
// that comes back from its reboot as another product: neither is "saved".
TEST_F(FleetIdentity, OnlyTheProductThePlanWasMadeForCountsAsSaved) {
    StartSim({Solo("127.0.31.1")});
    fleet::CFleetPlan plan = Plan("127.0.31.50");
    sim::SimDeviceSpec other = Solo("127.0.31.1");
    other.productName = "Zarn Solo B";
    StartSim({other});
    fleet::FleetOutcome outcome = Run(plan);
    EXPECT_FALSE(outcome.bSaved);
    EXPECT_NE(outcome.strMessage.find("now answers as Zarn Solo B with 1 port, not as the Zarn Solo A"),
              std::string::npos)
        << outcome.strMessage;
    EXPECT_EQ(CommandsOf(kSolo), 0u);

    sim::SimDeviceSpec changing = Solo("127.0.31.1");
    changing.faults.rebootProduct = "Zarn Solo B";
    StartSim({changing});
    plan = Plan("127.0.31.50");
    outcome = Run(plan);
    EXPECT_FALSE(outcome.bSaved);
    EXPECT_NE(outcome.strMessage.find("came back from its reboot as Zarn Solo B with 1 port, not as the Zarn Solo A"),
              std::string::npos)
        << outcome.strMessage;
    EXPECT_EQ(outcome.strMessage.find("successfully"), std::string::npos) << outcome.strMessage;
}

}  // namespace
}  // namespace kvr
