// kvrctl as a program against hostile input: command and password files that
// are not readable text files, passwords kept out of the process list, device
// replies that try to drive the terminal or echo the credentials, and a
// settings file that is not a file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/http_test_server.h"

using kvrtest::MakeReply;
using kvrtest::RawHttpServer;
using kvrtest::RawReply;
using kvrtest::RawRequest;

namespace {

// Runs the kvrctl binary as a child process and judges it from outside, by its exit status, its
// two output streams and the requests that reach an HTTP server inside the test. Each test gets a
// fresh folder with a settings file; Run writes the child's input there, spawns it, waits for it
// and reads the captured streams back. Device gives the server's answers and Bodies keeps the
// commands that came with the right password, so a test can tell a refusal before sending from one
// by the device. Two tests need root and setpriv and are skipped otherwise.
struct CtlResult {
    // Stays -1 when the child could not be started. A child that ran gives 0 to 255, so a failed
    // spawn never looks like an expected exit code.
    int nExit = -1;
    std::string out, err;
};

// Run uses the names stdin, out, err and kvrwiz.conf in m_dir, so a test must not keep files of
// its own under the first three: the next Run overwrites them.
class KvrctlInput : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char templ[] = "/tmp/kvrctl-input-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        // Differs on purpose from "secret", the password Device takes: a run that falls back to
        // the settings gets a 401 and cannot pass by accident.
        WriteFile("kvrwiz.conf", "[web]\ndefault_password = webdefault\n");
    }
    void TearDown() override {
        // The overload with an error code does not throw when something cannot be removed, so
        // clean-up does not hide the result of the test.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Replaces the text of an existing file but keeps its mode. A name with a folder in it works
    // only if that folder exists already.
    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = m_dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the path goes to a child.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs kvrctl without a controlling terminal; `input` is its standard input.
    CtlResult Run(const std::vector<std::string>& args, const std::string& input = {},
                  const std::vector<std::string>& extraEnv = {}, const std::string& cwd = {}) {
        std::vector<std::string> argv = {std::string(KVR_BINARY_DIR) + "/programs/kvrctl/kvrctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        // The pointers lead into the strings of argv, so argv must not grow or change from here
        // until the spawn. The null after them ends the list for posix_spawn.
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // The first of two equal names counts.
        std::vector<std::string> env = extraEnv;
        // Added after extraEnv, so a test can put its own KVR_CONFIG in front. The child gets only
        // this list: HOME or XDG_CONFIG_HOME of whoever runs the tests cannot change a result.
        env.insert(env.end(), {"KVR_CONFIG=" + m_dir + "/kvrwiz.conf", "PATH=/usr/bin:/bin"});
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        // A plain file ends right after the text, so a child that reads too far sees the end of
        // input and does not hang. Empty input is an empty file.
        const std::string inPath = WriteFile("stdin", input);
        const std::string outPath = m_dir + "/out", errPath = m_dir + "/err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Changes the folder of the child only. Doing it with chdir in the test process would move
        // every later relative path of the test as well.
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A new session has no controlling terminal. Without this flag a password prompt could
        // open the terminal of the person running the tests and wait there.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        pid_t pid = -1;
        CtlResult r;
        const int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error number directly. There is no child to wait for then, and
        // nExit keeps its -1.
        if (rc != 0) return r;
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal becomes 128 plus its number, as in a shell: SIGSEGV (11) gives 139,
        // which no test here takes for a refusal.
        r.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        auto read = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            return ss.str();
        };
        // Read only after waitpid, when the child has ended and its output is complete.
        r.out = read(outPath);
        r.err = read(errPath);
        return r;
    }

    std::string m_dir;
};

// A device with password "secret" answering "ok".
RawReply Device(const RawRequest& req) {
    // The 401 carries the Basic challenge, which HTTP requires with this status and which a client
    // may wait for before it sends any credentials.
    if (!kvrtest::HasBasicAuth(req, "root", "secret")) return MakeReply(401, "", "WWW-Authenticate: Basic realm=\"KVR\"\r\n");
    return MakeReply(200, "ok");
}

// The bodies the device accepted (right credentials).
std::vector<std::string> Bodies(const RawHttpServer& server) {
    std::vector<std::string> out;
    // Requests with no or wrong credentials are left out, so a first try without a password
    // followed by the real one counts once. The order of arrival is kept.
    for (const RawRequest& r : server.Requests())
        if (kvrtest::HasBasicAuth(r, "root", "secret")) out.push_back(r.strBody);
    return out;
}

// All rows share one server, and its connection count is checked once at the end: a single row
// that got as far as connecting fails the test.
TEST_F(KvrctlInput, UnusableCommandFileSendsNothing) {
    RawHttpServer server([](const RawRequest& req, int) { return Device(req); });
    const std::string fifo = m_dir + "/fifo";
    // Opening a FIFO for reading blocks until a writer comes, and none does here. A kvrctl that
    // opened it like a plain file would hang instead of giving its message.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 1 << 20 is 1048576, the limit named in the message, so this file of 1048577 bytes is the
    // smallest that has to be refused.
    const std::string big = WriteFile("big.txt", std::string((1 << 20) + 1, 'x'));
    // The length is given because a string built from the bare literal would end at the NUL: 8
    // bytes for the first line, then the NUL and a line end make 10.
    const std::string binary = WriteFile("binary.txt", std::string("set a=1\n\0\n", 10));
    const std::string unreadable = WriteFile("unreadable.txt", "set a=1\n");
    chmod(unreadable.c_str(), 0);
    struct Case {
        const char* name;
        std::string file;
        const char* why;
    };
    const Case cases[] = {
        {"a directory", m_dir, "is a directory"},
        {"an endless device", "/dev/zero", "is a device"},
        {"a FIFO", fifo, "is a FIFO"},
        {"too large", big, "is larger than 1048576 bytes"},
        {"binary", binary, "NUL"},
        {"missing", m_dir + "/none.txt", "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good command stands next to the bad file. It must not be sent either: one unusable
        // source stops the whole run, not just its own part.
        const CtlResult r = Run({"exec", "127.0.0.1", "--port", std::to_string(server.Port()), "--password",
                                 "secret", "--file", c.file, "set b=2"});
        // 2 is the status these tests expect when kvrctl refuses before it talks to a device; a
        // device that rejects the password gives 1.
        EXPECT_EQ(r.nExit, 2) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(KvrctlInput, PasswordSources) {
    // Checks two rules at once: the carriage return is not part of the password, and what follows
    // the first line is ignored.
    const std::string file = WriteFile("password", "secret\r\nsecond line\n");
    const std::string empty = WriteFile("empty", "");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int nExit;
        std::vector<std::string> bodies;  // what the device accepted
        // An empty text is found in any string, so the rows that succeed put no condition on
        // standard error.
        const char* errHas;
    };
    // Without --no-reset, exec sends the factory reset as a request of its own, ahead of the
    // command, and the command goes out with a line end added.
    const std::vector<std::string> sent = {"revert all=factory", "set a\n"};
    const Case cases[] = {
        {"password file, first line", {"--password-file", file}, "", 0, sent, ""},
        {"standard input", {"--password-stdin"}, "secret\n", 0, sent, ""},
        {"standard input without a line end", {"--password-stdin"}, "secret", 0, sent, ""},
        {"empty standard input", {"--password-stdin"}, "", 2, {}, "standard input gave no password"},
        {"empty password file", {"--password-file", empty}, "", 2, {}, "is empty"},
        {"password file is a directory", {"--password-file", m_dir}, "", 2, {}, "is a directory"},
        {"prompt without a terminal", {"--ask-password"}, "", 2, {}, "no terminal"},
        {"two sources", {"--password", "secret", "--password-stdin"}, "secret\n", 2, {}, "excludes"},
        // Without any password option exec uses the web interface's default
        // password setting, which this device does not take.
        {"default password", {}, "", 1, {}, "incorrect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so Bodies holds nothing from the row before.
        RawHttpServer server([](const RawRequest& req, int) { return Device(req); });
        std::vector<std::string> args = {"exec", "127.0.0.1", "--port", std::to_string(server.Port()), "set a"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CtlResult r = Run(args, c.input);
        EXPECT_EQ(r.nExit, c.nExit) << r.err;
        EXPECT_EQ(Bodies(server), c.bodies);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        // The exit status shows only that the password was refused, not which one was tried, so
        // this row also looks at the credentials sent.
        if (std::string(c.name) == "default password") {
            // back() on an empty list is undefined, so the test must stop here if nothing arrived.
            ASSERT_FALSE(server.Requests().empty());
            EXPECT_TRUE(kvrtest::HasBasicAuth(server.Requests().back(), "root", "webdefault"));
        }
    }
}

// A password file that group or others can read gets the warning a device
// table with passwords gets; the password is used all the same.
TEST_F(KvrctlInput, PasswordFileOthersCanReadIsWarnedAbout) {
    struct Case {
        unsigned mode;
        bool bWarns;
    };
    // 0640 and 0604 open the file to the group alone and to others alone, so each read bit is
    // shown to matter by itself. 0400 has to stay last: without root, the next row could not open
    // the file for writing again.
    for (const Case& c : {Case{0644, true}, Case{0640, true}, Case{0604, true}, Case{0600, false}, Case{0400, false}}) {
        SCOPED_TRACE(c.mode);
        const std::string file = WriteFile("password", "secret\n");
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        RawHttpServer server([](const RawRequest& req, int) { return Device(req); });
        const CtlResult r =
            Run({"exec", "127.0.0.1", "--port", std::to_string(server.Port()), "--password-file", file, "set a"});
        EXPECT_EQ(r.nExit, 0) << r.err;
        EXPECT_EQ(Bodies(server), (std::vector<std::string>{"revert all=factory", "set a\n"}));
        const std::string warning =
            "kvrctl exec: warning: --password-file " + file + " holds a password and can be read by other users (chmod 600 it)";
        // Compares two truth values, so a warning that is missing and one that is not called for
        // both fail.
        EXPECT_EQ(r.err.find(warning) != std::string::npos, c.bWarns) << r.err;
    }
}

// Another local user made the results file of a table in a shared sticky
// folder first, with a forged "saved" line: apply, plan and results refuse
// it before anything is sent, naming its owner.
TEST_F(KvrctlInput, ResultsFileOfAnotherUserIsRefused) {
    // Only root can start a process under another user id, which is what makes the results file
    // belong to somebody else.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    // mkdtemp makes the folder with mode 0700. Without this, uid 65534 could not pass through it
    // to reach the shared folder.
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    const std::string shared = m_dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // A separate chmod, because the umask cuts the mode given to mkdir. 01777 is the mode of /tmp:
    // anyone may create files, but only a file's owner, the folder's owner or root may remove
    // them.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string profile = WriteFile("shared/line.json",
                                          R"({"format": "kvrwiz-profile", "version": 1, "portCount": 1})");
    const std::string table = WriteFile("shared/site.csv", "mac,ip\n00:20:4A:00:00:01,127.0.0.21\n");
    const std::string results = table + ".results.jsonl";
    const std::string forged = R"({"mac":"00:20:4A:00:00:01","outcome":"saved"})";
    // The umask of 0 makes the file readable and writable for everyone, so the refusal can only
    // come from its owner and not from missing permissions. The line is passed as $1 to keep its
    // double quotes through the shell.
    ASSERT_EQ(std::system(("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'umask 0; "
                           "printf \"%s\\n\" \"$1\" > " + results + "' sh '" + forged + "'")
                              .c_str()),
              0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"apply", {"apply", "--profile", profile, "--devices", table, "--interface", "127.0.0.1"}},
        {"plan", {"plan", "--profile", profile, "--devices", table, "--interface", "127.0.0.1"}},
        {"results", {"results", "--devices", table}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CtlResult r = Run(c.args);
        EXPECT_EQ(r.nExit, 2) << r.out << r.err;
        // The name comes from the user database, so the test relies on uid 65534 being called
        // nobody on this system.
        EXPECT_NE(r.err.find(results + " belongs to user nobody (uid 65534), not to you"), std::string::npos) << r.err;
        // The word stands only in the forged line, so its absence shows that the other user's
        // record was not reported as a result.
        EXPECT_EQ(r.out.find("saved"), std::string::npos) << r.out;
    }
    // The refusal has to come before the lock is taken; otherwise each refused run would leave a
    // lock file in the shared folder.
    EXPECT_FALSE(std::filesystem::exists(results + ".lock"));
}

TEST_F(KvrctlInput, HelpSaysWhichPasswordFormsArePrivate) {
    for (const char* command : {"exec", "reboot", "set-ip", "dhcp", "apply"}) {
        SCOPED_TRACE(command);
        const CtlResult r = Run({command, "--help"});
        EXPECT_EQ(r.nExit, 0);
        EXPECT_NE(r.out.find("--password-file"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("process list"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("keep it private"), std::string::npos) << r.out;
    }
    EXPECT_NE(Run({"exec", "--help"}).out.find("default password setting"), std::string::npos);
}

// A device that echoes the request and sends terminal controls.
TEST_F(KvrctlInput, RepliesAreShownWithoutCredentialsOrControls) {
    // Holds a window title sequence, a clear screen, the one-character form of ESC [ both as UTF-8
    // and as the raw byte 0x9B, two marks that change text direction and a carriage return. The
    // literals are split because a hex escape takes in every hex digit after it: "\x9b31" would be
    // one escape that is too large.
    const std::string evil = "\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31m\x9b" "1m\xe2\x80\xae" "txt\xe2\x81\xa6" "\r"
                             "caf\xc3\xa9 \xe2\x9c\x93";
    RawHttpServer server([&evil](const RawRequest& req, int) {
        if (!kvrtest::HasBasicAuth(req, "root", "secret"))
            return MakeReply(401, "", "WWW-Authenticate: Basic realm=\"KVR\"\r\n");
        // Sends back the request's header block up to the blank line, which includes the
        // Authorization line, and then the bare password. So the secret comes back both in Base64
        // and in plain form.
        return MakeReply(200, req.strRaw.substr(0, req.strRaw.find("\r\n\r\n")) + "\n" + evil + "\nsecret\n");
    });
    const CtlResult r = Run({"exec", "127.0.0.1", "--port", std::to_string(server.Port()), "--password-stdin",
                             "--no-reset", "set a"},
                            "secret\n");
    ASSERT_EQ(r.nExit, 0) << r.err;
    EXPECT_EQ(r.out.find(kvrtest::Base64("root:secret")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Authorization: Basic ********"), std::string::npos) << r.out;
    for (char c : r.out) {
        // char may be signed: the byte 0xC3 of the accented letter would then be -61, count as
        // less than 0x20 and fail as a control character.
        const auto u = static_cast<unsigned char>(c);
        EXPECT_FALSE(u < 0x20 && c != '\n') << static_cast<int>(u);
        // No wanted character of the reply contains this byte (they are C3 A9 and E2 9C 93), so it
        // can be ruled out byte by byte.
        EXPECT_NE(u, 0x9B);
    }
    for (const char* gone : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"}) EXPECT_EQ(r.out.find(gone), std::string::npos);
    // Printable UTF-8 stays.
    EXPECT_NE(r.out.find("caf\xc3\xa9 \xe2\x9c\x93"), std::string::npos) << r.out;
}

// Unlike a bad command file, a bad settings file does not stop kvrctl: it exits with 0 but has to
// say on standard error why the defaults apply. Reading /dev/zero to its end or opening the FIFO
// would hang the test.
TEST_F(KvrctlInput, UnusableSettingsFileGivesDefaultsAndAMessage) {
    const std::string fifo = m_dir + "/settings.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = WriteFile("big.conf", "[qlnx]\n" + std::string((1 << 20) + 1, '#'));
    struct Case {
        const char* name;
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {"endless device", "/dev/zero", "is a device"},
        {"FIFO", fifo, "is a FIFO"},
        {"directory", m_dir, "is a directory"},
        {"too large", big, "is larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // --help runs no command: only the settings are read.
        const CtlResult r = Run({"exec", "--help"}, "", {"KVR_CONFIG=" + c.path});
        EXPECT_EQ(r.nExit, 0) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("defaults are used"), std::string::npos) << r.err;
    }
}

// Without KVR_CONFIG and without an absolute HOME or XDG_CONFIG_HOME no
// settings file is read: not one in the current folder (which may be
// anyone's), so a planted default password or proxy never applies.
TEST_F(KvrctlInput, NoSettingsFileFromTheCurrentFolder) {
    // One bait for each way a relative path could be built: kvrwiz/ for XDG_CONFIG_HOME=.,
    // .config/kvrwiz/ for HOME=. and the current folder itself.
    std::filesystem::create_directories(m_dir + "/kvrwiz");
    std::filesystem::create_directories(m_dir + "/.config/kvrwiz");
    const std::string planted = "[web]\ndefault_password = planted\n";
    WriteFile("kvrwiz/kvrwiz.conf", planted);
    WriteFile(".config/kvrwiz/kvrwiz.conf", planted);
    // Replaces the file from SetUp, so a run that falls back to it in any way sends "planted" and
    // is noticed.
    WriteFile("kvrwiz.conf", planted);
    struct Case {
        const char* name;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"no HOME, no XDG_CONFIG_HOME", {}},
        {"relative HOME", {"HOME=."}},
        {"relative XDG_CONFIG_HOME", {"XDG_CONFIG_HOME=."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([](const RawRequest& req, int) { return Device(req); });
        std::vector<std::string> env = c.env;
        env.insert(env.begin(), "KVR_CONFIG=");  // the first of two names counts: none
        const CtlResult r = Run({"exec", "127.0.0.1", "--port", std::to_string(server.Port()), "set a"}, "", env, m_dir);
        // 1 means that kvrctl did reach the device and was refused, so the credentials checked
        // below are really the ones it chose.
        EXPECT_EQ(r.nExit, 1) << r.err;
        ASSERT_FALSE(server.Requests().empty());
        // The product's default web password, not the planted one.
        EXPECT_TRUE(kvrtest::HasBasicAuth(server.Requests().back(), "root", "wxkq"));
        EXPECT_FALSE(kvrtest::HasBasicAuth(server.Requests().back(), "root", "planted"));
    }
}

// kvrctl holds passwords for its whole run: it is not dumpable, so no core
// file and no other process of the same user (uid 65534 here) can read its
// memory or environment through /proc while it waits for its password.
TEST_F(KvrctlInput, MemoryIsClosedToOtherProcessesOfTheUser) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    const std::string fifo = m_dir + "/stdin.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a FIFO for both directions does not block, and it keeps a writer present:
    // the child's open returns at once and its read never sees the end of input. Close-on-exec
    // keeps this end out of the child.
    const int keep = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never written: kvrctl waits
    ASSERT_GE(keep, 0);
    chmod(m_dir.c_str(), 0755);
    const std::string settings = WriteFile("nobody.conf", "");
    chmod(settings.c_str(), 0644);
    // setpriv drops the user id and then becomes kvrctl through exec, so the pid from posix_spawn
    // is the pid of kvrctl itself.
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     std::string(KVR_BINARY_DIR) + "/programs/kvrctl/kvrctl", "reboot", "00:11:22:33:44:55",
                                     "--password-stdin"};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string configEnv = "KVR_CONFIG=" + settings;
    char pathEnv[] = "PATH=/usr/bin:/bin";
    char* cenv[] = {configEnv.data(), pathEnv, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run before setpriv gives up root, so the child can open this FIFO although
    // its mode is 0600 and it belongs to root.
    posix_spawn_file_actions_addopen(&actions, 0, fifo.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The files of a process that is not dumpable belong to root.
    const std::string proc = "/proc/" + std::to_string(pid);
    bool bClosed = false;
    // Up to 1200 rounds of 50 ms, one minute in all: it takes a moment until setpriv has become
    // kvrctl and kvrctl has closed itself off.
    for (int i = 0; i < 1200 && !bClosed; ++i) {
        struct stat st {};
        std::ifstream comm(proc + "/comm");
        std::string name;
        std::getline(comm, name);
        // The name has to match first. While setpriv still runs as root, its files belong to root
        // anyway and would pass the owner check for the wrong reason.
        bClosed = name == "kvrctl" && stat((proc + "/environ").c_str(), &st) == 0 && st.st_uid == 0;
        if (!bClosed) usleep(50 * 1000);
    }
    // An expectation and not an assertion, so that a failure still gets to the kill below and
    // leaves no waiting child behind.
    EXPECT_TRUE(bClosed) << "kvrctl's /proc files still belong to its user";
    const std::string peek = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups cat " + proc + "/environ >/dev/null 2>&1";
    EXPECT_NE(std::system(peek.c_str()), 0) << "another process of the user read kvrctl's environment";
    // The same read works on an ordinary process of that user: the check itself is sound.
    const std::string control = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cat /proc/$$/environ' >/dev/null 2>&1";
    EXPECT_EQ(std::system(control.c_str()), 0);
    // The child would wait for its password forever. The FIFO is closed only after it is gone,
    // since closing it earlier would give it an end of input to act on.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(keep);
}

}  // namespace
