#pragma once
// Test helper: runs the kvrsim program as a child process.
//
//   kvr::test::CSimProcess sim;
//   ASSERT_TRUE(sim.Start({"--devices", KVR_SOURCE_DIR "/programs/kvrsim/examples/demo.json"}, 23620, 8080)) << sim.Error();
//   ... talk to 224.0.5.128:23620 from 127.0.0.1, HTTP to 127.0.0.21:8080 ...
//   nlohmann::json state = sim.ReadState(kvr::CMacAddress("00:20:4A:00:00:01"));
//   sim.Stop();
//
// Start adds --qlnx-port, --http-port and --state-dir (a fresh temporary
// directory, removed by the destructor; SetStateDir names another) to the arguments, waits until the
// program prints "ready" and returns false (with Error() = its standard
// error) when it ends first or does not get ready in time. Run the test
// inside `unshare -n` (loopback up) like every network test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/address_values.h"

extern char** environ;

namespace kvr::test {

class CSimProcess {
public:
    CSimProcess() = default;
    ~CSimProcess() {
        Stop();
        if (!m_dir.empty() && !std::getenv("KVR_KEEP_SIM_STATE")) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }
    CSimProcess(const CSimProcess&) = delete;
    CSimProcess& operator=(const CSimProcess&) = delete;

    // The kvrsim program: $KVRSIM when set, else the one of this build tree.
    static std::string Binary() {
        if (const char* env = std::getenv("KVRSIM")) return env;
#ifdef KVR_BINARY_DIR
        return std::string(KVR_BINARY_DIR) + "/programs/kvrsim/kvrsim";
#else
        return "kvrsim";
#endif
    }

    // Programs put before kvrsim's command line, e.g. the nsenter command of
    // a lab namespace (tests/lab/lab_network.h); searched in PATH.
    void SetCommandPrefix(std::vector<std::string> prefix) { m_prefix = std::move(prefix); }

    // Starts kvrsim with `args` (device options and anything else) on the
    // given QLNX and HTTP ports. `readyTimeoutMs` bounds the wait for "ready".
    bool Start(const std::vector<std::string>& args, uint16_t qlnxPort, uint16_t httpPort,
               int readyTimeoutMs = 15000) {
        Stop();
        if (m_dir.empty()) {
            char templ[] = "/tmp/kvrsim-test-XXXXXX";
            if (!mkdtemp(templ)) {
                m_error = "mkdtemp failed";
                return false;
            }
            m_dir = templ;
        }
        const std::string stateDir = StateDir();
        const std::string outPath = m_dir + "/stdout.txt";
        const std::string errPath = m_dir + "/stderr.txt";
        std::error_code ec;
        if (m_stateDir.empty()) std::filesystem::remove_all(stateDir, ec);

        std::vector<std::string> argv = m_prefix;
        argv.push_back(Binary());
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--qlnx-port", std::to_string(qlnxPort), "--http-port", std::to_string(httpPort),
                                 "--state-dir", stateDir});
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_error = "cannot start " + argv[0] + ": " + std::to_string(rc);
            return false;
        }
        m_pid = pid;
        m_nExitStatus = -1;

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadFile(outPath).find("ready\n") != std::string::npos) return true;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_nExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                m_error = ReadFile(errPath);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_error = "kvrsim did not get ready: " + ReadFile(errPath);
        Stop();
        return false;
    }

    // SIGTERM, then waits; returns the exit status (-1 when nothing ran).
    int Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_nExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
        }
        return m_nExitStatus;
    }

    bool Running() const { return m_pid > 0; }
    bool Signal(int sig) const { return m_pid > 0 && kill(m_pid, sig) == 0; }
    pid_t Pid() const { return m_pid; }
    int ExitStatus() const { return m_nExitStatus; }
    // Standard error of a start that failed (or of the last run).
    const std::string& Error() const { return m_error; }
    std::string Stderr() const { return ReadFile(m_dir + "/stderr.txt"); }
    std::string Stdout() const { return ReadFile(m_dir + "/stdout.txt"); }
    std::string StateDir() const { return m_stateDir.empty() ? m_dir + "/state" : m_stateDir; }
    // Another --state-dir for the next Start (kept as it is, not emptied).
    void SetStateDir(std::string dir) { m_stateDir = std::move(dir); }

    // File of a device's state: <state dir>/<MAC with '-'>.json.
    std::string StatePath(const CMacAddress& mac) const {
        std::string name = mac.Format();
        for (char& c : name) {
            if (c == ':') c = '-';
        }
        return StateDir() + "/" + name + ".json";
    }

    // The device's state as kvrsim last wrote it; null when there is none.
    nlohmann::json ReadState(const CMacAddress& mac) const {
        const std::string text = ReadFile(StatePath(mac));
        if (text.empty()) return nullptr;
        return nlohmann::json::parse(text, nullptr, false);
    }

    // Polls the device's state until `pred` holds or `timeoutMs` passes;
    // returns the last state read (check `pred` on it again in the test).
    nlohmann::json WaitForState(const CMacAddress& mac, const std::function<bool(const nlohmann::json&)>& pred,
                                int timeoutMs = 15000) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        nlohmann::json state = ReadState(mac);
        while (!(state.is_object() && pred(state)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            state = ReadState(mac);
        }
        return state;
    }

private:
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::vector<std::string> m_prefix;
    pid_t m_pid = -1;
    int m_nExitStatus = -1;
    std::string m_dir;
    std::string m_stateDir;
    std::string m_error;
};

}  // namespace kvr::test
