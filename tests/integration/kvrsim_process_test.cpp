// The kvrsim program: start-up with the demo file, signals, and clear
// failures for bad start-up input. Run inside `unshare -n` with lo up.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/discovery/qlnx_packets.h"
#include "sim_process.h"
#include "sim_qlnx_client.h"

namespace kvr::test {
namespace {

// Runs the built kvrsim program as a child process and judges it from outside, by its exit status,
// stderr, state files, discovery answers and HTTP control endpoint. In most tests CSimProcess
// carries the run: a Start that returns false leaves its reason in Error, and Stop returns the
// exit status. The last test goes round it and drives the binary from a shell script, since each
// case there needs a network namespace of its own. The tests share fixed ports, so two of them
// cannot run at once in one namespace.
constexpr uint16_t kQlnxPort = 23730;
constexpr uint16_t kHttpPort = 8080;
const std::string kDemo = std::string(KVR_SOURCE_DIR) + "/programs/kvrsim/examples/demo.json";

// The five MACs, the port counts and the unset address asserted here mirror demo.json, so a change
// to that file has to be carried over to this test.
TEST(KvrsimProcess, DemoFileStartsAnswersAndStopsCleanly) {
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--devices", kDemo}, kQlnxPort, kHttpPort)) << sim.Error();

    CRawQlnxSocket sock(kQlnxPort);
    auto answers = sock.Exchange(EncodeDiscoveryRequest());
    // The lookups below use operator[], which inserts an empty response for an unknown MAC.
    // Stopping here on a wrong count keeps an absent answer from showing up as a puzzling port
    // count of a default response.
    ASSERT_EQ(answers.size(), 5u);
    std::map<std::string, QlnxResponse> byMac;
    for (const auto& a : answers) {
        QlnxResponse r;
        ASSERT_EQ(ParseReply(a, r), QLNX_PARSE_OK);
        byMac[r.mac.Format()] = r;
    }
    EXPECT_EQ(byMac["00:20:4A:00:00:01"].nPortCount, 1);
    EXPECT_EQ(byMac["00:20:4A:00:00:02"].nPortCount, 4);
    EXPECT_TRUE(byMac["00:20:4A:00:00:02"].HasCountry());
    EXPECT_EQ(byMac["00:20:4A:00:00:03"].nPortCount, 16);
    // A device that has no IP address yet still answers discovery, because it is told apart by its
    // MAC.
    EXPECT_TRUE(byMac["00:20:4A:00:00:04"].ip.IsZero());
    EXPECT_EQ(byMac["00:20:4A:00:00:05"].nMisconfigured, 1);

    for (const auto& [mac, r] : byMac) {
        // The file is read once, without waiting, so the state files have to exist by the time
        // Start has returned true.
        const auto state = sim.ReadState(CMacAddress(mac));
        ASSERT_TRUE(state.is_object()) << mac;
        EXPECT_EQ(state["mac"], mac);
        EXPECT_EQ(state["online"], true);
    }

    // SIGUSR1 rewrites the state files; a removed file comes back.
    std::filesystem::remove(sim.StatePath(CMacAddress("00:20:4A:00:00:01")));
    ASSERT_TRUE(sim.Signal(SIGUSR1));
    // The predicate accepts any content, so what counts is that the file exists again. That proves
    // a rewrite only because the file was removed before the signal; the one from start-up would
    // have passed as well.
    auto state = sim.WaitForState(CMacAddress("00:20:4A:00:00:01"), [](const nlohmann::json&) { return true; });
    EXPECT_TRUE(state.is_object());

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_NE(sim.Stderr().find("stopped"), std::string::npos);
}

TEST(KvrsimProcess, BadStartupInputFailsWithAClearMessage) {
    char templ[] = "/tmp/kvrsim-bad-XXXXXX";
    // mkdtemp writes the generated name over the X's, which is why templ is a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    const std::string malformed = dir + "/malformed.json";
    // The JSON is broken twice, by a comma before a closing brace and by the unclosed outer
    // object. The temporary stream is destroyed at the end of the statement, so the text is on
    // disk before kvrsim opens the file.
    std::ofstream(malformed) << "{\"devices\": [ {\"mac\": \"00:20:4A:00:00:01\", } ]";

    // Something else holds the QLNX port and 127.0.0.21:8080.
    CSimProcess holder;
    // The holder takes QLNX port 23731 and the HTTP port on one loopback address. Each "in use"
    // row below collides with just one of them: the QLNX row uses 23731 with a different device
    // address, the HTTP row uses the holder's device address with 23730. It has to stay up until
    // the loop is done.
    ASSERT_TRUE(holder.Start({"--device", "mac=00:20:4A:00:00:01,ip=127.0.0.21"}, kQlnxPort + 1, kHttpPort))
        << holder.Error();

    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint16_t nQlnxPort;
        // The table uses 2 for rejected arguments or device data and 1 for trouble with interfaces
        // and ports. 0 does not mean success here: it makes the loop accept any non-zero status.
        int nExit;
        const char* message;
    };
    const Case cases[] = {
        {"malformed file", {"--devices", malformed}, kQlnxPort, 2, "not valid JSON"},
        {"missing file", {"--devices", dir + "/none.json"}, kQlnxPort, 0, "none.json"},
        {"no devices", {}, kQlnxPort, 2, "no devices"},
        {"bad device", {"--device", "mac=00:20:4A:00:00:09,ports=many"}, kQlnxPort, 2, "ports: expects"},
        {"interface not found", {"--device", "mac=00:20:4A:00:00:09", "--interface", "10.254.254.254"}, kQlnxPort, 1,
         "interface 10.254.254.254 not found"},
        {"QLNX port in use", {"--device", "mac=00:20:4A:00:00:09,ip=127.0.0.29"}, kQlnxPort + 1, 1, "port in use"},
        {"HTTP port in use", {"--device", "mac=00:20:4A:00:00:09,ip=127.0.0.21"}, kQlnxPort, 1,
         "cannot listen on 127.0.0.21:8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimProcess sim;
        EXPECT_FALSE(sim.Start(c.args, c.nQlnxPort, kHttpPort));
        // A false Start alone could also come from a process that hangs without getting ready. The
        // process must have ended, and only then does its exit status mean anything.
        EXPECT_FALSE(sim.Running());
        if (c.nExit != 0) {
            EXPECT_EQ(sim.ExitStatus(), c.nExit);
        } else {
            EXPECT_NE(sim.ExitStatus(), 0);
        }
        EXPECT_NE(sim.Error().find(c.message), std::string::npos) << sim.Error();
    }
    EXPECT_EQ(holder.Stop(), 0);
    std::filesystem::remove_all(dir);
}

// The state files hold the wireless key. Another user (uid 65534) can
// neither have kvrsim write into a folder of theirs or one they may write,
// nor redirect a write through a link; the files are readable by their
// owner only.
TEST(KvrsimProcess, StateFilesCannotBeRedirected) {
    // Switching to uid 65534 through setpriv takes root, so without either the test is skipped and
    // not failed.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    char templ[] = "/tmp/kvrsim-shared-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string shared = templ;  // a folder everyone may write, as /tmp
    // mkdtemp creates the folder with mode 0700, which would keep the other user out. With 01777
    // that user can create entries, while the sticky bit keeps them from removing or renaming
    // those of others.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string asOther = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::vector<std::string> device = {"--device", "mac=00:20:4A:00:00:01,ip=127.0.0.21"};

    struct Refused {
        const char* name;
        std::string dir;
        std::string attack;  // run as the other user
        const char* message;
    };
    // Each row leaves one ground for refusal. The first folder is closed to others but has a
    // foreign owner. The second is made without setpriv, so root owns it and only its mode is
    // wrong; mkdir -m sets 0777 whatever the umask. The third leads to a folder of root's, so the
    // link itself is what counts.
    const Refused refused[] = {
        {"another user's folder", shared + "/theirs", asOther + "mkdir -m 0700 " + shared + "/theirs",
         "belongs to another user (uid 65534)"},
        {"a folder everyone may write", shared + "/open", "mkdir -m 0777 " + shared + "/open", "may be written by other users"},
        {"a link to a folder", shared + "/link", asOther + "ln -s /etc " + shared + "/link", "is a symbolic link"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        // Without this check a failed setup command would leave no such folder or link, and the
        // case would test something else.
        ASSERT_EQ(std::system(c.attack.c_str()), 0);
        CSimProcess sim;
        sim.SetStateDir(c.dir);
        EXPECT_FALSE(sim.Start(device, kQlnxPort + 2, kHttpPort));
        EXPECT_NE(sim.Error().find(c.message), std::string::npos) << sim.Error();
    }

    // A folder of kvrsim's own user, with links planted at the state file's
    // name and at the temporary name older versions used.
    const std::string own = shared + "/own";
    // Own user and mode 0700 meet the folder rules tested above, so Start succeeds and only the
    // planted links are left to test.
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    const std::string victim = shared + "/victim", oldTemp = shared + "/victim-tmp";
    std::ofstream(victim) << "precious\n";
    std::ofstream(oldTemp) << "precious\n";
    // The link must bear the exact name kvrsim writes, the MAC with dashes for colons plus .json.
    // Otherwise the lstat below would look at a file that never was a link.
    ASSERT_EQ(symlink(victim.c_str(), (own + "/00-20-4A-00-00-01.json").c_str()), 0);
    ASSERT_EQ(symlink(oldTemp.c_str(), (own + "/.00-20-4A-00-00-01.json.tmp").c_str()), 0);
    CSimProcess sim;
    sim.SetStateDir(own);
    ASSERT_TRUE(sim.Start(device, kQlnxPort + 2, kHttpPort)) << sim.Error();
    ASSERT_TRUE(sim.Signal(SIGUSR1));
    const CMacAddress mac("00:20:4A:00:00:01");
    // The text behind the link is not JSON, so a state with "mac" in it can only have been written
    // by kvrsim.
    EXPECT_TRUE(sim.WaitForState(mac, [](const nlohmann::json& s) { return s.contains("mac"); }).is_object());
    EXPECT_EQ(sim.Stop(), 0);
    struct stat st {};
    // lstat describes the entry itself. stat would follow a surviving link to the victim, also a
    // regular file, and the next check would pass wrongly.
    ASSERT_EQ(lstat(sim.StatePath(mac).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));  // the link was replaced, not followed
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const std::string& path : {victim, oldTemp}) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "precious") << path;
    }
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(own))
        EXPECT_TRUE(entry.path().filename().string().rfind(".00-20-4A-00-00-01.json.", 0) != 0 ||
                    entry.path().filename() == ".00-20-4A-00-00-01.json.tmp")
            << entry.path();
    // With an error_code a failed clean-up is ignored instead of throwing out of the test.
    std::error_code ec;
    std::filesystem::remove_all(shared, ec);
}

TEST(KvrsimProcess, ControlEndpointShowsStateAndSwitchesFaults) {
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "mac=00:20:4A:00:00:01,ip=127.0.0.21", "--control-port", "18099"}, kQlnxPort,
                          kHttpPort))
        << sim.Error();
    httplib::Client control("127.0.0.1", 18099);
    // The MAC is spelled with dashes here and with colons in the /faults requests below; the
    // endpoint takes both.
    auto one = control.Get("/state/00-20-4A-00-00-01");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200);
    EXPECT_EQ(nlohmann::json::parse(one->body)["network"]["ip"], "127.0.0.21");
    auto unknown = control.Get("/state/00:20:4A:00:00:99");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    auto all = control.Get("/state");
    ASSERT_TRUE(all);
    EXPECT_EQ(nlohmann::json::parse(all->body).size(), 1u);

    CRawQlnxSocket sock(kQlnxPort);
    // Shows that the device answers before the fault is set; without this, the silence expected
    // further down would prove nothing.
    EXPECT_EQ(sock.Exchange(EncodeDiscoveryRequest()).size(), 1u);
    auto bad = control.Post("/faults/00:20:4A:00:00:01", R"({"no_such_fault": true})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    auto set = control.Post("/faults/00:20:4A:00:00:01", R"({"no_discovery_answer": true})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);
    EXPECT_TRUE(sock.Exchange(EncodeDiscoveryRequest()).empty());
    // The posted object is the whole set of faults, not a change to it: a fault it does not name
    // is off, so an empty object brings the answers back.
    auto clear = control.Post("/faults/00:20:4A:00:00:01", "{}", "application/json");
    ASSERT_TRUE(clear);
    EXPECT_EQ(sock.Exchange(EncodeDiscoveryRequest()).size(), 1u);
    EXPECT_EQ(sim.Stop(), 0);
}

// Each case runs kvrsim in a namespace of its own, with a veth pair standing
// in for a real network interface; nothing leaves that namespace.
TEST(KvrsimProcess, JoinsOnlyOnLoopbackUnlessAllowedOrIsolated) {
    char templ[] = "/tmp/kvrsim-ns-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    // Tries in advance what every case needs, a new namespace and a veth pair in it, so that a
    // host that forbids either gives a skip and not five failures.
    const std::string probe = "unshare -n sh -c 'ip link add v0 type veth peer name v1' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "cannot create a network namespace with a veth pair here";
    }
    struct Case {
        const char* name;
        const char* setup;  // shell lines run in the new namespace before kvrsim
        const char* args;
        bool bReady;
        // Searched for in stderr. The empty string is found in any text, so the rows that expect a
        // start check only bReady.
        const char* message;
    };
    // The rows work in pairs. The first two differ only in --allow-non-loopback. The next two both
    // use an extra address on lo and differ in whether another interface is up beside it. The last
    // joins no named interface and is refused for the address of its second device.
    const Case cases[] = {
        {"real interface", "ip link add v0 type veth peer name v1; ip addr add 198.51.100.1/24 dev v0; ip link set v0 up",
         "--interface 198.51.100.1 --no-http", false, "refusing to join the QLNX group on 198.51.100.1"},
        {"real interface, allowed",
         "ip link add v0 type veth peer name v1; ip addr add 198.51.100.1/24 dev v0; ip link set v0 up",
         "--interface 198.51.100.1 --no-http --allow-non-loopback", true, ""},
        {"other address on lo beside a real interface",
         "ip addr add 198.51.100.9/32 dev lo; ip link add v0 type veth peer name v1; ip link set v0 up",
         "--interface 198.51.100.9 --no-http", false, "refusing to join"},
        {"other address on lo, nothing else up", "ip addr add 198.51.100.9/32 dev lo", "--interface 198.51.100.9 --no-http",
         true, ""},
        {"device on a real address",
         "ip link add v0 type veth peer name v1; ip addr add 198.51.100.7/24 dev v0; ip link set v0 up",
         "--device mac=00:20:4A:00:00:02,ip=198.51.100.7 --http-port 8080", false, "is not a loopback address"},
    };
    int nCase = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of their own per case: nothing of an earlier case is read.
        ++nCase;
        const std::string out = dir + "/out" + std::to_string(nCase) + ".txt";
        const std::string err = dir + "/err" + std::to_string(nCase) + ".txt";
        // A new namespace starts with lo down, so that comes first. kvrsim then runs in the
        // background while the loop looks for "ready" up to 300 times, 0.05 s apart, about 15 s,
        // and leaves early once the process is gone. wait lets the output files be complete before
        // they are read, and the final exit 0 keeps an expected refusal from looking like a failed
        // script.
        const std::string script =
            std::string("ip link set lo up; ") + c.setup + "; " + CSimProcess::Binary() +
            " --device mac=00:20:4A:00:00:01 --qlnx-port 23740 " + c.args + " >" + out + " 2>" + err +
            " & P=$!; for i in $(seq 300); do grep -q ready " + out +
            " && break; kill -0 $P 2>/dev/null || break; sleep 0.05; done; kill $P 2>/dev/null; wait $P; exit 0";
        // The single quotes leave $!, $P and $(seq 300) to the inner shell, so no setup line,
        // argument or path may contain a single quote.
        const std::string command = "unshare -n sh -c '" + script + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream outFile(out), errFile(err);
        std::stringstream outText, errText;
        outText << outFile.rdbuf();
        errText << errFile.rdbuf();
        EXPECT_EQ(outText.str().find("ready") != std::string::npos, c.bReady) << errText.str();
        EXPECT_NE(errText.str().find(c.message), std::string::npos) << errText.str();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvr::test
