// The QLNX engine and the save run on a lossy network: simulated devices on
// loopback in a network namespace of the test's own, with nftables dropping
// chosen datagrams (tests/lab/lab_loss.h). Each case drops exactly the
// datagrams it names (the first N, every k-th, all of a kind), so that its
// outcome is certain. Without namespaces or nftables the tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_discovery.h"
#include "core/discovery/qlnx_packets.h"
#include "lab_loss.h"
#include "lab_network.h"
#include "core/save/log_text.h"
#include "core/save/save_sequence.h"
#include "save_sim_rig.h"

using namespace kvr;
using kvr::test::CLabNetwork;
using kvr::test::CLossInjector;
using kvr::test::LossMatch;
using kvrtest::kRigQlnxPort;
using kvrtest::RigDevice;
using kvrtest::SaveRig;

namespace {

const std::string kMacA = "00:20:4A:71:00:01";
const std::string kNoResponse = "No response from the device.\r\n";

class LossyNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_lab.Begin()) GTEST_SKIP() << m_lab.Error();
        m_loss = std::make_unique<CLossInjector>(m_lab);
        if (!m_loss->Available()) GTEST_SKIP() << m_loss->Error();
    }

    // Shortened timings of the rig, with room for a loaded machine, and the
    // repeats under test.
    static CSettings Lossy(CSettings s, int nRepeats = 3) {
        s.nRequestRepeats = nRepeats;
        s.nRepeatSpacingMs = 100;  // requests at 0, 100, 300 ms
        s.nSilenceMs = 400;
        s.nReplyWaitMs = 3000;
        s.nResendFirstMs = 300;  // commands at 0, 300, 900, 2100 ms
        return s;
    }

    static std::unique_ptr<CDeviceMap> Sweep(const CSettings& settings, QlnxSweepStats& stats) {
        CQlnxDiscovery engine([] {}, settings);
        engine.Discover();
        engine.WaitForSweep();
        stats = engine.GetLastSweepStats();
        return engine.GetDevices();
    }

    CLabNetwork m_lab;
    std::unique_ptr<CLossInjector> m_loss;
};

TEST_F(LossyNetwork, TheFirstRequestLostIsMadeGoodByARepeat) {
    SaveRig rig({RigDevice(kMacA, "127.0.0.21")});
    for (int nRepeats : {1, 3}) {
        SCOPED_TRACE("repeats " + std::to_string(nRepeats));
        const CSettings settings = Lossy(rig.settings, nRepeats);
        ASSERT_TRUE(m_loss->DropFirst(LossMatch::Requests(kRigQlnxPort, 1), 1)) << m_loss->Error();
        QlnxSweepStats stats;
        auto devices = Sweep(settings, stats);
        EXPECT_EQ(stats.nRequests, nRepeats);
        if (nRepeats == 1) {
            EXPECT_TRUE(devices->IsEmpty()) << "a single lost request loses the device";
        } else {
            ASSERT_EQ(devices->GetCount(), 1u);
            EXPECT_EQ(devices->Lookup(CMacAddress(kMacA))->m_ip, CIpAddress(127, 0, 0, 21));
            // Answers to the two repeats that got through: one record.
            EXPECT_EQ(stats.nAnswers, 2u);
        }
        m_loss->Clear();

        // FindDevice stops repeating once its device has answered.
        ASSERT_TRUE(m_loss->DropFirst(LossMatch::Requests(kRigQlnxPort, 1), 1));
        CQlnxClient client(settings);
        auto found = client.FindDevice(CMacAddress(kMacA));
        EXPECT_EQ(found != nullptr, nRepeats > 1);
        EXPECT_EQ(client.GetLastSweepStats().nRequests, nRepeats == 1 ? 1 : 2);
        m_loss->Clear();
    }
}

TEST_F(LossyNetwork, AllRequestsOfAPassLostFindNothingAndTheNextSearchFindsTheDevice) {
    SaveRig rig({RigDevice(kMacA, "127.0.0.21")});
    const CSettings settings = Lossy(rig.settings);
    ASSERT_TRUE(m_loss->DropFirst(LossMatch::Requests(kRigQlnxPort, 1), 3));
    QlnxSweepStats stats;
    auto devices = Sweep(settings, stats);
    EXPECT_TRUE(devices->IsEmpty());
    EXPECT_EQ(stats.nRequests, 3);
    EXPECT_EQ(stats.nDatagrams, 0u);
    // The pass lasted to the silence after its last request.
    EXPECT_GE(stats.dSweepMs, 300 + 400 - 5);

    // WaitForDevice searches again: the first search loses its three
    // requests too, the second finds the device.
    ASSERT_TRUE(m_loss->DropFirst(LossMatch::Requests(kRigQlnxPort, 1), 3));
    CQlnxClient client(settings);
    auto found = client.WaitForDevice(CMacAddress(kMacA), 30);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_ip, CIpAddress(127, 0, 0, 21));
}

TEST_F(LossyNetwork, EveryOtherAnswerLostStillFindsEveryDevice) {
    // 21 devices answer each of the 3 requests in the same order; with every
    // second answer dropped, a device loses its answer to the first request
    // or to the second, never both.
    std::vector<kvr::sim::SimDeviceSpec> specs;
    for (int i = 0; i < 21; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "00:20:4A:72:00:%02X", i);
        specs.push_back(RigDevice(mac, "127.0.1." + std::to_string(10 + i)));
    }
    SaveRig rig(specs);
    for (int nRepeats : {1, 3}) {
        SCOPED_TRACE("repeats " + std::to_string(nRepeats));
        ASSERT_TRUE(m_loss->DropEvery(LossMatch::Answers(2), 2));
        QlnxSweepStats stats;
        auto devices = Sweep(Lossy(rig.settings, nRepeats), stats);
        m_loss->Clear();
        EXPECT_EQ(devices->GetCount(), nRepeats == 1 ? 11u : 21u);
        EXPECT_EQ(stats.nAnswers, nRepeats == 1 ? 11u : 32u);
    }
}

TEST_F(LossyNetwork, ALostReplyToSetIpIsMadeGoodBySendingTheSameRequestAgain) {
    SaveRig rig({RigDevice(kMacA, "")});
    for (int nRepeats : {1, 3}) {
        SCOPED_TRACE("repeats " + std::to_string(nRepeats));
        const CSettings settings = Lossy(rig.settings, nRepeats);
        CQlnxClient client(settings);
        auto record = client.FindDevice(CMacAddress(kMacA));
        ASSERT_NE(record, nullptr);
        record->SetNewIp(CIpAddress(127, 0, 0, 22));
        record->SetNewSubnetMask(CIpAddress(255, 0, 0, 0));
        record->SetNewGateway(CIpAddress());
        const size_t nBefore = rig.Commands(kMacA, "qlnx").size();
        ASSERT_TRUE(m_loss->DropFirst(LossMatch::CommandReplies(), 1));
        const int result = client.SetIpSettings(*record);
        m_loss->Clear();
        const std::vector<std::string> all = rig.Commands(kMacA, "qlnx", true);
        const std::vector<std::string> sent(all.begin() + static_cast<long>(nBefore), all.end());
        const std::string setIp = "set-ip ip=127.0.0.22 mask=255.0.0.0 gateway=0.0.0.0=0";
        if (nRepeats == 1) {
            EXPECT_EQ(result, QLNX_ERR_NO_RESPONSE);
            EXPECT_EQ(sent, std::vector<std::string>{setIp});
        } else {
            EXPECT_EQ(result, QLNX_SUCCESS);
            // The same request twice: the device applied it twice, alike.
            EXPECT_EQ(sent, (std::vector<std::string>{setIp, setIp}));
        }
    }
    EXPECT_EQ(rig.State(kMacA)["pending"]["ip"], "127.0.0.22");
}

TEST_F(LossyNetwork, CommandsAreSentAgainAtGrowingIntervalsUntilTheWaitEnds) {
    SaveRig rig({RigDevice(kMacA, "127.0.0.21")});
    const CSettings settings = Lossy(rig.settings);
    EXPECT_EQ(CQlnxClient(settings).CommandSendOffsetsMs(), (std::vector<int>{0, 300, 900, 2100}));
    EXPECT_EQ(CQlnxClient(CSettings{}).CommandSendOffsetsMs(), (std::vector<int>{0, 1000, 3000, 7000}));
    EXPECT_EQ(CQlnxClient(CSettings{}).RequestOffsetsMs(), (std::vector<int>{0, 250, 750}));
    CQlnxClient client(settings);
    auto record = client.FindDevice(CMacAddress(kMacA));
    ASSERT_NE(record, nullptr);
    // The requests never arrive: four copies (counted before they are
    // dropped), then no response.
    ASSERT_TRUE(m_lab.Run("", {"nft", "add", "rule", "inet", "kvrloss", "input", "udp", "dport",
                               std::to_string(kRigQlnxPort), "@th,96,16", "5", "counter"}))
        << m_lab.Error();
    ASSERT_TRUE(m_loss->DropAll(LossMatch::Requests(kRigQlnxPort, 5)));
    EXPECT_EQ(client.Reboot(*record), QLNX_ERR_NO_RESPONSE);
    ASSERT_TRUE(m_lab.Run("", {"nft", "list", "chain", "inet", "kvrloss", "input"}));
    EXPECT_NE(m_lab.Output().find("counter packets 4 "), std::string::npos) << m_lab.Output();
    EXPECT_EQ(rig.State(kMacA)["reboots"], 0);
    EXPECT_TRUE(rig.Commands(kMacA, "qlnx").empty());
}

// The save run when the reboot's replies are lost (the device rebooted) and
// when its requests are lost (it did not).
TEST_F(LossyNetwork, ARebootWithoutReplyIsJudgedByTheSearchThatFollows) {
    struct Case {
        const char* pszName;
        LossMatch match;
        bool bOk;
        int nReboots;
    };
    const Case cases[] = {
        {"replies lost, the device comes back", LossMatch::CommandReplies(), true, 1},
        {"requests lost, the device never reboots", LossMatch::Requests(kRigQlnxPort, 5), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto spec = RigDevice(kMacA, "127.0.0.21");
        // Back only after the last copy of the request: one reboot.
        spec.nRebootDelayMs = 2500;
        SaveRig rig({spec});
        rig.settings = Lossy(rig.settings);
        // A new address: a device that did not reboot still shows the old one.
        auto d = rig.MakeDevice(kMacA, "127.0.0.23");
        ASSERT_TRUE(m_loss->DropAll(c.match));

        CSaveCallbacks cb;
        auto client = std::make_shared<CQlnxClient>(rig.settings);
        CSaveSequence run(std::vector<CDeviceData*>{d.get()}, SCENARIO_TCP_SERVER, rig.settings, cb, client);
        run.m_nWaitForDeviceSeconds = 6;
        const bool bOk = run.SaveAll();
        m_loss->Clear();

        EXPECT_EQ(bOk, c.bOk) << run.GetLog();
        EXPECT_EQ(rig.State(kMacA)["reboots"], c.nReboots);
        const std::string head = "Saving device settings...SUCCESS!\r\nRebooting device..." + std::string(kNoReplyStepEnd) +
                                 "\r\n" + std::string(kRebootReplyMissingText) + "\r\nWaiting for device...";
        EXPECT_EQ(run.GetLog().rfind(head, 0), 0u) << run.GetLog();
        if (c.bOk) {
            EXPECT_EQ(run.GetLog(), head + "SUCCESS!\r\n" + std::string(kRebootReplyLostText) + "\r\n");
            EXPECT_EQ(d->m_network.m_device.m_ip, CIpAddress(127, 0, 0, 23));
        } else {
            const std::string notFound =
                "Unable to discover the device with MAC address " + kMacA + " after reboot.\r\n" + kNoResponse;
            EXPECT_EQ(run.GetMessage(), notFound);
            EXPECT_EQ(run.GetLog(), head + "FAILED!\r\n" + notFound);
        }
    }
}

}  // namespace
