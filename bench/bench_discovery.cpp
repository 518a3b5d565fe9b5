// Discovery sweep against many simulated devices on loopback.
//
// For 1, 100, 1,000 and 5,000 devices answering (kvrsim's simulator in this
// process, paced as the kvrsim program paces), runs full sweeps through
// 127.0.0.1 with the protocol's real one-second silence and prints how many
// devices were found and how long the sweep took, as a ratio to the
// protocol's floor: the moment the last answer arrived plus one second of
// silence ("vs 1 s": the same time as a ratio to the bare second of silence). Run it inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up; build/release/bench/bench_discovery'
// Options: --rounds N (default 3), --port P (default 24390), --kvrsim PATH
// (answer from the kvrsim program, started with --generate N, instead of the
// simulator in this process), a list of device counts to replace the default
// ones.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_discovery.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/simulator.h"

extern char** environ;

namespace {

// The kvrsim program with `count` generated devices; stops it on destruction.
class SimProgram {
public:
    bool Start(const std::string& path, int count, int port) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::vector<std::string> args = {path,          "--generate", std::to_string(count), "--no-http",
                                         "--qlnx-port", std::to_string(port), "--interface", "127.0.0.1"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01 /* O_WRONLY */, 0);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            m_pid = -1;
            return false;
        }
        std::string out;
        char buf[256];
        ssize_t n;
        while (out.find("ready\n") == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        return out.find("ready\n") != std::string::npos;
    }
    ~SimProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace kvr;
    std::string kvrsimPath;
    int rounds = 3;
    int port = 24390;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--kvrsim") && i + 1 < argc) {
            kvrsimPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            counts.push_back(std::atoi(argv[i]));
        }
    }
    if (counts.empty()) counts = {1, 100, 1000, 5000};

    std::printf("%8s %6s %8s %10s %12s %10s %8s %8s %8s\n", "devices", "round", "found", "sweep ms", "last ans ms",
                "floor ms", "ratio", "vs 1 s", "datagr");
    bool bAllFound = true;
    for (int count : counts) {
        CSettings defaults;
        sim::SimOptions options;
        options.nQlnxPort = static_cast<uint16_t>(port);
        options.bHttp = false;
        options.log = [](const std::string&) {};
        sim::CSimulator simulator(options, kvrsimPath.empty() ? sim::GenerateDevices(count, defaults)
                                                              : std::vector<sim::SimDeviceSpec>{});
        SimProgram program;
        std::string error;
        if (kvrsimPath.empty() ? !simulator.Start(error) : !program.Start(kvrsimPath, count, port)) {
            std::fprintf(stderr, "bench_discovery: simulator did not start: %s\n",
                         kvrsimPath.empty() ? error.c_str() : kvrsimPath.c_str());
            return 1;
        }
        CSettings settings;  // the protocol's timings
        settings.interfaces = {"127.0.0.1"};
        settings.nQlnxPort = static_cast<uint16_t>(port);
        std::vector<double> ratios;
        for (int round = 1; round <= rounds; ++round) {
            CQlnxDiscovery engine(nullptr, settings);
            engine.Discover();
            engine.WaitForSweep();
            const size_t found = engine.GetDevices()->GetCount();
            const QlnxSweepStats stats = engine.GetLastSweepStats();
            const double floorMs = stats.dLastDatagramMs + settings.nSilenceMs;
            const double ratio = stats.dSweepMs / floorMs;
            ratios.push_back(ratio);
            bAllFound &= found == static_cast<size_t>(count);
            std::printf("%8d %6d %8zu %10.1f %12.1f %10.1f %8.4f %8.4f %8zu\n", count, round, found, stats.dSweepMs,
                        stats.dLastDatagramMs, floorMs, ratio, stats.dSweepMs / settings.nSilenceMs, stats.nDatagrams);
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("%8d median ratio %.4f\n", count, ratios[ratios.size() / 2]);
        simulator.Stop();
    }
    std::printf("%s\n", bAllFound ? "every device found in every round" : "DEVICES MISSING");
    return bAllFound ? 0 : 1;
}
