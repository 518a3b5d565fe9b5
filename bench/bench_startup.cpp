// Start-up of the wizard: time from process start until the welcome page is
// on screen, and the resident memory at that point.
//   bench_startup [RUNS]
// Starts kvrwiz RUNS times (default 7) on the offscreen platform with
// KVR_BENCH_STARTUP=1 (kvrwiz ends once its first page is shown and reports
// its own figures) and prints wall-clock and in-process times and VmRSS.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double wallMs = 0;
    double innerMs = 0;
    long rssKb = 0;
};

bool StartOnce(const std::string& program, const std::string& runtimeDir, Run& run) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
            entry.rfind("KVR_AUTOCLOSE_MS=", 0) == 0)
            continue;
        envText.push_back(entry);
    }
    envText.push_back("QT_QPA_PLATFORM=offscreen");
    envText.push_back("KVR_BENCH_STARTUP=1");
    envText.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return false;
    }
    // The wall-clock time ends when kvrwiz reports its first page shown
    // (not when the process has ended).
    std::string output;
    char buffer[4096];
    ssize_t n;
    bool bReported = false;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, size_t(n));
        const size_t line = output.find("kvrwiz-startup ms=");
        if (!bReported && line != std::string::npos && output.find('\n', line) != std::string::npos) {
            bReported = true;
            run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const size_t at = output.find("kvrwiz-startup ms=");
    if (at == std::string::npos) {
        std::fprintf(stderr, "no start-up report from kvrwiz:\n%s\n", output.c_str());
        return false;
    }
    std::sscanf(output.c_str() + at, "kvrwiz-startup ms=%lf rss_kb=%ld", &run.innerMs, &run.rssKb);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    char dirTemplate[] = "/tmp/kvr-bench-startup-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) return 1;
    std::vector<double> wall, inner, rss;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!StartOnce(KVRWIZ_PATH, dir, run)) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        // The first run warms the file cache; it is reported but not counted.
        std::printf("run %d: process start to welcome page %.1f ms (measured by kvrwiz from main: %.1f ms), VmRSS %ld kB\n", i + 1,
                    run.wallMs, run.innerMs, run.rssKb);
        if (i == 0 && runs > 1) continue;
        wall.push_back(run.wallMs);
        inner.push_back(run.innerMs);
        rss.push_back(double(run.rssKb));
    }
    std::printf("kvrwiz start-up to the welcome page (median of %zu runs): %.1f ms wall clock, %.1f ms from main(); "
                "resident memory %.0f kB (%.1f MB)\n",
                wall.size(), Median(wall), Median(inner), Median(rss), Median(rss) / 1024.0);
    rmdir(dir);
    return 0;
}
