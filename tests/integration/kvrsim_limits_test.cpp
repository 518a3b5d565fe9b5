// kvrsim under hostile clients and broken start-up input: bytes that are not
// UTF-8, bodies past the cap in every transfer encoding, a state file that
// cannot be written, a full answer queue, idle connections, and device
// files and counts it cannot use. Run inside `unshare -n` with lo up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "core/discovery/qlnx_packets.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/simulator.h"
#include "tests/integration/sim_process.h"
#include "tests/integration/sim_qlnx_client.h"

namespace kvr::sim {
namespace {

constexpr uint16_t kQlnxPort = 23820;
constexpr uint16_t kHttpPort = 8080;
constexpr uint16_t kControlPort = 18199;
const std::string kAuth = "Authorization: Basic cm9vdDp3eGtx\r\n";  // root:wxkq

// One connection to `host`:`port`; -1 when it cannot be made.
int Connect(const std::string& host, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{30, 0};  // a bound against a hang, not a timing assertion
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends `request` whole (as far as the server reads it) and returns the answer
// up to the end of the connection (HTTP/1.0: the server closes it; no
// half-close from here, the server would take it for a vanished client).
std::string Exchange(const std::string& host, uint16_t port, const std::string& request) {
    const int fd = Connect(host, port);
    if (fd < 0) return {};
    for (size_t off = 0; off < request.size();) {
        const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server stopped reading: its answer is waiting
        off += static_cast<size_t>(n);
    }
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

std::string Post(const std::string& body, const std::string& auth = kAuth) {
    return "POST /UE/ExecCmd HTTP/1.0\r\n" + auth + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

int StatusOf(const std::string& answer) {
    return answer.size() > 12 ? std::atoi(answer.substr(9, 3).c_str()) : -1;
}

// ---------------------------------------------------------------------------
// The program: bytes that are not UTF-8 break nothing

TEST(KvrsimLimits, BytesThatAreNotUtf8AreKeptAndBreakNothing) {
    const CMacAddress mac("00:20:4A:00:03:01");
    test::CSimProcess sim;
    // A Latin-1 host name given at start.
    ASSERT_TRUE(sim.Start({"--device", "mac=00:20:4A:00:03:01,ip=127.0.0.91,ports=4,reboot_delay_ms=0,hostname=caf\xe9",
                           "--control-port", std::to_string(kControlPort)},
                          kQlnxPort, kHttpPort))
        << sim.Error();
    const std::string host = "127.0.0.91";
    // A wrong password in Latin-1, then a command with a Latin-1 byte.
    EXPECT_EQ(StatusOf(Exchange(host, kHttpPort, Post("revert all=factory", "Authorization: Basic cm9vdDrp\r\n"))), 401);
    EXPECT_EQ(StatusOf(Exchange(host, kHttpPort, Post("set config myname=h\xf6st\n"))), 200);
    // Everything after them still works and is recorded.
    EXPECT_EQ(StatusOf(Exchange(host, kHttpPort, Post("set line range=1 baud=9600\n"))), 200);
    const auto state = sim.WaitForState(mac, [](const nlohmann::json& s) { return s["commands"].size() >= 3; });
    ASSERT_EQ(state["commands"].size(), 3u) << state.dump();
    EXPECT_EQ(state["network"]["hostname"], "caf\\xE9");
    EXPECT_EQ(state["commands"][0]["text"], "revert all=factory");
    EXPECT_EQ(state["config"]["myname"], "h\\xF6st");
    EXPECT_EQ(state["ports"][0]["line"]["baud"], "9600");
    const std::string all = Exchange("127.0.0.1", kControlPort, "GET /state HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusOf(all), 200) << all;
    // SIGUSR1, a QLNX command and the end of a reboot write the state again.
    ASSERT_TRUE(sim.Signal(SIGUSR1));
    test::CRawQlnxSocket qlnx(kQlnxPort);
    EXPECT_EQ(qlnx.Exchange(EncodeDhcpRequest(true, mac, "qhmwk47")).size(), 1u);
    EXPECT_EQ(StatusOf(Exchange(host, kHttpPort, Post("reboot\n"))), 200);
    const auto after =
        sim.WaitForState(mac, [](const nlohmann::json& s) { return s["reboots"] == 1 && s["online"] == true; });
    EXPECT_EQ(after["commands"].size(), 5u) << after.dump();
    EXPECT_TRUE(sim.Running());
    EXPECT_EQ(sim.Stop(), 0) << sim.Error();
}

// ---------------------------------------------------------------------------
// In process: bounds of bodies, state writes, answers and connections

class KvrsimBounds : public ::testing::Test {
protected:
    void StartSim(int count, const std::string& stateDir = "", size_t maxQueued = 0, int lateMs = 0) {
        std::vector<SimDeviceSpec> devices;
        for (int i = 0; i < count; ++i) {
            SimDeviceSpec spec;
            std::string error;
            ASSERT_TRUE(DeviceFromKeyValues("mac=00:20:4A:00:04:" + std::string(i < 16 ? "0" : "") +
                                                [&] { std::ostringstream s; s << std::hex << i; return s.str(); }() +
                                                ",ip=127.0.0." + std::to_string(100 + i) +
                                                ",ports=4,late_answer_ms=" + std::to_string(lateMs),
                                            CSettings{}, spec, error))
                << error;
            devices.push_back(spec);
        }
        SimOptions options;
        options.nQlnxPort = kQlnxPort + 1;
        options.nHttpPort = kHttpPort;
        options.strStateDir = stateDir;
        options.nMaxQueuedAnswers = maxQueued;
        options.log = [](const std::string&) {};
        m_sim = std::make_unique<CSimulator>(options, devices);
        std::string error;
        ASSERT_TRUE(m_sim->Start(error)) << error;
    }
    std::unique_ptr<CSimulator> m_sim;
};

TEST_F(KvrsimBounds, BodiesPastTheCapAreRefusedInEveryEncoding) {
    StartSim(1);
    const std::string host = "127.0.0.100";
    const std::string big(kMaxHttpBody + 1, 'x');
    auto chunked = [](const std::string& body) {
        std::ostringstream s;
        s << "POST /UE/ExecCmd HTTP/1.1\r\nHost: x\r\n" << kAuth << "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t off = 0; off < body.size(); off += 4096) {
            const std::string piece = body.substr(off, 4096);
            s << std::hex << piece.size() << "\r\n" << piece << "\r\n";
        }
        s << "0\r\n\r\n";
        return s.str();
    };
    struct Case {
        const char* name;
        std::string request;
        int nStatus;
    };
    const Case cases[] = {
        {"with a length", Post(big), 413},
        {"chunked", chunked(big), 413},
        {"chunked to another path", std::string(chunked(big)).replace(5, 11, "/elsewhere0"), 413},
        {"chunked within the cap", chunked("set line range=1 baud=9600\n"), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = Exchange(host, kHttpPort, c.request);
        EXPECT_EQ(StatusOf(answer), c.nStatus) << answer.substr(0, 200);
        EXPECT_EQ(answer.find("xxxxxxxx"), std::string::npos);  // never echoed
    }
    const nlohmann::json state = m_sim->StateJson(CMacAddress("00:20:4A:00:04:00"));
    ASSERT_EQ(state["commands"].size(), 1u) << state.dump().substr(0, 500);
    EXPECT_EQ(state["ports"][0]["line"]["baud"], "9600");
}

// A device whose state file cannot be written (it is a FIFO nobody reads,
// which is written in place) holds only itself up: another device answers
// meanwhile.
TEST_F(KvrsimBounds, AStuckStateWriteBlocksNoOtherDevice) {
    char templ[] = "/tmp/kvrsim-state-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    StartSim(2, dir);
    const std::string fifo = dir + "/" + StateFileName(CMacAddress("00:20:4A:00:04:00"));
    std::filesystem::remove(fifo);  // written at the start
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto stuck = std::async(std::launch::async, [] { return Exchange("127.0.0.100", kHttpPort, Post("reboot\n")); });
    // The other device answers while the first one's write waits.
    EXPECT_EQ(StatusOf(Exchange("127.0.0.101", kHttpPort, Post("set line range=1 baud=9600\n"))), 200);
    if (stuck.wait_for(std::chrono::seconds(0)) != std::future_status::timeout) {
        // The write got past before the FIFO was in place: nothing to show.
        stuck.get();
        m_sim->Stop();
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "the state write ended before the FIFO was planted";
    }
    // Reading the FIFO lets the first write finish.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::thread drain([fd] {
        char buf[4096];
        for (int idle = 0; idle < 3000; ++idle) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) idle = 0;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (n == 0 && idle > 100) break;  // writer gone
        }
        ::close(fd);
    });
    EXPECT_EQ(StatusOf(stuck.get()), 200);
    drain.join();
    m_sim->Stop();
    std::filesystem::remove_all(dir);
}

TEST_F(KvrsimBounds, AnswersPastTheQueueBoundAreDroppedAndCounted) {
    // Late answers stay queued: 20 devices, room for 8.
    StartSim(20, "", 8, 600000);
    EXPECT_EQ(m_sim->AnswerQueueBound(), 8u);
    test::CRawQlnxSocket qlnx(kQlnxPort + 1);
    ASSERT_TRUE(qlnx.Send(EncodeDiscoveryRequest()));
    for (int spins = 0; spins < 3000 && m_sim->AnswersDropped() < 12; ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_sim->AnswersDropped(), 12u);
    m_sim->Stop();
    // The default bound leaves room for two answers of every device.
    StartSim(3);
    EXPECT_EQ(m_sim->AnswerQueueBound(), kMinAnswerQueue);
}

// Idle connections (clients that send nothing) do not keep a device's web
// server from answering another client.
TEST_F(KvrsimBounds, IdleConnectionsDoNotHoldTheWebServer) {
    StartSim(1);
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        const int fd = Connect("127.0.0.100", kHttpPort);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    EXPECT_EQ(StatusOf(Exchange("127.0.0.100", kHttpPort, Post("set line range=1 baud=9600\n"))), 200);
    // Answered while every idle connection was still open (none timed out first).
    for (int fd : idle) {
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        EXPECT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "closed before the answer";
        ::close(fd);
    }
}

// ---------------------------------------------------------------------------
// Start-up input it cannot use: a clear message and exit code 2

TEST(KvrsimLimits, UnusableStartUpInputExitsWithCode2) {
    char templ[] = "/tmp/kvrsim-startup-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    const std::string fifo = dir + "/devices.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string twice = dir + "/twice.json";
    std::ofstream(twice) << R"({"devices": [{"mac": "00:20:4A:00:00:01", "ip": "127.0.0.21", "ip": "127.0.0.22"}]})";
    const std::string multicast = dir + "/multicast.json";
    std::ofstream(multicast) << R"([{"mac": "00:20:4A:00:00:01", "ip": "224.0.5.128"}])";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"device file is a directory", {"--devices", dir}, "is a directory"},
        {"device file is a FIFO", {"--devices", fifo}, "is a FIFO"},
        {"key given twice", {"--devices", twice}, "key 'ip' given twice"},
        {"multicast address in a file", {"--devices", multicast}, "unicast"},
        {"multicast address given", {"--device", "mac=00:20:4A:00:00:01,ip=239.1.2.3"}, "unicast"},
        {"broadcast address given", {"--device", "mac=00:20:4A:00:00:01,ip=255.255.255.255"}, "unicast"},
        {"more web servers than threads", {"--generate", "5000"}, "--no-http"},
        {"unknown option", {"--no-such-option"}, "no-such-option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CSimProcess sim;
        EXPECT_FALSE(sim.Start(c.args, kQlnxPort + 2, kHttpPort));
        EXPECT_EQ(sim.ExitStatus(), 2);
        EXPECT_NE(sim.Error().find(c.message), std::string::npos) << sim.Error();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvr::sim
