// Discovery sweep against many simulated devices on loopback.
//
// For 1, 100, 1,000 and 5,000 devices answering (kvrsim's simulator in this
// process, paced as the kvrsim program paces), runs full sweeps through
// 127.0.0.1 with the protocol's real one-second silence and prints how many
// devices were found and how long the sweep took, as a ratio to the
// protocol's floor: the moment the last answer arrived plus one second of
// silence ("vs 1 s": the same time as a ratio to the bare second of silence). Run it inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up; build/release/bench/bench_discovery'
// Options: --rounds N (default 3), --port P (default 24390), a list of device
// counts to replace the default ones.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/discovered_device.h"
#include "discovery/qlnx_discovery.h"
#include "simulator/sim_device_file.h"
#include "simulator/simulator.h"

int main(int argc, char** argv) {
    using namespace kvr;
    int rounds = 3;
    int port = 24390;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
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
        sim::CSimulator simulator(options, sim::GenerateDevices(count, defaults));
        std::string error;
        if (!simulator.Start(error)) {
            std::fprintf(stderr, "bench_discovery: simulator: %s\n", error.c_str());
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
