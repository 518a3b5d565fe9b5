// Save benchmarks against embedded simulated devices on loopback (run inside
// `unshare -n sh -c 'ip link set lo up; bench/bench_save'`):
//  1. the command batch of a 16-port device, every port an incoming TCP
//     server, posted to the device's web server: wall time and requests/s;
//  2. one whole save run of one device with shortened protocol timings,
//     as a ratio to the sum of its fixed waits.
// Prints figures; asserts nothing about speed.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/save/command_submission.h"
#include "core/save/http_client.h"
#include "core/save/save_sequence.h"
#include "tests/integration/save_sim_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int BenchBatch() {
    const std::string mac = "00:80:C2:00:01:16";
    kvrtest::SaveRig rig({kvrtest::RigDevice(mac, "127.0.0.41", 16)});
    auto d = rig.MakeDevice(mac, "127.0.0.41", "bench16");
    std::vector<std::string> lines;
    d->BuildCommands(lines);

    const int kRounds = 5;
    double best = 1e18;
    double total = 0;
    for (int i = 0; i < kRounds; ++i) {
        kvr::CHttpClient client(rig.settings);
        std::string password = d->m_network.m_device.m_strPassword;
        std::string message;
        std::string log;
        const auto t0 = Clock::now();
        const bool ok = kvr::SubmitCommands(*d, rig.settings.nHttpPort, password, client, message, log, {});
        const double ms = Ms(Clock::now() - t0);
        if (!ok) {
            std::printf("batch: FAILED: %s\n", message.c_str());
            return 1;
        }
        best = std::min(best, ms);
        total += ms;
    }
    const size_t requests = lines.size() + 1;  // the factory reset and every line
    const double mean = total / kRounds;
    std::printf("batch: 16-port device, every port an incoming TCP server\n");
    std::printf("  command lines %zu, requests %zu (each answered after one credential challenge: %zu HTTP exchanges)\n",
                lines.size(), requests, 2 * requests);
    std::printf("  wall time: best %.1f ms, mean %.1f ms over %d rounds (target < 1000 ms)\n", best, mean, kRounds);
    std::printf("  requests/s: %.0f (best round), %.0f (mean)\n", requests * 1000.0 / best, requests * 1000.0 / mean);
    return 0;
}

int BenchRun() {
    const std::string mac = "00:80:C2:00:01:01";
    const int kPauseMs = 500;
    const int kSilenceMs = 100;
    auto spec = kvrtest::RigDevice(mac, "127.0.0.42", 4);
    spec.nRebootDelayMs = 100;  // shorter than the pause that follows the reboot
    kvrtest::SaveRig rig({spec}, kPauseMs, kSilenceMs);
    auto d = rig.MakeDevice(mac, "127.0.0.42", "bench1");

    kvr::CSaveSequence run(std::vector<kvr::CDeviceData*>{d.get()}, kvr::SCENARIO_TCP_SERVER, rig.settings, {});
    const auto t0 = Clock::now();
    const bool ok = run.SaveAll();
    const double ms = Ms(Clock::now() - t0);
    if (!ok) {
        std::printf("run: FAILED: %s\n", run.GetMessage().c_str());
        return 1;
    }
    // Fixed waits of this run: the pause after the reboot command, the pause
    // before the one search, and the silence that ends the search's pass.
    const double fixed = 2.0 * kPauseMs + kSilenceMs;
    std::printf("run: one device with an address (save settings, reboot, wait), pause %d ms, silence %d ms\n",
                kPauseMs, kSilenceMs);
    std::printf("  wall time %.1f ms; fixed waits %.0f ms (2 pauses + 1 silence); ratio %.3f (target <= 1.10)\n",
                ms, fixed, ms / fixed);
    return 0;
}

}  // namespace

int main() {
    try {
        int rc = BenchBatch();
        rc |= BenchRun();
        return rc;
    } catch (const std::exception& e) {
        std::printf("bench_save: %s (run inside unshare -n with lo up)\n", e.what());
        return 1;
    }
}
