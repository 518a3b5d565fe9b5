// kvrrunwiz as a whole: started as a process, it finds the wizard next to
// itself or in PATH, passes its arguments on, waits for the wizard's end and
// always ends with exit code 0.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RunResult {
    int nExitCode = -1;  // -1: did not end normally
    std::string strOut;
    std::string strErr;
};

class LauncherEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The launcher starts the wizard only for an administrator (root here).
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (or a user namespace mapped to root)";
        char templ[] = "/tmp/kvr_launcher_e2e_XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_root = templ;
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "path");
        fs::create_directories(m_root / "empty");
        // A copy, not a link: the launcher looks next to its own file.
        m_launcher = m_root / "bin" / "kvrrunwiz";
        fs::copy_file(KVR_RUNWIZ_PATH, m_launcher);
        m_record = m_root / "record.txt";
        // Orphans of the launcher come to this process, so a wizard left
        // running after the launcher's end would be seen.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    // A stand-in wizard that writes its arguments, one per line in brackets,
    // after a short pause, and ends with exit code 7.
    void PutStandIn(const fs::path& folder) {
        const fs::path file = folder / "kvrwiz";
        std::ofstream(file) << "#!/bin/sh\n/bin/sleep 0.3\n"
                               "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$KVR_TEST_RECORD.tmp\"\n"
                               "/bin/mv \"$KVR_TEST_RECORD.tmp\" \"$KVR_TEST_RECORD\"\nexit 7\n";
        fs::permissions(file, fs::perms::owner_all);
    }

    // Environment without any display, plus `extra`.
    std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) const {
        std::map<std::string, std::string> env{
            {"PATH", (m_root / "empty").string()},
            {"HOME", m_root.string()},
            {"XDG_RUNTIME_DIR", m_root.string()},
            {"XDG_CONFIG_HOME", (m_root / "config").string()},
            {"KVR_TEST_RECORD", m_record.string()},
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                env[name] = value;
        }
        for (const auto& [key, value] : extra)
            env[key] = value;
        std::vector<std::string> out;
        for (const auto& [key, value] : env)
            out.push_back(key + "=" + value);
        return out;
    }

    // Runs the launcher; a run that has not ended after `nGuardSeconds` is
    // killed (a hang guard, never reached by a working launcher).
    RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env, int nGuardSeconds = 120) {
        std::vector<std::string> argvStore{m_launcher.string()};
        argvStore.insert(argvStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argvStore) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = env;
        std::vector<char*> envp;
        for (auto& s : envStore) envp.push_back(s.data());
        envp.push_back(nullptr);

        const fs::path out = m_root / "stdout.txt";
        const fs::path err = m_root / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int nError = posix_spawn(&pid, m_launcher.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        RunResult result;
        if (nError != 0) {
            ADD_FAILURE() << "cannot start the launcher: " << nError;
            return result;
        }
        int nStatus = 0;
        bool bEnded = false;
        for (int i = 0; i < nGuardSeconds * 10 && !bEnded; ++i) {
            const pid_t got = ::waitpid(pid, &nStatus, WNOHANG);
            if (got == pid)
                bEnded = true;
            else {
                const timespec pause{0, 100'000'000};
                ::nanosleep(&pause, nullptr);
            }
        }
        if (!bEnded) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &nStatus, 0);
            ADD_FAILURE() << "the launcher did not end";
        } else if (WIFEXITED(nStatus)) {
            result.nExitCode = WEXITSTATUS(nStatus);
        }
        // The wizard must have ended before the launcher did: no orphan left.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a process outlived the launcher";
        EXPECT_EQ(errno, ECHILD);
        result.strOut = ReadFile(out);
        result.strErr = ReadFile(err);
        return result;
    }

    std::optional<std::string> Recorded() const {
        if (!fs::exists(m_record))
            return std::nullopt;
        return ReadFile(m_record);
    }

    fs::path m_root;
    fs::path m_launcher;
    fs::path m_record;
};

const char* const kBanner =
    "\nKVR Device Setup Wizard\nVersion 1.0.2.0\n";
const char* const kStartFailed = "KVR Device Setup Wizard Launcher: Failed to start application!\n";

TEST_F(LauncherEndToEnd, StartsTheWizardBesideItselfWithItsArgumentsAndWaits) {
    PutStandIn(m_root / "bin");
    PutStandIn(m_root / "path");  // not used: the own folder comes first
    const RunResult run = Run({"/debug", "two words", "*"}, Environment({{"PATH", (m_root / "path").string()}}));
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.strOut, "");
    EXPECT_EQ(Recorded(), "[/debug]\n[two words]\n[*]\n");
}

TEST_F(LauncherEndToEnd, FindsTheWizardInPath) {
    PutStandIn(m_root / "path");
    const RunResult run =
        Run({"/debug"}, Environment({{"PATH", (m_root / "empty").string() + ":" + (m_root / "path").string()}}));
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(Recorded(), "[/debug]\n");
}

struct NoStartCase {
    const char* name;
    std::vector<std::string> args;
    bool bWizardPresent;
    bool bBanner;  // else the start-failed message
};

TEST_F(LauncherEndToEnd, BannerOrMessageWithoutStartingTheWizard) {
    const NoStartCase cases[] = {
        {"help and debug", {"/?", "/debug"}, true, true},
        {"plain word", {"test"}, true, true},
        {"wizard missing", {"/debug"}, false, false},
        {"command line too long", {"/" + std::string(252, 'a')}, true, false},
    };
    for (const auto& c : cases) {
        std::error_code error;
        fs::remove(m_root / "bin" / "kvrwiz", error);
        fs::remove(m_record, error);
        if (c.bWizardPresent)
            PutStandIn(m_root / "bin");
        const RunResult run = Run(c.args, Environment({}));
        EXPECT_EQ(run.nExitCode, 0) << c.name;
        EXPECT_FALSE(Recorded().has_value()) << c.name << ": the wizard must not run";
        if (c.bBanner) {
            EXPECT_EQ(run.strOut.rfind(kBanner, 0), 0u) << c.name << ": " << run.strOut;
            EXPECT_EQ(run.strErr, "") << c.name;
        } else {
            EXPECT_EQ(run.strOut, "") << c.name;
            EXPECT_EQ(run.strErr, kStartFailed) << c.name;
        }
    }
}

TEST_F(LauncherEndToEnd, LongestCommandLineStillStarts) {
    PutStandIn(m_root / "bin");
    const std::string arg = "/" + std::string(251, 'a');  // "kvrwiz " + 252 = 259 characters
    const RunResult run = Run({arg}, Environment({}));
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.strErr, "");
    EXPECT_EQ(Recorded(), "[" + arg + "]\n");
}

#ifdef KVR_WIZARD_PATH
// The real wizard on the offscreen platform, closed by itself after a moment.
TEST_F(LauncherEndToEnd, RunsTheRealWizard) {
    fs::create_symlink(KVR_WIZARD_PATH, m_root / "bin" / "kvrwiz");
    const RunResult run =
        Run({"/debug"}, Environment({{"QT_QPA_PLATFORM", "offscreen"}, {"KVR_AUTOCLOSE_MS", "300"}}));
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.strOut, "");
    EXPECT_EQ(run.strErr.find("Failed to start application!"), std::string::npos) << run.strErr;

    // The wizard really came up: with KVR_BENCH_STARTUP it reports on
    // standard error (inherited from the launcher) once its first page shows.
    const RunResult shown = Run({"/debug"}, Environment({{"QT_QPA_PLATFORM", "offscreen"}, {"KVR_BENCH_STARTUP", "1"}}));
    EXPECT_EQ(shown.nExitCode, 0);
    EXPECT_NE(shown.strErr.find("kvrwiz-startup"), std::string::npos) << shown.strErr;
}
#endif

}  // namespace
