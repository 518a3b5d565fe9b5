// The QLNX engine and kvrctl against simulated devices (kvrsim) on loopback.
// Run inside a private network namespace with lo up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_discovery.h"
#include "core/discovery/qlnx_packets.h"
#include "core/net/udp_socket.h"
#include "sim_process.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/simulator.h"

extern char** environ;

namespace kvr {
namespace {

// Both fixtures put their simulator on this port, and the kvrctl fixture writes the same number
// into the config file. Two of these tests running at once in one network namespace would
// therefore compete for it.
constexpr uint16_t kPort = 24380;
// These addresses must match the mac= fields in EngineVsKvrsim::SetUp. The kvrctl tests use the
// same addresses for devices of the demo file, which also has a 00:20:4A:00:00:03 that the
// embedded simulator lacks.
const CMacAddress kSolo("00:20:4A:00:00:01");
const CMacAddress kHub4("00:20:4A:00:00:02");
const CMacAddress kUnconfigured("00:20:4A:00:00:04");
const CMacAddress kMisconfigured("00:20:4A:00:00:05");

// The parse result is dropped and a starts at 0, so callers should pass literals that are known to
// be valid.
uint32_t Addr(const char* text) {
    uint32_t a = 0;
    net::ParseIpv4(text, a);
    return a;
}

// Settings for clients in this process. The port has to equal the one SetUp gives the simulator,
// so both take it from kPort, and the search is confined to loopback.
CSettings EngineSettings() {
    CSettings s;
    s.interfaces = {"127.0.0.1"};
    s.nQlnxPort = kPort;
    s.nSilenceMs = 250;
    s.nReplyWaitMs = 1000;
    s.nPauseMs = 100;
    return s;
}

// Embedded simulator with a handful of devices (QLNX only).
class EngineVsKvrsim : public ::testing::Test {
protected:
    // A fatal assertion in here makes gtest skip the test body, so the tests can use m_sim without
    // checking it for null.
    void SetUp() override {
        // Keys left out of a spec are filled in by DeviceFromKeyValues, and the sweep test depends
        // on those values. The second spec names no product, yet hardware_type=9 is expected back
        // as "Zarn Hub 4". The last gives neither product nor ports, and hardware_type=8 is
        // expected as "Zarn Hub 2" with 2 ports.
        const char* specs[] = {
            "mac=00:20:4A:00:00:01,hardware_type=16,product=Zarn Solo A,ports=1,ip=127.0.0.21,mask=255.0.0.0,"
            "gateway=127.0.0.1,hostname=solo-a,reboot_delay_ms=100",
            "mac=00:20:4A:00:00:02,hardware_type=9,ports=4,level=extended,ip=127.0.0.22,mask=255.0.0.0,"
            "gateway=127.0.0.1,hostname=hub4",
            "mac=00:20:4A:00:00:04,hardware_type=15,ip=0.0.0.0,level=basic",
            "mac=00:20:4A:00:00:05,hardware_type=8,ip=127.0.0.25,mask=255.0.0.0,misconfigured,hostname=hub2",
        };
        std::vector<sim::SimDeviceSpec> devices;
        for (const char* text : specs) {
            sim::SimDeviceSpec spec;
            std::string error;
            ASSERT_TRUE(sim::DeviceFromKeyValues(text, CSettings{}, spec, error)) << error;
            devices.push_back(spec);
        }
        sim::SimOptions options;
        options.nQlnxPort = kPort;
        options.bHttp = false;
        // The empty function discards the simulator's log lines.
        options.log = [](const std::string&) {};
        m_sim = std::make_unique<sim::CSimulator>(options, devices);
        std::string error;
        ASSERT_TRUE(m_sim->Start(error)) << error;
    }

    // gtest builds a new fixture for each test, so every test starts with a fresh simulator.
    // Reboot counts, changed addresses and injected faults do not carry over, and this is what
    // lets SetIpRebootAndFindAgain expect exactly one reboot.
    std::unique_ptr<sim::CSimulator> m_sim;
};

TEST_F(EngineVsKvrsim, SweepListsEveryDeviceWithItsState) {
    // Declared before the engine because the callback holds a reference to it, so it is destroyed
    // after the engine.
    int notified = 0;
    CQlnxDiscovery engine([&] { ++notified; }, EngineSettings());
    engine.Discover();
    // Discover only starts the sweep. The list has to be read after this wait, or it could still
    // be incomplete.
    engine.WaitForSweep();
    auto devices = engine.GetDevices();
    // Together with the four successful lookups below, a count of 4 shows that no device is
    // missing, listed twice or unexpected.
    ASSERT_EQ(devices->GetCount(), 4u);
    // One notification for the whole sweep, not one for each of the four devices.
    EXPECT_EQ(notified, 1);

    struct Expect {
        CMacAddress mac;
        bool bHasIp, bMisconfigured;
        int nLevel;
        const char* product;
        int nPorts;
    };
    const Expect expected[] = {
        {kSolo, true, false, 1, "Zarn Solo A", 1},
        {kHub4, true, false, 2, "Zarn Hub 4", 4},
        {kUnconfigured, false, false, 0, "Zarn Solo B", 1},
        {kMisconfigured, true, true, 1, "Zarn Hub 2", 2},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.mac.Format());
        CDiscoveredDevice* d = devices->Lookup(e.mac);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->HasIpAddress(), e.bHasIp);
        EXPECT_EQ(d->IsMisconfigured(), e.bMisconfigured);
        EXPECT_EQ(d->m_nInfoLevel, e.nLevel);
        EXPECT_EQ(d->m_strProductName, e.product);
        EXPECT_EQ(d->GetPortCount(), e.nPorts);
        EXPECT_EQ(d->m_dwInterface, Addr("127.0.0.1"));
    }
}

// What the save sequence does: set the address, reboot, find the device
// again with its new address.
TEST_F(EngineVsKvrsim, SetIpRebootAndFindAgain) {
    CQlnxClient client(EngineSettings());
    auto device = client.FindDevice(kSolo);
    ASSERT_NE(device, nullptr);
    device->SetNewIp(CIpAddress(127, 0, 0, 31));
    device->SetNewSubnetMask(CIpAddress(255, 0, 0, 0));
    device->SetNewGateway(CIpAddress(127, 0, 0, 1));

    // The refused attempt comes first, so the same staged values are then accepted with the right
    // password. This shows that a refusal does not use them up.
    device->m_strPassword = "wrong";
    EXPECT_EQ(device->SetIpSettings(), QLNX_ERR_ACCESS_DENIED);
    device->m_strPassword = "qhmwk47";
    EXPECT_EQ(device->SetIpSettings(), 0);
    EXPECT_EQ(device->Reboot(), 0);

    std::unique_ptr<CDiscoveredDevice> back;
    // A search can come back empty, or find the device while it still reports the old address,
    // since its reboot is delayed by 100 ms. Either result leads to another try, up to ten, and
    // the checks below then judge the last one.
    for (int i = 0; i < 10 && !(back && back->m_ip == CIpAddress(127, 0, 0, 31)); ++i)
        back = client.WaitForDevice(kSolo, 10);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_ip, CIpAddress(127, 0, 0, 31));
    const auto state = m_sim->StateJson(kSolo);
    // Read from the simulator itself, not through the client: the single Reboot call arrived once,
    // and the refused and accepted settings caused no reboot of their own.
    EXPECT_EQ(state["reboots"], 1);
}

TEST_F(EngineVsKvrsim, DeviceFaultsGiveTheirResultCodes) {
    struct Case {
        const char* name;
        sim::SimFaults faults;
        int nExpected;
    };
    // Each case sets exactly one fault flag. Replies of the wrong type or with the wrong magic
    // must be ignored, so they end like silence in QLNX_ERR_NO_RESPONSE. Only a proper refusal
    // gives QLNX_ERR_ACCESS_DENIED.
    std::vector<Case> cases(4);
    cases[0] = {"no answer", {}, QLNX_ERR_NO_RESPONSE};
    cases[0].faults.bNoCommandAnswer = true;
    cases[1] = {"wrong reply type", {}, QLNX_ERR_NO_RESPONSE};
    cases[1].faults.bWrongReplyType = true;
    cases[2] = {"wrong magic", {}, QLNX_ERR_NO_RESPONSE};
    cases[2].faults.bWrongMagic = true;
    cases[3] = {"refused", {}, QLNX_ERR_ACCESS_DENIED};
    cases[3].faults.bRefuseCommands = true;

    CQlnxClient client(EngineSettings());
    // The device is looked up before any fault is set, so the cases below test the command
    // exchange alone.
    auto device = client.FindDevice(kHub4);
    ASSERT_NE(device, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table relies on each call replacing the flags of the one before. If bNoCommandAnswer
        // stayed set, the last case would see silence instead of the refusal.
        ASSERT_TRUE(m_sim->SetFaults(kHub4, c.faults));
        EXPECT_EQ(device->DisableDhcp(), c.nExpected);
    }
    // This fault concerns the search, not commands. The other three devices still answer, so the
    // null result also shows that FindDevice does not return some other device.
    sim::SimFaults silent;
    silent.bNoDiscoveryAnswer = true;
    ASSERT_TRUE(m_sim->SetFaults(kHub4, silent));
    EXPECT_EQ(client.FindDevice(kHub4), nullptr);
}

// With a fixed local port every exchange socket is bound to it; the shared
// sweeps and commands of several threads take turns on it instead of failing
// to bind, and a port that another socket holds stops the search with a text
// that names the holder.
TEST_F(EngineVsKvrsim, FixedLocalPortIsSharedInTurnAndGuardedAgainstOthers) {
    // This is 24381, one above the simulator's own port. The simulator runs on the same host, so
    // the two must differ.
    constexpr uint16_t kLocalPort = kPort + 1;
    CSettings settings = EngineSettings();
    settings.nLocalPort = kLocalPort;
    CQlnxClient client(settings);
    {
        // The braces matter: both sockets must be gone before the searches below, which need to
        // bind the same port.
        net::CUdpSocket socket;
        ASSERT_EQ(client.SetUpSocket(socket, Addr("127.0.0.1")), QLNX_SETUP_OK);
        EXPECT_EQ(socket.LocalPort(), kLocalPort);
        net::CUdpSocket defaultRoute;
        ASSERT_EQ(client.SetUpSocket(defaultRoute, 0), QLNX_SETUP_BIND_FAILED) << "the port is taken by the first";
        EXPECT_NE(CQlnxClient::GetLastErrorText().find("The local UDP port " + std::to_string(kLocalPort) +
                                                       " is in use by another program"),
                  std::string::npos)
            << "the process's own socket is not named as the holder: " << CQlnxClient::GetLastErrorText();
    }
    client.SetSharedSweeps(true);
    // Found before the threads start, because both command threads use this one object. It must
    // stay alive until they are joined.
    auto hub = client.FindDevice(kHub4);
    ASSERT_NE(hub, nullptr);
    std::vector<std::thread> threads;
    // Atomic because several threads increment them. The threads only count, and the main thread
    // does the checking after the join.
    std::atomic<int> found{0}, commands{0};
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        // Everything else is captured by reference, which is valid because the join below comes
        // before those locals go out of scope. Indexes 0, 1 and 2 search for kSolo, kHub4 and
        // kMisconfigured.
        threads.emplace_back([&, i] {
            if (client.FindDevice(i == 0 ? kSolo : i == 1 ? kHub4 : kMisconfigured)) ++found;
        });
    }
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            if (client.DisableDhcp(*hub) == 0) ++commands;
        });
    }
    for (auto& t : threads) t.join();
    // A thread that failed to bind would get a null device or a non-zero result, so the full
    // counts show that all five took their turn on the port.
    EXPECT_EQ(found, 3);
    EXPECT_EQ(commands, 2);

    // A null callback is accepted: this engine is only waited for, not listened to. It uses the
    // same fixed port as the client.
    CQlnxDiscovery engine(nullptr, settings);
    engine.Discover();
    engine.WaitForSweep();
    EXPECT_EQ(engine.GetDevices()->GetCount(), 4u);

    // Another socket on the port: the search stops at its set-up.
    net::CUdpSocket other;
    ASSERT_EQ(other.Open(), 0);
    // Bound to any address, this socket also blocks a bind to 127.0.0.1. It stays open to the end
    // of the test.
    ASSERT_EQ(other.Bind(0, kLocalPort), 0);
    // The failed bind earlier in this test set an error text too. Without clearing it, the last
    // check could match that old text.
    CQlnxClient::ClearLastErrorText();
    EXPECT_EQ(client.FindDevice(kSolo), nullptr);
    // A null device alone could also mean that nobody answered. The set-up result tells the two
    // apart.
    EXPECT_EQ(client.GetLastSweepStats().nSetupResult, QLNX_SETUP_BIND_FAILED);
    EXPECT_NE(CQlnxClient::GetLastErrorText().find("is in use"), std::string::npos) << CQlnxClient::GetLastErrorText();
}

// ---------------------------------------------------------------------------
// kvrctl as a program

struct CtlResult {
    // Stays -1 when the program could not be started, a value that no test expects.
    int nExit = -1;
    std::string out, err;
};

// Runs the real kvrctl binary against kvrsim as a separate process. Each test gets its own
// temporary directory holding the config file and the captured output.
class KvrctlVsKvrsim : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char templ[] = "/tmp/kvrctl-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any kvrctl run reads the file. No password is written, which the first case of
        // the password test depends on.
        std::ofstream(m_dir + "/kvrwiz.conf") << "[qlnx]\ninterfaces = 127.0.0.1\nport = " << kPort
                                              << "\n[timing]\nsilence_ms = 250\nreply_wait_ms = 1000\n"
                                                 "pause_ms = 100\n";
        ASSERT_TRUE(m_sim.Start({"--devices", std::string(KVR_SOURCE_DIR) + "/programs/kvrsim/examples/demo.json", "--no-http"},
                                kPort, 18099))
            << m_sim.Error();
    }
    // Also runs when SetUp failed. The error_code overload reports a failed removal through ec
    // instead of throwing.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Runs kvrctl to its end and returns its exit code and both output streams. Every run in a
    // test writes to the same two files, so runs must follow one another.
    CtlResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> argv = {std::string(KVR_BINARY_DIR) + "/programs/kvrctl/kvrctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        // The pointers refer to the strings in argv, so that vector must not change from here
        // until the spawn. The same holds for env and cenv. The closing null pointer is required
        // by posix_spawn.
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // This is the child's complete environment. A KVR_PASSWORD set in the shell that runs the
        // tests does not reach it; only extraEnv can add one.
        std::vector<std::string> env = {"KVR_CONFIG=" + m_dir + "/kvrwiz.conf", "PATH=/usr/bin:/bin"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        const std::string outPath = m_dir + "/out", errPath = m_dir + "/err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input gives end of file at once. Output goes to files instead of pipes, so a
        // long output cannot block the child while this process waits for it. O_TRUNC removes what
        // an earlier run left.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        CtlResult r;
        // setsid: no controlling terminal, so no password prompt can appear.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        const int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number directly. There is no child to wait for in this
        // case, so nExit keeps its -1.
        if (rc != 0) return r;
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is mapped as shells do it: signal 11 gives 139, which cannot be
        // mistaken for the exit codes 0, 1 and 2 that the tests expect.
        r.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        auto read = [](const std::string& path) {
            std::ifstream in(path);
            std::stringstream ss;
            ss << in.rdbuf();
            return ss.str();
        };
        r.out = read(outPath);
        r.err = read(errPath);
        return r;
    }

    std::string m_dir;
    test::CSimProcess m_sim;
};

TEST_F(KvrctlVsKvrsim, DiscoverJsonListsTheDemoDevices) {
    const CtlResult r = Run({"discover", "--json"});
    ASSERT_EQ(r.nExit, 0) << r.err;
    // Parses the whole of standard output, so any other text printed there would throw and fail
    // the test.
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 5u);
    for (const auto& d : list) {
        for (const char* key : {"mac", "ip", "mask", "gateway", "hostName", "productName", "portCount", "dhcp",
                                "misconfigured", "infoLevel", "interface", "conflict"})
            EXPECT_TRUE(d.contains(key)) << key;
        EXPECT_EQ(d["interface"], "127.0.0.1");
        EXPECT_EQ(d["conflict"], nlohmann::json::array());  // one host answered for each
    }
    // The fixed indexes rely on the order of the output: the fourth and fifth entries must be the
    // devices ending in 04 and 05.
    EXPECT_EQ(list[3]["mac"], "00:20:4A:00:00:04");
    EXPECT_EQ(list[3]["ip"], "0.0.0.0");
    EXPECT_EQ(list[4]["misconfigured"], true);
}

TEST_F(KvrctlVsKvrsim, DiscoverTextMarksUnconfiguredAndMisconfiguredDevices) {
    const CtlResult r = Run({"discover"});
    ASSERT_EQ(r.nExit, 0) << r.err;
    EXPECT_NE(r.out.find("<unconfigured>   00:20:4A:00:00:04"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<misconfigured>  00:20:4A:00:00:05"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("127.0.0.22       00:20:4A:00:00:02  hub4"), std::string::npos) << r.out;
}

TEST_F(KvrctlVsKvrsim, CommandsGiveExitCodesAndMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int nExit;
        const char* outHas;
        const char* errHas;
    };
    // Exit code 0 means done, 1 that the search or command failed, and 2 that an argument was
    // rejected. An empty outHas or errHas matches any output, because find of an empty string
    // returns 0. All cases share one simulator, so their effects on the devices add up.
    const Case cases[] = {
        {"find present", {"find", "00:20:4a:00:00:02"}, 0, "00:20:4A:00:00:02", ""},
        {"find absent", {"find", "00:20:4A:00:00:99"}, 1, "", "no device with MAC address 00:20:4A:00:00:99"},
        // The text says how long the search really took, not the --wait value.
        {"find absent, waiting", {"find", "00:20:4A:00:00:99", "--wait", "1"}, 1, "", " seconds of searching"},
        {"find bad mac", {"find", "00:20:4A:00:00"}, 2, "", "is not a MAC address"},
        {"find broadcast", {"find", "FF:FF:FF:FF:FF:FF"}, 2, "", "does not name one device"},
        {"reboot wrong password", {"reboot", "00:20:4A:00:00:03", "--password", "nope"}, 1, "", "Access denied."},
        {"dhcp off", {"dhcp", "off", "00:20:4A:00:00:03"}, 0, "DHCP switched off.", ""},
        {"set-ip bad gateway", {"set-ip", "00:20:4A:00:00:04", "127.0.0.24", "255.0.0.0", "x"}, 2, "",
         "is not an IPv4 address"},
        {"set-ip", {"set-ip", "00:20:4A:00:00:04", "127.0.0.24", "255.0.0.0", "127.0.0.1"}, 0, "IP settings sent", ""},
        {"command to an absent device", {"reboot", "00:20:4A:00:00:99"}, 1, "", "No response from the device."},
        {"interface that does not exist", {"find", "00:20:4A:00:00:02", "--interface", "192.0.2.1"}, 1, "",
         "could not be set up"},
        {"interface not an address", {"discover", "--interface", "eth0"}, 2, "", "--interface needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CtlResult r = Run(c.args);
        EXPECT_EQ(r.nExit, c.nExit) << r.out << r.err;
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    // What reached the devices.
    const auto unconfigured = m_sim.ReadState(kUnconfigured);
    // The address shows up in the state although no case rebooted this device.
    EXPECT_EQ(unconfigured["network"]["ip"], "127.0.0.24") << unconfigured.dump();
    const auto hub16 = m_sim.ReadState(CMacAddress("00:20:4A:00:00:03"));
    // The reboot with the wrong password was aimed at this device, so 0 shows that the refusal
    // also stopped the action and was not just a message.
    EXPECT_EQ(hub16["reboots"], 0);
}

TEST_F(KvrctlVsKvrsim, PasswordComesFromOptionThenEnvironmentThenSettings) {
    const std::string mac = "00:20:4A:00:00:02";
    struct Case {
        const char* name;
        std::vector<std::string> extraArgs;
        std::vector<std::string> env;
        int nExit;
    };
    // The config file and base environment of the fixture contain no password, so the first case
    // uses the built-in default. The last case expects a refusal: if an empty option counted as
    // not given, the default would be used and the exit code would be 0.
    const Case cases[] = {
        {"factory password setting", {}, {}, 0},
        {"environment overrides the setting", {}, {"KVR_PASSWORD=nope"}, 1},
        {"option overrides the environment", {"--password", "qhmwk47"}, {"KVR_PASSWORD=nope"}, 0},
        {"empty password is sent as such", {"--password", ""}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"dhcp", "on", mac};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const CtlResult r = Run(args, c.env);
        EXPECT_EQ(r.nExit, c.nExit) << r.err;
    }
}

// At a terminal a refused password is asked for again, without echo, up to
// three attempts in all.
TEST_F(KvrctlVsKvrsim, RefusedPasswordIsAskedForAgainAtATerminal) {
    struct Case {
        const char* name;
        // The first attempt is not listed, since it comes from --password on the command line.
        // Three attempts in all therefore mean at most two prompts.
        std::vector<std::string> typed;  // one line per prompt
        int nExit;
        size_t nPrompts;
    };
    const Case cases[] = {
        {"right at the second attempt", {"qhmwk47"}, 0, 1},
        {"right at the third attempt", {"still-wrong", "qhmwk47"}, 0, 2},
        {"wrong three times", {"still-wrong", "again-wrong"}, 1, 2},
    };
    const std::string binary = std::string(KVR_BINARY_DIR) + "/programs/kvrctl/kvrctl";
    const std::string config = "KVR_CONFIG=" + m_dir + "/kvrwiz.conf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1;
        // Gives the child a pseudo-terminal as its controlling terminal, so it can prompt. Run
        // does the opposite with setsid.
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<std::string> args = {binary, "dhcp", "off", "00:20:4A:00:00:03", "--password", "first-wrong"};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::string env0 = config;
            char* envp[] = {env0.data(), nullptr};
            execve(argv[0], argv.data(), envp);
            // Reached only if execve fails. The child must end here, or it would carry on as a
            // second copy of the test program.
            _exit(127);
        }
        std::string screen;
        size_t prompts = 0;
        size_t answered = 0;
        // Bounded so that a missing prompt fails the test instead of hanging it.
        for (int spins = 0; spins < 600; ++spins) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[512];
                const ssize_t n = read(master, buf, sizeof buf);
                // On Linux, reading the master side fails with EIO once the child's side is
                // closed, so a negative result is the normal end here, not only 0.
                if (n <= 0) break;  // the child closed the terminal
                screen.append(buf, static_cast<size_t>(n));
            }
            // Counts over the whole screen text each time, because a prompt can be split between
            // two reads. If "QLNX pass" arrives first, the count is 0, and it becomes 1 when the
            // rest follows.
            size_t count = 0;
            for (size_t at = screen.find("QLNX password of"); at != std::string::npos;
                 at = screen.find("QLNX password of", at + 1))
                ++count;
            prompts = count;
            // Sends one line per prompt, and only once that prompt is visible. A line sent earlier
            // could be echoed while echo is still on, and would then fail the last check.
            if (prompts > answered && answered < c.typed.size()) {
                const std::string line = c.typed[answered++] + "\n";
                ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        close(master);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.nExit) << screen;
        EXPECT_EQ(prompts, c.nPrompts) << screen;
        // The terminal would show typed text if echo were on, so its absence from the screen
        // proves that the input was hidden.
        for (const std::string& typed : c.typed) EXPECT_EQ(screen.find(typed), std::string::npos) << screen;
    }
}

}  // namespace
}  // namespace kvr
