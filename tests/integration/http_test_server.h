/*
 * Lets a test script the server side of an HTTP exchange: the handler picks an answer for each
 * request, and the mode of that answer says how its bytes leave. The constructor has the port
 * ready before it starts the thread. There Run accepts, ReadRequest collects and parses, and Serve
 * stores the request, calls the handler and sends. Meanwhile the test reads copies of the requests
 * under a mutex and an atomic count of connections. The handler runs on the server's thread, so
 * state it shares with the test needs its own protection.
 */
#pragma once
// A small raw HTTP server for the client tests: it listens on 127.0.0.1 (port
// chosen by the system), records every request byte for byte and answers
// with whatever the test's handler says, including hostile answers: a lying
// Content-Length, bytes dripped slowly, no answer at all, a cut connection.
// Connections are served one after the other on one thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvrtest {

struct RawRequest {
    std::string strMethod;
    std::string strPath;
    std::string strVersion;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string strBody;
    std::string strRaw;  // everything received

    bool Has(const std::string& name) const { return headers.count(name) != 0; }
    // A missing header and an empty one both give an empty string; use Has to tell them apart.
    std::string Get(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct RawReply {
    // All modes send strData, if there is any. Send then closes, Drip spaces the bytes out, Silent
    // holds the connection open until the client leaves, and Cut resets it.
    enum Mode { Send, Drip, Silent, Cut };
    std::string strData;  // the whole answer, status line included
    Mode mode = Send;
    int nDripMs = 200;    // pause between two bytes in Drip mode
};

// Extra headers must bring their own line ends. Pass false for bContentLength to announce no
// length, or a false one through the extra headers.
inline RawReply MakeReply(int nStatus, const std::string& strBody, const std::string& strExtraHeaders = {},
                          bool bContentLength = true) {
    RawReply r;
    r.strData = "HTTP/1.0 " + std::to_string(nStatus) + " Status\r\n" + strExtraHeaders;
    if (bContentLength) r.strData += "Content-Length: " + std::to_string(strBody.size()) + "\r\n";
    r.strData += "\r\n" + strBody;
    return r;
}

// "root:pw" has 7 bytes: two groups of three give 8 characters, the byte left over gives 2 more
// and two padding signs, so "cm9vdDpwdw==".
inline std::string Base64(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The casts keep bytes above 127 from becoming negative and spoiling the bits of their
        // neighbours.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += k[v >> 6 & 63];
        out += k[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += k[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// TRUE when the request carries Basic credentials root:<password>.
inline bool HasBasicAuth(const RawRequest& req, const std::string& strUser, const std::string& strPassword) {
    // The whole value is compared, so a missing header, which reads as empty, does not match.
    return req.Get("authorization") == "Basic " + Base64(strUser + ":" + strPassword);
}

// Test traffic goes straight to loopback, never to a proxy from the
// environment (libcurl honours http_proxy and friends).
inline void DisableProxies() {
    // This changes the whole process, and each new server does it again.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
}

class RawHttpServer {
public:
    using Handler = std::function<RawReply(const RawRequest& req, int nIndex)>;

    explicit RawHttpServer(Handler handler) : m_handler(std::move(handler)) {
        DisableProxies();
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one; getsockname below reads back which.
        a.sin_port = 0;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_nPort = ntohs(a.sin_port);
        // Started last, when the socket and port that the thread and the test rely on are set.
        m_thread = std::thread([this] { Run(); });
    }
    ~RawHttpServer() {
        // The order matters: flag, join, close. Closing first would leave the thread polling a
        // descriptor that may already belong to something else.
        m_bStop = true;
        m_thread.join();
        ::close(m_listen);
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    unsigned short Port() const { return m_nPort; }
    std::string Url(const std::string& path = "/UE/ExecCmd") const {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
    }
    std::vector<RawRequest> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Counts accepted connections, including those that ended before a full request, so it can
    // exceed the number of requests.
    int Connections() const { return m_nConnections; }

private:
    bool WaitReadable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    void Run() {
        while (!m_bStop) {
            // The short wait is what lets the loop notice m_bStop when nobody connects.
            if (!WaitReadable(m_listen, 50)) continue;
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            ++m_nConnections;
            Serve(fd);
            ::close(fd);
        }
    }

    // Reads one request; FALSE when the client went away first.
    bool ReadRequest(int fd, RawRequest& req) {
        std::string data;
        size_t headerEnd = std::string::npos;
        size_t need = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buf[4096];
        while (!m_bStop && std::chrono::steady_clock::now() < deadline) {
            // Without a Content-Length need is 0, so the request is complete as soon as its head
            // is.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + need) break;
            if (!WaitReadable(fd, 50)) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
            if (headerEnd == std::string::npos) {
                // Searches all data so far, because the blank line may be split between two reads.
                size_t p = data.find("\r\n\r\n");
                if (p == std::string::npos) continue;
                headerEnd = p + 4;
                ParseHead(data.substr(0, p), req);
                need = static_cast<size_t>(std::atoll(req.Get("content-length").c_str()));
            }
        }
        // Stopped or out of time before the head was complete. If that happens within the body,
        // the request counts with what arrived.
        if (headerEnd == std::string::npos) return false;
        req.strBody = data.substr(headerEnd, need);
        req.strRaw = data;
        return true;
    }

    static void ParseHead(const std::string& head, RawRequest& req) {
        size_t pos = 0;
        bool first = true;
        // The head comes without its last line end; for the last line pos moves past size() and
        // ends the loop.
        while (pos <= head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            pos = e + 2;
            if (first) {
                first = false;
                // In "POST /UE/ExecCmd HTTP/1.0" the spaces are at 4 and 16, so the path is the 11
                // characters from 5.
                size_t a = line.find(' ');
                size_t b = line.rfind(' ');
                req.strMethod = line.substr(0, a);
                req.strPath = line.substr(a + 1, b - a - 1);
                req.strVersion = line.substr(b + 1);
                continue;
            }
            // Splits at the first colon only, so a Host value with a port stays whole.
            size_t c = line.find(':');
            if (c == std::string::npos) continue;
            std::string name = line.substr(0, c);
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string value = line.substr(c + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // When a header is repeated, the last one wins.
            req.headers[name] = value;
        }
    }

    void Serve(int fd) {
        RawRequest req;
        if (!ReadRequest(fd, req)) return;
        int index = 0;
        {
            // Stored before the answer goes out, so a client that has its answer finds the request
            // recorded. The lock ends before the handler runs, which may therefore call Requests
            // itself.
            std::lock_guard<std::mutex> lock(m_mutex);
            index = static_cast<int>(m_requests.size());
            m_requests.push_back(req);
        }
        RawReply reply = m_handler(req, index);
        switch (reply.mode) {
        case RawReply::Send:
            SendAll(fd, reply.strData);
            break;
        case RawReply::Cut:
            SendAll(fd, reply.strData);
            {
                // Takes effect at the close in Run, after the data above was handed over.
                linger l{1, 0};  // reset, not an orderly close
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            break;
        case RawReply::Drip:
            for (char ch : reply.strData) {
                if (m_bStop || !SendAll(fd, std::string(1, ch))) break;
                // Serves as the pause between bytes and ends the drip early when the client gives
                // up.
                if (ClientGone(fd, reply.nDripMs)) break;
            }
            break;
        case RawReply::Silent:
            SendAll(fd, reply.strData);
            while (!m_bStop && !ClientGone(fd, 50)) {
            }
            break;
        }
    }

    // Waits up to ms; TRUE when the client closed its side.
    bool ClientGone(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char ch;
        // A byte that arrives after the request is read and dropped; only end of stream or an
        // error counts as gone.
        return ::recv(fd, &ch, 1, MSG_DONTWAIT) <= 0;
    }

    static bool SendAll(int fd, const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            // MSG_NOSIGNAL, since writing to a connection the client has closed would otherwise
            // raise SIGPIPE and end the test program. send may take only a part, hence the offset.
            ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }

    Handler m_handler;
    int m_listen = -1;
    unsigned short m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nConnections{0};
    // Guards m_requests; mutable so that the const Requests can lock it.
    mutable std::mutex m_mutex;
    std::vector<RawRequest> m_requests;
    std::thread m_thread;
};

}  // namespace kvrtest
