// Discovery and device commands on a lossy network. Makes its own network
// namespace (needs root, or run it inside `unshare -n`), sets random UDP
// loss there with nftables (tests/lab/lab_loss.h) and prints, per loss rate
// (0, 5, 10 and 20 %):
//  1. sweeps against 500 simulated devices: the mean and lowest share found
//     per sweep, and the sweeps that found nothing;
//  2. find plus reboot of one device (FindDevice, then Reboot): the share
//     that succeeded, with the protocol's own timings;
//  3. `kvrctl apply` of 20 single-port devices (kvrsim and kvrctl as
//     programs): the devices saved;
// each with the request repeated (the default, 3) and, for comparison, with
// a single request (request_repeats = 1). Then, without loss, the sweep time
// over 1 and over 5 veth cards (kvrsim devices behind two of them), with 3
// requests and with one. Last, without loss, sweeps against 5,000 devices:
// the devices found, the answers received against those sent, and the
// datagrams the kernel dropped for a full receive buffer (UDP RcvbufErrors
// of /proc/net/snmp) while the answers to the repeated requests arrive.
// Asserts nothing.
//
// Options: --rounds N (sweeps and find+reboot per rate, default 30),
// --apply-rounds N (default 3), --load-rounds N (sweeps of 5,000, default
// 10), --only sweep|reboot|apply|cards|load.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_discovery.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/simulator.h"
#include "tests/integration/kvrctl_process.h"
#include "tests/integration/sim_process.h"
#include "tests/lab/lab_loss.h"
#include "tests/lab/lab_network.h"

namespace {

using namespace kvr;
using Clock = std::chrono::steady_clock;
using kvr::test::CLabNetwork;
using kvr::test::CLossInjector;
using kvr::test::LossMatch;

constexpr uint16_t kSweepPort = 24810;
constexpr uint16_t kApplyQlnxPort = 24820;
constexpr uint16_t kApplyHttpPort = 18920;
constexpr uint16_t kCardsPort = 24830;
constexpr uint16_t kLoadPort = 24840;
const int kLossRates[] = {0, 5, 10, 20};

struct Options {
    int nRounds = 30;
    int nApplyRounds = 3;
    int nLoadRounds = 10;
    std::string strOnly;
    bool Runs(const char* part) const { return strOnly.empty() || strOnly == part; }
};

bool SetLoss(CLossInjector& loss, int percent) {
    loss.Clear();
    if (percent == 0) return true;
    if (!loss.DropRandom(LossMatch::AnyUdp(), percent)) {
        std::fprintf(stderr, "bench_lossy_network: %s\n", loss.Error().c_str());
        return false;
    }
    return true;
}

CSettings LoopbackSettings(uint16_t port, int nRepeats) {
    CSettings s;  // the protocol's own timings
    s.interfaces = {"127.0.0.1"};
    s.nQlnxPort = port;
    s.nRequestRepeats = nRepeats;
    return s;
}

// 1. Sweeps against 500 devices.
void SweepFigures(CLossInjector& loss, const Options& o) {
    constexpr int kDevices = 500;
    CSettings defaults;
    sim::SimOptions options;
    options.strInterface = "127.0.0.1";
    options.nQlnxPort = kSweepPort;
    options.bHttp = false;
    options.log = [](const std::string&) {};
    sim::CSimulator simulator(options, sim::GenerateDevices(kDevices, defaults));
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "bench_lossy_network: simulator: %s\n", error.c_str());
        return;
    }
    std::printf("\nSweeps against %d devices, %d rounds per rate\n", kDevices, o.nRounds);
    std::printf("%8s %6s %10s %10s %8s %10s\n", "repeats", "loss", "mean found", "min found", "empty", "mean ms");
    for (int nRepeats : {3, 1}) {
        for (int rate : kLossRates) {
            if (!SetLoss(loss, rate)) return;
            double sum = 0, minShare = 1, ms = 0;
            int nEmpty = 0;
            for (int r = 0; r < o.nRounds; ++r) {
                CQlnxDiscovery engine(nullptr, LoopbackSettings(kSweepPort, nRepeats));
                engine.Discover();
                engine.WaitForSweep();
                const double share = static_cast<double>(engine.GetDevices()->GetCount()) / kDevices;
                sum += share;
                minShare = std::min(minShare, share);
                nEmpty += share == 0 ? 1 : 0;
                ms += engine.GetLastSweepStats().dSweepMs;
            }
            std::printf("%8d %5d%% %9.2f%% %9.2f%% %8d %10.0f\n", nRepeats, rate, 100 * sum / o.nRounds,
                        100 * minShare, nEmpty, ms / o.nRounds);
            std::fflush(stdout);
        }
    }
    loss.Clear();
}

// 2. Find plus reboot, one device per round.
void RebootFigures(CLossInjector& loss, const Options& o) {
    CSettings defaults;
    sim::SimOptions options;
    options.strInterface = "127.0.0.1";
    options.nQlnxPort = kSweepPort;
    options.bHttp = false;
    options.log = [](const std::string&) {};
    std::vector<sim::SimDeviceSpec> specs = sim::GenerateDevices(200, defaults);
    sim::CSimulator simulator(options, specs);
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "bench_lossy_network: simulator: %s\n", error.c_str());
        return;
    }
    std::printf("\nFind plus reboot, %d rounds per rate (a device each round)\n", o.nRounds);
    std::printf("%8s %6s %10s %12s %12s %10s\n", "repeats", "loss", "succeeded", "not found", "no reply", "mean s");
    size_t next = 0;
    for (int nRepeats : {3, 1}) {
        for (int rate : kLossRates) {
            // A single request fails a reboot after a full 15 s wait: the
            // comparison runs at 10 % only.
            if (nRepeats == 1 && rate != 10) continue;
            if (!SetLoss(loss, rate)) return;
            int nOk = 0, nNotFound = 0, nNoReply = 0;
            double seconds = 0;
            for (int r = 0; r < o.nRounds; ++r) {
                const CMacAddress mac = specs[next++ % specs.size()].mac;
                CQlnxClient client(LoopbackSettings(kSweepPort, nRepeats));
                const auto t0 = Clock::now();
                auto record = client.FindDevice(mac);
                int result = -1;
                if (record) result = client.Reboot(*record);
                seconds += std::chrono::duration<double>(Clock::now() - t0).count();
                if (!record) ++nNotFound;
                else if (result == 0) ++nOk;
                else ++nNoReply;
            }
            std::printf("%8d %5d%% %9.1f%% %12d %12d %10.2f\n", nRepeats, rate, 100.0 * nOk / o.nRounds, nNotFound,
                        nNoReply, seconds / o.nRounds);
            std::fflush(stdout);
        }
    }
    loss.Clear();
}

// 3. kvrctl apply of 20 single-port devices.
void ApplyFigures(CLossInjector& loss, const Options& o, const std::string& dir) {
    constexpr int kDevices = 20;
    auto mac = [](int n) { return fmt::format("00:20:4A:C0:00:{:02X}", n); };
    nlohmann::json devices = nlohmann::json::array();
    for (int i = 1; i <= kDevices; ++i) {
        devices.push_back({{"mac", mac(i)}, {"product", "Zarn Hub 1"}, {"ports", 1}, {"level", "network"},
                           {"ip", fmt::format("127.0.50.{}", i)}, {"mask", "255.0.0.0"},
                           {"reboot_delay_ms", 3000}});  // factory-fresh: both default passwords
    }
    std::ofstream(dir + "/devices.json") << nlohmann::json{{"devices", devices}}.dump();
    {
        std::ofstream t(dir + "/devices.csv");
        t << "mac,ip,hostname\n";
        for (int i = 1; i <= kDevices; ++i) t << mac(i) << "," << fmt::format("127.0.60.{}", i) << ",dev-" << i << "\n";
    }
    std::ofstream(dir + "/profile.json") << R"({"format": "kvrwiz-profile", "version": 1, "portCount": 1,
      "network": {"subnetMask": "255.0.0.0"}, "ports": [{"port": 1, "scenario": "tcp-server"}]})";
    std::printf("\nkvrctl apply of %d single-port devices, %d rounds per rate\n", kDevices, o.nApplyRounds);
    std::printf("%8s %6s %12s %10s %10s\n", "repeats", "loss", "mean saved", "min saved", "mean s");
    for (int nRepeats : {3, 1}) {
        for (int rate : kLossRates) {
            if (nRepeats == 1 && rate != 5) continue;  // the comparison at 5 %
            int nSum = 0, nMin = kDevices;
            double seconds = 0;
            for (int r = 0; r < o.nApplyRounds; ++r) {
                loss.Clear();
                std::filesystem::remove(dir + "/devices.csv.results.jsonl");
                kvr::test::CSimProcess sim;
                if (!sim.Start({"--devices", dir + "/devices.json"}, kApplyQlnxPort, kApplyHttpPort, 60000)) {
                    std::fprintf(stderr, "bench_lossy_network: kvrsim: %s\n", sim.Error().c_str());
                    return;
                }
                if (!SetLoss(loss, rate)) return;
                kvr::test::CKvrctl ctl(dir, fmt::format("[qlnx]\ninterfaces = 127.0.0.1\nport = {}\nrequest_repeats = "
                                                        "{}\n[web]\nport = {}\n",
                                                        kApplyQlnxPort, nRepeats, kApplyHttpPort));
                const auto t0 = Clock::now();
                const pid_t pid = ctl.Start({"apply", "--profile", dir + "/profile.json", "--devices",
                                             dir + "/devices.csv", "--jobs", "20"});
                int status = 0;
                waitpid(pid, &status, 0);
                seconds += std::chrono::duration<double>(Clock::now() - t0).count();
                loss.Clear();
                int nSaved = 0;
                std::ifstream in(dir + "/devices.csv.results.jsonl");
                for (std::string line; std::getline(in, line);)
                    if (line.find("\"outcome\":\"saved\"") != std::string::npos) ++nSaved;
                nSum += nSaved;
                nMin = std::min(nMin, nSaved);
                // Round by round on standard error, for runs cut short; what
                // kvrctl said when nothing was saved.
                std::fprintf(stderr, "apply: repeats %d, loss %d %%, round %d: %d saved, %.1f s\n", nRepeats, rate,
                             r + 1, nSaved, std::chrono::duration<double>(Clock::now() - t0).count());
                if (nSaved == 0)
                    std::fprintf(stderr, "%s%s\n", ctl.ReadFile(ctl.OutPath()).substr(0, 1000).c_str(),
                                 ctl.ReadFile(ctl.ErrPath()).substr(0, 1000).c_str());
            }
            std::printf("%8d %5d%% %12.1f %10d %10.1f\n", nRepeats, rate, static_cast<double>(nSum) / o.nApplyRounds,
                        nMin, seconds / o.nApplyRounds);
            std::fflush(stdout);
        }
    }
}

// 4. Sweep time over 1 and 5 veth cards, without loss.
void CardFigures(CLabNetwork& lab, const Options& o) {
    const int nRounds = std::min(o.nRounds, 5);
    std::vector<std::string> cards;
    std::vector<std::unique_ptr<kvr::test::CSimProcess>> sims;
    for (int i = 0; i < 5; ++i) {
        const std::string ns = fmt::format("dev{}", i);
        const std::string card = fmt::format("card{}", i);
        const int base = 16 * i;
        const bool ok = lab.AddNamespace(ns) && lab.AddLink("", card, ns, "eth0") &&
                         lab.Address("", card, fmt::format("198.51.100.{}/28", base + 1)) && lab.Up("", card) &&
                         lab.Address(ns, "eth0", fmt::format("198.51.100.{}/28", base + 2)) && lab.Up(ns, "eth0");
        if (!ok) {
            std::fprintf(stderr, "bench_lossy_network: lab: %s\n", lab.Error().c_str());
            return;
        }
        cards.push_back(fmt::format("198.51.100.{}", base + 1));
        if (i < 2) {
            // kvrsim devices behind the first two cards, each at an address
            // of its own on the namespace's eth0.
            for (int d = 0; d < 10; ++d) {
                if (!lab.Address(ns, "eth0", fmt::format("198.51.100.{}/28", base + 3 + d))) {
                    std::fprintf(stderr, "bench_lossy_network: lab: %s\n", lab.Error().c_str());
                    return;
                }
            }
            auto sim = std::make_unique<kvr::test::CSimProcess>();
            sim->SetCommandPrefix(lab.Enter(ns));
            std::vector<std::string> args = {"--interface", "eth0", "--allow-non-loopback", "--no-http"};
            for (int d = 0; d < 10; ++d) {
                args.push_back("--device");
                args.push_back(fmt::format("mac=00:20:4A:D{}:00:{:02X},ip=198.51.100.{},mask=255.255.255.240", i, d,
                                           base + 3 + d));
            }
            if (!sim->Start(args, kCardsPort, 18930, 15000)) {
                std::fprintf(stderr, "bench_lossy_network: kvrsim in %s: %s\n", ns.c_str(), sim->Error().c_str());
                return;
            }
            sims.push_back(std::move(sim));
        }
    }
    std::printf("\nSweep time without loss, %d rounds (the protocol's floor: 1 s of silence per card in turn)\n",
                nRounds);
    std::printf("%8s %6s %10s %10s %10s\n", "repeats", "cards", "found", "mean ms", "max ms");
    for (int nRepeats : {3, 1}) {
        for (size_t nCards : {size_t{1}, size_t{5}}) {
            CSettings s;
            s.interfaces.assign(cards.begin(), cards.begin() + static_cast<long>(nCards));
            s.nQlnxPort = kCardsPort;
            s.nRequestRepeats = nRepeats;
            double sum = 0, maxMs = 0;
            size_t found = 0;
            for (int r = 0; r < nRounds; ++r) {
                CQlnxDiscovery engine(nullptr, s);
                engine.Discover();
                engine.WaitForSweep();
                found = engine.GetDevices()->GetCount();
                const double ms = engine.GetLastSweepStats().dSweepMs;
                sum += ms;
                maxMs = std::max(maxMs, ms);
            }
            std::printf("%8d %6zu %10zu %10.0f %10.0f\n", nRepeats, nCards, found, sum / nRounds, maxMs);
            std::fflush(stdout);
        }
    }
}


// A counter of the Udp line of /proc/net/snmp in this thread's namespace
// (the one lab.Begin() made), e.g. "RcvbufErrors"; -1 when unreadable.
long long UdpCounter(const std::string& name) {
    std::ifstream in("/proc/thread-self/net/snmp");
    std::string header, values;
    while (std::getline(in, header)) {
        if (header.rfind("Udp:", 0) != 0) continue;
        if (!std::getline(in, values)) return -1;
        std::istringstream h(header), v(values);
        std::string key, value;
        while (h >> key && v >> value)
            if (key == name) return std::atoll(value.c_str());
        return -1;
    }
    return -1;
}

// Raises or lowers CAP_NET_ADMIN in this thread's effective set (threads
// started afterwards inherit it). Without it the engine's receive buffer is
// what an ordinary user gets: SO_RCVBUF up to net.core.rmem_max.
bool SetNetAdmin(bool bOn) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    if (bOn) data[0].effective |= 1u << CAP_NET_ADMIN;
    else data[0].effective &= ~(1u << CAP_NET_ADMIN);
    return syscall(SYS_capset, &header, data) == 0;
}

long long RmemMax() {
    std::ifstream in("/proc/sys/net/core/rmem_max");
    long long n = -1;
    in >> n;
    return n;
}

// 5. Sweeps against 5,000 devices without loss: do the answers to the
// repeated requests fit the receive buffer?
void LoadFigures(const Options& o) {
    constexpr int kDevices = 5000;
    CSettings defaults;
    sim::SimOptions options;
    options.strInterface = "127.0.0.1";
    options.nQlnxPort = kLoadPort;
    options.bHttp = false;
    options.log = [](const std::string&) {};
    sim::CSimulator simulator(options, sim::GenerateDevices(kDevices, defaults));
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "bench_lossy_network: simulator: %s\n", error.c_str());
        return;
    }
    std::printf("\nSweeps against %d devices without loss, %d rounds (answers: received / sent by the devices; "
                "drops: UDP RcvbufErrors)\n",
                kDevices, o.nLoadRounds);
    std::printf("%8s %10s %10s %12s %12s %8s %10s %10s\n", "repeats", "mean found", "min found", "answers in",
                "answers out", "drops", "mean ms", "last ms");
    struct Case {
        int nRepeats;
        bool bOrdinaryUser;
    };
    for (const Case c : {Case{3, false}, Case{1, false}, Case{3, true}}) {
        const int nRepeats = c.nRepeats;
        if (c.bOrdinaryUser && !SetNetAdmin(false)) {
            std::fprintf(stderr, "bench_lossy_network: cannot drop CAP_NET_ADMIN\n");
            break;
        }
        double sum = 0, ms = 0, lastMs = 0;
        int nMin = kDevices;
        unsigned long long nIn = 0, nOut = 0;
        const long long dropsBefore = UdpCounter("RcvbufErrors");
        for (int r = 0; r < o.nLoadRounds; ++r) {
            const uint64_t sentBefore = simulator.AnswersSent();
            CQlnxDiscovery engine(nullptr, LoopbackSettings(kLoadPort, nRepeats));
            engine.Discover();
            engine.WaitForSweep();
            const int found = static_cast<int>(engine.GetDevices()->GetCount());
            const QlnxSweepStats stats = engine.GetLastSweepStats();
            sum += found;
            nMin = std::min(nMin, found);
            nIn += stats.nAnswers;
            nOut += simulator.AnswersSent() - sentBefore;
            ms += stats.dSweepMs;
            lastMs += stats.dLastDatagramMs;
        }
        const long long dropsAfter = UdpCounter("RcvbufErrors");
        if (c.bOrdinaryUser) SetNetAdmin(true);
        std::printf("%8d %9.2f%% %9.2f%% %12llu %12llu %8s %10.0f %10.0f%s\n", nRepeats,
                    100 * sum / (static_cast<double>(kDevices) * o.nLoadRounds), 100.0 * nMin / kDevices, nIn, nOut,
                    dropsBefore < 0 || dropsAfter < 0 ? "?" : std::to_string(dropsAfter - dropsBefore).c_str(),
                    ms / o.nLoadRounds, lastMs / o.nLoadRounds,
                    c.bOrdinaryUser ? fmt::format("  (without CAP_NET_ADMIN: buffer up to rmem_max {} KiB)",
                                                  RmemMax() / 1024)
                                          .c_str()
                                    : "");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) o.nRounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--apply-rounds") && i + 1 < argc)
            o.nApplyRounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--load-rounds") && i + 1 < argc)
            o.nLoadRounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) o.strOnly = argv[++i];
    }
    // Everything below happens in a namespace of this process's own: the
    // loss rules and the cards never touch the caller's network.
    CLabNetwork lab;
    if (!lab.Begin()) {
        std::fprintf(stderr, "bench_lossy_network: %s\n", lab.Error().c_str());
        return 1;
    }
    CLossInjector loss(lab);
    if (!loss.Available()) {
        std::fprintf(stderr, "bench_lossy_network: %s\n", loss.Error().c_str());
        return 1;
    }
    char templ[] = "/tmp/kvr-bench-lossy-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    if (o.Runs("sweep")) SweepFigures(loss, o);
    if (o.Runs("reboot")) RebootFigures(loss, o);
    if (o.Runs("apply")) ApplyFigures(loss, o, dir);
    if (o.Runs("cards")) CardFigures(lab, o);
    if (o.Runs("load")) LoadFigures(o);
    std::filesystem::remove_all(dir);
    return 0;
}
