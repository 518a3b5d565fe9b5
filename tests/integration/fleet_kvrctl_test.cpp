// kvrctl plan and kvrctl apply as programs against kvrsim on loopback, with
// shortened protocol timings.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/settings.h"
#include "core/common/string_table.h"
#include "core/config/address_values.h"
#include "core/save/device_lock.h"
#include "tests/integration/kvrctl_process.h"
#include "tests/integration/sim_process.h"

namespace kvr {
namespace {

using nlohmann::json;
using test::CtlResult;

constexpr uint16_t kQlnxPort = 23717;
constexpr uint16_t kHttpPort = 18717;

std::string Mac(int n) { return fmt::format("00:20:4A:17:00:{:02X}", n); }
std::string OldIp(int n) { return fmt::format("127.0.17.{}", n); }
std::string NewIp(int n) { return fmt::format("127.0.18.{}", n); }

// A profile for 4-port devices: an incoming TCP server, an outgoing TCP
// connection, UDP to two destinations and an incoming Telnet port.
const char* kProfile = R"({
  "format": "kvrwiz-profile", "version": 1, "product": "Zarn Hub 4", "portCount": 4,
  "network": {"mode": "static", "subnetMask": "255.0.0.0", "domain": "line.example"},
  "ports": [
    {"port": 1, "scenario": "tcp-server", "description": "Scale", "baudRate": 19200, "parity": "even"},
    {"port": 2, "scenario": "tcp-client", "flowControl": "hardware",
     "tcpClient": {"description": "MES", "destination": "mes-01", "port": 4000, "service": "telnet", "connect": "dcd"}},
    {"port": 3, "scenario": "udp-client",
     "udpDestinations": [{"description": "Log", "destination": "127.0.0.9", "port": 5000},
                         {"destination": "collector", "port": 5001}]},
    {"port": 4, "scenario": "telnet-server", "dataBits": 7}
  ]})";

class FleetVsKvrsim : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        char templ[] = "/tmp/kvrfleet-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        m_ctl = std::make_unique<test::CKvrctl>(
            m_dir, fmt::format("[qlnx]\ninterfaces = 127.0.0.1\nport = {}\n[web]\nport = {}\n"
                               "[timing]\nsilence_ms = 300\nreply_wait_ms = 3000\npause_ms = 100\n"
                               "pass_limit_ms = 5000\nhttp_connect_timeout_ms = 3000\n"
                               "http_transfer_timeout_ms = 5000\nwait_for_device_s = 4\n",
                               kQlnxPort, kHttpPort));
        std::ofstream(m_dir + "/profile.json") << kProfile;
    }
    void TearDown() override {
        m_sim.Stop();
        std::error_code ec;
        if (!std::getenv("KVR_KEEP_SIM_STATE")) std::filesystem::remove_all(m_dir, ec);
    }

    // Simulated 4-port devices 1..n; `special` gives extra keys per device.
    void StartDevices(int n, const std::map<int, json>& special, int nRebootDelayMs = 300) {
        json devices = json::array();
        for (int i = 1; i <= n; ++i) {
            // Factory-fresh passwords unless `special` says otherwise: the
            // factory QLNX password and the web interface's default one.
            json d = {{"mac", Mac(i)},       {"product", "Zarn Hub 4"}, {"ports", 4},
                      {"level", "network"},  {"ip", OldIp(i)},          {"mask", "255.0.0.0"},
                      {"reboot_delay_ms", nRebootDelayMs}};
            if (auto it = special.find(i); it != special.end()) d.update(it->second);
            devices.push_back(d);
        }
        std::ofstream(m_dir + "/devices.json") << json{{"devices", devices}}.dump();
        ASSERT_TRUE(m_sim.Start({"--devices", m_dir + "/devices.json"}, kQlnxPort, kHttpPort)) << m_sim.Error();
    }

    // A table of devices 1..n (new addresses), plus extra lines; `passwords`
    // gives a row both its QLNX and its web password.
    void WriteTable(int n, const std::map<int, std::string>& passwords, const std::vector<std::string>& extra = {}) {
        std::ofstream t(m_dir + "/devices.csv");
        t << "mac,ip,hostname,password,web_password,port1_description\n";
        for (int i = 1; i <= n; ++i) {
            auto it = passwords.find(i);
            const std::string password = it == passwords.end() ? "" : it->second;
            t << Mac(i) << "," << NewIp(i) << ",till-" << i << "," << password << "," << password << ",Scale " << i
              << "\n";
        }
        for (const std::string& line : extra) t << line << "\n";
    }

    std::vector<std::string> Args(const std::string& command, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {command, "--profile", m_dir + "/profile.json", "--devices",
                                         m_dir + "/devices.csv"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // HTTP commands a device received: text (result) in order.
    std::vector<std::pair<std::string, int>> HttpCommands(int n) const {
        std::vector<std::pair<std::string, int>> out;
        const json state = m_sim.ReadState(CMacAddress(Mac(n)));
        if (!state.is_object()) return out;
        for (const auto& c : state["commands"])
            if (c["channel"] == "http") out.emplace_back(c["text"].get<std::string>(), c["result"].get<int>());
        return out;
    }

    // The outcome lines of a results file; with bSteps the "started" lines
    // of the devices' steps too.
    std::vector<json> Results(const std::string& path = {}, bool bSteps = false) const {
        std::vector<json> out;
        std::ifstream in(path.empty() ? m_dir + "/devices.csv.results.jsonl" : path);
        std::string line;
        while (std::getline(in, line)) {
            json j = json::parse(line, nullptr, false);
            EXPECT_TRUE(j.is_object()) << "not a complete line: " << line;
            if (!bSteps && j.is_object() && j.value("outcome", "") == "started") continue;
            out.push_back(j);
        }
        return out;
    }

    std::string m_dir;
    std::unique_ptr<test::CKvrctl> m_ctl;
    test::CSimProcess m_sim;
};

// Twenty rows: a device with a password of its own given in the table, one
// whose password nobody gave, one that never comes back after its reboot,
// one that answers a command with 500, one without an address, one
// misconfigured, and one MAC that is not on the network.
TEST_F(FleetVsKvrsim, ApplyTwentyDevicesRecordsEveryOutcomeAndResumes) {
    enum { kOwnPassword = 3, kWrongPassword = 4, kNeverBack = 5, kError500 = 6, kNoAddress = 7, kMisconfigured = 8 };
    StartDevices(19, {
                         {kOwnPassword, {{"qlnx_password", "own-3"}, {"web_password", "own-3"}}},
                         {kWrongPassword, {{"qlnx_password", "other"}, {"web_password", "other"}}},
                         {kNeverBack, {{"faults", {{"reboot_never", true}}}}},
                         {kError500, {{"faults", {{"http_500_on_command", 3}}}}},
                         {kNoAddress, {{"ip", "0.0.0.0"}}},
                         {kMisconfigured, {{"misconfigured", true}}},
                     });
    WriteTable(20, {{kOwnPassword, "own-3"}});  // device 20 is not on the network

    // The plan first: what it says is what apply must send.
    const CtlResult plan = m_ctl->Run(Args("plan", {"--json"}));
    ASSERT_EQ(plan.nExit, 1) << plan.err;
    const json planJson = json::parse(plan.out);
    ASSERT_EQ(planJson["devices"].size(), 20u);
    EXPECT_EQ(planJson["ready"], 19);
    EXPECT_EQ(planJson["devices"][19]["status"], "not-found");
    std::map<std::string, std::vector<std::string>> planned;
    for (const json& d : planJson["devices"])
        if (d["status"] == "ready") planned[d["mac"]] = d["commands"].get<std::vector<std::string>>();
    EXPECT_EQ(planJson["devices"][kNoAddress - 1]["steps"][0], "Saving IP settings...");
    // The plan sends nothing but the search.
    for (int i = 1; i <= 19; ++i) EXPECT_TRUE(HttpCommands(i).empty()) << i;

    const CtlResult apply = m_ctl->Run(Args("apply", {"--jobs", "8"}));
    EXPECT_EQ(apply.nExit, 1) << apply.out << apply.err;

    std::map<std::string, json> outcome;
    const std::vector<json> first = Results();
    for (const json& r : first) outcome[r["mac"]] = r;
    ASSERT_EQ(first.size(), 20u) << apply.out << apply.err;
    const std::string crlf = "\r\n";
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(Mac(i));
        const json& r = outcome[Mac(i)];
        switch (i) {
        case kWrongPassword:
            EXPECT_EQ(r["outcome"], "failed");
            EXPECT_EQ(r["message"], std::string(Str<5098>()) + crlf + std::string(Str<5053>()) + crlf);
            // One refused factory reset, nothing after it.
            EXPECT_EQ(HttpCommands(i), (std::vector<std::pair<std::string, int>>{{"revert all=factory", 401}}));
            break;
        case kNeverBack:
            EXPECT_EQ(r["outcome"], "failed");
            EXPECT_EQ(r["message"], FormatString(52, Mac(i)) + crlf + std::string(Str<5052>()) + crlf);
            EXPECT_EQ(HttpCommands(i).size(), planned[Mac(i)].size());
            break;
        case kError500: {
            EXPECT_EQ(r["outcome"], "failed");
            const std::string message = r["message"];
            EXPECT_EQ(message.rfind(std::string(Str<49>()) + crlf + "Error 500", 0), 0u) << message;
            const auto got = HttpCommands(i);
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[2], std::make_pair(planned[Mac(i)][2], 500));
            break;
        }
        case 20:
            EXPECT_EQ(r["outcome"], "not-applied");
            EXPECT_NE(r["message"].get<std::string>().find(Str<5052>()), std::string::npos);
            break;
        default: {
            EXPECT_EQ(r["outcome"], "saved") << r.dump();
            EXPECT_EQ(r["ip"], NewIp(i));
            // Exactly the planned lines, each accepted once.
            std::vector<std::string> texts;
            for (const auto& [text, result] : HttpCommands(i)) {
                texts.push_back(text);
                EXPECT_EQ(result, 200) << text;
            }
            EXPECT_EQ(texts, planned[Mac(i)]);
            const std::string log = r["log"];
            EXPECT_NE(log.find("Saving device settings...SUCCESS!"), std::string::npos) << log;
            if (i == kNoAddress || i == kMisconfigured) {
                EXPECT_EQ(log.rfind("Saving IP settings...SUCCESS!", 0), 0u) << log;
            }
            // The device took the table's values.
            const json state = m_sim.ReadState(CMacAddress(Mac(i)));
            EXPECT_EQ(state["network"]["ip"], NewIp(i)) << state.dump();
            EXPECT_EQ(state["network"]["hostname"], "till-" + std::to_string(i));
        }
        }
    }
    EXPECT_NE(apply.out.find("16 saved, 3 failed, 1 not applied, 0 skipped"), std::string::npos) << apply.out;
    // The password given in the table is never written anywhere.
    EXPECT_EQ(m_ctl->ReadFile(m_dir + "/devices.csv.results.jsonl").find("own-3"), std::string::npos);

    // Again with the same results file: the saved devices are skipped, the
    // others are tried again. The device that answered 500 on its third
    // command takes everything now; the one that never came back is gone.
    const CtlResult again = m_ctl->Run(Args("apply"));
    EXPECT_EQ(again.nExit, 1) << again.out << again.err;
    const std::vector<json> all = Results();
    ASSERT_EQ(all.size(), 24u) << again.out << again.err;
    std::map<std::string, std::string> second;
    for (std::size_t k = 20; k < all.size(); ++k) second[all[k]["mac"]] = all[k]["outcome"];
    EXPECT_EQ(second, (std::map<std::string, std::string>{{Mac(kWrongPassword), "failed"},
                                                          {Mac(kNeverBack), "not-applied"},
                                                          {Mac(kError500), "saved"},
                                                          {Mac(20), "not-applied"}}));
    EXPECT_NE(again.out.find("1 saved, 1 failed, 2 not applied, 16 skipped"), std::string::npos) << again.out;
    for (int i : {1, 2, int(kOwnPassword), int(kNoAddress), 19}) EXPECT_EQ(HttpCommands(i).size(), planned[Mac(i)].size()) << i;
}

TEST_F(FleetVsKvrsim, PlanWithFaultyInputsNamesEveryFaultAndSendsNothing) {
    StartDevices(2, {});
    std::ofstream(m_dir + "/devices.csv") << "mac,ip,hostname,gateway\n"
                                          << Mac(1) << "," << NewIp(1) << ",till_1,\n"      // line 2: host name
                                          << Mac(2) << "," << NewIp(1) << ",,\n"            // line 3: same IP
                                          << "00:20:4A:17:00,127.0.18.9,,\n"                // line 4: MAC
                                          << Mac(1) << ",127.0.18.10,,\n"                   // line 5: MAC twice
                                          << Mac(3) << ",127.255.255.255,,\n"               // line 6: broadcast
                                          << Mac(4) << ",127.0.18.12,,203.0.113.1\n";          // line 7: no route
    const CtlResult r = m_ctl->Run(Args("plan"));
    EXPECT_EQ(r.nExit, 2) << r.out << r.err;
    const std::string table = m_dir + "/devices.csv";
    for (const std::string& want : {
             table + ":2: hostname: " + std::string(Str<5090>()),
             table + ":3: ip: 127.0.18.1 is also given on line 2",
             table + ":4: mac: \"00:20:4A:17:00\" is not a MAC address",
             table + ":5: mac: 00:20:4A:17:00:01 is also on line 2",
         })
        EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
    EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;

    // The values of the rows that read well, checked with the profile's.
    std::ofstream(table) << "mac,ip,gateway\n"
                         << Mac(3) << ",127.255.255.255,\n" << Mac(4) << ",127.0.18.12,203.0.113.1\n";
    std::ofstream(m_dir + "/profile.json") << R"({"format": "kvrwiz-profile", "version": 1, "portCount": 4,
        "network": {"subnetMask": "255.0.0.0", "hostName": "a b"},
        "ports": [{"port": 1, "scenario": "udp-client", "udpDestinations": []}]})";
    const CtlResult r2 = m_ctl->Run(Args("plan", {"--json"}));
    EXPECT_EQ(r2.nExit, 2) << r2.err;
    EXPECT_TRUE(r2.out.empty()) << r2.out;
    const std::string profile = m_dir + "/profile.json";
    for (const std::string& want : {
             profile + ": network.hostName: " + std::string(Str<5090>()),
             profile + ": ports[0].udpDestinations: needs at least one destination",
         })
        EXPECT_NE(r2.err.find(want), std::string::npos) << want << "\n" << r2.err;

    std::ofstream(m_dir + "/profile.json") << kProfile;
    const CtlResult r3 = m_ctl->Run(Args("plan"));
    EXPECT_EQ(r3.nExit, 2) << r3.err;
    for (const std::string& want : {
             table + ":2: ip: " + std::string(Str<5137>()),
             table + ":3: gateway: " + std::string(Str<5138>()),
         })
        EXPECT_NE(r3.err.find(want), std::string::npos) << want << "\n" << r3.err;
    for (int i = 1; i <= 2; ++i) EXPECT_TRUE(HttpCommands(i).empty());
}

// apply takes the QLNX password of rows without one from the same options as
// the other subcommands, reads it before anything is written or sent, and
// treats a source that gives no password as bad input. (The web interface's
// password is the default one here.)
TEST_F(FleetVsKvrsim, ApplyTakesThePasswordFromTheSharedSources) {
    const json linePassword = {{"qlnx_password", "line-pw"}};
    StartDevices(4, {{1, linePassword}, {2, linePassword}, {3, linePassword}, {4, linePassword}});
    const std::string file = m_dir + "/password";
    std::ofstream(file) << "line-pw\nsecond line\n";
    const std::string empty = m_dir + "/empty";
    std::ofstream(empty) << "";
    auto tableOf = [this](std::vector<int> devices) {
        std::ofstream t(m_dir + "/devices.csv");
        t << "mac,ip\n";
        for (int i : devices) t << Mac(i) << "," << NewIp(i) << "\n";
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::vector<int> devices;
        int nExit;
        const char* outcome;  // of every device; "" = bad input, nothing sent or written
        const char* errHas;
    };
    const Case cases[] = {
        {"empty standard input", {"--password-stdin"}, "", {1, 2}, 2, "", "standard input gave no password"},
        {"password file is empty", {"--password-file", empty}, {}, {1, 2}, 2, "", "is empty"},
        {"password file is a directory", {"--password-file", m_dir}, {}, {1, 2}, 2, "", "is a directory"},
        {"prompt without a terminal", {"--ask-password"}, {}, {1, 2}, 2, "", "no terminal"},
        {"two sources", {"--password", "line-pw", "--password-stdin"}, "line-pw\n", {1, 2}, 2, "", "excludes"},
        // Without an option: the factory password setting, which these
        // devices refuse (at the reboot, after the command lines).
        {"no option", {}, {}, {1}, 1, "failed", ""},
        {"password file, first line", {"--password-file", file}, {}, {1, 2}, 0, "saved", ""},
        {"standard input", {"--password-stdin"}, "line-pw\n", {3, 4}, 0, "saved", ""},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tableOf(c.devices);
        const std::string results = m_dir + "/results-" + std::to_string(++nCase) + ".jsonl";
        std::vector<std::string> more = {"--results", results};
        more.insert(more.end(), c.args.begin(), c.args.end());
        const CtlResult r = m_ctl->Run(Args("apply", more), c.input);
        EXPECT_EQ(r.nExit, c.nExit) << r.out << r.err;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("line-pw"), std::string::npos);
        EXPECT_EQ(r.err.find("line-pw"), std::string::npos);
        if (*c.outcome == '\0') {
            EXPECT_FALSE(std::filesystem::exists(results));
            for (int i = 1; i <= 4; ++i) EXPECT_TRUE(HttpCommands(i).empty()) << i;
            continue;
        }
        std::map<std::string, std::string> outcomes;
        std::ifstream in(results);
        for (std::string line; std::getline(in, line);) {
            const json j = json::parse(line, nullptr, false);
            ASSERT_TRUE(j.is_object()) << line;
            outcomes[j["mac"]] = j["outcome"];
        }
        ASSERT_EQ(outcomes.size(), c.devices.size()) << r.out << r.err;
        for (int i : c.devices) EXPECT_EQ(outcomes[Mac(i)], c.outcome) << i << "\n" << r.out;
        if (std::string(c.outcome) == "saved") {
            for (int i : c.devices) EXPECT_FALSE(HttpCommands(i).empty()) << i;
        }
    }
    EXPECT_EQ(m_ctl->ReadFile(m_dir + "/results-7.jsonl").find("line-pw"), std::string::npos);
}

// The first Ctrl-C lets the running devices finish and starts no other; the
// second stops at once and says which device was left in which step. The
// next apply goes on from the results file.
TEST_F(FleetVsKvrsim, CtrlCDrainsThenStopsAndTheNextRunGoesOn) {
    StartDevices(6, {}, 1500);
    WriteTable(6, {});
    const pid_t pid = m_ctl->Start(Args("apply", {"--jobs", "2"}));
    ASSERT_GT(pid, 0);
    auto waitFor = [&](const std::string& path, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (test::CKvrctl::ReadFile(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(waitFor(m_ctl->OutPath(), "Rebooting device...")) << test::CKvrctl::ReadFile(m_ctl->ErrPath());
    ::kill(pid, SIGINT);
    ASSERT_TRUE(waitFor(m_ctl->OutPath(), "Stopping: no new device starts"));
    ::kill(pid, SIGINT);
    const CtlResult stopped = m_ctl->Wait(pid);
    EXPECT_EQ(stopped.nExit, 130) << "a second Ctrl-C ends as shells expect";
    EXPECT_NE(stopped.err.find("left in step: "), std::string::npos) << stopped.out << stopped.err;
    EXPECT_NE(stopped.err.find("devices not started"), std::string::npos) << stopped.err;
    const std::size_t nFinished = Results().size();
    EXPECT_LT(nFinished, 6u);
    // A device left in its reboot comes back before the next run looks for it.
    // A reboot request sent just before the stop may still be on its way to
    // the simulator (it is not yet offline then): give it time to land
    // before waiting for every device to be online.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 1; i <= 6; ++i) {
        const json state =
            m_sim.WaitForState(CMacAddress(Mac(i)), [](const json& s) { return s.value("online", false); }, 30000);
        EXPECT_TRUE(state.value("online", false)) << state.dump();
    }

    const CtlResult resumed = m_ctl->Run(Args("apply", {"--jobs", "6"}));
    EXPECT_EQ(resumed.nExit, 0) << resumed.out << resumed.err;
    std::map<std::string, std::string> latest;
    for (const json& r : Results()) latest[r["mac"]] = r["outcome"];
    ASSERT_EQ(latest.size(), 6u);
    for (const auto& [mac, outcome] : latest) EXPECT_EQ(outcome, "saved") << mac;
}

// Re-applies: a device counts as done only for the configuration it was
// saved with. An edited profile applies again to every device, an edited row
// to its device; --redo applies again on purpose. plan says which and why,
// and apply --json reports the skipped ones as unchanged.
TEST_F(FleetVsKvrsim, ReapplyFollowsEditsOfProfileAndRowsAndRedo) {
    StartDevices(3, {});
    WriteTable(3, {});
    auto httpCounts = [&] {
        std::vector<std::size_t> n;
        for (int i = 1; i <= 3; ++i) n.push_back(HttpCommands(i).size());
        return n;
    };
    auto verdicts = [&] {
        const CtlResult plan = m_ctl->Run(Args("plan", {"--json"}));
        EXPECT_EQ(plan.nExit, 0) << plan.err;
        std::vector<std::string> out;
        const json j = json::parse(plan.out);
        for (const json& d : j["devices"]) out.push_back(d["verdict"]);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(verdicts(), (V{"new", "new", "new"}));
    const CtlResult first = m_ctl->Run(Args("apply"));
    ASSERT_EQ(first.nExit, 0) << first.out << first.err;
    for (const json& r : Results()) {
        EXPECT_EQ(r["profileDigest"].get<std::string>().size(), 16u) << r.dump();
        EXPECT_EQ(r["rowDigest"].get<std::string>().size(), 16u) << r.dump();
    }
    EXPECT_EQ(verdicts(), (V{"unchanged", "unchanged", "unchanged"}));
    const auto sent = httpCounts();

    // Nothing changed: nothing is sent, and --json says so per device.
    const CtlResult same = m_ctl->Run(Args("apply", {"--json"}));
    EXPECT_EQ(same.nExit, 0) << same.out << same.err;
    EXPECT_EQ(httpCounts(), sent);
    std::vector<json> events;
    std::istringstream lines(same.out);
    for (std::string line; std::getline(lines, line);) {
        events.push_back(json::parse(line, nullptr, false));
        ASSERT_TRUE(events.back().is_object()) << line;
    }
    ASSERT_GE(events.size(), 5u) << same.out;
    int nSkipped = 0;
    for (const json& e : events)
        if (e["event"] == "finished") {
            EXPECT_EQ(e["outcome"], "skipped");
            EXPECT_EQ(e["reason"], "saved before with the same configuration");
            EXPECT_EQ(e["changed"], false);
            ++nSkipped;
        }
    EXPECT_EQ(nSkipped, 3);
    EXPECT_EQ(events.back()["event"], "done");
    EXPECT_EQ(events.back()["changed"], false);
    EXPECT_EQ(events.back()["skipped"], 3);

    // The baud rate of port 1 changes in the profile: every device again.
    std::string profile = kProfile;
    profile.replace(profile.find("19200"), 5, "38400");
    std::ofstream(m_dir + "/profile.json") << profile;
    const CtlResult text = m_ctl->Run(Args("plan"));
    EXPECT_NE(text.out.find(Mac(1) + "  " + NewIp(1) + "  till-1  changed since the last apply (the profile changed "
                                                        "since the last apply)"),
              std::string::npos)
        << text.out;
    const CtlResult afterProfile = m_ctl->Run(Args("apply"));
    EXPECT_EQ(afterProfile.nExit, 0) << afterProfile.out << afterProfile.err;
    EXPECT_NE(afterProfile.out.find("3 saved, 0 failed, 0 not applied, 0 skipped"), std::string::npos)
        << afterProfile.out;
    for (int i = 1; i <= 3; ++i) {
        const auto got = HttpCommands(i);
        EXPECT_GT(got.size(), sent[static_cast<std::size_t>(i - 1)]);
        bool bNewBaud = false;
        for (const auto& [line, result] : got) bNewBaud |= line.find("38400") != std::string::npos;
        EXPECT_TRUE(bNewBaud) << i;
    }

    // Row 2 gets another address: only device 2.
    {
        std::ofstream t(m_dir + "/devices.csv");
        t << "mac,ip,hostname,password,web_password,port1_description\n";
        for (int i = 1; i <= 3; ++i)
            t << Mac(i) << "," << (i == 2 ? std::string("127.0.18.102") : NewIp(i)) << ",till-" << i << ",,,Scale " << i
              << "\n";
    }
    EXPECT_EQ(verdicts(), (V{"unchanged", "changed", "unchanged"}));
    const auto beforeRow = httpCounts();
    const CtlResult afterRow = m_ctl->Run(Args("apply"));
    EXPECT_EQ(afterRow.nExit, 0) << afterRow.out << afterRow.err;
    EXPECT_NE(afterRow.out.find("1 saved, 0 failed, 0 not applied, 2 skipped"), std::string::npos) << afterRow.out;
    EXPECT_EQ(m_sim.ReadState(CMacAddress(Mac(2)))["network"]["ip"], "127.0.18.102");
    EXPECT_EQ(HttpCommands(1).size(), beforeRow[0]);

    // --redo: one device, then all; a MAC not in the table is bad input.
    const CtlResult redoOne = m_ctl->Run(Args("apply", {"--redo", "00204a170003"}));
    EXPECT_EQ(redoOne.nExit, 0) << redoOne.err;
    EXPECT_NE(redoOne.out.find("1 saved, 0 failed, 0 not applied, 2 skipped"), std::string::npos) << redoOne.out;
    const CtlResult redoAll = m_ctl->Run(Args("apply", {"--redo", "all"}));
    EXPECT_NE(redoAll.out.find("3 saved, 0 failed, 0 not applied, 0 skipped"), std::string::npos) << redoAll.out;
    const CtlResult redoBad = m_ctl->Run(Args("apply", {"--redo", Mac(9)}));
    EXPECT_EQ(redoBad.nExit, 2);
    EXPECT_NE(redoBad.err.find("is not in the device table"), std::string::npos) << redoBad.err;
}

// Factory-fresh devices have two passwords: the factory QLNX one and the web
// interface's default one. apply uses each for its channel without any
// option, and each channel's password can be given on its own.
TEST_F(FleetVsKvrsim, FactoryFreshDevicesAndOnePasswordPerChannel) {
    const json own = {{"qlnx_password", "q-own"}, {"web_password", "w-own"}};
    StartDevices(8, {{3, own}, {4, own}, {5, own}, {6, own}, {7, own}, {8, own}});
    const std::string webFile = m_dir + "/web-password";
    std::ofstream(webFile) << "w-own\n";
    struct Case {
        const char* name;
        std::vector<int> devices;
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::string tableColumns;  // extra columns of every row: ",password,web_password" values
        int nExit;
        const char* outcome;
        std::size_t nHttp;  // HTTP commands of the first device (0: the whole plan)
    };
    const Case cases[] = {
        {"factory-fresh, no option", {1, 2}, {}, {}, "", 0, "saved", 0},
        {"QLNX and web password options", {3}, {"--password", "q-own", "--web-password-file", webFile}, {}, "", 0,
         "saved", 0},
        {"both from standard input", {4}, {"--password-stdin", "--web-password-stdin"}, "q-own\nw-own\n", "", 0,
         "saved", 0},
        {"both from the table", {5}, {}, {}, "q-own,w-own", 0, "saved", 0},
        // The web password alone: the commands go through, the reboot is refused.
        {"web password only", {6}, {"--web-password", "w-own"}, {}, "", 1, "failed", 0},
        // The QLNX password alone: the factory reset is refused, nothing else is sent.
        {"QLNX password only", {7}, {"--password", "q-own"}, {}, "", 1, "failed", 1},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream t(m_dir + "/devices.csv");
            t << "mac,ip,password,web_password\n";
            for (int i : c.devices)
                t << Mac(i) << "," << NewIp(i) << "," << (c.tableColumns.empty() ? "," : c.tableColumns) << "\n";
        }
        const std::string results = m_dir + "/pw-" + std::to_string(++nCase) + ".jsonl";
        std::vector<std::string> more = {"--results", results};
        more.insert(more.end(), c.args.begin(), c.args.end());
        const CtlResult r = m_ctl->Run(Args("apply", more), c.input);
        EXPECT_EQ(r.nExit, c.nExit) << r.out << r.err;
        const std::vector<json> lines = Results(results);
        ASSERT_EQ(lines.size(), c.devices.size()) << r.out << r.err;
        for (const json& line : lines) EXPECT_EQ(line["outcome"], c.outcome) << line.dump();
        const auto http = HttpCommands(c.devices.front());
        if (c.nHttp == 1) {
            EXPECT_EQ(http, (std::vector<std::pair<std::string, int>>{{"revert all=factory", 401}}));
            EXPECT_NE(lines[0]["message"].get<std::string>().find(Str<5098>()), std::string::npos);
        } else {
            ASSERT_FALSE(http.empty());
            for (const auto& [text, result] : http) EXPECT_EQ(result, 200) << text;
        }
        for (const char* secret : {"q-own", "w-own"}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos);
            EXPECT_EQ(r.err.find(secret), std::string::npos);
            EXPECT_EQ(m_ctl->ReadFile(results).find(secret), std::string::npos);
        }
    }
}

// The results file: a device node, a pipe, a folder that cannot take files or
// a full disk is refused before anything is sent; a write that fails during
// the run starts no new device.
TEST_F(FleetVsKvrsim, ResultsFileIsCheckedBeforeAndDuringTheRun) {
    StartDevices(12, {}, 600);
    WriteTable(12, {});
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string results;
        const char* errHas;
    };
    for (const Case& c : {Case{"/dev/null", "is not a regular file"}, Case{fifo, "is not a regular file"},
                          Case{"/dev/fd/63.results.jsonl", "cannot write in the folder"},
                          Case{m_dir + "/gone/r.jsonl", "cannot write in the folder"}}) {
        SCOPED_TRACE(c.results);
        const CtlResult r = m_ctl->Run(Args("apply", {"--results", c.results}));
        EXPECT_EQ(r.nExit, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
    }
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is still the device";
    for (int i = 1; i <= 12; ++i) EXPECT_TRUE(HttpCommands(i).empty()) << i;

    // A full disk, as a file size limit shows it: the trial write fails.
    {
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const pid_t pid = m_ctl->Start(Args("apply", {"--results", m_dir + "/full.jsonl"}));
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
        const CtlResult r = m_ctl->Wait(pid);
        EXPECT_EQ(r.nExit, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("cannot write in the folder"), std::string::npos) << r.err;
        for (int i = 1; i <= 12; ++i) EXPECT_TRUE(HttpCommands(i).empty()) << i;
    }

    // The folder goes away during the run: no new device starts after the
    // first line that cannot be written, and the run says so.
    const std::string folder = m_dir + "/out";
    std::filesystem::create_directories(folder);
    const pid_t pid = m_ctl->Start(Args("apply", {"--results", folder + "/r.jsonl", "--jobs", "1"}));
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           test::CKvrctl::ReadFile(m_ctl->OutPath()).find(" saved;") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    const CtlResult r = m_ctl->Wait(pid);
    EXPECT_EQ(r.nExit, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("the results file could not be written"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("not started"), std::string::npos) << r.out;
    int nTouched = 0;
    for (int i = 1; i <= 12; ++i) nTouched += HttpCommands(i).empty() ? 0 : 1;
    EXPECT_LT(nTouched, 12) << r.out;
}

// One apply at a time on a results file: a second one ends at once with
// exit 2 and names the first one's PID; the first one's records stay whole.
TEST_F(FleetVsKvrsim, SecondApplyOnTheSameResultsFileIsRefused) {
    StartDevices(4, {}, 1500);
    WriteTable(4, {});
    const pid_t first = m_ctl->Start(Args("apply", {"--jobs", "2"}));
    ASSERT_GT(first, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           test::CKvrctl::ReadFile(m_ctl->OutPath()).find("Rebooting device...") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    test::CKvrctl second(m_dir + "/second", "");
    std::filesystem::create_directories(m_dir + "/second");
    std::filesystem::copy_file(m_dir + "/kvrwiz.conf", m_dir + "/second/kvrwiz.conf",
                               std::filesystem::copy_options::overwrite_existing);
    const CtlResult refused = second.Run(Args("apply"));
    EXPECT_EQ(refused.nExit, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("(PID " + std::to_string(first) + ")"), std::string::npos) << refused.err;
    const CtlResult done = m_ctl->Wait(first);
    EXPECT_EQ(done.nExit, 0) << done.out << done.err;
    EXPECT_EQ(Results().size(), 4u);
}

// A resume right after a SIGKILL finds the devices that were rebooting: the
// rows not seen in the first search are searched for again.
TEST_F(FleetVsKvrsim, ResumeRightAfterAKillFindsTheRebootingDevices) {
    StartDevices(4, {}, 2500);
    WriteTable(4, {});
    const pid_t pid = m_ctl->Start(Args("apply", {"--jobs", "4"}));
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           test::CKvrctl::ReadFile(m_ctl->OutPath()).find("Waiting for device...") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Some device is off the network now.
    bool bOffline = false;
    while (!bOffline && std::chrono::steady_clock::now() < deadline) {
        for (int i = 1; i <= 4; ++i) bOffline |= !m_sim.ReadState(CMacAddress(Mac(i))).value("online", true);
        if (!bOffline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(bOffline);
    ::kill(pid, SIGKILL);
    m_ctl->Wait(pid);
    // Every device that had begun has a line saying how far it got.
    std::map<std::string, json> before;
    for (const json& r : Results({}, true)) before[r["mac"]] = r;
    ASSERT_FALSE(before.empty());
    bool bStartedSeen = false;
    for (const auto& [mac, r] : before) {
        if (r["outcome"] != "started") continue;
        bStartedSeen = true;
        EXPECT_TRUE(r.contains("step")) << r.dump();
    }
    EXPECT_TRUE(bStartedSeen);
    const CtlResult resumed = m_ctl->Run(Args("apply"));
    EXPECT_EQ(resumed.nExit, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.err.find("searching again for up to 4 s"), std::string::npos) << resumed.err;
    std::map<std::string, std::string> latest;
    for (const json& r : Results()) latest[r["mac"]] = r["outcome"];
    ASSERT_EQ(latest.size(), 4u);
    for (const auto& [mac, outcome] : latest) EXPECT_EQ(outcome, "saved") << mac;
}

// One run per device: a device that another run of this user is
// configuring is left alone and counted as not started; host names a site
// cannot use are refused before anything is sent.
TEST_F(FleetVsKvrsim, ADeviceAnotherRunHoldsIsLeftAloneAndNamesAreChecked) {
    const std::string runtime = m_dir + "/runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    StartDevices(2, {});
    WriteTable(2, {});
    CDeviceLock held;
    std::string holder;
    ASSERT_EQ(held.Acquire(CMacAddress(Mac(2)), "kvrctl apply", holder), CDeviceLock::Result::Taken) << holder;
    const CtlResult r = m_ctl->Run(Args("apply"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(r.nExit, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(Mac(2) + " not started: being configured by PID " + std::to_string(::getpid()) +
                         " (kvrctl apply)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 saved, 0 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 not started"), std::string::npos) << r.out;
    EXPECT_TRUE(HttpCommands(2).empty());
    std::map<std::string, std::string> latest;
    for (const json& line : Results()) latest[line["mac"]] = line["outcome"];
    EXPECT_EQ(latest[Mac(1)], "saved");
    EXPECT_EQ(latest[Mac(2)], "not-started");

    struct Case {
        const char* name;
        std::string rows;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"one name twice", Mac(1) + ",127.0.18.1,till-1\n" + Mac(2) + ",127.0.18.2,Till-1\n",
         "devices.csv:3: hostname: Till-1 is also the host name on line 2"},
        {"a spreadsheet's number", Mac(1) + ",127.0.18.1,100000\n", "devices.csv:2: hostname: only digits"},
        {"a leading hyphen", Mac(1) + ",127.0.18.1,-1\n", "starts or ends with a hyphen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(m_dir + "/devices.csv") << "mac,ip,hostname\n" << c.rows;
        const CtlResult p = m_ctl->Run(Args("plan"));
        EXPECT_EQ(p.nExit, 2) << p.out << p.err;
        EXPECT_NE(p.err.find(c.fault), std::string::npos) << p.err;
        EXPECT_NE(p.err.find("nothing was sent"), std::string::npos) << p.err;
    }
}

// The texts of the run: a device back at another address is named with it;
// devices that report no product or ports are said to; a stop before any
// device finished names no file; SIGHUP drains like the first Ctrl-C; an
// interface that is not this machine's stops with exit 2; when nothing
// answers, the network diagnosis follows; --max-failures starts no new
// device after N failures.
TEST_F(FleetVsKvrsim, MessagesNameWhatHappened) {
    StartDevices(6, {{1, {{"faults", {{"reboot_new_ip", "127.0.19.1"}}}}},
                     {2, {{"product", nullptr}, {"ports", nullptr}}}},
                 300);
    {
        std::ofstream t(m_dir + "/devices.csv");
        t << "mac,ip\n" << Mac(1) << "," << NewIp(1) << "\n" << Mac(2) << "," << NewIp(2) << "\n";
    }
    const CtlResult r = m_ctl->Run(Args("apply"));
    EXPECT_EQ(r.nExit, 1);
    std::map<std::string, json> outcome;
    for (const json& line : Results()) outcome[line["mac"]] = line;
    EXPECT_EQ(outcome[Mac(1)]["message"], FormatString(5232, Mac(1), "127.0.19.1", NewIp(1)) + "\r\n");
    EXPECT_EQ(outcome[Mac(2)]["outcome"], "not-applied");
    EXPECT_NE(outcome[Mac(2)]["message"].get<std::string>().find("did not report its product or serial ports"),
              std::string::npos)
        << outcome[Mac(2)].dump();
    // The finished line names the address and the host name (the device's own here).
    const std::string hostName = m_sim.ReadState(CMacAddress(Mac(1)))["network"].value("hostname", "");
    EXPECT_NE(r.out.find(Mac(1) + " " + NewIp(1) + " " + (hostName.empty() ? "-" : hostName) + " failed: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("; 0/1 saved, 1 failed"), std::string::npos) << r.out;

    // Interrupted twice before any device finished: no file is named.
    {
        std::ofstream t(m_dir + "/devices.csv");
        t << "mac,ip\n" << Mac(3) << "," << NewIp(3) << "\n";
    }
    const std::string fresh = m_dir + "/fresh.jsonl";
    pid_t pid = m_ctl->Start(Args("apply", {"--results", fresh}));
    auto waitFor = [&](const std::string& path, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (test::CKvrctl::ReadFile(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(waitFor(m_ctl->OutPath(), "Saving device settings..."));
    ::kill(pid, SIGHUP);
    ASSERT_TRUE(waitFor(m_ctl->OutPath(), "Stopping (the terminal went away)"));
    ::kill(pid, SIGINT);
    const CtlResult stopped = m_ctl->Wait(pid);
    EXPECT_EQ(stopped.nExit, 130);
    EXPECT_EQ(stopped.err.find("Finished devices are in"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("No device had finished"), std::string::npos) << stopped.err;
    // What the file holds is how far the stopped device got.
    for (const json& line : Results(fresh, true)) EXPECT_EQ(line["outcome"], "started") << line.dump();

    // SIGHUP alone: the running device finishes, exit as usual.
    {
        std::ofstream t(m_dir + "/devices.csv");
        t << "mac,ip\n" << Mac(4) << "," << NewIp(4) << "\n" << Mac(5) << "," << NewIp(5) << "\n";
    }
    pid = m_ctl->Start(Args("apply", {"--jobs", "1"}));
    ASSERT_TRUE(waitFor(m_ctl->OutPath(), "Saving device settings..."));
    ::kill(pid, SIGHUP);
    const CtlResult hup = m_ctl->Wait(pid);
    EXPECT_EQ(hup.nExit, 1) << hup.out << hup.err;
    EXPECT_NE(hup.out.find("1 saved, 0 failed, 0 not applied, 0 skipped (saved before), 1 not started"),
              std::string::npos)
        << hup.out;

    // --max-failures 1: after device 6 fails, device 4 and 5 (saved) do not matter; a
    // table with two failing devices stops after the first.
    {
        std::ofstream t(m_dir + "/devices.csv");
        t << "mac,ip,password\n" << Mac(6) << "," << NewIp(6) << ",wrong\n" << Mac(4) << "," << "127.0.18.44,wrong\n";
    }
    const CtlResult limited = m_ctl->Run(Args("apply", {"--jobs", "1", "--max-failures", "1", "--results",
                                                        m_dir + "/limited.jsonl", "--web-password", "wrong"}));
    EXPECT_EQ(limited.nExit, 1);
    EXPECT_NE(limited.out.find("0 saved, 1 failed, 0 not applied, 0 skipped (saved before), 1 not started"),
              std::string::npos)
        << limited.out;

    // An interface that is not on this machine: exit 2, nothing sent.
    const CtlResult noInterface = m_ctl->Run(Args("apply", {"--interface", "203.0.113.7", "--results",
                                                            m_dir + "/if.jsonl"}));
    EXPECT_EQ(noInterface.nExit, 2) << noInterface.out << noInterface.err;
    EXPECT_NE(noInterface.err.find("check --interface"), std::string::npos) << noInterface.err;
    const CtlResult planNoInterface = m_ctl->Run(Args("plan", {"--interface", "203.0.113.7"}));
    EXPECT_EQ(planNoInterface.nExit, 2) << planNoInterface.err;

    // Nothing answers: the diagnosis, as discover gives it.
    m_sim.Stop();
    const CtlResult nothing = m_ctl->Run(Args("plan"));
    EXPECT_EQ(nothing.nExit, 1);
    EXPECT_NE(nothing.err.find("kvrctl plan: nothing answered."), std::string::npos) << nothing.err;
}

// A site's table usually starts as discover --csv; plan takes it back as it
// is. A semicolon table with empty rows and other MAC notations reads the same.
TEST_F(FleetVsKvrsim, DiscoverCsvFeedsPlanAndSemicolonTablesRead) {
    StartDevices(3, {{2, {{"hostname", "line,2"}}}});
    const CtlResult csv = m_ctl->Run({"discover", "--csv"});
    ASSERT_EQ(csv.nExit, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("mac,ip,mask,gateway,dns,hostname,domain\n", 0), 0u) << csv.out;
    EXPECT_NE(csv.out.find(Mac(1) + "," + OldIp(1) + ",255.0.0.0,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",\"line,2\","), std::string::npos) << csv.out;
    std::ofstream(m_dir + "/devices.csv") << csv.out;
    // The hostname with a comma is no host name: the profile's rules apply.
    const CtlResult bad = m_ctl->Run(Args("plan"));
    EXPECT_EQ(bad.nExit, 2) << bad.out << bad.err;
    EXPECT_NE(bad.err.find(":3: hostname: " + std::string(Str<5090>())), std::string::npos) << bad.err;
    std::string table = csv.out;
    table.replace(table.find("\"line,2\""), 8, "line-2");
    std::ofstream(m_dir + "/devices.csv") << table;
    const CtlResult plan = m_ctl->Run(Args("plan", {"--json"}));
    EXPECT_EQ(plan.nExit, 0) << plan.err;
    const json j = json::parse(plan.out);
    ASSERT_EQ(j["devices"].size(), 3u);
    for (const json& d : j["devices"]) {
        EXPECT_EQ(d["status"], "ready") << d.dump();
        EXPECT_EQ(d["verdict"], "new");
    }

    std::ofstream(m_dir + "/devices.csv") << "MAC;IP;hostname;;\r\n"
                                          << ";;;;\r\n"
                                          << "00204A170001;" << NewIp(1) << ";a;;\r\n"
                                          << "0020.4A17.0002;" << NewIp(2) << ";b;;\r\n"
                                          << ";;;;\r\n"
                                          << "00-20-4a-17-00-03;" << NewIp(3) << ";c;;\r\n";
    const CtlResult semicolons = m_ctl->Run(Args("plan"));
    EXPECT_EQ(semicolons.nExit, 0) << semicolons.out << semicolons.err;
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(semicolons.out.find(Mac(i) + "  " + NewIp(i) + "  " + std::string(1, char('a' + i - 1)) + "  new: ip " +
                                      OldIp(i) + " -> " + NewIp(i)),
                  std::string::npos)
            << semicolons.out;
    EXPECT_NE(semicolons.out.find("3 devices: 3 new, 0 changed since the last apply, 0 unchanged"), std::string::npos)
        << semicolons.out;
    const CtlResult forced = m_ctl->Run(Args("plan", {"--separator", ","}));
    EXPECT_EQ(forced.nExit, 2) << forced.out;
}

}  // namespace
}  // namespace kvr
