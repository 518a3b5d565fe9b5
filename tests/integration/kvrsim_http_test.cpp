// kvrsim's web server: authentication, command execution, HTTP faults and
// the state it records, with a plain HTTP client and with the wizard's own
// client. Run inside `unshare -n` with lo up.
#include <gtest/gtest.h>

#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/save/http_client.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/simulator.h"

namespace kvr::sim {
namespace {

constexpr uint16_t kQlnxPort = 23720;
constexpr uint16_t kHttpPort = 8080;
// The MAC and the address repeat the values in the spec string of StartSim. StateJson finds the
// device by this MAC and Post connects to this address, so they must be changed together.
const CMacAddress kMac("00:20:4A:00:02:01");
constexpr const char* kHost = "127.0.0.81";

class KvrsimHttp : public ::testing::Test {
protected:
    // Starts one device with four ports. `extra` is glued directly onto the last key=value pair,
    // so it must begin with a comma, as in ",http_401_always". The return type has to be void
    // because the ASSERT macros return without a value.
    void StartSim(const std::string& extra = "", const std::string& stateDir = "") {
        SimDeviceSpec spec;
        std::string error;
        ASSERT_TRUE(DeviceFromKeyValues("mac=00:20:4A:00:02:01,ip=127.0.0.81,mask=255.0.0.0,ports=4,"
                                        "web_password=pa55,reboot_delay_ms=300" + extra,
                                        CSettings{}, spec, error))
            << error;
        SimOptions options;
        options.nQlnxPort = kQlnxPort;
        options.nHttpPort = kHttpPort;
        options.strStateDir = stateDir;
        // The new simulator is constructed before the assignment destroys the one held until now,
        // so a test that starts several in a row stops the old one itself.
        m_sim = std::make_unique<CSimulator>(options, std::vector<SimDeviceSpec>{spec});
        ASSERT_TRUE(m_sim->Start(error)) << error;
    }

    struct Reply {
        int nStatus = -1;  // -1: transport failure
        std::string strBody;
        std::string strChallenge;
    };
    // Sends one command over a fresh client, so no credentials or connection carry over between
    // calls. A non-empty `rawAuthorization` wins over user and password; if it and `user` are both
    // empty, the request carries no credentials at all.
    Reply Post(const std::string& body, const std::string& user = "root", const std::string& password = "pa55",
               const std::string& rawAuthorization = "") {
        httplib::Client cli(kHost, kHttpPort);
        // Both limits are in seconds plus microseconds: 2 s to connect and 5 s to read, so a
        // server that hangs fails the test instead of blocking it.
        cli.set_connection_timeout(2, 0);
        cli.set_read_timeout(5, 0);
        httplib::Headers headers;
        if (!rawAuthorization.empty()) headers.emplace("Authorization", rawAuthorization);
        else if (!user.empty()) cli.set_basic_auth(user.c_str(), password.c_str());
        auto res = cli.Post("/UE/ExecCmd", headers, body, "text/plain");
        Reply r;
        // No usable response arrived, so the status stays -1 and both strings stay empty.
        if (!res) return r;
        r.nStatus = res->status;
        r.strBody = res->body;
        r.strChallenge = res->get_header_value("WWW-Authenticate");
        return r;
    }

    std::unique_ptr<CSimulator> m_sim;
};

TEST_F(KvrsimHttp, OnlyRootWithTheWebPasswordMayCommand) {
    StartSim();
    struct Case {
        const char* name;
        std::string user, password, raw;
        int nStatus;
        bool bRecorded;  // a refused password is recorded, the challenge round is not
    };
    const Case cases[] = {
        {"no credentials", "", "", "", 401, false},
        {"wrong password", "root", "wxkq", "", 401, true},
        {"wrong user", "admin", "pa55", "", 401, true},
        {"not base64", "", "", "Basic !!!", 401, true},
        {"digest scheme", "", "", "Digest username=\"root\"", 401, true},
        {"right", "root", "pa55", "", 200, true},
    };
    // Running total of the commands the simulator should have recorded. The state accumulates over
    // the cases: 0 after "no credentials", 1 after "wrong password", and 5 at the end.
    size_t recorded = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = Post("set line range=1 baud=19200\n", c.user, c.password, c.raw);
        EXPECT_EQ(r.nStatus, c.nStatus);
        if (c.nStatus == 401) {
            EXPECT_EQ(r.strChallenge, "Basic realm=\"KVR device\"");
        }
        if (c.bRecorded) ++recorded;
        const auto state = m_sim->StateJson(kMac);
        EXPECT_EQ(state["commands"].size(), recorded);
        // All cases set the same port on the same simulator, so the accepted one must stay last: a
        // baud left by it would break the check for any refused case after it.
        EXPECT_EQ(state["ports"][0]["line"].contains("baud"), c.nStatus == 200);
    }
}

TEST_F(KvrsimHttp, WizardClientAnswersTheChallenge) {
    StartSim();
    CHttpClient client;
    std::string url;
    ASSERT_TRUE(CHttpClient::CreateUrl(CHttpClient::kSchemeHttp, kHost, kHttpPort, "/UE/ExecCmd", url));
    const std::string reset = "revert all=factory";
    EXPECT_TRUE(client.Request(url, 1, reset.data(), reset.size(), "root", "pa55")) << client.GetErrorText();
    // The same client object is used again, so the second call must replace the outcome of the
    // first. A refusal makes Request return false, yet HasError stays false because the server did
    // answer.
    EXPECT_FALSE(client.Request(url, 1, reset.data(), reset.size(), "root", "wrong"));
    EXPECT_EQ(client.GetStatusCode(), 401);
    EXPECT_FALSE(client.HasError());
}

TEST_F(KvrsimHttp, WrongRequestsGetErrors) {
    StartSim();
    // The device has four ports, so range 9 passes the end and the error text names 4 as the last
    // one.
    const Reply bad = Post("set port range=9 dev=prn\n");
    EXPECT_EQ(bad.nStatus, 400);
    EXPECT_EQ(bad.strBody, "Error: set port: range 9 beyond the last serial port (4)\n");
    EXPECT_EQ(Post("show everything\n").nStatus, 400);

    httplib::Client cli(kHost, kHttpPort);
    // With the right credentials, a 401 cannot hide the 405 and 404 expected below.
    cli.set_basic_auth("root", "pa55");
    auto get = cli.Get("/UE/ExecCmd");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    auto other = cli.Post("/cgi-bin/x", "revert all=factory", "text/plain");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    // The reset sent to the wrong path must not have been carried out, although its text is a
    // valid command.
    EXPECT_EQ(m_sim->StateJson(kMac)["factory_resets"], 0);
}

TEST_F(KvrsimHttp, HttpFaults) {
    struct Case {
        const char* fault;
        std::vector<int> statuses;  // of three commands in a row with the right password
    };
    const Case cases[] = {
        {",http_401_always", {401, 401, 401}},
        {",http_500_on_command=2", {200, 500, 200}},
        {",http_cut_on_command=1", {-1, 200, 200}},
        {",http_cut_on_command=3", {200, 200, -1}},
    };
    // Each command sets a different port, so ports[i] tells whether command i was executed.
    const std::string lines[] = {"set line range=1 baud=1200\n", "set line range=2 baud=2400\n",
                                 "set line range=3 baud=4800\n"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A fresh simulator for each case restarts the command count that the faults refer to:
        // with http_500_on_command=2 the client sees 200, 500, 200, and only port 2 is left
        // without a baud.
        StartSim(c.fault);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Post(lines[i]).nStatus, c.statuses[i]) << "command " << i + 1;
        }
        const auto state = m_sim->StateJson(kMac);
        ASSERT_EQ(state["commands"].size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // A refused or failed command is not executed; a cut one is
            // (its status 200 went out before the body was cut).
            const bool bCut = c.statuses[i] == -1;
            EXPECT_EQ(state["commands"][i]["result"], bCut ? 200 : c.statuses[i]);
            EXPECT_EQ(state["ports"][i]["line"].contains("baud"), c.statuses[i] == 200 || bCut) << "port " << i + 1;
        }
        // The next case listens on the same address and ports, so this simulator has to release
        // them first.
        m_sim->Stop();
    }
}

// The cut comes after the status line: the wizard's client takes the status.
TEST_F(KvrsimHttp, CutConnectionAfterTheStatusCountsByItsStatus) {
    StartSim(",http_cut_on_command=1");
    CHttpClient client;
    std::string url;
    ASSERT_TRUE(CHttpClient::CreateUrl(CHttpClient::kSchemeHttp, kHost, kHttpPort, "/UE/ExecCmd", url));
    const std::string reset = "revert all=factory";
    // The plain client reports this same fault as a transport failure (-1 in HttpFaults), while
    // the wizard's client counts the command as done.
    EXPECT_TRUE(client.Request(url, 1, reset.data(), reset.size(), "root", "pa55")) << client.GetErrorText();
    EXPECT_FALSE(client.HasError());
    EXPECT_TRUE(client.IsBodyCut());
    EXPECT_EQ(client.GetResponseText(), "partial answer");
    // The fault hits command 1 only. The second request on the same client must succeed and also
    // clear the cut flag left by the first.
    EXPECT_TRUE(client.Request(url, 1, reset.data(), reset.size(), "root", "pa55")) << client.GetErrorText();
    EXPECT_FALSE(client.IsBodyCut());
}

TEST_F(KvrsimHttp, StateAfterABatchShowsExactlyWhatWasWritten) {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/kvrsim-http-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    StartSim("", dir);
    const std::vector<std::string> batch = {
        "revert all=factory",
        "set config myname=\"lab1\"\n",
        "set port range=2 id=\"Line A\"\n",
        "set profiles range=2 profile=tcpsockets\n",
        "set port range=2 dev=min\n",
        "set port range=2  auto=on uid=1 group=none dport=4000 dest=10.0.0.5\n",
        "set port range=2 autoservice=telnet\n",
        "set line range=2 baud=19200 csize=7 parity=E stopb=1\n",
        "set flow range=2 ixon=off ixoff=off forcedcd=off\n",
        "set flow range=2 rts=on cts=on\n",
        "set udpdest port=4 range=1 ipaddr=10.0.0.9 ipport=5000 description=\"sink\"\n",
    };
    // Stops at the first refusal, because the checks below pair commands with batch entries by
    // index.
    for (const auto& line : batch) ASSERT_EQ(Post(line).nStatus, 200) << line;

    const auto state = m_sim->StateJson(kMac);
    ASSERT_EQ(state["commands"].size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        std::string text = batch[i];
        // The recorded text lacks the final newline. The first batch entry never had one, hence
        // the test before removing it.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        EXPECT_EQ(state["commands"][i]["channel"], "http");
        EXPECT_EQ(state["commands"][i]["text"], text);
        EXPECT_EQ(state["commands"][i]["result"], 200);
    }
    EXPECT_EQ(state["config"], nlohmann::json({{"myname", "lab1"}}));
    EXPECT_EQ(state["pending"]["hostname"], "lab1");
    // Ports are numbered from 1 in commands but from 0 in the state, so range=2 is index 1.
    const auto& port2 = state["ports"][1];
    // Four separate "set port" commands merge into one object. Comparing it whole also catches any
    // extra key. Numbers stay strings ("4000") and the quotes around "Line A" are gone.
    EXPECT_EQ(port2["port_options"], nlohmann::json({{"id", "Line A"},
                                                      {"dev", "min"},
                                                      {"auto", "on"},
                                                      {"uid", "1"},
                                                      {"group", "none"},
                                                      {"dport", "4000"},
                                                      {"dest", "10.0.0.5"},
                                                      {"autoservice", "telnet"}}));
    EXPECT_EQ(port2["profiles"], nlohmann::json({{"profile", "tcpsockets"}}));
    EXPECT_EQ(port2["line"], nlohmann::json({{"baud", "19200"}, {"csize", "7"}, {"parity", "E"}, {"stopb", "1"}}));
    EXPECT_EQ(port2["flow"], nlohmann::json({{"ixon", "off"}, {"ixoff", "off"}, {"forcedcd", "off"}, {"rts", "on"},
                                             {"cts", "on"}}));
    // port=4 selects index 3, while range=1 numbers the entry within that port's list. Here
    // "range" is a JSON number, unlike ipport.
    EXPECT_EQ(state["ports"][3]["udpdest"],
              nlohmann::json::array({{{"range", 1}, {"ipaddr", "10.0.0.9"}, {"ipport", "5000"}, {"description", "sink"}}}));
    // Port 1 was never addressed, so nothing written to ports 2 and 4 may show up here.
    EXPECT_EQ(state["ports"][0]["port_options"], nlohmann::json::object());

    // The state file says the same, and never holds a password.
    std::ifstream in(dir + "/" + StateFileName(kMac));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(nlohmann::json::parse(ss.str()), state);
    EXPECT_EQ(ss.str().find("pa55"), std::string::npos);
    // Stopped before the directory is removed, so that no state write can meet a half-deleted
    // directory.
    m_sim->Stop();
    std::filesystem::remove_all(dir);
}

TEST_F(KvrsimHttp, RebootCommandTakesTheDeviceDownAndBack) {
    StartSim();
    // The new address waits for the reboot: the reboot command that follows still goes to the old
    // one.
    ASSERT_EQ(Post("set config ip=127.0.0.82\n").nStatus, 200);
    ASSERT_EQ(Post("reboot\n").nStatus, 200);
    // The 300 ms reboot_delay_ms from StartSim leaves the window in which the device can be seen
    // offline.
    EXPECT_EQ(m_sim->StateJson(kMac)["online"], false);
    nlohmann::json state;
    // Polls for up to about 10 s (500 rounds of 20 ms). If the device never returns, `state` keeps
    // the last reading for the check below.
    for (int i = 0; i < 500; ++i) {
        state = m_sim->StateJson(kMac);
        if (state["online"] == true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(state["network"]["ip"], "127.0.0.82");
    int status = -1;
    // Retries because an online flag in the state does not prove that the web server at the new
    // address already accepts connections. Post cannot be used here, as it is tied to the old
    // address.
    for (int i = 0; i < 100 && status != 200; ++i) {
        httplib::Client cli("127.0.0.82", kHttpPort);
        cli.set_basic_auth("root", "pa55");
        auto res = cli.Post("/UE/ExecCmd", "revert all=factory", "text/plain");
        status = res ? res->status : -1;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Post("revert all=factory").nStatus, -1) << "the old address is gone";
}

}  // namespace
}  // namespace kvr::sim
