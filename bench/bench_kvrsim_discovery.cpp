// How fast kvrsim answers one discovery request for many devices, and
// whether a client receives every answer. Prints figures; asserts nothing.
// Run inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up; build/.../bench/bench_kvrsim_discovery [DEVICES]'
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/discovery/qlnx_packets.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// nAnswers counts each reply that parses, nDistinct the different MAC addresses among them; a gap
// between the two means that some device was heard more than once. Both times are measured from
// just before the request is sent.
struct Result {
    size_t nAnswers = 0;
    size_t nDistinct = 0;
    double dFirstMs = 0;
    double dLastMs = 0;
};

// One discovery request from a client socket with `rcvbuf` bytes of receive
// buffer (0: system default); collects until 1 s of silence, like a pass.
Result Measure(uint16_t port, int rcvbuf, int silenceMs) {
    Result r;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // SO_RCVBUFFORCE can go beyond net.core.rmem_max but needs CAP_NET_ADMIN. The fallback works
    // for any user, but the kernel caps it at that limit, so the buffer may be smaller than asked
    // for.
    if (rcvbuf > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
    // The port stays 0, so bind picks a free one.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    in_addr ifAddr = local.sin_addr;
    // Sends the multicast request out through loopback. Otherwise the routing table would choose
    // the interface, and a namespace with only loopback up may have no route for the group.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof ifAddr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, kvr::QLNX_MULTICAST_GROUP, &to.sin_addr);

    const auto request = kvr::EncodeDiscoveryRequest();
    const auto start = Clock::now();
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::set<std::string> macs;
    std::vector<uint8_t> buf(kvr::QLNX_MAX_DATAGRAM);
    for (;;) {
        // The silence limit starts anew with each datagram, even one that does not parse, so the
        // loop has no total time limit. A poll error ends it as well.
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, silenceMs) <= 0) break;
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) continue;
        kvr::QlnxResponse resp;
        if (kvr::ParseReply(buf.data(), static_cast<size_t>(n), resp) != kvr::QLNX_PARSE_OK) continue;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Must come before the counter is raised, since a count of 0 is what marks the first
        // answer.
        if (r.nAnswers == 0) r.dFirstMs = ms;
        // Holds the time of the latest valid answer, which keeps the closing second of silence out
        // of the rate.
        r.dLastMs = ms;
        ++r.nAnswers;
        macs.insert(resp.mac.Format());
    }
    r.nDistinct = macs.size();
    close(fd);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 5000;
    struct Pace {
        const char* name;
        int nBurst;
        int nGapUs;
    };
    // The figures in each name are typed by hand; change them together with nBurst and nGapUs.
    const Pace paces[] = {
        {"default (64 / 500 us)", 64, 500},
        {"16 / 200 us", 16, 200},
        {"none", 0, 0},
    };
    struct Client {
        const char* name;
        int nRcvBuf;
    };
    // A size of 0 makes Measure leave the socket's buffer alone.
    const Client clients[] = {{"8 MiB buffer", 8 * 1024 * 1024}, {"system default buffer", 0}};

    std::printf("kvrsim discovery answers, %d devices, one request, client reads until 1 s of silence\n", devices);
    std::printf("%-24s %-22s %9s %9s %10s %10s %12s\n", "pacing", "client", "answers", "distinct", "first ms",
                "last ms", "answers/s");
    uint16_t port = 23790;
    for (const auto& pace : paces) {
        for (const auto& client : clients) {
            kvr::sim::SimOptions options;
            // Each of the six runs has a port of its own, 23790 to 23795, so a request cannot
            // reach the simulator of another run.
            options.nQlnxPort = port++;
            options.bHttp = false;
            options.nPaceBurst = pace.nBurst;
            options.nPaceGapUs = pace.nGapUs;
            kvr::sim::CSimulator sim(options, kvr::sim::GenerateDevices(devices, kvr::CSettings{}));
            std::string error;
            if (!sim.Start(error)) {
                std::fprintf(stderr, "cannot start the simulator: %s\n", error.c_str());
                // One failed start ends the whole benchmark; rows already printed stand.
                return 1;
            }
            const Result r = Measure(options.nQlnxPort, client.nRcvBuf, 1000);
            // Answers over the time to the last one: 5000 answers with the last at 40 ms give
            // 125000 per second. Without any answer dLastMs is 0 and the rate is set to 0.
            const double rate = r.dLastMs > 0 ? static_cast<double>(r.nAnswers) * 1000.0 / r.dLastMs : 0.0;
            std::printf("%-24s %-22s %9zu %9zu %10.1f %10.1f %12.0f\n", pace.name, client.name, r.nAnswers,
                        r.nDistinct, r.dFirstMs, r.dLastMs, rate);
            sim.Stop();
        }
    }
    return 0;
}
