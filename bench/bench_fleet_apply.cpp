// Fleet benchmark: kvrctl apply against kvrsim, both as programs, on
// loopback (run inside `unshare -n sh -c 'ip link set lo up; bench/bench_fleet_apply'`).
//  1. one device applied alone;
//  2. 500 devices applied with --jobs 32 (a site);
// each with the protocol's own timings, web servers on and a reboot that
// takes the device 3 s off the network. Prints the wall times, their ratio
// (target: under 4) and the peak memory (VmHWM) of kvrctl (target: under
// 64 MiB). Asserts nothing.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/integration/kvrctl_process.h"
#include "tests/integration/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kQlnxPort = 23900;
constexpr uint16_t kHttpPort = 18900;

// Splits n over the last two bytes, so addresses stay distinct up to n = 65535: device 500 gets
// 01:F4.
std::string Mac(int n) { return fmt::format("00:20:4A:B0:{:02X}:{:02X}", n / 256, n % 256); }

// The defaults are what a run reports when kvrsim did not start: zero seconds, nothing saved and
// nExit -1, which no finished kvrctl can produce.
struct Figures {
    double dSeconds = 0;
    long nPeakKiB = 0;
    int nSaved = 0;
    int nExit = -1;
};

// Writes the device and target lists into dir, starts a new kvrsim on them, runs one kvrctl over
// the lot and counts the saved results. Both calls from main share dir, so each call overwrites
// the lists of the one before.
Figures ApplyTo(const std::string& dir, int nDevices, int nJobs) {
    Figures f;
    nlohmann::json devices = nlohmann::json::array();
    for (int i = 1; i <= nDevices; ++i) {
        devices.push_back({{"mac", Mac(i)}, {"product", "Zarn Hub 4"}, {"ports", 4}, {"level", "network"},
                           {"ip", fmt::format("127.0.{}.{}", 30 + i / 250, 1 + i % 250)}, {"mask", "255.0.0.0"},
                           {"reboot_delay_ms", 3000}});  // factory-fresh: both default passwords
    }
    std::ofstream(dir + "/devices.json") << nlohmann::json{{"devices", devices}}.dump();
    {
        std::ofstream t(dir + "/devices.csv");
        t << "mac,ip,hostname\n";
        for (int i = 1; i <= nDevices; ++i)
            t << Mac(i) << "," << fmt::format("127.0.{}.{}", 40 + i / 250, 1 + i % 250) << ",dev-" << i << "\n";
    }
    // Lines left by the one-device run would otherwise be counted again in nSaved.
    std::filesystem::remove(dir + "/devices.csv.results.jsonl");
    kvr::test::CSimProcess sim;
    if (!sim.Start({"--devices", dir + "/devices.json"}, kQlnxPort, kHttpPort, 120000)) {
        std::fprintf(stderr, "kvrsim did not start with %d devices: %s\n", nDevices, sim.Error().c_str());
        return f;
    }
    kvr::test::CKvrctl ctl(dir, fmt::format("[qlnx]\ninterfaces = 127.0.0.1\nport = {}\n[web]\nport = {}\n",
                                            kQlnxPort, kHttpPort));
    const auto t0 = Clock::now();
    const pid_t pid = ctl.Start({"apply", "--profile", dir + "/profile.json", "--devices", dir + "/devices.csv",
                                 "--jobs", std::to_string(nJobs)});
    int status = 0;
    rusage usage{};
    // wait4 gives the resource usage of this child, so kvrsim's memory stays out of the figure.
    // Linux reports ru_maxrss in KiB.
    wait4(pid, &status, 0, &usage);
    f.dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.nPeakKiB = usage.ru_maxrss;
    // A death by signal is mapped as shells do it: signal 9 becomes 137.
    f.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(dir + "/devices.csv.results.jsonl");
    // The match is on raw text, so it depends on the results being written without a space after
    // the colon.
    std::string line;
    while (std::getline(in, line))
        if (line.find("\"outcome\":\"saved\"") != std::string::npos) ++f.nSaved;
    if (f.nExit != 0)
        std::fprintf(stderr, "kvrctl apply ended with %d:\n%s\n", f.nExit, ctl.ReadFile(ctl.ErrPath()).substr(0, 2000).c_str());
    return f;
}

}  // namespace

int main() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/kvr-bench-fleet-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    std::ofstream(dir + "/profile.json") << R"({"format": "kvrwiz-profile", "version": 1, "portCount": 4,
      "network": {"subnetMask": "255.0.0.0"},
      "ports": [{"port": 1, "scenario": "tcp-server"}, {"port": 2, "scenario": "tcp-server"},
                {"port": 3, "scenario": "tcp-server"}, {"port": 4, "scenario": "tcp-server"}]})";
    // The same job limit as in the large run, so that the two runs differ only in the number of
    // devices.
    const Figures one = ApplyTo(dir, 1, 32);
    std::printf("fleet apply, 1 device alone:         %6.1f s, saved %d, kvrctl peak memory %.1f MiB\n",
                one.dSeconds, one.nSaved, one.nPeakKiB / 1024.0);
    const Figures many = ApplyTo(dir, 500, 32);
    std::printf("fleet apply, 500 devices, --jobs 32: %6.1f s, saved %d, kvrctl peak memory %.1f MiB (target: under 64)\n",
                many.dSeconds, many.nSaved, many.nPeakKiB / 1024.0);
    // The time is 0 when the first run never started, and there is then no ratio to print.
    if (one.dSeconds > 0)
        std::printf("fleet apply, ratio of wall times:    %6.2f (target: under 4)\n", many.dSeconds / one.dSeconds);
    std::filesystem::remove_all(dir);
    return 0;
}
