// kvrctl port-check IP PORT [--echo] [--wait SECONDS]
//
// Connects to a serial port's service and says what answers: raw TCP, or
// Telnet with or without the COM-PORT-OPTION (RFC 2217) and the line the
// device reports. Nothing is sent to a port that does not speak Telnet
// first (its bytes would go out on the serial line), except the pattern of
// --echo, which checks a port with a loopback plug and times the round trip.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/serial/com_port_client.h"
#include "programs/kvrctl/cli_common.h"
#include "programs/kvrctl/commands.h"

namespace kvr::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Opens one TCP connection, sorts the service by the first byte it sends, and can then run a
// loopback test over the same connection. RunPortCheck drives the order: CConnection::Open, a
// first Read, then, for a Telnet service, a CComPortClient that splits incoming bytes into data
// and replies. Whether that client exists later decides how the echo pattern is packed and how the
// returning bytes are unpacked. The receive loops take their timeouts from a fixed deadline
// through Remaining, so a slow trickle of bytes cannot prolong them.
struct PortCheckOptions {
    std::string strHost;
    int nPort = 0;
    bool bEcho = false;
    double dWaitSeconds = 5;
};

// Owns the socket: the destructor closes it on every way out of RunPortCheck, including after an
// Open that failed halfway.
class CConnection {
public:
    ~CConnection() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Open(const std::string& host, int port, int timeoutMs, std::string& error) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // The address family in the hints stays unspecified, so IPv4 and IPv6 both resolve; the
        // first result is the one tried. timeoutMs does not limit this lookup, only the connect
        // below.
        const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
        if (rc != 0 || !res) {
            error = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
            return false;
        }
        // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below, not
        // the system's own long connect timeout, limits the wait.
        m_fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int r = m_fd < 0 ? -1 : connect(m_fd, res->ai_addr, res->ai_addrlen);
        freeaddrinfo(res);
        if (r != 0 && errno != EINPROGRESS) {
            error = std::strerror(errno);
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            error = "no answer within " + std::to_string(timeoutMs / 1000) + " s";
            return false;
        }
        // A socket also turns writable when its connect fails, so poll alone proves nothing;
        // SO_ERROR holds the real outcome, 0 for connected.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            error = std::strerror(err);
            return false;
        }
        // Without Nagle's delay small writes leave at once, which keeps the echo's round-trip time
        // honest.
        const int yes = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        return true;
    }
    // Reads what arrives within `timeoutMs` (appended); false when the peer closed.
    bool Read(std::vector<uint8_t>& into, int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        // Silence is not an error: a timeout returns true with nothing appended, so callers must
        // look at the buffer to tell it from received data.
        if (poll(&p, 1, timeoutMs) != 1) return true;
        uint8_t buf[4096];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n <= 0) return false;
        into.insert(into.end(), buf, buf + n);
        return true;
    }
    // Sends everything or returns false. The socket may take only part of a write: if 200 of 254
    // bytes go out, the next round offers the remaining 54. The 5 s limit applies to each round,
    // not to the whole call.
    bool Send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, 5000) != 1) return false;
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
            // would end the process.
            const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd = -1;
};

// Milliseconds left until the deadline, never below 0, because poll takes a negative timeout as
// "wait forever".
int Remaining(Clock::time_point deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

int RunPortCheck(const PortCheckOptions& o) {
    // The option's range of 0.1 to 600 s gives 100 to 600000 ms, which fits an int.
    const int waitMs = static_cast<int>(o.dWaitSeconds * 1000);
    CConnection conn;
    std::string error;
    const std::string where = o.strHost + ":" + std::to_string(o.nPort);
    if (!conn.Open(o.strHost, o.nPort, waitMs, error)) {
        std::cerr << "kvrctl: " << where << ": cannot connect: " << error << "\n";
        return kExitFailed;
    }
    // A Telnet service speaks first: its negotiations arrive at once.
    std::vector<uint8_t> first;
    bool open = conn.Read(first, 1000);
    if (!open && first.empty()) {
        std::cout << where << ": the service closed the connection at once (busy: another client has the port?)\n";
        return kExitFailed;
    }
    // Telnet commands start with the IAC byte, so a first byte of any other value, or a second of
    // silence, counts as raw TCP.
    const bool telnet = !first.empty() && first[0] == serial::telnet::kIac;
    std::optional<serial::CComPortClient> client;
    std::vector<uint8_t> data;
    if (telnet) {
        client.emplace();
        // The opening negotiation, the line query and the answers to the bytes already read gather
        // in one buffer and go out in a single send.
        std::vector<uint8_t> out;
        client->Open(out);
        client->SendQuery(out);
        client->Feed(first.data(), first.size(), data, out);
        conn.Send(out);
        // The negotiation gets at most 3 s even when --wait allows more: the default 5 s gives
        // 3000 ms here, while --wait 0.5 gives 500 ms.
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::min(waitMs, 3000));
        // Ends as soon as nothing is outstanding or the device refuses the option, so a quick
        // device does not cost the full wait.
        while (open && !client->Failed() && client->Outstanding() > 0 && !client->ComPortRefused() &&
               Remaining(deadline) > 0) {
            std::vector<uint8_t> more;
            open = conn.Read(more, Remaining(deadline));
            out.clear();
            client->Feed(more.data(), more.size(), data, out);
            if (!out.empty()) conn.Send(out);
        }
        if (client->Failed()) {
            std::cout << where << ": Telnet, broken: " << client->Fault() << "\n";
            return kExitFailed;
        }
        // Every bit of kFieldsAll must be set before the line is printed; a partial report falls
        // to the next branch.
        if (client->ComPortAgreed() && (client->ReportedFields() & serial::kFieldsAll) == serial::kFieldsAll) {
            std::cout << where << ": Telnet with RFC 2217; the device reports " << serial::DescribeLine(client->Reported())
                      << "\n";
        } else if (client->ComPortAgreed()) {
            std::cout << where << ": Telnet with RFC 2217; the device did not report its whole line\n";
        } else {
            std::cout << where << ": Telnet without RFC 2217 (line settings cannot be set from this PC)\n";
        }
    } else {
        std::cout << where << ": raw TCP (no Telnet negotiation)\n";
    }
    if (!o.bEcho) return kExitOk;

    // The pattern: every byte value but XON and XOFF (a line with software
    // flow control takes those), in an order of this run.
    std::vector<uint8_t> pattern;
    // 256 values less the two flow control bytes leave a pattern of 254.
    for (int b = 0; b < 256; ++b)
        if (b != 0x11 && b != 0x13) pattern.push_back(static_cast<uint8_t>(b));
    std::shuffle(pattern.begin(), pattern.end(), std::mt19937(std::random_device{}()));
    std::vector<uint8_t> out;
    // The pattern contains 0xFF, which Telnet reads as IAC, so a Telnet port gets it through the
    // client's encoding and a raw port gets the bytes as they are.
    if (client) serial::CComPortClient::AppendData(pattern, out);
    else out = pattern;
    // Data that came in during the negotiation is dropped, since the comparison below starts at
    // the first byte of data.
    data.clear();
    if (!client) data.assign(first.begin(), first.end());
    // Taken before the send, so both the reported time and the deadline include sending the
    // pattern.
    const auto start = Clock::now();
    if (!conn.Send(out)) {
        std::cout << where << ": echo: cannot send the pattern\n";
        return kExitFailed;
    }
    const auto deadline = start + std::chrono::milliseconds(waitMs);
    while (open && data.size() < pattern.size() && Remaining(deadline) > 0) {
        std::vector<uint8_t> more;
        open = conn.Read(more, Remaining(deadline));
        if (!client) {
            data.insert(data.end(), more.begin(), more.end());
            continue;
        }
        // The device may still negotiate during the echo; its requests are answered here and stay
        // out of data.
        std::vector<uint8_t> answers;
        client->Feed(more.data(), more.size(), data, answers);
        if (!answers.empty()) conn.Send(answers);
        if (client->Failed()) break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Only the first 254 bytes are compared, so extra bytes after a full match do not fail the
    // check.
    if (data.size() >= pattern.size() && std::equal(pattern.begin(), pattern.end(), data.begin())) {
        std::cout << where << ": echo: " << pattern.size() << " bytes came back in " << std::fixed
                  << std::setprecision(1) << ms << " ms\n";
        return kExitOk;
    }
    std::cout << where << ": echo: " << (data.empty() ? "nothing came back" : "what came back differs (" +
                                             std::to_string(data.size()) + " of " + std::to_string(pattern.size()) +
                                             " bytes)")
              << " within " << o.dWaitSeconds << " s (a loopback plug on the port?)\n";
    return kExitFailed;
}

}  // namespace

void AddPortCheckCommand(CLI::App& app, const CSettings&, int& nExitCode) {
    // The callback runs during parsing, after this function has returned, so it shares ownership
    // of the options.
    auto options = std::make_shared<PortCheckOptions>();
    CLI::App* sub = app.add_subcommand("port-check", "Say what a serial port's service answers (raw, Telnet, RFC 2217)");
    sub->add_option("IP", options->strHost, "the device's address")->required();
    sub->add_option("PORT", options->nPort, "the service's TCP port (2001-2099 Telnet, 2101-2199 raw)")
        ->required()
        ->check(CLI::Range(1, 65535));
    sub->add_flag("--echo", options->bEcho, "send a pattern and check that it comes back (a loopback plug), with the round-trip time");
    sub->add_option("--wait", options->dWaitSeconds, "seconds to wait for the connection and the echo")
        ->check(CLI::Range(0.1, 600.0))
        ->capture_default_str();
    sub->callback([options, &nExitCode] { nExitCode = RunPortCheck(*options); });
}

}  // namespace kvr::cli
