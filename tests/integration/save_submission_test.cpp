// Command submission against a real local web server that checks Basic
// credentials and can fail chosen requests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config/device_data.h"
#include "core/save/command_submission.h"
#include "core/save/http_client.h"
#include "tests/integration/http_test_server.h"

using kvr::CHttpClient;
using kvr::CSubmitHooks;
using kvrtest::MakeReply;
using kvrtest::RawHttpServer;
using kvrtest::RawReply;
using kvrtest::RawRequest;

namespace {

// There is no line end here, so the outcome continues the same log line, as in "Saving device
// settings...SUCCESS!".
const std::string kStep = "Saving device settings...";
const std::string kOk = "SUCCESS!\r\n";
const std::string kFailed = "FAILED!\r\n";
const std::string kBadPassword =
    "The specified username or password is incorrect. Please check the username and password and try again.\r\n";
const std::string kDenied = "Access denied.\r\n";
const std::string kResetFailed = "Unable to reset configuration to factory defaults.\r\n";
const std::string kSaveFailed = "Unable to save configuration settings.\r\n";
// What a device holds after a failure past the factory reset.
const std::string kHoldsNothing = "The device was reset to factory defaults; none of the new settings were written.\r\n";
// Expected when a command was accepted between the reset and the failure, here when the second of
// three commands fails. A failure on the first command gives kHoldsNothing.
const std::string kHoldsNetworkPart =
    "The device was reset to factory defaults and holds part of the new settings; the new network settings take "
    "effect at its next restart.\r\n";
const std::string k500 =
    "Error 500: The server encountered an unexpected condition that prevented it from fulfilling the request.\r\n";
const std::string k401 = "Error 401: The requested resource requires user authentication.\r\n";

// One run of SubmitCommandLines: the inputs and the device's behaviour first, then what must come
// out. The table fills it by position, so a field added or moved here shifts the meaning of the
// values in each row.
struct Case {
    const char* pszName;
    std::string strStartPassword;                   // password the run starts with
    std::vector<std::optional<std::string>> typed;  // answers at the prompts; nullopt = cancel
    std::vector<std::string> lines;
    // The default -1 matches no request, since indexes start at 0. With 2, the reset and the first
    // command succeed and the second command fails. Requests refused for their password are not
    // counted.
    int nFailAt = -1;        // index of the accepted request (0 = reset) that gets nFailStatus
    int nFailStatus = 500;
    std::string strResetBody;
    std::string strLastBody;
    // expected
    bool bResult;
    std::string strMessage;
    std::string strLog;
    int nPrompts;
    std::vector<std::string> accepted;  // bodies the device executed, in order
    std::string strFinalPassword;
};

// The device: password "secret"; executes authorised requests and answers
// with the configured bodies or the failure status.
struct Device {
    const Case& c;
    int nAccepted = 0;
    std::vector<std::string> executed;

    // Credentials are checked before counting, so a wrong password shifts no index. The chosen
    // failure status goes to a request whose credentials were right, which is how a 401 on a
    // command differs from a refused password.
    RawReply Handle(const RawRequest& req) {
        if (!kvrtest::HasBasicAuth(req, "root", "secret")) {
            return MakeReply(401, "", "WWW-Authenticate: Basic realm=\"KVR\"\r\n");
        }
        // A request chosen to fail uses up its index but stays out of `executed`, so that list
        // shows just what took effect.
        const int index = nAccepted++;
        if (index == c.nFailAt) return MakeReply(c.nFailStatus, "nope");
        executed.push_back(req.strBody);
        if (index == 0) return MakeReply(200, c.strResetBody);
        // Index 0 is the reset, so the last of three commands has index 3, which equals
        // lines.size(). The "ok" replies before it must not show up in the log.
        return MakeReply(200, index == static_cast<int>(c.lines.size()) ? c.strLastBody : "ok");
    }
};

}  // namespace

TEST(SaveSubmission, RequestsTextsAndPasswordPrompts) {
    const std::vector<std::string> three = {"set config ip=127.0.0.21", "set port srv=on", "set line speed=9600"};
    // Each command travels in a request of its own with a newline at its end; the reset goes first
    // and has none.
    const std::vector<std::string> sentThree = {"revert all=factory", "set config ip=127.0.0.21\n",
                                                "set port srv=on\n", "set line speed=9600\n"};
    // In the row with the right password on the third prompt, the device would execute a request
    // carrying "secret". The empty list of executed bodies shows that the third answer ends the
    // run without being sent, though it still comes back in `password`. With "bad", then "secret",
    // the second answer is sent and the run completes. A 401 on a command, past an accepted reset,
    // ends the run with no prompt.
    const Case cases[] = {
        {"right password, empty replies", "secret", {}, three, -1, 500, "", "", true, "",
         kStep + kOk, 0, sentThree, "secret"},
        {"replies go into the log", "secret", {}, three, -1, 500, "reset done", "last reply", true, "",
         kStep + "reset done\r\n" + kOk + "last reply\r\n", 0, sentThree, "secret"},
        {"no command lines: the reset alone", "secret", {}, {}, -1, 500, "", "", true, "", kStep + kOk, 0,
         {"revert all=factory"}, "secret"},
        {"wrong password typed three times", "wrong", {"bad1", "bad2", "bad3"}, three, -1, 500, "", "", false,
         kBadPassword + kDenied, kStep + kFailed + kBadPassword + kDenied, 3, {}, "bad3"},
        {"cancel at the first prompt", "wrong", {std::nullopt}, three, -1, 500, "", "", false,
         kBadPassword + kDenied, kStep + kFailed + kBadPassword + kDenied, 1, {}, "wrong"},
        {"typed password carries on", "wrong", {"bad", "secret"}, three, -1, 500, "", "", true, "", kStep + kOk, 2,
         sentThree, "secret"},
        {"right password on the third prompt still fails", "wrong", {"a", "b", "secret"}, three, -1, 500, "", "",
         false, kBadPassword + kDenied, kStep + kFailed + kBadPassword + kDenied, 3, {}, "secret"},
        {"reset answered 500", "secret", {}, three, 0, 500, "", "", false, kResetFailed + k500,
         kStep + kFailed + kResetFailed + k500, 0, {}, "secret"},
        {"500 on the second command", "secret", {}, three, 2, 500, "", "", false, kSaveFailed + k500 + kHoldsNetworkPart,
         kStep + kFailed + kSaveFailed + k500 + kHoldsNetworkPart, 0, {"revert all=factory", "set config ip=127.0.0.21\n"}, "secret"},
        {"401 on a command: no prompt", "secret", {}, three, 1, 401, "", "", false, kSaveFailed + k401 + kHoldsNothing,
         kStep + kFailed + kSaveFailed + k401 + kHoldsNothing, 0, {"revert all=factory"}, "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Declared before the server, whose handler holds a reference to it, so that it is
        // destroyed after the server. A new one per row restarts the request count at 0.
        Device device{c, 0, {}};
        RawHttpServer server([&device](const RawRequest& req, int) { return device.Handle(req); });
        CHttpClient client;
        client.SetTimeouts(2000, 2000);

        std::vector<int> progress;
        size_t nPrompts = 0;
        CSubmitHooks hooks;
        hooks.onProgress = [&](int id) { progress.push_back(id); };
        hooks.askPassword = [&](std::string& pw) {
            // EXPECT_LT records a failure and carries on, so the next line has to cancel before
            // `typed` is read past its end.
            EXPECT_LT(nPrompts, c.typed.size());
            if (nPrompts >= c.typed.size()) return false;
            const auto& answer = c.typed[nPrompts++];
            if (!answer) return false;
            pw = *answer;
            return true;
        };
        std::string password = c.strStartPassword;
        std::string message;
        std::string log = "before\r\n";
        const bool ok =
            kvr::SubmitCommandLines("127.0.0.1", server.Port(), c.lines, password, client, message, log, hooks);

        EXPECT_EQ(ok, c.bResult);
        EXPECT_EQ(message, c.strMessage);
        EXPECT_EQ(log, "before\r\n" + c.strLog);
        EXPECT_EQ(static_cast<int>(nPrompts), c.nPrompts);
        // Exactly one progress call per run, whether it succeeds, fails or prompts.
        EXPECT_EQ(progress, std::vector<int>{28});
        EXPECT_EQ(device.executed, c.accepted);
        EXPECT_EQ(password, c.strFinalPassword);
        for (const RawRequest& r : server.Requests()) {
            EXPECT_EQ(r.strMethod, "POST");
            EXPECT_EQ(r.strPath, "/UE/ExecCmd");
            EXPECT_EQ(r.strVersion, "HTTP/1.0");
        }
        // "bad" also finds bad1 to bad3. The typed answers "a" and "b" cannot be checked this way,
        // as ordinary message text contains those letters.
        for (const std::string pw : {"secret", "wrong", "bad", "c2VjcmV0"}) {
            EXPECT_EQ(log.find(pw), std::string::npos) << pw;
            EXPECT_EQ(message.find(pw), std::string::npos) << pw;
        }
        if (c.bResult) {
            EXPECT_EQ(client.GetResponseLength(), 0);  // freed after the last reply
        }
    }
}

// These failures have no HTTP status: the client's own error text takes the place of the "Error
// 500" line in the message and the log.
TEST(SaveSubmission, TransportFailures) {
    struct Case {
        const char* pszName;
        RawReply reply;
        bool bAfterReset;  // the failure hits the first command, not the reset
    };
    RawReply silent;
    silent.mode = RawReply::Silent;
    RawReply cut;
    cut.mode = RawReply::Cut;
    const Case cases[] = {
        {"reset never answered", silent, false},
        {"reset connection cut", cut, false},
        {"command never answered", silent, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawReply bad = c.reply;
        const bool after = c.bAfterReset;
        RawHttpServer server([bad, after](const RawRequest& req, int) {
            if (after && req.strBody == "revert all=factory") return MakeReply(200, "");
            return bad;
        });
        CHttpClient client;
        client.SetTimeouts(1000, 1000);
        std::string password = "pw";
        std::string message;
        std::string log;
        const bool ok = kvr::SubmitCommandLines("127.0.0.1", server.Port(), {"set a", "set b"}, password, client,
                                                message, log, CSubmitHooks{});
        EXPECT_FALSE(ok);
        const std::string headline = after ? kSaveFailed : kResetFailed;
        const std::string error = client.GetErrorText() + "\r\n" + (after ? kHoldsNothing : std::string());
        EXPECT_TRUE(client.HasError());
        EXPECT_EQ(message, headline + error);
        EXPECT_EQ(log, kStep + kFailed + headline + error);
        // One request when the reset fails, two when "set a" does: nothing is retried and "set b"
        // is not sent.
        EXPECT_EQ(server.Requests().size(), after ? 2u : 1u);
    }
}

TEST(SaveSubmission, UnreachableOrInvalidHost) {
    CHttpClient client;
    client.SetTimeouts(1000, 1000);
    std::string password = "pw";
    std::string message;
    std::string log;
    // A host that cannot go into a URL: reported as an invalid URL, nothing sent.
    EXPECT_FALSE(kvr::SubmitCommandLines("bad host", 80, {"set a"}, password, client, message, log, {}));
    EXPECT_EQ(client.GetError(), CHttpClient::kErrorInvalidUrl);
    // The bad host comes to light at the first request, which is the reset, hence this headline.
    EXPECT_EQ(message, kResetFailed + CHttpClient::TransportErrorText(CHttpClient::kErrorInvalidUrl) + "\r\n");
}

TEST(SaveSubmission, WithoutFactoryReset) {
    std::vector<std::string> bodies;
    RawHttpServer server([&bodies](const RawRequest& req, int) {
        bodies.push_back(req.strBody);
        return MakeReply(200, "r");
    });
    CHttpClient client;
    std::string password;
    std::string message;
    std::string log;
    std::vector<std::string> replies;
    CSubmitHooks hooks;
    hooks.bFactoryReset = false;
    // The hook gets the command without the newline it was sent with, and has to be called while
    // the client still holds the reply.
    hooks.onReply = [&](const std::string& cmd, const CHttpClient& c) {
        replies.push_back(cmd + "=" + std::string(c.GetResponseText()));
    };
    EXPECT_TRUE(kvr::SubmitCommandLines("127.0.0.1", server.Port(), {"show a", "show b"}, password, client, message,
                                        log, hooks));
    EXPECT_EQ(bodies, (std::vector<std::string>{"show a\n", "show b\n"}));
    EXPECT_EQ(replies, (std::vector<std::string>{"show a=r", "show b=r"}));
    // Both commands were answered "r", but the log has it once: the last reply is logged, and the
    // earlier one reaches the caller through onReply.
    EXPECT_EQ(log, kStep + kOk + "r\r\n");
}

TEST(SaveSubmission, EchoedCredentialsStayOutOfTheLog) {
    // A device that answers with the whole request it received, credentials included.
    RawHttpServer server([](const RawRequest& req, int) {
        if (!kvrtest::HasBasicAuth(req, "root", "secret")) {
            return MakeReply(401, "", "WWW-Authenticate: Basic realm=\"KVR\"\r\n");
        }
        return MakeReply(200, req.strRaw + " password=secret");
    });
    struct Case {
        std::string strStart;
        std::vector<std::string> lines;
    };
    // The first row has the echo in the reset's reply alone, the second in the reset's and the
    // command's. The third starts with a refused password, so the one to mask is the one typed at
    // the prompt, not the one passed in.
    const Case cases[] = {{"secret", {}}, {"secret", {"set a"}}, {"wrong-one", {"set a"}}};
    for (const Case& c : cases) {
        CHttpClient client;
        std::string password = c.strStart;
        std::string message;
        std::string log;
        CSubmitHooks hooks;
        hooks.askPassword = [](std::string& pw) {
            pw = "secret";
            return true;
        };
        EXPECT_TRUE(kvr::SubmitCommandLines("127.0.0.1", server.Port(), c.lines, password, client, message, log,
                                            hooks));
        EXPECT_NE(log.find("Authorization: Basic ****"), std::string::npos) << log;
        EXPECT_NE(log.find("password=****"), std::string::npos);
        EXPECT_EQ(log.find("secret"), std::string::npos);
        // Base64 can be reversed without a key, so the encoded pair must be masked as well as the
        // plain password.
        EXPECT_EQ(log.find(kvrtest::Base64("root:secret")), std::string::npos);
    }
}

TEST(SaveSubmission, DeviceWithoutAddressSendsNothing) {
    kvr::CDeviceData device(2);
    device.m_network.m_ip = kvr::CIpAddress(127, 0, 0, 1);  // wanted, but the device has none yet
    CHttpClient client;
    std::string password = "pw";
    std::string message;
    std::string log;
    // Had the wanted address been used, this would have tried port 80 on loopback. The invalid URL
    // error shows that SubmitCommands does not fall back on it.
    EXPECT_FALSE(kvr::SubmitCommands(device, 80, password, client, message, log, {}));
    EXPECT_EQ(client.GetError(), CHttpClient::kErrorInvalidUrl);
    const std::string error = CHttpClient::TransportErrorText(CHttpClient::kErrorInvalidUrl) + "\r\n";
    EXPECT_EQ(message, kResetFailed + error);
    EXPECT_EQ(log, kStep + kFailed + kResetFailed + error);
}
