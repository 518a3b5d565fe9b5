// CHttpClient against a real local server (raw sockets on 127.0.0.1) that can
// also misbehave.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/common/settings.h"
#include "core/save/http_client.h"
#include "tests/integration/http_test_server.h"

using kvr::CHttpClient;
using kvrtest::MakeReply;
using kvrtest::RawHttpServer;
using kvrtest::RawReply;
using kvrtest::RawRequest;

namespace {

// Short time-outs so that the hostile cases end quickly.
void Shorten(CHttpClient& client) { client.SetTimeouts(2000, 1500); }

// A server that wants Basic root:<password> and answers 200 "OK" then.
RawHttpServer::Handler AuthHandler(const std::string& strPassword) {
    // The password is captured by value because the handler outlives this call and runs on the
    // server's thread. Each request is judged by its own Authorization header, so one without it
    // gets the challenge however often it comes.
    return [strPassword](const RawRequest& req, int) {
        if (kvrtest::HasBasicAuth(req, "root", strPassword)) return MakeReply(200, "OK");
        return MakeReply(401, "denied", "WWW-Authenticate: Basic realm=\"device\"\r\n");
    };
}

}  // namespace

// Sends one request per case to a fresh server and compares what came over the wire with what was
// asked for.
TEST(HttpClient, RequestFormatByVerb) {
    struct Case {
        int nVerb;
        std::string strBody;
        const char* pszMethod;
    };
    // The second body has a zero byte in the middle, so it is built with its length: 8 characters,
    // a line feed, the zero byte, x, CR and LF make 13. Built from the literal alone it would end
    // after 9. The numbers 0 and 7 are neither of the named verbs, and both must come out as GET.
    const Case cases[] = {
        {CHttpClient::kVerbPost, "revert all=factory", "POST"},
        {CHttpClient::kVerbPost, std::string("set port\n\0x\r\n", 13), "POST"},
        {CHttpClient::kVerbHead, "", "HEAD"},
        {0, "", "GET"},
        {7, "", "GET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMethod + std::string(" ") + c.strBody);
        RawHttpServer server([](const RawRequest&, int) { return MakeReply(200, "done"); });
        CHttpClient client;
        Shorten(client);
        // Data and size go in separately, which is what lets the zero byte through; a call that
        // measured the text itself would send 9 bytes of the 13.
        EXPECT_TRUE(client.Request(server.Url(), c.nVerb, c.strBody.data(), c.strBody.size(), "", ""));
        // No wait is needed here: the server stores a request before it answers, so once Request
        // has its answer the record is there.
        auto reqs = server.Requests();
        ASSERT_EQ(reqs.size(), 1u);
        const RawRequest& r = reqs[0];
        EXPECT_EQ(r.strMethod, c.pszMethod);
        EXPECT_EQ(r.strPath, "/UE/ExecCmd");
        EXPECT_EQ(r.strVersion, "HTTP/1.0");
        EXPECT_EQ(r.Get("user-agent"), "Zarn Internet Access");
        // libcurl adds a form Content-Type to a POST by itself, so this fails if the client stops
        // suppressing it.
        EXPECT_FALSE(r.Has("content-type"));
        EXPECT_FALSE(r.Has("authorization"));
        EXPECT_EQ(r.strBody, c.strBody);  // byte for byte, no terminator added
        // Only a POST must announce its length: 18 for the first body, 13 for the one with the
        // zero byte.
        if (c.nVerb == CHttpClient::kVerbPost) {
            EXPECT_EQ(r.Get("content-length"), std::to_string(c.strBody.size()));
        }
    }
}

// Three exchanges with a server that demands Basic credentials: right password, wrong password, no
// user name.
TEST(HttpClient, CredentialsOnlyOnChallenge) {
    // Right password: the first exchange carries no credentials, the answer to
    // the challenge carries root:secret.
    {
        RawHttpServer server(AuthHandler("secret"));
        CHttpClient client;
        Shorten(client);
        const std::string body = "revert all=factory";
        EXPECT_TRUE(client.Request(server.Url(), 1, body.data(), body.size(), "root", "secret"));
        auto reqs = server.Requests();
        // One request that is refused and one that repeats it with credentials. ASSERT, because
        // the lines below index both.
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_FALSE(reqs[0].Has("authorization"));
        EXPECT_TRUE(kvrtest::HasBasicAuth(reqs[1], "root", "secret"));
        // The refused request had no effect on the device, so the repeat must bring the whole
        // command again, not an empty body.
        EXPECT_EQ(reqs[1].strBody, body);
        EXPECT_EQ(client.GetResponseText(), "OK");
    }
    // Wrong password: 401 stays, no transport error, the 401 text.
    {
        RawHttpServer server(AuthHandler("secret"));
        CHttpClient client;
        Shorten(client);
        EXPECT_FALSE(client.Request(server.Url(), 1, "x", 1, "root", "wrong"));
        // The two kinds of failure are kept apart: HasError is for the transport, HasHttpError for
        // the status, and HasFailed is set here by the second alone.
        EXPECT_FALSE(client.HasError());
        EXPECT_TRUE(client.HasHttpError());
        EXPECT_TRUE(client.HasFailed());
        EXPECT_EQ(client.GetStatusCode(), 401);
        EXPECT_EQ(client.GetErrorText(), "Error 401: The requested resource requires user authentication.");
        // The body of a refusal stays readable beside the error text, which is made from the
        // status code.
        EXPECT_EQ(client.GetResponseText(), "denied");
    }
    // Empty user name: never any credentials, even after a challenge.
    {
        RawHttpServer server(AuthHandler("secret"));
        CHttpClient client;
        Shorten(client);
        EXPECT_FALSE(client.Request(server.Url(), 1, "x", 1, "", "secret"));
        auto reqs = server.Requests();
        // A password without a user name must not start a second attempt, so the 401 of the first
        // one is final.
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_FALSE(reqs[0].Has("authorization"));
        EXPECT_EQ(client.GetStatusCode(), 401);
    }
}

// Checks how much of a body is kept for each way a server can state, omit or misstate its length.
// The lengths expected include the terminating zero the client adds, so 100 bytes of body give
// 101.
TEST(HttpClient, ResponseBodyLimits) {
    const std::string big(6000, 'b');
    // 5000 bytes more than 1 MiB, to run past the cap that holds when a length is announced; the
    // 6000 bytes above run past the smaller one of 5120 that holds when none is.
    const std::string huge((1 << 20) + 5000, 'h');
    struct Case {
        const char* pszName;
        RawReply reply;
        int nExpectedLength;  // m_nResponseLength
        int nExpectedStatus;
    };
    // The claim is 1000 times 2^32, so its low 32 bits are all zero and a length cut to 32 bits
    // would read as 0. The last argument keeps MakeReply from adding the true length next to the
    // false one.
    RawReply lying = MakeReply(200, "short body", "Content-Length: 4294967296000\r\n", false);
    RawReply bigClaim = MakeReply(200, huge, "Content-Length: 99999999999\r\n", false);
    RawReply negative = MakeReply(200, "abc", "Content-Length: -5\r\n", false);
    // Worked lengths: without a Content-Length, 6000 bytes are cut to 5120, plus the zero 5121. An
    // announced 4 keeps 4 of 10 bytes, so 5. The huge claim stops at 1048576 plus 1. An empty body
    // still yields 1, a buffer with just the zero, which tells it apart from no response at all.
    const Case cases[] = {
        {"no Content-Length, 100 bytes", MakeReply(200, std::string(100, 'x'), "", false), 101, 200},
        {"no Content-Length, more than 5120", MakeReply(200, big, "", false), 5121, 200},
        {"exact Content-Length", MakeReply(200, "0123456789"), 11, 200},
        {"Content-Length 0", MakeReply(200, ""), 1, 200},
        {"Content-Length shorter than the body", MakeReply(200, "0123456789", "Content-Length: 4\r\n", false), 5,
         200},
        {"huge claim, body past the cap", bigClaim, (1 << 20) + 1, 200},
        {"500 keeps its body", MakeReply(500, "boom"), 5, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawReply reply = c.reply;
        RawHttpServer server([reply](const RawRequest&, int) { return reply; });
        CHttpClient client;
        Shorten(client);
        // The result is not checked because it differs by case: the 500 makes Request return false
        // although its body is kept like the others.
        client.Request(server.Url(), 1, "x", 1, "", "");
        EXPECT_EQ(client.GetError(), 0u) << client.GetErrorText();
        EXPECT_EQ(client.GetStatusCode(), c.nExpectedStatus);
        // ASSERT on the length and the pointer, since the lines after them index the buffer with
        // that length.
        ASSERT_EQ(client.GetResponseLength(), c.nExpectedLength);
        ASSERT_NE(client.GetResponse(), nullptr);
        EXPECT_EQ(client.GetResponse()[c.nExpectedLength - 1], '\0');
        // Together with the line above this proves that the zero at the end is the first one, so
        // no gap was left in the buffer.
        EXPECT_EQ(std::strlen(client.GetResponse()), static_cast<size_t>(c.nExpectedLength - 1));
    }
    // A length larger than what arrives before the server closes: the status
    // counts, what arrived is kept, and nothing of the claimed size is
    // allocated.
    {
        RawHttpServer server([lying](const RawRequest&, int) { return lying; });
        CHttpClient client;
        Shorten(client);
        EXPECT_TRUE(client.Request(server.Url(), 1, "x", 1, "", ""));
        EXPECT_EQ(client.GetError(), 0u);
        EXPECT_TRUE(client.IsBodyCut());
        EXPECT_EQ(client.GetResponseText(), "short body");
        EXPECT_EQ(client.GetStatusCode(), 200);
    }
    // A negative length is not a length: whatever libcurl makes of it, no
    // allocation follows it and the call returns.
    {
        RawHttpServer server([negative](const RawRequest&, int) { return negative; });
        CHttpClient client;
        Shorten(client);
        client.Request(server.Url(), 1, "x", 1, "", "");
        // Either outcome passes: the 3 bytes and their zero, which is 4, or nothing when libcurl
        // rejects the header.
        EXPECT_LE(client.GetResponseLength(), 4);
    }
}

// Servers that fail before a complete head has arrived; each must end as a transport error, within
// the short time-outs.
TEST(HttpClient, HostileServersEndInTransportErrors) {
    struct Case {
        const char* pszName;
        RawReply reply;
        uint32_t dwError;
    };
    // With strData left empty, Silent and Cut send no byte at all, so the client sees a connection
    // that is accepted and then stays mute or is reset.
    RawReply silent;
    silent.mode = RawReply::Silent;
    // The head of this answer is 44 bytes, so at 100 ms a byte it takes about 4.4 seconds. The
    // time-outs run out before that, which keeps this case on the transport side of the rule.
    RawReply drip = MakeReply(200, std::string(400, 'd'));
    drip.mode = RawReply::Drip;
    drip.nDripMs = 100;
    RawReply cut;
    cut.mode = RawReply::Cut;
    RawReply garbage;
    garbage.strData = "hello there\r\n\r\n";
    const Case cases[] = {
        {"never answers", silent, CURLE_OPERATION_TIMEDOUT},
        {"drips one byte at a time", drip, CURLE_OPERATION_TIMEDOUT},
        {"cuts the connection", cut, 0},  // any transport error
        {"not HTTP", garbage, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawReply reply = c.reply;
        RawHttpServer server([reply](const RawRequest&, int) { return reply; });
        CHttpClient client;
        Shorten(client);
        // Credentials are passed so that the last check of the loop can prove the password does
        // not turn up in the error text.
        EXPECT_FALSE(client.Request(server.Url(), 1, "x", 1, "root", "pw"));
        EXPECT_TRUE(client.HasError());
        if (c.dwError != 0) {
            EXPECT_EQ(client.GetError(), c.dwError);
        }
        // This client is new and got no status, yet it reports 200. The code therefore means
        // nothing until HasError has been asked.
        EXPECT_EQ(client.GetStatusCode(), 200);  // a transport failure leaves the status alone
        EXPECT_EQ(client.GetResponseLength(), 0);
        EXPECT_EQ(client.GetErrorText(), curl_easy_strerror(static_cast<CURLcode>(client.GetError())));
        EXPECT_EQ(client.GetErrorText().find("pw"), std::string::npos);
    }
}

// Once the status line and headers of the answer are in, what goes wrong in
// the body is no transport error: the device carried the command out.
TEST(HttpClient, ABodyCutShortAfterTheStatusCountsByTheStatus) {
    struct Case {
        const char* pszName;
        RawReply reply;
        int nStatus;
        std::string strBody;  // what arrived
    };
    // Announces 100 bytes and delivers 10, then closes in the ordinary way. The next reply is the
    // same data with a reset behind it.
    RawReply shortClose = MakeReply(200, "0123456789", "Content-Length: 100\r\n", false);
    RawReply shortReset = shortClose;
    shortReset.mode = RawReply::Cut;
    // The head is complete and promises 50 bytes that do not come, so it is the time-out that ends
    // this exchange, and it must still count as a 200.
    RawReply headersThenSilence = MakeReply(200, "", "Content-Length: 50\r\n", false);
    headersThenSilence.mode = RawReply::Silent;
    // 3 of 80 bytes arrive. Being cut must not hide the refusal: the 400 still makes Request
    // return false.
    RawReply refusedShort = MakeReply(400, "Err", "Content-Length: 80\r\n", false);
    const Case cases[] = {
        {"closes before the announced length", shortClose, 200, "0123456789"},
        {"resets before the announced length", shortReset, 200, "0123456789"},
        {"headers, then silence", headersThenSilence, 200, ""},
        {"an error status with a short body", refusedShort, 400, "Err"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawReply reply = c.reply;
        RawHttpServer server([reply](const RawRequest&, int) { return reply; });
        CHttpClient client;
        Shorten(client);
        // The return value follows the status alone; the missing bytes show in IsBodyCut and
        // nowhere else.
        EXPECT_EQ(client.Request(server.Url(), 1, "x", 1, "", ""), c.nStatus == 200);
        EXPECT_FALSE(client.HasError()) << client.GetErrorText();
        EXPECT_EQ(client.GetStatusCode(), c.nStatus);
        EXPECT_TRUE(client.IsBodyCut());
        EXPECT_EQ(std::string(client.GetResponseText()), c.strBody);
    }
    // A whole answer is not marked.
    RawHttpServer whole([](const RawRequest&, int) { return MakeReply(200, "fine"); });
    CHttpClient client;
    Shorten(client);
    EXPECT_TRUE(client.Request(whole.Url(), 1, "x", 1, "", ""));
    EXPECT_FALSE(client.IsBodyCut());
}

// The device credentials never go to a proxy: http_proxy is ignored unless
// the settings ask for a proxy.
TEST(HttpClient, NoProxyForTheDevicesUnlessASettingAsksForOne) {
    RawHttpServer device(AuthHandler("pw"));
    RawHttpServer proxy([](const RawRequest&, int) { return MakeReply(200, "from the proxy"); });
    // The variables are set after both servers exist, because the constructor of RawHttpServer
    // removes them; a server created further down would undo this set-up. The no_proxy variables
    // go too, as they could exempt the loopback address and let the test pass for the wrong
    // reason.
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    ::setenv("http_proxy", proxyUrl.c_str(), 1);
    ::setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    struct Case {
        const char* pszName;
        std::string strSetting;  // "web.proxy"
        bool bThroughProxy;
    };
    const Case cases[] = {
        {"no setting", "", false},
        {"the environment's", "environment", true},
        {"a proxy named", proxyUrl, true},
    };
    // Running total for the device: 2 after the first case, and still 2 after the two cases that
    // go through the proxy.
    int nDevice = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        kvr::CSettings settings;
        // With no setting the key is left out altogether rather than stored empty.
        if (!c.strSetting.empty()) settings.raw["web.proxy"] = c.strSetting;
        CHttpClient client(settings);
        Shorten(client);
        EXPECT_TRUE(client.Request(device.Url(), 1, "x", 1, "root", "pw")) << client.GetErrorText();
        // The proxy answers 200 at once and sends no challenge, so the client has no reason to
        // show it the credentials.
        if (c.bThroughProxy) {
            EXPECT_EQ(client.GetResponseText(), "from the proxy");
        } else {
            EXPECT_EQ(client.GetResponseText(), "OK");
            nDevice += 2;  // the challenge and the request with credentials
        }
        // Checked in each round, so a request that reached the device in spite of the proxy would
        // be noticed in its own case.
        EXPECT_EQ(device.Connections(), nDevice);
    }
    // One connection for each of the two proxied cases; the case without a setting must not have
    // added a third.
    EXPECT_EQ(proxy.Connections(), 2);
    for (const RawRequest& r : proxy.Requests()) EXPECT_FALSE(r.Has("authorization")) << r.strRaw;
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
}

TEST(HttpClient, InvalidUrlSendsNothing) {
    RawHttpServer server([](const RawRequest&, int) { return MakeReply(200, "x"); });
    const std::string port = std::to_string(server.Port());
    // No URL, no scheme, a scheme other than http, no host, and an empty scheme. The ftp one
    // carries the port of the live server, so a client that tried it anyway would show up in the
    // connection count.
    const std::string urls[] = {"", "not a url", "ftp://127.0.0.1:" + port + "/x", "http://", "://127.0.0.1/"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        CHttpClient client;
        Shorten(client);
        EXPECT_FALSE(client.Request(url, 1, "x", 1, "root", "pw"));
        // The client has its own code for this, but the text below is the one libcurl has for a
        // malformed URL.
        EXPECT_EQ(client.GetError(), CHttpClient::kErrorInvalidUrl);
        EXPECT_EQ(client.GetStatusCode(), 200);
        EXPECT_EQ(client.GetErrorText(), curl_easy_strerror(CURLE_URL_MALFORMAT));
    }
    EXPECT_EQ(server.Connections(), 0);
}

TEST(HttpClient, RefusedConnectionIsATransportError) {
    // Declared outside the inner block so that it outlives the server in there. When that block
    // ends the listening socket is closed, and connecting to the port the system had just given
    // out is refused.
    unsigned short port = 0;
    { RawHttpServer gone([](const RawRequest&, int) { return MakeReply(200, ""); }); port = gone.Port(); }
    CHttpClient client;
        Shorten(client);
    EXPECT_FALSE(client.Request("http://127.0.0.1:" + std::to_string(port) + "/UE/ExecCmd", 1, "x", 1, "", ""));
    EXPECT_EQ(client.GetError(), static_cast<uint32_t>(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(client.GetErrorText(), "Couldn't connect to server");
}

// Uses one client for several requests in a row, to show that nothing of an earlier answer shines
// through in a later one.
TEST(HttpClient, SecondRequestReplacesTheFirst) {
    // The body decides the answer, so the first request fails by status and the second succeeds.
    RawHttpServer server([](const RawRequest& req, int) {
        return req.strBody == "one" ? MakeReply(500, "first answer") : MakeReply(200, "2");
    });
    CHttpClient client;
        Shorten(client);
    EXPECT_FALSE(client.Request(server.Url(), 1, "one", 3, "", ""));
    EXPECT_EQ(client.GetStatusCode(), 500);
    EXPECT_EQ(client.GetResponseText(), "first answer");
    EXPECT_EQ(client.GetErrorText(),
              "Error 500: The server encountered an unexpected condition that prevented it from fulfilling the "
              "request.");
    EXPECT_TRUE(client.Request(server.Url(), 1, "two", 3, "", ""));
    EXPECT_EQ(client.GetStatusCode(), 200);
    // One character and the zero; the 13 of the longer first answer must be gone.
    EXPECT_EQ(client.GetResponseLength(), 2);
    EXPECT_EQ(client.GetResponseText(), "2");
    EXPECT_EQ(server.Connections(), 2);  // one connection per request
    // A failure after a success drops the old body and keeps no status.
    EXPECT_FALSE(client.Request("bad url", 1, "x", 1, "", ""));
    // Length 0 with a null pointer means that no response is held, unlike an empty body, which has
    // length 1.
    EXPECT_EQ(client.GetResponseLength(), 0);
    EXPECT_EQ(client.GetResponse(), nullptr);
    // Freeing when nothing is held must be harmless.
    client.FreeResponse();
    EXPECT_EQ(client.GetResponseLength(), 0);
}

TEST(HttpClient, StatusAndErrorTexts) {
    struct Case {
        int nCode;
        const char* pszText;
    };
    // 306 lies between codes that have a text and still has none, so the lookup has to match
    // exactly and not by range. A code without a text keeps its number in front.
    const Case cases[] = {
        {100, "100: The request can be continued."},
        {200, "200: The request completed successfully."},
        {205, "205: The request has been completed, and the client program should reset the document view that "
              "caused the request to be sent to allow the user to easily initiate another input action."},
        {307, "307: The redirected request keeps the same HTTP verb. HTTP/1.1 behavior."},
        {404, "404: The server has not found anything matching the requested URI (Uniform Resource Identifier)."},
        {415, "415: The request should be retried after doing the appropriate action."},
        {505, "505: The server does not support, or refuses to support, the HTTP protocol version that was used in "
              "the request message."},
        {306, "306: Unknown error."},
        {416, "416: Unknown error."},
        {499, "499: Unknown error."},
        {0, "0: Unknown error."},
    };
    for (const Case& c : cases) EXPECT_EQ(CHttpClient::StatusText(c.nCode), c.pszText);

    // Before the first request there is no failure to report, and the text comes without any
    // number.
    CHttpClient fresh;
    EXPECT_FALSE(fresh.HasFailed());
    EXPECT_EQ(fresh.GetErrorText(), "Unknown error.");
    // Transport errors: the library's text, or the numbered text when it has none.
    const Case transport[] = {
        {CURLE_COULDNT_CONNECT, "Couldn't connect to server"},
        {CURLE_OPERATION_TIMEDOUT, "Timeout was reached"},
        {20, "Network access error. Cause unknown. Error code = 20."},  // retired libcurl code
        {99999, "Network access error. Cause unknown. Error code = 99999."},
    };
    // The same struct serves again, with nCode now holding a libcurl code instead of an HTTP
    // status.
    for (const Case& c : transport) {
        EXPECT_EQ(CHttpClient::TransportErrorText(static_cast<uint32_t>(c.nCode)), c.pszText) << c.nCode;
    }
}

TEST(HttpClient, StatusCodesFromTheServer) {
    // 201 stands among the failures on purpose: although it is a 2xx code, Request does not take
    // it for success.
    for (int code : {201, 301, 302, 404, 503, 599}) {
        SCOPED_TRACE(code);
        RawHttpServer server([code](const RawRequest&, int) {
            // 301 / 100 is 3, so the two redirects get a Location that leads away from this
            // server; following it would change the status checked below.
            return MakeReply(code, "b", code / 100 == 3 ? "Location: http://127.0.0.2:1/elsewhere\r\n" : "");
        });
        CHttpClient client;
        Shorten(client);
        EXPECT_FALSE(client.Request(server.Url(), 1, "x", 1, "root", "pw"));
        EXPECT_FALSE(client.HasError());
        EXPECT_EQ(client.GetStatusCode(), code);  // redirects are not followed
        EXPECT_EQ(client.GetErrorText(), "Error " + CHttpClient::StatusText(code));
        // Credentials were supplied, but without a 401 there is no second attempt.
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

TEST(HttpClient, CreateUrl) {
    struct Case {
        int nScheme;
        const char* pszHost;
        int nPort;
        const char* pszPath;
        const char* pszUrl;
    };
    // The port is left out when it is the usual one of the scheme, 80 for http and 443 for https,
    // and written otherwise. Schemes 1 and 3 both give http. A space in the path is escaped while
    // the slashes stay.
    const Case cases[] = {
        {3, "192.168.1.20", 80, "/UE/ExecCmd", "http://192.168.1.20/UE/ExecCmd"},
        {3, "127.0.0.21", 8080, "/UE/ExecCmd", "http://127.0.0.21:8080/UE/ExecCmd"},
        {4, "device.example", 443, "/a b", "https://device.example/a%20b"},
        {1, "h", 81, "/x", "http://h:81/x"},
    };
    for (const Case& c : cases) {
        std::string url;
        EXPECT_TRUE(CHttpClient::CreateUrl(c.nScheme, c.pszHost, c.nPort, c.pszPath, url));
        EXPECT_EQ(url, c.pszUrl);
    }
    // Filled beforehand to show that a rejected host leaves the caller's string as it was.
    std::string url = "unchanged";
    EXPECT_FALSE(CHttpClient::CreateUrl(3, "bad host/name", 80, "/x", url));
    EXPECT_EQ(url, "unchanged");
}
