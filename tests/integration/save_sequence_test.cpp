// The save run against simulated devices on loopback (QLNX and web servers).
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/common/string_table.h"
#include "core/save/command_submission.h"
#include "core/save/log_text.h"
#include "core/save/save_sequence.h"
#include "tests/integration/save_sim_rig.h"

using kvr::CDeviceData;
using kvr::CSaveCallbacks;
using kvr::CSaveSequence;
using kvrtest::RigDevice;
using kvrtest::SaveRig;

namespace {

const std::string kMacA = "00:80:C2:00:00:A1";
const std::string kMacB = "00:80:C2:00:00:B2";

// A step writes its heading without a line end and its result follows on the same line, so the
// tests build an expected log by plain joining, such as kSaveDevice + kOk + kReboot + kFailed.
const std::string kSaveIp = "Saving IP settings...";
const std::string kSaveDevice = "Saving device settings...";
const std::string kReboot = "Rebooting device...";
const std::string kWait = "Waiting for device...";
const std::string kOk = "SUCCESS!\r\n";
const std::string kFailed = "FAILED!\r\n";
const std::string kBadPassword =
    "The specified username or password is incorrect. Please check the username and password and try again.\r\n";
const std::string kDenied = "Access denied.\r\n";
const std::string kNoResponse = "No response from the device.\r\n";
// Takes the place of kOk or kFailed after a reboot that got no reply: the step ends with its own
// wording, a second line explains it, and the run goes on to the search.
const std::string kNoReply = std::string(kvr::kNoReplyStepEnd) + "\r\n" + std::string(kvr::kRebootReplyMissingText) + "\r\n";

std::string Misconfigured(const std::string& mac) {
    return "The device with MAC address " + mac +
           " reports that it is misconfigured. Please verify the IP settings and try to save the configuration to "
           "the device again. If the problem persists, consult the help for additional information.\r\n";
}
std::string NotFound(const std::string& mac) {
    return "Unable to discover the device with MAC address " + mac + " after reboot.\r\n";
}
std::string MovedTo(const std::string& mac, const std::string& got, const std::string& wanted) {
    return "The device with MAC address " + mac + " answered after the reboot, but with the address " + got +
           " instead of " + wanted + ".\r\n";
}
std::string Congratulations(const std::string& product) {
    return "Congratulations you have successfully configured your " + product + ".\r\n";
}

// Counts the searches of the run's client.
class CountingClient : public kvr::CQlnxClient {
public:
    using CQlnxClient::CQlnxClient;
    std::unique_ptr<kvr::CDiscoveredDevice> WaitForDevice(const kvr::CMacAddress& mac, int nSeconds) override {
        // Counts calls of the wait, not the requests sent during one. A run may call it several
        // times when the device answers with an address other than the wanted one.
        ++nSearches;
        return CQlnxClient::WaitForDevice(mac, nSeconds);
    }
    // Atomic because the run works in the background while the test holds the same client.
    std::atomic<int> nSearches{0};
};

struct RunResult {
    bool bOk = false;
    std::string strMessage;
    std::string strLog;
    std::vector<int> progress;
    std::vector<std::string> progressDevices;  // MAC per progress step
    std::vector<std::string> submitted;        // the command lines when "Saving device settings" began
    int nPrompts = 0;
    int nCompletions = 0;
    int nSearches = 0;
    int nTotal = 0;
};

// Runs one complete save and collects what the callbacks report. In `typed` an empty optional
// cancels the question, and so does running out of entries. pSettings replaces the rig's settings
// when given. The step ids seen in progress are 26 for the IP settings, 28 for the device
// settings, 36 for the reboot and 53 for the wait.
RunResult RunSave(SaveRig& rig, std::vector<CDeviceData*> devices, int nScenario = kvr::SCENARIO_TCP_SERVER,
              std::vector<std::optional<std::string>> typed = {}, kvr::CSettings* pSettings = nullptr) {
    RunResult r;
    CSaveCallbacks cb;
    cb.onProgress = [&r](int id, const CDeviceData& d) {
        r.progress.push_back(id);
        r.progressDevices.push_back(d.m_network.m_mac.Format());
        if (id == 28) {
            // The device is const here, so the lines are built from a copy. They must be taken at
            // this moment, because the address step before may have changed what the configuration
            // gives. With two devices the list ends up holding the lines of the last one.
            CDeviceData copy = d;
            r.submitted.clear();
            copy.BuildCommands(r.submitted);
        }
    };
    cb.askPassword = [&r, typed](const CDeviceData&, std::string& pw) {
        // The counter rises before the answer is looked up, so a cancelled question counts as a
        // prompt too. With typed = {"a", "b", "c"} a fourth question would get i = 3 and return
        // false.
        const size_t i = static_cast<size_t>(r.nPrompts++);
        if (i >= typed.size() || !typed[i]) return false;
        pw = *typed[i];
        return true;
    };
    cb.onComplete = [&r](bool ok, const std::string& message, const std::string& log) {
        ++r.nCompletions;
        r.bOk = ok;
        r.strMessage = message;
        r.strLog = log;
    };
    const kvr::CSettings settings = pSettings != nullptr ? *pSettings : rig.settings;
    auto client = std::make_shared<CountingClient>(settings);
    CSaveSequence run(devices, nScenario, settings, cb, client);
    // Must be set before Start. It is short so that the cases in which the device stays away end
    // soon.
    run.m_nWaitForDeviceSeconds = 2;
    // Read before Start, so this is the estimate made from the device states as they are before
    // the run changes them.
    r.nTotal = run.GetProgressTotal();
    run.Start();
    // The callbacks write into r from the run, so nothing in r may be read before Wait has
    // returned.
    run.Wait();
    // The text is delivered twice, through onComplete and through the getters, and both must
    // agree.
    EXPECT_EQ(run.GetMessage(), r.strMessage);
    EXPECT_EQ(run.GetLog(), r.strLog);
    r.nSearches = client->nSearches;
    return r;
}

std::vector<std::string> Lines(CDeviceData& d) {
    std::vector<std::string> lines;
    d.BuildCommands(lines);
    return lines;
}

// Gives the batch as the device should receive it: the factory reset goes ahead of the
// configuration lines, otherwise it would wipe what they had just set.
std::vector<std::string> WithReset(const std::vector<std::string>& lines) {
    std::vector<std::string> out = {"revert all=factory"};
    out.insert(out.end(), lines.begin(), lines.end());
    return out;
}

}  // namespace

TEST(SaveSequence, StepChainByDeviceState) {
    struct Case {
        const char* pszName;
        std::string strIp;  // the device's address now ("" = none)
        bool bMisconfigured;
        std::string strNewIp;
        std::vector<int> progress;
        int nTotal;
        std::string strLog;
        std::vector<std::string> qlnx;
    };
    // The totals show the weight of the steps. A configured device costs 40; setting an address
    // with the wait after it adds 10 (50); a misconfigured device also needs a reboot between
    // those two, which adds 30 more (80). The qlnx entries are the command text, then "=" and the
    // result, so "reboot=0" is a reboot that was accepted.
    const Case cases[] = {
        {"address, not misconfigured", "127.0.0.21", false, "127.0.0.21", {28, 36, 53}, 40,
         kSaveDevice + kOk + kReboot + kOk + kWait + kOk, {"reboot=0"}},
        {"no address", "", false, "127.0.0.22", {26, 53, 28, 36, 53}, 50,
         kSaveIp + kOk + kWait + kOk + kSaveDevice + kOk + kReboot + kOk + kWait + kOk,
         {"set-ip ip=127.0.0.22 mask=255.0.0.0 gateway=0.0.0.0=0", "reboot=0"}},
        {"misconfigured, moves to a new address", "127.0.0.23", true, "127.0.0.24", {26, 36, 53, 28, 36, 53}, 80,
         kSaveIp + kOk + kReboot + kOk + kWait + kOk + kSaveDevice + kOk + kReboot + kOk + kWait + kOk,
         {"set-ip ip=127.0.0.24 mask=255.0.0.0 gateway=0.0.0.0=0", "reboot=0", "reboot=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto spec = RigDevice(kMacA, c.strIp);
        spec.bMisconfigured = c.bMisconfigured;
        SaveRig rig({spec});
        auto d = rig.MakeDevice(kMacA, c.strNewIp, "lab1");
        // Taken before the run, because the run updates the device record and the lines built
        // afterwards could differ.
        const std::vector<std::string> before = Lines(*d);

        RunResult r = RunSave(rig, {d.get()});
        EXPECT_TRUE(r.bOk);
        EXPECT_EQ(r.nCompletions, 1);
        EXPECT_EQ(r.progress, c.progress);
        EXPECT_EQ(r.nTotal, c.nTotal);
        EXPECT_EQ(r.strLog, c.strLog);
        EXPECT_EQ(r.strMessage, Congratulations("KVR-4"));
        EXPECT_EQ(r.nPrompts, 0);
        EXPECT_EQ(rig.Commands(kMacA, "qlnx", true), c.qlnx);

        // The batch: reset, then the lines the configuration gives once the
        // device has its address; the device stored them.
        const auto http = rig.Commands(kMacA, "http", true);
        const std::vector<std::string>& lines = r.submitted;
        // An assertion and not an expectation, since the loop below indexes http with i + 1. The
        // extra entry is the factory reset.
        ASSERT_EQ(http.size(), lines.size() + 1);
        EXPECT_EQ(http[0], "revert all=factory=200");
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(http[i + 1], lines[i] + "=200");
        // Only a device that keeps its address is sure to give the same lines before and during
        // the run. In the other two cases the address step comes in between, so there the
        // submitted lines are the measure.
        if (c.strIp == c.strNewIp) {
            EXPECT_EQ(lines, before);
        }
        EXPECT_NE(std::find(lines.begin(), lines.end(), "set config myname=\"lab1\""), lines.end());
        const auto state = rig.State(kMacA);
        // One factory reset even in the chain with two reboots: the address step does not reset
        // anything.
        EXPECT_EQ(state["factory_resets"], 1);
        EXPECT_EQ(state["network"]["ip"], c.strNewIp);
        EXPECT_EQ(state["config"]["myname"], "lab1");
        // The run also writes the outcome back into the device record in memory: the new address
        // is entered and the misconfigured mark is cleared.
        EXPECT_EQ(d->m_network.m_device.m_ip.Format(), c.strNewIp);
        EXPECT_FALSE(d->m_network.m_device.IsMisconfigured());
    }
}

TEST(SaveSequence, FailuresGiveTheirTexts) {
    const std::string k500 =
        "Error 500: The server encountered an unexpected condition that prevented it from fulfilling the "
        "request.\r\n";
    struct Case {
        const char* pszName;
        std::string strIp;
        kvr::sim::SimFaults faults;
        std::vector<std::optional<std::string>> typed;
        std::string strMessage;
        std::string strLogTail;  // after the steps that succeeded
        std::string strLogHead;
        int nPrompts;
        int nSearches;  // -1: not checked
        // What the device recorded: its QLNX commands ("text=result"), and
        // its HTTP commands: -1 the whole batch accepted, else how many
        // arrived with credentials and the result of the last one.
        std::vector<std::string> qlnx;
        int nHttp;
        int nLastHttp;
        std::string strNewIp = {};  // the address to set; empty: strIp (or 127.0.0.22 without one)
    };
    // The command text without its result. The cases append "=255" for a refusal and "=-1" for a
    // command the device recorded but did not answer.
    const std::string setIp = "set-ip ip=127.0.0.22 mask=255.0.0.0 gateway=0.0.0.0";
    kvr::sim::SimFaults misconfigured;
    misconfigured.bRebootMisconfigured = true;
    kvr::sim::SimFaults moved;
    moved.rebootNewIp = kvr::CIpAddress(127, 0, 0, 99);
    kvr::sim::SimFaults gone;
    gone.bRebootNever = true;
    kvr::sim::SimFaults http500;
    // The reset is command 1, so a failure on command 2 hits the first configuration line and none
    // of the new settings is written.
    http500.nHttp500OnCommand = 2;
    kvr::sim::SimFaults http500Later;
    // Here the reset and two lines are accepted before command 4 fails, so the text has to say
    // that part of the settings is on the device.
    http500Later.nHttp500OnCommand = 4;
    kvr::sim::SimFaults http401;
    http401.bHttp401Always = true;
    // What the device holds after a failure past the factory reset.
    const std::string kResetNothingWritten =
        "The device was reset to factory defaults; none of the new settings were written.\r\n";
    const std::string kResetPartWritten =
        "The device was reset to factory defaults and holds part of the new settings; they take effect at its "
        "next restart.\r\n";
    const std::string kWrittenNotRestarted =
        "The device holds the new settings but was not restarted; they take effect at its next restart.\r\n";
    kvr::sim::SimFaults refuse;
    refuse.bRefuseCommands = true;
    kvr::sim::SimFaults silent;
    silent.bNoCommandAnswer = true;
    // The log up to the wait, shared by the cases in which the device was saved and rebooted but
    // did not come back as it should.
    const std::string okChain = kSaveDevice + kOk + kReboot + kOk;
    // The search counts show how the wait ends. A device that is not found, or that comes back
    // misconfigured, ends it after 1 search. One that answers with the wrong address is searched
    // again, up to 10 times, as it may still be restarting. A count of 0 means that the run failed
    // before the wait. The text about the state after the reset appears only when the factory
    // reset itself went through, so the refused logins at the reset do without it.
    const Case cases[] = {
        {"comes back misconfigured", "127.0.0.21", misconfigured, {}, Misconfigured(kMacA),
         kWait + kFailed + Misconfigured(kMacA), okChain, 0, 1, {"reboot=0"}, -1, 200},
        // It answers, so the message names where instead of "unable to discover".
        {"comes back with another address", "127.0.0.21", moved, {}, MovedTo(kMacA, "127.0.0.99", "127.0.0.21"),
         kWait + kFailed + MovedTo(kMacA, "127.0.0.99", "127.0.0.21"), okChain, 0, 10, {"reboot=0"}, -1, 200},
        {"never comes back", "127.0.0.21", gone, {}, NotFound(kMacA) + kNoResponse,
         kWait + kFailed + NotFound(kMacA) + kNoResponse, okChain, 0, 1, {"reboot=0"}, -1, 200},
        {"500 on the second command", "127.0.0.21", http500, {},
         "Unable to save configuration settings.\r\n" + k500 + kResetNothingWritten,
         kSaveDevice + kFailed + "Unable to save configuration settings.\r\n" + k500 + kResetNothingWritten, "", 0,
         0, {}, 2, 500},
        {"500 on the fourth command", "127.0.0.21", http500Later, {},
         "Unable to save configuration settings.\r\n" + k500 + kResetPartWritten,
         kSaveDevice + kFailed + "Unable to save configuration settings.\r\n" + k500 + kResetPartWritten, "", 0,
         0, {}, 4, 500},
        {"web password refused, login cancelled", "127.0.0.21", http401, {std::nullopt}, kBadPassword + kDenied,
         kSaveDevice + kFailed + kBadPassword + kDenied, "", 1, 0, {}, 1, 401},
        {"web password refused three times", "127.0.0.21", http401, {"a", "b", "c"}, kBadPassword + kDenied,
         kSaveDevice + kFailed + kBadPassword + kDenied, "", 3, 0, {}, 3, 401},
        {"QLNX refuses three times", "", refuse, {"a", "b", "c"}, kBadPassword + kDenied,
         kSaveIp + kFailed + kBadPassword + kDenied, "", 3, 0, {setIp + "=255", setIp + "=255", setIp + "=255"}, 0, 0},
        {"QLNX login cancelled", "", refuse, {std::nullopt}, kBadPassword + kDenied,
         kSaveIp + kFailed + kBadPassword + kDenied, "", 1, 0, {setIp + "=255"}, 0, 0},
        // Refused after the save: the lines are written, the restart is not.
        {"reboot refused after the save", "127.0.0.21", refuse, {std::nullopt},
         kBadPassword + kDenied + kWrittenNotRestarted,
         kReboot + kFailed + kBadPassword + kDenied + kWrittenNotRestarted, kSaveDevice + kOk, 1, 0, {"reboot=255"},
         -1, 200},
        // A command without reply goes out twice within the rig's 1.5 s wait.
        {"no answer to set IP", "", silent, {}, "Unable to set IP settings.\r\n" + kNoResponse,
         kSaveIp + kFailed + "Unable to set IP settings.\r\n" + kNoResponse, "", 0, 0, {setIp + "=-1", setIp + "=-1"},
         0, 0},
        // A reboot without reply is judged by the search: the device did not
        // reboot and still shows its old address.
        {"no answer to reboot", "127.0.0.21", silent, {}, NotFound(kMacA) + kNoResponse,
         kReboot + kNoReply + kWait + kFailed + NotFound(kMacA) + kNoResponse, kSaveDevice + kOk, 0, 10,
         {"reboot=-1", "reboot=-1"}, -1, 200, "127.0.0.23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto spec = RigDevice(kMacA, c.strIp);
        spec.faults = c.faults;
        SaveRig rig({spec});
        auto d = rig.MakeDevice(kMacA, !c.strNewIp.empty() ? c.strNewIp : c.strIp.empty() ? "127.0.0.22" : c.strIp);
        const std::vector<std::string> before = Lines(*d);

        RunResult r = RunSave(rig, {d.get()}, kvr::SCENARIO_TCP_SERVER, c.typed);
        EXPECT_FALSE(r.bOk);
        EXPECT_EQ(r.nCompletions, 1);
        EXPECT_EQ(r.strMessage, c.strMessage);
        EXPECT_EQ(r.strLog, c.strLogHead + c.strLogTail);
        EXPECT_EQ(r.nPrompts, c.nPrompts);
        if (c.nSearches >= 0) {
            EXPECT_EQ(r.nSearches, c.nSearches);
        }
        EXPECT_EQ(rig.Commands(kMacA, "qlnx", true), c.qlnx);
        const auto http = rig.Commands(kMacA, "http", true);
        // A negative count stands for the whole batch: the reset and all lines built before the
        // run, each accepted with 200.
        if (c.nHttp < 0) {
            std::vector<std::string> all;
            for (const std::string& line : WithReset(before)) all.push_back(line + "=200");
            EXPECT_EQ(http, all);
        } else {
            // Asserted, because http.back() below needs at least one entry when nHttp is above 0.
            ASSERT_EQ(static_cast<int>(http.size()), c.nHttp);
            if (c.nHttp > 0) {
                // The command text contains "=" itself, so the status is what follows the last
                // one: "revert all=factory=401" gives "401".
                EXPECT_EQ(http.back().substr(http.back().rfind('=') + 1), std::to_string(c.nLastHttp));
            }
        }
        // The configuration in memory is what it was: a retry sends it whole.
        EXPECT_EQ(Lines(*d), before);
        // The log is handed out as plain text through onComplete, so no password may appear in it,
        // not even after a refusal.
        for (const std::string pw : {"qhmwk47", "cWhtd2s0Nw"}) {
            EXPECT_EQ(r.strLog.find(pw), std::string::npos);
        }
    }
}

TEST(SaveSequence, TypedPasswordCarriesOn) {
    auto spec = RigDevice(kMacA, "");
    // Both passwords differ from what the run starts with, so the very first QLNX command is
    // refused and the question comes up there.
    spec.strQlnxPassword = "other";
    spec.strWebPassword = "other";
    SaveRig rig({spec});
    auto d = rig.MakeDevice(kMacA, "127.0.0.25");
    // Sets the flag to 1 first, so that the 0 read after the run can only come from the run
    // itself.
    ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    RunResult r = RunSave(rig, {d.get()}, kvr::SCENARIO_TCP_SERVER, {"other"});
    // Once a typed password is held the process is not dumpable: no core
    // file or /proc reader sees it.
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    // The flag belongs to the whole process, so it is put back for the tests that follow.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    EXPECT_TRUE(r.bOk) << r.strMessage;
    EXPECT_EQ(r.nPrompts, 1);  // once, at the first refusal; HTTP and the reboot use it
    // The refused command is sent again unchanged: the same set-ip text appears with 255 and then
    // with 0. The reboot succeeds at once because the typed password is kept.
    EXPECT_EQ(rig.Commands(kMacA, "qlnx", true),
              (std::vector<std::string>{"set-ip ip=127.0.0.25 mask=255.0.0.0 gateway=0.0.0.0=255",
                                        "set-ip ip=127.0.0.25 mask=255.0.0.0 gateway=0.0.0.0=0", "reboot=0"}));
    // Looks at the last four characters of each entry. No 401 among them means that the first web
    // command already carried the typed password.
    for (const std::string& c : rig.Commands(kMacA, "http", true)) EXPECT_EQ(c.substr(c.size() - 4), "=200") << c;
    EXPECT_EQ(r.strLog.find("other"), std::string::npos);
}

TEST(SaveSequence, TwoDevices) {
    // The first fails: the second is not touched, the message holds only the
    // first device's error.
    {
        auto a = RigDevice(kMacA, "127.0.0.21");
        // Command 1 is the factory reset itself. The message therefore speaks of the reset and has
        // no sentence about a device left at factory defaults.
        a.faults.nHttp500OnCommand = 1;
        SaveRig rig({a, RigDevice(kMacB, "127.0.0.31", 1)});
        auto da = rig.MakeDevice(kMacA, "127.0.0.21");
        auto db = rig.MakeDevice(kMacB, "127.0.0.31");
        RunResult r = RunSave(rig, {da.get(), db.get()}, kvr::SCENARIO_SERIAL_BRIDGE);
        EXPECT_FALSE(r.bOk);
        // 40 for each of the two configured devices. The total is fixed before the start and does
        // not shrink when the run stops at the first device.
        EXPECT_EQ(r.nTotal, 80);
        EXPECT_EQ(r.strMessage,
                  "Unable to reset configuration to factory defaults.\r\nError 500: The server encountered an "
                  "unexpected condition that prevented it from fulfilling the request.\r\n");
        EXPECT_TRUE(rig.State(kMacB)["commands"].empty());
        // A single step was reported, the settings step of the first device, in which the reset
        // failed.
        EXPECT_EQ(r.progressDevices, std::vector<std::string>{kMacA});
    }
    // Both succeed: list order, one closing text for the last device, with
    // the web default password of the settings.
    {
        SaveRig rig({RigDevice(kMacA, "127.0.0.21"), RigDevice(kMacB, "", 1)});
        auto da = rig.MakeDevice(kMacA, "127.0.0.21");
        auto db = rig.MakeDevice(kMacB, "127.0.0.32");
        // Works on a copy, so that the rig's own settings stay as they are.
        kvr::CSettings settings = rig.settings;
        settings.strWebDefaultPassword = "w3b-default";
        RunResult r = RunSave(rig, {da.get(), db.get()}, kvr::SCENARIO_SERIAL_BRIDGE, {}, &settings);
        EXPECT_TRUE(r.bOk) << r.strMessage;
        // 40 for the first device, which has an address, and 50 for the second, which has to be
        // given one first.
        EXPECT_EQ(r.nTotal, 90);
        EXPECT_EQ(r.progress, (std::vector<int>{28, 36, 53, 26, 53, 28, 36, 53}));
        EXPECT_EQ(r.progressDevices,
                  (std::vector<std::string>{kMacA, kMacA, kMacA, kMacB, kMacB, kMacB, kMacB, kMacB}));
        std::string closing = std::string(kvr::LoadString(5109));
        // The 14 characters replaced are the 10 of "Password: " and the 4 of the value in the
        // string table. If the table text changed and the piece were not found, replace would
        // throw and the test would fail here.
        closing.replace(closing.find("Password: wxkq"), 14, "Password: w3b-default");
        EXPECT_EQ(r.strMessage, closing + "\r\n");
        EXPECT_EQ(r.strMessage.find("wxkq"), std::string::npos);
        EXPECT_EQ(rig.State(kMacB)["network"]["ip"], "127.0.0.32");
    }
}

TEST(SaveSequence, ClosingTextByScenario) {
    struct Case {
        int nScenario;
        std::string strMessage;
    };
    // Built outside the table because the check after the loop looks into this text again.
    std::string custom = kvr::FormatString(5104, "KVR-4", "127.0.0.21");
    const Case cases[] = {
        {kvr::SCENARIO_COMSHADE, kvr::FormatString(5105, "KVR-4") + "\r\n"},
        {kvr::SCENARIO_CUSTOM, custom + "\r\n"},
        {kvr::SCENARIO_TCP_SERVER, Congratulations("KVR-4")},
        {kvr::SCENARIO_UDP_CLIENT, Congratulations("KVR-4")},
    };
    SaveRig rig({RigDevice(kMacA, "127.0.0.21")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nScenario);
        // One simulated device serves all the cases, but the configuration is made anew for each
        // run, as a run writes its result into the record. The address stays the same, so each run
        // takes the short chain without an address step.
        auto d = rig.MakeDevice(kMacA, "127.0.0.21");
        RunResult r = RunSave(rig, {d.get()}, c.nScenario);
        EXPECT_TRUE(r.bOk);
        EXPECT_EQ(r.strMessage, c.strMessage);
    }
    // The expected text comes from the same string table as the text under test, so the comparison
    // above would also pass if both lacked the address. This line makes sure that it is really
    // filled in.
    EXPECT_NE(custom.find("http://127.0.0.21."), std::string::npos);
}

TEST(SaveSequence, RetryAfterFailureSendsEverythingAgain) {
    auto spec = RigDevice(kMacA, "127.0.0.21");
    // Counted with the reset: command 1 is the reset, command 2 is lines[0], and command 3, which
    // fails, is lines[1].
    spec.faults.nHttp500OnCommand = 3;
    SaveRig rig({spec});
    auto d = rig.MakeDevice(kMacA, "127.0.0.21", "retry1");
    const std::vector<std::string> lines = Lines(*d);
    // lines[1] is used below, and a third line makes sure that something was left unsent when the
    // first run stopped.
    ASSERT_GE(lines.size(), 3u);

    RunResult first = RunSave(rig, {d.get()});
    EXPECT_FALSE(first.bOk);
    // Clears the fault in the running simulator. The record of received commands goes on, so the
    // list checked at the end covers both runs.
    ASSERT_TRUE(rig.sim->SetFaults(kvr::CMacAddress(kMacA), kvr::sim::SimFaults{}));
    RunResult second = RunSave(rig, {d.get()});
    EXPECT_TRUE(second.bOk) << second.strMessage;
    // The second run starts with empty texts.
    EXPECT_EQ(second.strLog, kSaveDevice + kOk + kReboot + kOk + kWait + kOk);

    // Three entries from the failed run, then the complete batch with a new reset. With 5
    // configuration lines that would be 3 + 6 = 9 entries. A retry must not resume at the failed
    // line, because the reset wipes what was written before.
    std::vector<std::string> expected = {"revert all=factory=200", lines[0] + "=200", lines[1] + "=500"};
    for (const std::string& s : WithReset(lines)) expected.push_back(s + "=200");
    EXPECT_EQ(rig.Commands(kMacA, "http", true), expected);
    EXPECT_EQ(rig.State(kMacA)["config"]["myname"], "retry1");
}

TEST(SaveSequence, ProgressEstimate) {
    SaveRig rig({RigDevice(kMacA, "127.0.0.21")});
    auto d = rig.MakeDevice(kMacA, "127.0.0.21");
    struct Case {
        bool bHasIp;
        bool bMisconfigured;
        int nTotal;
    };
    // A misconfigured device counts 80 with or without an address, since the reboot after the
    // address step is needed either way. Only for a device that is not misconfigured does a
    // missing address matter (50 instead of 40).
    const Case cases[] = {{true, false, 40}, {false, false, 50}, {true, true, 80}, {false, true, 80}};
    for (const Case& c : cases) {
        d->m_network.m_device.m_ip = c.bHasIp ? kvr::CIpAddress(127, 0, 0, 21) : kvr::CIpAddress();
        d->m_network.m_device.m_bMisconfigured = c.bMisconfigured;
        EXPECT_EQ(kvr::EstimateProgressTotal(std::vector<CDeviceData*>{d.get()}), c.nTotal);
        // The estimate is a plain sum over the list, so the same device entered twice counts
        // twice.
        EXPECT_EQ(kvr::EstimateProgressTotal(std::vector<CDeviceData*>{d.get(), d.get()}), 2 * c.nTotal);
    }
}

// Every QLNX result of a command step gives its own text, and no result but a
// refusal repeats the command.
TEST(SaveSequence, QlnxResultTexts) {
    // Replaces the three QLNX calls a save makes with fixed results and notes their order, so no
    // device or socket is needed and result codes that a simulated device would hardly give can be
    // tested.
    class ScriptedClient : public kvr::CQlnxClient {
    public:
        ScriptedClient(kvr::CSettings settings, int nSetIp, int nReboot)
            : CQlnxClient(std::move(settings)), m_nSetIp(nSetIp), m_nReboot(nReboot) {}
        int SetIpSettings(const kvr::CDiscoveredDevice&) override {
            calls.push_back("set-ip");
            return m_nSetIp;
        }
        int Reboot(const kvr::CDiscoveredDevice&) override {
            calls.push_back("reboot");
            return m_nReboot;
        }
        std::unique_ptr<kvr::CDiscoveredDevice> WaitForDevice(const kvr::CMacAddress&, int) override {
            calls.push_back("search");
            // A null result means that the device was not found.
            return nullptr;
        }
        std::vector<std::string> calls;

    private:
        int m_nSetIp;
        int m_nReboot;
    };
    const std::string kSetIpFailed = "Unable to set IP settings.\r\n";
    const std::string kRebootFailed = "Unable to reboot device.\r\n";
    struct Case {
        int nSetIp;
        int nReboot;
        std::string strMessage;
        std::string strLog;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> setIpOnly = {"set-ip"};
    const std::vector<std::string> both = {"set-ip", "reboot"};
    // When set-ip fails, the second number is not used, as the run ends before the reboot. 42 is a
    // code without a text of its own, so the message gives the number. A reboot result of 1002 is
    // the one failure that does not end the run: it leads on to the search just as 0 does, and
    // only the log differs.
    const Case cases[] = {
        {1001, 0, kSetIpFailed + "Network error.\r\n", kSaveIp + kFailed + kSetIpFailed + "Network error.\r\n",
         setIpOnly},
        {1002, 0, kSetIpFailed + kNoResponse, kSaveIp + kFailed + kSetIpFailed + kNoResponse, setIpOnly},
        {1004, 0, kSetIpFailed + "Internal error. Missing parameter on request.\r\n",
         kSaveIp + kFailed + kSetIpFailed + "Internal error. Missing parameter on request.\r\n", setIpOnly},
        {42, 0, kSetIpFailed + "QLNX error. Cause unknown. Error code = 42.\r\n",
         kSaveIp + kFailed + kSetIpFailed + "QLNX error. Cause unknown. Error code = 42.\r\n", setIpOnly},
        {0, 1001, kRebootFailed + "Network error.\r\n",
         kSaveIp + kOk + kReboot + kFailed + kRebootFailed + "Network error.\r\n", both},
        {0, 1003, kBadPassword + kDenied, kSaveIp + kOk + kReboot + kFailed + kBadPassword + kDenied, both},
        {0, 0, NotFound(kMacA) + kNoResponse,
         kSaveIp + kOk + kReboot + kOk + kWait + kFailed + NotFound(kMacA) + kNoResponse,
         {"set-ip", "reboot", "search"}},
        // No reply to the reboot: the search decides, and finds nothing.
        {0, 1002, NotFound(kMacA) + kNoResponse,
         kSaveIp + kOk + kReboot + kNoReply + kWait + kFailed + NotFound(kMacA) + kNoResponse,
         {"set-ip", "reboot", "search"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nSetIp) + "/" + std::to_string(c.nReboot));
        // A misconfigured device without an address: Save IP settings, Reboot, Wait.
        CDeviceData d(1);
        d.m_strProductName = "KVR-1";
        d.m_network.m_mac = kvr::CMacAddress(kMacA);
        d.m_network.m_device.m_mac = d.m_network.m_mac;
        // Together with the empty device address this selects the chain that begins with set-ip
        // and reboot, so both scripted results are reached before any web request.
        d.m_network.m_device.m_bMisconfigured = true;
        d.m_network.m_ip = kvr::CIpAddress(127, 0, 0, 22);
        d.m_network.m_subnetMask = kvr::CIpAddress(255, 0, 0, 0);
        kvr::CSettings settings;
        settings.nPauseMs = 0;
        auto client = std::make_shared<ScriptedClient>(settings, c.nSetIp, c.nReboot);
        int nPrompts = 0;
        CSaveCallbacks cb;
        cb.askPassword = [&nPrompts](const CDeviceData&, std::string&) {
            ++nPrompts;
            return false;  // cancelled
        };
        CSaveSequence run(std::vector<CDeviceData*>{&d}, kvr::SCENARIO_TCP_SERVER, settings, cb, client);
        // SaveAll returns the outcome to the caller directly, so neither Start nor Wait is needed
        // here.
        EXPECT_FALSE(run.SaveAll());
        EXPECT_EQ(run.GetMessage(), c.strMessage);
        EXPECT_EQ(run.GetLog(), c.strLog);
        EXPECT_EQ(client->calls, c.calls);
        // 1003 is the refusal and the only result that leads to a question. As the question is
        // cancelled, the command is not sent again, which is why "reboot" stands once in the
        // calls.
        EXPECT_EQ(nPrompts, c.nReboot == 1003 ? 1 : 0);
    }
}

// A reply that announces a longer body than it sends still carries status
// 200: the command was carried out and the save goes on; the log says so.
TEST(SaveSequence, AReplyCutShortAfterStatus200IsNoFailure) {
    for (int nCut : {1, 2}) {  // the factory reset's reply, a command's reply
        SCOPED_TRACE(nCut);
        auto spec = RigDevice(kMacA, "127.0.0.21");
        spec.faults.nHttpCutOnCommand = nCut;
        SaveRig rig({spec});
        auto d = rig.MakeDevice(kMacA, "127.0.0.21", "cut-host");
        const std::vector<std::string> lines = WithReset(Lines(*d));
        RunResult r = RunSave(rig, {d.get()});
        EXPECT_TRUE(r.bOk) << r.strMessage;
        // The note is formatted with the number of the command in the batch, counted from 1 with
        // the reset as the first, which is also the number the fault uses.
        const std::string note = kvr::FormatText(kvr::kCutReplyText, nCut, 14, 200) + "\r\n";
        // The note must come directly after a step's success text, so the step is closed as a
        // success before the log mentions the short reply.
        EXPECT_NE(r.strLog.find(kOk + note), std::string::npos) << r.strLog;
        const auto http = rig.Commands(kMacA, "http", true);
        std::vector<std::string> all;
        for (const std::string& line : lines) all.push_back(line + "=200");
        // The batch appears exactly once: a reply cut short does not make the run send the command
        // again.
        EXPECT_EQ(http, all);
        // Without the third argument the entries are the bare command texts, hence "reboot" and
        // not "reboot=0".
        EXPECT_EQ(rig.Commands(kMacA, "qlnx"), std::vector<std::string>{"reboot"});
    }
}

// A value that cannot stand in its quoted command option unchanged (a
// double quote, a control character) is never sent changed: the run fails
// before any command, naming the setting.
TEST(SaveSequence, AValueThatCannotBeSentUnchangedStopsTheRunBeforeAnyCommand) {
    // Either function may be empty. A case brings in its value through the device's own report or
    // through an edit of the configuration, and the loop calls whichever is set.
    struct Case {
        const char* pszName;
        std::function<void(kvr::sim::SimDeviceSpec&)> device;  // what the device reports
        std::function<void(CDeviceData&)> edit;                // what the configuration holds
        std::string strSetting;
    };
    // The line feed case shows why such values are refused: commands are separated by line feeds,
    // so the rest of the description would stand on a line of its own, as a second command. Ports
    // are counted from 0 in the code and from 1 in the text, so m_ports[1] is "port 2".
    const Case cases[] = {
        {"wireless key reported by the device",
         [](kvr::sim::SimDeviceSpec& s) {
             s.level = kvr::sim::InfoLevel::Extended;
             // The value comes from the device's report and not from the user, so the check has to
             // cover settings that nobody edited.
             s.wireless.strEncryptionKey = "12345\"6789";
         },
         {}, "Wireless encryption key"},
        {"SSID with a control character", {},
         [](CDeviceData& d) {
             // The hexadecimal escape ends before the "n", which is not a hexadecimal digit. A
             // following letter from a to f would become part of the escape.
             d.m_network.m_strSsid = "lab\x01net";
             d.m_network.m_bAutoSsid = false;
         },
         "Wireless network name (SSID)"},
        {"host name with a quote", {}, [](CDeviceData& d) { d.m_network.m_strHostName = "a\"b"; }, "Host name"},
        {"port description with a line feed", {},
         [](CDeviceData& d) { d.m_ports[1].m_strDescription = "line\nset config ip=1.2.3.4"; }, "Description of port 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto spec = RigDevice(kMacA, "");  // without an address: the run would start with QLNX
        // Has to happen before the rig is built, as the rig is made from the spec.
        if (c.device) c.device(spec);
        SaveRig rig({spec});
        auto d = rig.MakeDevice(kMacA, "127.0.0.22");
        if (c.edit) c.edit(*d);
        RunResult r = RunSave(rig, {d.get()});
        EXPECT_FALSE(r.bOk);
        // Message and log are the same text here. The log has no step heading because no step had
        // begun.
        const std::string text = kvr::FormatText(kvr::kUnsendableValueText, c.strSetting, kMacA) + "\r\n";
        EXPECT_EQ(r.strMessage, text);
        EXPECT_EQ(r.strLog, text);
        EXPECT_TRUE(r.progress.empty());
        EXPECT_TRUE(rig.State(kMacA)["commands"].empty()) << rig.State(kMacA)["commands"].dump();
    }
}

// The completion callback may start the run again, or destroy it.
TEST(SaveSequence, OnCompleteMayStartTheRunAgainOrDestroyIt) {
    SaveRig rig({RigDevice(kMacA, "127.0.0.21")});
    auto d = rig.MakeDevice(kMacA, "127.0.0.21");
    {
        std::mutex m;
        std::condition_variable cv;
        int nDone = 0;
        // The callback is written before the run exists, so it reaches the run through this
        // pointer, which must be set before Start.
        CSaveSequence* pRun = nullptr;
        CSaveCallbacks cb;
        cb.onComplete = [&](bool, const std::string&, const std::string&) {
            std::lock_guard lock(m);
            // Only the first completion starts the run again; without the condition each run would
            // start another. The second completion needs the same mutex, so it cannot be counted
            // before this callback has returned.
            if (++nDone == 1) pRun->Start();  // a retry from the callback
            cv.notify_all();
        };
        CSaveSequence run({d.get()}, kvr::SCENARIO_TCP_SERVER, rig.settings, cb);
        run.m_nWaitForDeviceSeconds = 2;
        pRun = &run;
        run.Start();
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return nDone == 2; }));
        lock.unlock();
        // nDone reaches 2 inside the callback, while the run is still finishing. Wait lets it end
        // before the objects of this block go away.
        run.Wait();
    }
    {
        std::mutex m;
        std::condition_variable cv;
        bool bDone = false;
        CSaveSequence* pRun = nullptr;
        CSaveCallbacks cb;
        cb.onComplete = [&](bool bOk, const std::string& message, const std::string&) {
            delete pRun;  // the page goes away from the callback
            // From here on the run no longer exists, yet the callback still uses its captures and
            // `message`. The run must therefore keep both alive independently of itself while it
            // makes this call.
            EXPECT_TRUE(bOk) << message;
            std::lock_guard lock(m);
            bDone = true;
            // Notified while the mutex is held, so the waiting test cannot leave the block and
            // destroy cv during the call.
            cv.notify_all();
        };
        pRun = new CSaveSequence({d.get()}, kvr::SCENARIO_TCP_SERVER, rig.settings, cb);
        pRun->m_nWaitForDeviceSeconds = 2;
        // After this call pRun must not be used here any more, because the callback may already
        // have deleted the object.
        pRun->Start();
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return bDone; }));
    }
}

// A run that waits for the user's password answer ends when it is destroyed:
// the pending question counts as cancelled, and nobody is told.
TEST(SaveSequence, DestroyingARunThatWaitsForAPasswordEnds) {
    std::atomic<int> nCompletions{0};
    {
    auto spec = RigDevice(kMacA, "127.0.0.21");
    spec.faults.bHttp401Always = true;
    SaveRig rig({spec});
    auto d = rig.MakeDevice(kMacA, "127.0.0.21");
    std::atomic<int> nQuestions{0};
    CSaveCallbacks cb;
    // Returns without an answer, so the run stays waiting until someone calls AnswerPassword or
    // destroys it.
    cb.onPasswordRequest = [&](const CDeviceData&) { ++nQuestions; };  // the dialog stays open
    cb.onComplete = [&](bool, const std::string&, const std::string&) { ++nCompletions; };
    auto run = std::make_unique<CSaveSequence>(std::vector<CDeviceData*>{d.get()}, kvr::SCENARIO_TCP_SERVER,
                                               rig.settings, cb);
    run->Start();
    // Polls every 10 ms, for 60 seconds at most. The run must be destroyed while it is asking;
    // destroying it earlier would test something else.
    for (int i = 0; i < 6000 && !run->IsAskingPassword(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(run->IsAskingPassword());
    run.reset();  // must not hang
    EXPECT_EQ(nQuestions, 1);
    // Destruction is not reported as a failed save: onComplete is not called at all.
    EXPECT_EQ(nCompletions, 0);
    // One refused reset; nothing after it.
    EXPECT_EQ(rig.Commands(kMacA, "http", true), std::vector<std::string>{"revert all=factory=401"});
    }

    // Answered, the question lets the run go on.
    auto spec2 = RigDevice(kMacB, "127.0.0.23");
    spec2.strWebPassword = "typed";
    spec2.strQlnxPassword = "typed";  // the typed password carries on to the reboot
    SaveRig rig2({spec2});
    auto d2 = rig2.MakeDevice(kMacB, "127.0.0.23");
    std::atomic<bool> bOk{false};
    nCompletions = 0;
    CSaveSequence* pRun = nullptr;
    CSaveCallbacks cb2;
    cb2.onPasswordRequest = [&](const CDeviceData&) {
        // The answer is given from another thread, as a dialog would do it, so the callback
        // returns at once. The answer may come before or after the run begins to wait, and both
        // must work.
        std::thread([&] { pRun->AnswerPassword(true, "typed"); }).detach();
    };
    cb2.onComplete = [&](bool ok, const std::string&, const std::string&) {
        bOk = ok;
        ++nCompletions;
    };
    CSaveSequence run2({d2.get()}, kvr::SCENARIO_TCP_SERVER, rig2.settings, cb2);
    run2.m_nWaitForDeviceSeconds = 2;
    pRun = &run2;
    run2.Start();
    // Covers the time of the question as well: the run ends only after the answer has come and the
    // remaining steps are done.
    run2.Wait();
    EXPECT_TRUE(bOk);
    EXPECT_EQ(nCompletions, 1);
}

// ---------------------------------------------------------------------------
// Another host answering for the device's MAC

namespace {

std::string Conflict(const std::string& mac, const std::string& addresses) {
    return "More than one host answers for the device with MAC address " + mac + " (" + addresses +
           "). Nothing that carries a password was sent. Make sure that only the device answers for this MAC "
           "address, then try again.\r\n";
}

}  // namespace

TEST(SaveSequence, ARecordInConflictGetsNothing) {
    // The two starting points give different first steps, the web batch for a configured device
    // and set-ip for one without an address. The conflict has to stop both.
    for (const bool bNeedsIp : {false, true}) {
        SCOPED_TRACE(bNeedsIp ? "set IP first" : "configured");
        const std::string ip = bNeedsIp ? "" : "127.0.0.21";
        SaveRig rig({RigDevice(kMacA, ip)});
        auto d = rig.MakeDevice(kMacA, bNeedsIp ? "127.0.0.22" : ip);
        // Entered by hand, in the place where a search notes that several hosts answered for one
        // MAC.
        d->m_network.m_device.m_conflictAddresses = {kvr::CIpAddress(127, 0, 0, 21), kvr::CIpAddress(127, 0, 0, 66)};
        RunResult r = RunSave(rig, {d.get()});
        EXPECT_FALSE(r.bOk);
        EXPECT_EQ(r.strMessage, Conflict(kMacA, "127.0.0.21, 127.0.0.66"));
        // The step is announced and then fails under its own heading, so the log shows where the
        // run stopped although nothing was sent.
        EXPECT_EQ(r.strLog, (bNeedsIp ? kSaveIp : kSaveDevice) + kFailed + Conflict(kMacA, "127.0.0.21, 127.0.0.66"));
        // Both channels are checked because each of them carries a password.
        EXPECT_TRUE(rig.Commands(kMacA, "qlnx", true).empty());
        EXPECT_TRUE(rig.Commands(kMacA, "http", true).empty());
    }
}

// The search after the reboot hears a second host answer for the device
// (how the engine tells is tested with it): the save fails, naming both.
TEST(SaveSequence, AStrangerAnsweringAfterTheRebootFailsTheSave) {
    class StrangerAfterReboot : public kvr::CQlnxClient {
    public:
        using CQlnxClient::CQlnxClient;
        // Does the real search and adds a second address to its result. The device itself behaves
        // normally, so the conflict first shows in the wait after the reboot. The order in the
        // list is the order in the message.
        std::unique_ptr<kvr::CDiscoveredDevice> FindDevice(const kvr::CMacAddress& mac) override {
            auto found = CQlnxClient::FindDevice(mac);
            if (found) found->m_conflictAddresses = {found->m_ip, kvr::CIpAddress(127, 0, 0, 66)};
            return found;
        }
    };
    SaveRig rig({RigDevice(kMacA, "127.0.0.21")});
    auto d = rig.MakeDevice(kMacA, "127.0.0.21");
    // Starts as true, so the test also fails when onComplete is never called.
    bool bOk = true;
    std::string message, log;
    CSaveCallbacks cb;
    cb.onComplete = [&](bool ok, const std::string& m, const std::string& l) {
        bOk = ok;
        message = m;
        log = l;
    };
    CSaveSequence run({d.get()}, kvr::SCENARIO_TCP_SERVER, rig.settings, cb,
                      std::make_shared<StrangerAfterReboot>(rig.settings));
    run.m_nWaitForDeviceSeconds = 2;
    run.Start();
    run.Wait();
    EXPECT_FALSE(bOk);
    EXPECT_EQ(message, Conflict(kMacA, "127.0.0.21, 127.0.0.66"));
    // The settings and the reboot went through before the second host was heard, so the log keeps
    // both successes and only the wait fails.
    EXPECT_EQ(log, kSaveDevice + kOk + kReboot + kOk + kWait + kFailed + Conflict(kMacA, "127.0.0.21, 127.0.0.66"));
}

// What the device holds after a failure past the factory reset follows the
// step reached: nothing written, part written (with or without the network
// lines that wait for the restart).
TEST(SaveSequence, AfterResetTextFollowsTheStepReached) {
    const std::vector<std::string> withNetwork = {"set config ip=127.0.0.30", "set port range=1 auto=off",
                                                  "set line range=1 baudrate=9600"};
    const std::vector<std::string> portsOnly = {"set port range=1 auto=off", "set line range=1 baudrate=9600"};
    const std::string nothing = "The device was reset to factory defaults; none of the new settings were written.";
    const std::string network =
        "The device was reset to factory defaults and holds part of the new settings; the new network settings "
        "take effect at its next restart.";
    const std::string part =
        "The device was reset to factory defaults and holds part of the new settings; they take effect at its "
        "next restart.";
    EXPECT_EQ(kvr::AfterResetText(withNetwork, 0), nothing);
    // The number says how many lines the device accepted after the reset. With 1, the accepted
    // line is "set config ip=...", a network line. With 2 it is still among those accepted, so the
    // text stays the same. Without such a line the general text applies, and "set wlan" counts as
    // a network line too.
    EXPECT_EQ(kvr::AfterResetText(withNetwork, 1), network);
    EXPECT_EQ(kvr::AfterResetText(withNetwork, 2), network);
    EXPECT_EQ(kvr::AfterResetText(portsOnly, 1), part);
    EXPECT_EQ(kvr::AfterResetText({"set wlan ssid=\"x\""}, 1), network);
}

// Closing the wizard while the run searches for the rebooted device: the
// search ends at once instead of at its one-minute limit.
TEST(SaveSequence, DestroyingARunThatSearchesEndsTheSearch) {
    auto spec = RigDevice(kMacA, "127.0.0.21");
    spec.faults.bRebootNever = true;
    SaveRig rig({spec});
    auto d = rig.MakeDevice(kMacA, "127.0.0.21");
    std::mutex m;
    std::condition_variable cv;
    bool bWaiting = false;
    std::atomic<int> nCompletions{0};
    CSaveCallbacks cb;
    cb.onProgress = [&](int id, const CDeviceData&) {
        // 53 is the wait step, the last one of the chain. The signal comes when the step is
        // announced, which is before the search itself has begun.
        if (id != 53) return;
        std::lock_guard lock(m);
        bWaiting = true;
        cv.notify_all();
    };
    cb.onComplete = [&](bool, const std::string&, const std::string&) { ++nCompletions; };
    // The run's own client, as the save page makes it.
    auto run = std::make_unique<CSaveSequence>(std::vector<CDeviceData*>{d.get()}, kvr::SCENARIO_TCP_SERVER,
                                               rig.settings, cb);
    // Long on purpose: with a limit of 60 seconds, an end within 1.5 seconds can only come from
    // the destruction.
    run->m_nWaitForDeviceSeconds = 60;
    run->Start();
    {
        // The block releases the mutex before the run is destroyed, so a callback that needs it
        // cannot be held up by this thread.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return bWaiting; }));
    }
    // Bridges the gap between the announcement of the step and the start of the search.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the search now
    // Only the destruction is timed: the search itself would last a minute.
    const auto start = std::chrono::steady_clock::now();
    // The time is taken around this call, so it has to return only when the run has really
    // stopped.
    run.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("destroying the run during its search took %.3f s\n", seconds);
    // The search ends within the second; half a second more for a thread
    // that waits for a core on a loaded machine.
    EXPECT_LT(seconds, 1.5);
    // As with the pending password question, a run that is destroyed does not report an outcome.
    EXPECT_EQ(nCompletions, 0);
}
