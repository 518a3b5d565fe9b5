// A hostile host floods a discovery sweep with answers of made-up devices
// (every answer a new MAC) for the whole pass bound; the sweep must keep its
// memory bounded. Prints answers received, devices kept and dropped, the
// pass time and the peak resident memory (VmHWM) of the whole process.
// Run inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up; build/release/bench/bench_discovery_flood'
// KVR_BENCH_FLOOD_MS shortens the pass bound (default: the product's 30000 ms).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_discovery.h"
#include "core/discovery/qlnx_packets.h"

namespace {

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(key));
    }
    return -1;
}

// One answer of a made-up device `n`: MAC, address, mask, names, product,
// port count, DHCP, wireless fields: a full answer, as large as a real one.
std::vector<uint8_t> Answer(uint64_t n) {
    std::vector<uint8_t> p = {'K', 'V', 'R', 'X', 0, 2, 0, 0};
    auto field = [&](uint8_t code, std::vector<uint8_t> v) {
        p.push_back(code);
        p.push_back(static_cast<uint8_t>(v.size()));
        p.insert(p.end(), v.begin(), v.end());
    };
    auto text = [&](uint8_t code, const std::string& t) { field(code, std::vector<uint8_t>(t.begin(), t.end())); };
    field(0x01, {0x02, static_cast<uint8_t>(n >> 32), static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    field(0x02, {127, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    field(0x03, {255, 0, 0, 0});
    text(0x04, "flood-" + std::to_string(n) + std::string(40, 'h'));
    text(0x05, std::string(60, 'd'));
    text(0x0D, "Zarn Hub 16");
    field(0x12, {16});
    field(0x10, {0, 0, 0, 0});
    text(0xE0, std::string(32, 's'));
    field(0xE6, {0, 81});
    const uint16_t len = static_cast<uint16_t>(p.size() - 8);
    p[6] = static_cast<uint8_t>(len >> 8);
    p[7] = static_cast<uint8_t>(len);
    return p;
}

}  // namespace

int main() {
    const char* env = std::getenv("KVR_BENCH_FLOOD_MS");
    kvr::CSettings settings;
    settings.interfaces = {"127.0.0.1"};
    settings.nQlnxPort = 24391;
    if (env) settings.nPassLimitMs = std::atoi(env);

    // The flooder: waits for the request on the group, then sends answers of
    // new devices to the requester until told to stop.
    const int listen = socket(AF_INET, SOCK_DGRAM, 0);
    const int yes = 1;
    setsockopt(listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in bindAddr{};
    bindAddr.sin_family = AF_INET;
    bindAddr.sin_port = htons(settings.nQlnxPort);
    if (bind(listen, reinterpret_cast<sockaddr*>(&bindAddr), sizeof bindAddr) != 0) {
        std::perror("bind");
        return 1;
    }
    ip_mreq mreq{};
    inet_pton(AF_INET, kvr::QLNX_MULTICAST_GROUP, &mreq.imr_multiaddr);
    mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (setsockopt(listen, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        std::perror("join (run inside unshare -n with lo up)");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::thread flooder([&] {
        std::vector<uint8_t> buf(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        pollfd p{listen, POLLIN, 0};
        while (!stop && poll(&p, 1, 100) <= 0) {
        }
        if (stop || recvfrom(listen, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) return;
        const int out = socket(AF_INET, SOCK_DGRAM, 0);
        for (uint64_t n = 1; !stop; ++n) {
            const auto answer = Answer(n);
            if (sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from) > 0)
                ++sent;
        }
        close(out);
    });

    const long before = StatusKb("VmHWM:");
    const auto start = std::chrono::steady_clock::now();
    kvr::CQlnxDiscovery engine(nullptr, settings);
    engine.Discover();
    engine.WaitForSweep();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    flooder.join();
    close(listen);
    const kvr::QlnxSweepStats stats = engine.GetLastSweepStats();
    const size_t kept = engine.GetDevices()->GetCount();
    const long peak = StatusKb("VmHWM:");

    std::printf("discovery flood: pass bound %d ms, sweep %.0f ms\n", settings.nPassLimitMs, ms);
    std::printf("  answers sent %llu, datagrams received %zu, discovery answers %zu\n",
                static_cast<unsigned long long>(sent.load()), stats.nDatagrams, stats.nAnswers);
    std::printf("  devices kept %zu (bound %d), answers dropped over the bound %zu, warning %s\n", kept,
                engine.GetMaxDevicesPerSweep(), stats.nDroppedOverLimit, stats.bDeviceLimitHit ? "yes" : "no");
    std::printf("  peak resident memory (VmHWM) %.1f MB (before the sweep %.1f MB); target < 100 MB\n", peak / 1024.0,
                before / 1024.0);
    return 0;
}
