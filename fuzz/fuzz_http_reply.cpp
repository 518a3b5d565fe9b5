// libFuzzer target: the HTTP client against a hostile web server. The bytes
// (after the first) are what a server on 127.0.0.1 answers to every
// connection of one request, then it closes; the first byte picks the verb
// and whether credentials are offered (a 401 challenge then makes a second
// connection, answered with the same bytes). The client's status line and
// header handling, the body caps and the error texts run for real, through
// libcurl. No input may crash, hang past the client's time-outs, let more
// than the body cap through, or give a failure without a message.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/common/settings.h"
#include "core/save/http_client.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The listening socket on 127.0.0.1, made once.
int Listener(int& nPort) {
    static int s_fd = -1;
    static int s_port = 0;
    if (s_fd < 0) {
        s_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Check(s_fd >= 0);
        const int one = 1;
        ::setsockopt(s_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Check(::bind(s_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        Check(::listen(s_fd, 8) == 0);
        socklen_t len = sizeof a;
        Check(::getsockname(s_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0);
        s_port = ntohs(a.sin_port);
    }
    nPort = s_port;
    return s_fd;
}

// Reads the request's head (up to the blank line) and as much body as it
// announces, within a short time; the answer does not depend on it.
void DrainRequest(int fd) {
    std::string got;
    char buf[4096];
    size_t nNeed = std::string::npos;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        got.append(buf, size_t(n));
        const size_t end = got.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        if (nNeed == std::string::npos) {
            nNeed = end + 4;
            const size_t cl = got.find("Content-Length: ");
            if (cl != std::string::npos && cl < end) nNeed += std::strtoul(got.c_str() + cl + 16, nullptr, 10);
        }
        if (got.size() >= nNeed) return;
    }
}

// A pipe that wakes the server when the request is over.
int* WakePipe() {
    static int s_pipe[2] = {-1, -1};
    if (s_pipe[0] < 0) Check(::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) == 0);
    return s_pipe;
}

void Serve(int listener, const uint8_t* data, size_t size, const std::atomic<bool>& done) {
    const int wake = WakePipe()[0];
    while (!done) {
        pollfd p[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(p, 2, 1000) <= 0) continue;
        if (p[1].revents != 0) {
            char drained[16];
            while (::read(wake, drained, sizeof drained) > 0) {
            }
            continue;
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        DrainRequest(fd);
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    int nPort = 0;
    const int listener = Listener(nPort);
    std::atomic<bool> done{false};
    std::thread server(Serve, listener, data + 1, size - 1, std::cref(done));

    kvr::CHttpClient client;
    client.SetTimeouts(500, 1500);
    std::string url;
    Check(kvr::CHttpClient::CreateUrl(kvr::CHttpClient::kSchemeHttp, "127.0.0.1", nPort, "/UE/ExecCmd", url));
    const std::string body = "revert all=factory";
    const int verb = (mode & 3) == 0 ? kvr::CHttpClient::kVerbGet
                     : (mode & 3) == 1 ? kvr::CHttpClient::kVerbHead
                                       : kvr::CHttpClient::kVerbPost;
    const bool bCredentials = (mode & 4) != 0;
    const bool ok = client.Request(url, verb, body.data(), body.size(), bCredentials ? "root" : "", "secret");
    done = true;
    const char one = 1;
    Check(::write(WakePipe()[1], &one, 1) == 1);
    server.join();

    // What the caller may rely on, whatever the server said.
    Check(ok == !client.HasFailed());
    Check(client.GetResponseLength() >= 0);
    Check(client.GetResponseLength() <= kvr::CHttpClient::kMaxResponseBytes + 1);
    const std::string_view text = client.GetResponseText();
    if (client.GetResponseLength() > 0) {
        Check(client.GetResponse() != nullptr);
        Check(text.size() == size_t(client.GetResponseLength() - 1));
        Check(client.GetResponse()[text.size()] == '\0');
    }
    Check(text.size() <= size);
    if (!ok) Check(!client.GetErrorText().empty());
    if (!client.HasError()) Check(!client.GetStatusText().empty());
    return 0;
}
