// kvrctl plan and kvrctl apply as programs against kvrsim on loopback, with
// shortened protocol timings.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/string_table.h"
#include "common/settings.h"
#include "config/address_values.h"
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
            json d = {{"mac", Mac(i)},       {"product", "Zarn Hub 4"}, {"ports", 4},
                      {"level", "network"},  {"ip", OldIp(i)},          {"mask", "255.0.0.0"},
                      {"reboot_delay_ms", nRebootDelayMs},
                      // One password for both channels, as the save run uses it.
                      {"web_password", CSettings{}.strFactoryPassword}};
            if (auto it = special.find(i); it != special.end()) d.update(it->second);
            devices.push_back(d);
        }
        std::ofstream(m_dir + "/devices.json") << json{{"devices", devices}}.dump();
        ASSERT_TRUE(m_sim.Start({"--devices", m_dir + "/devices.json"}, kQlnxPort, kHttpPort)) << m_sim.Error();
    }

    // A table of devices 1..n (new addresses), plus extra lines.
    void WriteTable(int n, const std::map<int, std::string>& passwords, const std::vector<std::string>& extra = {}) {
        std::ofstream t(m_dir + "/devices.csv");
        t << "mac,ip,hostname,password,port1_description\n";
        for (int i = 1; i <= n; ++i) {
            auto it = passwords.find(i);
            t << Mac(i) << "," << NewIp(i) << ",till-" << i << "," << (it == passwords.end() ? "" : it->second)
              << ",Scale " << i << "\n";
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

    std::vector<json> Results() const {
        std::vector<json> out;
        std::ifstream in(m_dir + "/devices.csv.results.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            json j = json::parse(line, nullptr, false);
            EXPECT_TRUE(j.is_object()) << "not a complete line: " << line;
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

// apply takes the password of rows without one from the same options as the
// other subcommands, reads it before anything is written or sent, and treats
// a source that gives no password as bad input.
TEST_F(FleetVsKvrsim, ApplyTakesThePasswordFromTheSharedSources) {
    const json linePassword = {{"qlnx_password", "line-pw"}, {"web_password", "line-pw"}};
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
        // devices refuse.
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
    EXPECT_EQ(stopped.nExit, 1);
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

}  // namespace
}  // namespace kvr
