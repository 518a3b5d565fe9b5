#pragma once
// Test helper: runs kvrctl of this build tree as a child process with a
// settings file of the test's own (KVR_CONFIG), standard input from
// /dev/null (or a given text), no controlling terminal (so no password prompt can appear), and
// standard output and error in files.
//
//   kvr::test::CKvrctl ctl(dir, settingsText);
//   CtlResult r = ctl.Run({"plan", "--profile", p, "--devices", t});
//   pid_t pid = ctl.Start({...});  ... kill(pid, SIGINT) ...  r = ctl.Wait(pid);
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {

struct CtlResult {
    int nExit = -1;
    std::string out, err;
};

class CKvrctl {
public:
    CKvrctl(std::string dir, const std::string& settingsText) : m_dir(std::move(dir)) {
        std::ofstream(m_dir + "/kvrwiz.conf") << settingsText;
    }

    std::string OutPath() const { return m_dir + "/kvrctl.out"; }
    std::string RuntimeDir() const { return m_dir + "/runtime"; }
    std::string ErrPath() const { return m_dir + "/kvrctl.err"; }

    // `input`: the text on standard input (none: /dev/null).
    pid_t Start(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
        std::vector<std::string> argv = {std::string(KVR_BINARY_DIR) + "/programs/kvrctl/kvrctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> env = {"KVR_CONFIG=" + m_dir + "/kvrwiz.conf", "PATH=/usr/bin:/bin"};
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
        // A private runtime folder of the test's own (RuntimeDir), where the
        // device locks live: tests that run at the same time with devices
        // of one MAC in separate namespaces never meet in a lock.
        ::mkdir(RuntimeDir().c_str(), 0700);
        env.push_back("XDG_RUNTIME_DIR=" + RuntimeDir());
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string inPath = input ? m_dir + "/kvrctl.in" : std::string("/dev/null");
        if (input) std::ofstream(inPath, std::ios::binary) << *input;
        posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, OutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    CtlResult Wait(pid_t pid) const {
        CtlResult r;
        if (pid <= 0) return r;
        int status = 0;
        waitpid(pid, &status, 0);
        r.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadFile(OutPath());
        r.err = ReadFile(ErrPath());
        return r;
    }

    CtlResult Run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
        return Wait(Start(args, input));
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string m_dir;
};

}  // namespace kvr::test
