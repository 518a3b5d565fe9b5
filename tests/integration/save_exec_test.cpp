// kvrctl exec against a real local web server.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programs/kvrctl/exec_command.h"
#include "tests/integration/http_test_server.h"

using kvrtest::MakeReply;
using kvrtest::RawHttpServer;
using kvrtest::RawReply;
using kvrtest::RawRequest;

namespace {

// Device with password "secret" that answers "ok <body>" and fails bodies
// starting with "bad" with 500.
RawReply DeviceReply(const RawRequest& req) {
    // The password is checked before the body, so a "bad" command with wrong credentials gets 401
    // and not 500. This lets a test tell a refused login from a refused command.
    if (!kvrtest::HasBasicAuth(req, "root", "secret")) {
        return MakeReply(401, "", "WWW-Authenticate: Basic realm=\"KVR\"\r\n");
    }
    // rfind with start position 0 can match only at the very beginning: "bad b\n" gives 500, while
    // "set bad" would be answered with 200.
    if (req.strBody.rfind("bad", 0) == 0) return MakeReply(500, "Error: unknown command\n");
    return MakeReply(200, "ok");
}

// Filters by the credentials of the request, not by the reply. A command answered with 500 is
// therefore listed, while an attempt answered with 401 is left out.
std::vector<std::string> Executed(const RawHttpServer& server) {
    std::vector<std::string> out;
    for (const RawRequest& r : server.Requests()) {
        if (kvrtest::HasBasicAuth(r, "root", "secret")) out.push_back(r.strBody);
    }
    return out;
}

}  // namespace

TEST(KvrctlExec, SendsLikeTheWizard) {
    const std::string file = ::testing::TempDir() + "kvrctl_exec_commands.txt";
    {
        // Binary mode keeps the mixed line ends exactly as written. The file holds a comment, a
        // CRLF line, an empty line and an LF line; two commands must come out of it, both without
        // the carriage return.
        std::ofstream f(file, std::ios::binary);
        f << "# comment\r\nset port srv=on\r\n\r\nset line speed=9600\n";
    }
    const std::string k500 =
        "Error 500: The server encountered an unexpected condition that prevented it from fulfilling the request.";
    struct Case {
        const char* pszName;
        std::vector<std::string> args;  // after "exec IP --port N"
        std::vector<std::string> typed; // answers at the prompt
        int nExit;
        std::vector<std::string> executed;  // authorised requests received
        std::string strOut;
        std::string strErr;
    };
    // The expected bodies show that the reset goes out without a line feed, while each command
    // gets one. In the prompt case the reset appears twice in the transcript, first with 401 and
    // then with 200, but once in the authorised list. The third refusal ends the run with exit
    // code 1.
    const Case cases[] = {
        {"two commands", {"--password", "secret", "set a=1", "set b=2"}, {}, 0,
         {"revert all=factory", "set a=1\n", "set b=2\n"},
         "> revert all=factory\n200 ok\n> set a=1\n200 ok\n> set b=2\n200 ok\n", ""},
        {"no reset, file first", {"--password", "secret", "--no-reset", "--file", file, "set x"}, {}, 0,
         {"set port srv=on\n", "set line speed=9600\n", "set x\n"},
         "> set port srv=on\n200 ok\n> set line speed=9600\n200 ok\n> set x\n200 ok\n", ""},
        {"failure stops the batch", {"--password", "secret", "set a", "bad b", "set c"}, {}, 1,
         {"revert all=factory", "set a\n", "bad b\n"},  // received and refused; "set c" never sent
         "> revert all=factory\n200 ok\n> set a\n200 ok\n> bad b\n500 Error: unknown command\n",
         "Unable to save configuration settings.\r\n" + k500 +
             "\r\nThe device was reset to factory defaults and holds part of the new settings; they take effect at "
             "its next restart.\r\n"},
        {"wrong password, then the right one at the prompt", {"--password", "nope", "set a"}, {"secret"}, 0,
         {"revert all=factory", "set a\n"}, "> revert all=factory\n401\n> revert all=factory\n200 ok\n> set a\n200 ok\n",
         ""},
        {"wrong password three times", {"--password", "nope"}, {"x", "y", "z"}, 1, {},
         "> revert all=factory\n401\n> revert all=factory\n401\n> revert all=factory\n401\n",
         "The specified username or password is incorrect. Please check the username and password and try "
         "again.\r\nAccess denied.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case gets its own server, so that Requests() holds nothing from the case before.
        RawHttpServer server([](const RawRequest& req, int) { return DeviceReply(req); });
        kvr::cli::ExecOptions options;
        int nExit = -1;
        size_t nPrompt = 0;
        std::ostringstream out;
        std::ostringstream err;
        CLI::App app("kvrctl");
        kvr::CSettings settings;
        // Parse through CLI11 as kvrctl does, then run with captured streams.
        CLI::App* sub = app.add_subcommand("exec");
        sub->add_option("IP", options.strHost)->required();
        sub->add_option("COMMAND", options.commands);
        sub->add_option("--file", options.strFile);
        sub->add_option("--password", options.password.strPassword);
        sub->add_option("--port", options.nPort);
        sub->add_flag("--no-reset", options.bNoReset);
        std::vector<std::string> argv = {"kvrctl", "exec", "127.0.0.1", "--port", std::to_string(server.Port())};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // These pointers refer into the strings of argv, so argv must not change between here and
        // the parse.
        std::vector<const char*> raw;
        for (const auto& a : argv) raw.push_back(a.c_str());
        ASSERT_NO_THROW(app.parse(static_cast<int>(raw.size()), raw.data()));
        // Hands out the scripted answers in order and returns false when none is left, which
        // stands for a user who gives no password.
        options.askPassword = [&](std::string& pw) {
            if (nPrompt >= c.typed.size()) return false;
            pw = c.typed[nPrompt++];
            return true;
        };
        nExit = kvr::cli::RunExec(options, out, err);
        EXPECT_EQ(nExit, c.nExit);
        EXPECT_EQ(Executed(server), c.executed);
        EXPECT_EQ(out.str(), c.strOut);
        EXPECT_EQ(err.str(), c.strErr);
        // nPrompt moves on only when an answer is handed out, so equality means that the whole
        // script was asked for.
        EXPECT_EQ(nPrompt, c.typed.size());
    }
    std::remove(file.c_str());
}

TEST(KvrctlExec, PasswordFromTheEnvironment) {
    RawHttpServer server([](const RawRequest& req, int) { return DeviceReply(req); });
    ::setenv("KVR_PASSWORD", "secret", 1);
    kvr::cli::ExecOptions options;
    options.strHost = "127.0.0.1";
    options.nPort = server.Port();
    options.commands = {"set a"};
    // The environment must supply the password for the first request already; reaching the prompt
    // is a test failure even if the run would succeed afterwards.
    options.askPassword = [](std::string&) {
        ADD_FAILURE() << "no prompt expected";
        return false;
    };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(kvr::cli::RunExec(options, out, err), 0);
    ::unsetenv("KVR_PASSWORD");
    EXPECT_EQ(Executed(server), (std::vector<std::string>{"revert all=factory", "set a\n"}));
}

TEST(KvrctlExec, BadArgumentsSendNothing) {
    RawHttpServer server([](const RawRequest& req, int) { return DeviceReply(req); });
    struct Case {
        std::string strHost;
        std::vector<std::string> commands;
        std::string strFile;
    };
    // An incomplete address, a host name, three commands with a control character (line feed,
    // carriage return, NUL) and a file that does not exist. The explicit length 7 is needed for
    // the NUL case: without it the string would end after "set a".
    const Case cases[] = {
        {"127.0.0", {"set a"}, ""},
        {"localhost", {"set a"}, ""},
        {"127.0.0.1", {"set a\nset b"}, ""},
        {"127.0.0.1", {"set a\r"}, ""},
        {"127.0.0.1", {std::string("set a\0b", 7)}, ""},
        {"127.0.0.1", {}, "/nonexistent/commands.txt"},
    };
    for (const Case& c : cases) {
        kvr::cli::ExecOptions options;
        options.strHost = c.strHost;
        options.nPort = server.Port();
        options.commands = c.commands;
        options.strFile = c.strFile;
        options.password.strPassword = "secret";
        std::ostringstream out;
        std::ostringstream err;
        // Exit code 2 marks bad arguments, apart from the 1 of a run that failed at the device.
        EXPECT_EQ(kvr::cli::RunExec(options, out, err), 2) << c.strHost;
        EXPECT_FALSE(err.str().empty());
    }
    // One server serves all six cases, so a single connection from any of them would show here.
    EXPECT_EQ(server.Connections(), 0);
}

TEST(KvrctlExec, RegisteredSubcommandParses) {
    CLI::App app("kvrctl");
    kvr::CSettings settings;
    int nExit = -1;
    kvr::cli::AddExecCommand(app, settings, nExit);
    const char* argv[] = {"kvrctl", "exec", "--port", "70000", "127.0.0.1"};
    // 70000 does not fit a 16-bit port (65535 at most), so the parser itself throws. nExit keeps
    // its -1, which shows that the command did not run.
    EXPECT_THROW(app.parse(5, argv), CLI::ParseError);
    EXPECT_EQ(nExit, -1);
}
