/*
 * Carries bytes between a local pseudo-terminal and a TCP connection to a device, in one thread
 * around one poll loop. Data from the program waits in toDevice and data from the device in
 * toProgram; when a queue is full its source is no longer read, so the pressure reaches the
 * sender. The connection moves from Waiting to Connecting to Connected and back to Waiting on a
 * loss, while the terminal and toDevice live on. With Telnet, changes of the program's termios
 * become commands in the same queue as its data, so they keep their place in the stream.
 */
#include "programs/kvrtty/tty_bridge.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/common/safe_files.h"
#include "core/serial/com_port_client.h"
#include "programs/kvrtty/pty_port.h"

namespace kvr::tty {

using namespace serial;
using Clock = std::chrono::steady_clock;

namespace {

// The default argument reads errno at the moment of the call; pass a saved value when other calls
// have run since the failure.
std::string Errno(int err = errno) { return std::strerror(err); }

// A byte queue that is consumed from the front without moving the rest.
struct Queue {
    std::vector<uint8_t> bytes;
    size_t done = 0;
    size_t Size() const { return bytes.size() - done; }
    const uint8_t* Data() const { return bytes.data() + done; }
    void Consume(size_t n) {
        done += n;
        // A fully consumed queue starts again at offset 0, so in the usual case nothing has to be
        // moved.
        if (done == bytes.size()) {
            bytes.clear();
            done = 0;
        }
    }
    void Clear() {
        bytes.clear();
        done = 0;
    }
    // Called before bytes are appended. It moves the rest only when at least half is consumed: of
    // 100 bytes with 60 done it moves 40, with 40 done it leaves them. This keeps the cost of
    // moving in proportion to the bytes passed through.
    void Compact() {
        if (done > 0 && done >= bytes.size() / 2) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(done));
            done = 0;
        }
    }
};

}  // namespace

std::string StatusPath(const std::string& link) { return link + ".status"; }

// Everything that belongs to one Run. It refers to the options and does not copy them, so they
// must outlive it.
struct CTtyBridge::Impl {
    const BridgeOptions& o;
    CPtyPort pty;
    int sock = -1;
    // Waiting has no socket and runs until nextTry; Connecting has a socket whose connect is under
    // way and runs until connectDeadline; only Connected carries data.
    enum class State { Waiting, Connecting, Connected } state = State::Waiting;
    bool bEverConnected = false;
    bool bLost = false;
    // 0 means that the next failure starts again at the shortest wait.
    int backoffMs = 0;
    Clock::time_point nextTry = Clock::now();
    Clock::time_point connectDeadline{};
    Clock::time_point nextTermiosCheck{};
    std::optional<CComPortClient> client;
    Queue toDevice;   // from the program (Telnet-escaped when Telnet)
    Queue toProgram;  // from the device
    std::vector<uint8_t> scratch;
    // The line as kvrtty knows it: speed, stop bits, flow from the program;
    // data bits and parity from --line or the device.
    SerialLine line;
    bool bProgramSet = false;   // the program set its termios since kvrtty started
    termios lastTermios{};
    bool bHaveTermios = false;
    bool bRawNoted = false;
    // The state last written, so that a change of the line alone can rewrite the status file under
    // the same state.
    std::string strState = "starting";

    explicit Impl(const BridgeOptions& options) : o(options) {
        if (o.lineFormat) {
            line.nDataBits = o.lineFormat->nDataBits;
            line.parity = o.lineFormat->parity;
            line.stopBits = o.lineFormat->stopBits;
        }
    }

    void Log(const std::string& text) const {
        if (o.log) o.log(text);
    }

    std::string Service() const {
        return o.strHost + ":" + std::to_string(o.nPort) + (o.bTelnet ? " (Telnet, RFC 2217)" : " (raw TCP)");
    }

    // PrintStatus looks for "pid: " in this text, so keep that label. A failed write is ignored:
    // the serial port goes on working without its status file.
    void WriteStatus(const std::string& state) {
        strState = state;
        std::string text = "state: " + state + "\n";
        text += "service: " + Service() + "\n";
        text += "link: " + o.strLink + "\n";
        text += "device: " + pty.DevicePath() + "\n";
        text += "line: " + (o.bTelnet ? DescribeLine(line) : std::string("the device's own (raw)")) + "\n";
        text += "pid: " + std::to_string(getpid()) + "\n";
        text += "since: " + std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
        std::string problem;
        WriteFileReplacing(StatusPath(o.strLink), text, problem, 0644, ExistingMode::Replace);
    }

    void CloseSocket() {
        if (sock >= 0) close(sock);
        sock = -1;
        // Telnet negotiation belongs to one connection; the next one must start with a fresh
        // client.
        client.reset();
    }

    void ScheduleRetry() {
        // Doubles the wait up to the cap. With a first wait of 500 ms and a cap of 5000 ms the
        // waits would be 500, 1000, 2000, 4000 and then 5000 ms.
        backoffMs = backoffMs == 0 ? o.nFirstBackoffMs : std::min(backoffMs * 2, o.nMaxBackoffMs);
        nextTry = Clock::now() + std::chrono::milliseconds(backoffMs);
        state = State::Waiting;
    }

    // Ends the current connection or attempt and plans the next one. Afterwards sock is -1 and
    // client is empty, so a caller must return or test sock before it goes on.
    void Lose(const std::string& why) {
        const bool wasConnected = state == State::Connected;
        CloseSocket();
        // Bytes the program has not taken yet are dropped with the connection, while toDevice is
        // kept for the next one.
        toProgram.Clear();
        if (wasConnected) {
            Log("lost " + Service() + ": " + why);
            WriteStatus("lost");
            bLost = true;
            // A connection that had worked is retried after the shortest wait; failed attempts
            // keep lengthening it.
            backoffMs = 0;
        } else {
            Log("cannot connect to " + Service() + ": " + why);
        }
        ScheduleRetry();
    }

    void StartConnect() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // The name is resolved again for every attempt, so a device whose address has changed is
        // found. Only the first address returned is tried.
        const int rc = getaddrinfo(o.strHost.c_str(), std::to_string(o.nPort).c_str(), &hints, &res);
        if (rc != 0 || !res) {
            Log("cannot resolve " + o.strHost + ": " + gai_strerror(rc));
            ScheduleRetry();
            return;
        }
        sock = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            freeaddrinfo(res);
            Lose(Errno());
            return;
        }
        const int yes = 1;
        // Sends small writes at once, which suits serial traffic of a few bytes at a time.
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
        const int r = connect(sock, res->ai_addr, res->ai_addrlen);
        // Saved at once, because freeaddrinfo, the status write and the log may change errno
        // before it is examined.
        const int err = errno;
        freeaddrinfo(res);
        if (state != State::Connecting && !bLost && !bEverConnected) WriteStatus("connecting");
        Log("connecting to " + Service());
        state = State::Connecting;
        connectDeadline = Clock::now() + std::chrono::milliseconds(o.nConnectTimeoutMs);
        if (r == 0) Connected();
        else if (err != EINPROGRESS) Lose(Errno(err));
    }

    // Reached from StartConnect when connect succeeds at once, otherwise from Run. For Telnet it
    // puts negotiation, query and settings ahead of the held data; a raw connection needs none of
    // this.
    void Connected() {
        state = State::Connected;
        backoffMs = 0;
        Log(std::string(bLost ? "back: " : "connected to ") + Service());
        WriteStatus(bLost ? "connected (back after a loss)" : "connected");
        bEverConnected = true;
        if (!o.bTelnet) return;
        client.emplace();
        std::vector<uint8_t> out;
        client->Open(out);
        // What the device uses now, then what this side has chosen: the
        // program's speed, stop bits and flow, and --line's data bits and
        // parity (sent again after every reconnect).
        client->SendQuery(out);
        unsigned fields = 0;
        if (bProgramSet) fields |= kFieldBaud | kFieldStopBits | kFieldFlow;
        if (o.lineFormat) fields |= kFieldDataBits | kFieldParity | (bProgramSet ? 0u : unsigned{kFieldStopBits});
        if (fields) {
            client->SendLine(line, fields, out);
            Log("settings sent: " + Sent(fields));
        }
        // Settings go first, ahead of any held data.
        std::vector<uint8_t> held(toDevice.Data(), toDevice.Data() + toDevice.Size());
        toDevice.Clear();
        toDevice.bytes = std::move(out);
        toDevice.bytes.insert(toDevice.bytes.end(), held.begin(), held.end());
    }

    std::string Sent(unsigned fields) const {
        std::string text;
        auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
        if (fields & kFieldBaud) add(std::to_string(line.nBaud) + " baud");
        if (fields & kFieldDataBits) add(std::to_string(line.nDataBits) + " data bits");
        if (fields & kFieldParity) add(std::string("parity ") + ParityName(line.parity));
        if (fields & kFieldStopBits) add(std::string(line.stopBits == StopBits::Two ? "2" : line.stopBits == StopBits::One ? "1" : "1.5") + " stop bits");
        if (fields & kFieldFlow) add(std::string("flow ") + FlowName(line.flow));
        return text;
    }

    // The program changed its termios (or may have): send what changed.
    void CheckTermios() {
        termios tio{};
        if (!pty.ReadTermios(tio)) return;
        // Only speed, c_cflag and the two XON/XOFF bits count. A change of echo or line editing
        // concerns the terminal alone and sends nothing.
        const bool same = bHaveTermios && cfgetospeed(&tio) == cfgetospeed(&lastTermios) &&
                          tio.c_cflag == lastTermios.c_cflag && (tio.c_iflag & (IXON | IXOFF)) == (lastTermios.c_iflag & (IXON | IXOFF));
        lastTermios = tio;
        if (same) return;
        const bool first = !bHaveTermios;
        bHaveTermios = true;
        if (first) return;  // kvrtty's own start values
        if (!o.bTelnet) {
            if (!bRawNoted) Log("raw port: the program's line settings are ignored; the device's own are used");
            bRawNoted = true;
            return;
        }
        const SerialLine next = LineFromTermios(tio, line);
        // The first change sends all three fields even where they equal line, since the device may
        // be using other values. If the program first sets 2 stop bits, speed, stop bits and flow
        // all go out; if it later sets only 19200 baud, just the speed does.
        unsigned fields = 0;
        if (next.nBaud != line.nBaud || !bProgramSet) fields |= kFieldBaud;
        if (next.stopBits != line.stopBits || !bProgramSet) fields |= kFieldStopBits;
        if (next.flow != line.flow || !bProgramSet) fields |= kFieldFlow;
        line = next;
        bProgramSet = true;
        if (!fields) return;
        if (state == State::Connected && client) {
            std::vector<uint8_t> out;
            client->SendLine(line, fields, out);
            toDevice.bytes.insert(toDevice.bytes.end(), out.begin(), out.end());
            Log("settings sent: " + Sent(fields));
        } else {
            // Nothing needs to be stored besides line and bProgramSet: Connected sends the
            // program's three fields from them.
            Log("settings kept for the next connection: " + Sent(fields));
        }
        WriteStatus(strState);
    }

    void Purge(uint8_t which) {
        // The local queues are emptied first, so that the purge command appended below does not
        // wait behind data it is meant to discard. Without a connection, emptying them is all that
        // happens.
        if (which & kPurgeTransmit) toDevice.Clear();
        if (which & kPurgeReceive) toProgram.Clear();
        if (state == State::Connected && client) {
            std::vector<uint8_t> out;
            client->SendPurge(which, out);
            toDevice.bytes.insert(toDevice.bytes.end(), out.begin(), out.end());
            Log(std::string("purge sent (") + (which == kPurgeBoth ? "both directions" : which == kPurgeReceive ? "receive" : "transmit") + ")");
        }
    }

    void ReadProgram() {
        // Never more than the room left in the hold (plus the packet byte).
        const size_t room = kHoldBytes - std::min(kHoldBytes, toDevice.Size());
        // One byte more than the room, for the packet byte: with 10 bytes left the buffer has 11.
        // The std::min above keeps the subtraction from wrapping when escaping or added commands
        // have taken the queue past kHoldBytes.
        scratch.resize(std::max<size_t>(room, 1) + 1);
        const ssize_t n = read(pty.Master(), scratch.data(), scratch.size());
        if (n <= 0) return;
        const uint8_t flags = scratch[0];
        // A read gives either a status byte alone or TIOCPKT_DATA followed by data, so a status
        // packet has nothing to forward.
        if (flags != TIOCPKT_DATA) {
            if (flags & TIOCPKT_IOCTL) CheckTermios();
            uint8_t purge = 0;
            if (flags & TIOCPKT_FLUSHREAD) purge |= kPurgeReceive;
            if (flags & TIOCPKT_FLUSHWRITE) purge |= kPurgeTransmit;
            // On a raw port a flush stays local, as there is no command to tell the device about
            // it.
            if (purge && o.bTelnet) Purge(purge);
            return;
        }
        const std::span<const uint8_t> data(scratch.data() + 1, static_cast<size_t>(n) - 1);
        toDevice.Compact();
        // Telnet gives the byte 0xFF a meaning of its own, so program data must be escaped; raw
        // data goes unchanged.
        if (o.bTelnet) CComPortClient::AppendData(data, toDevice.bytes);
        else toDevice.bytes.insert(toDevice.bytes.end(), data.begin(), data.end());
    }

    // Takes one block from the device. It may call Lose, so the caller has to test sock again
    // afterwards.
    void ReadDevice() {
        scratch.resize(65536);
        const ssize_t n = read(sock, scratch.data(), scratch.size());
        // Zero bytes is the orderly end of a TCP stream, unlike EAGAIN below, which only means
        // nothing has arrived yet.
        if (n == 0) {
            Lose("the device closed the connection");
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) Lose(Errno());
            return;
        }
        toProgram.Compact();
        if (!client) {
            toProgram.bytes.insert(toProgram.bytes.end(), scratch.data(), scratch.data() + n);
            return;
        }
        std::vector<uint8_t> answers;
        // The client separates data for the program from Telnet commands; its replies must return
        // to the device and so join toDevice.
        client->Feed(scratch.data(), static_cast<size_t>(n), toProgram.bytes, answers);
        toDevice.bytes.insert(toDevice.bytes.end(), answers.begin(), answers.end());
        // Logged before the failure check, because Lose discards the client and its events with
        // it.
        for (const auto& e : client->TakeEvents()) Log(e);
        if (client->Failed()) {
            Lose("broken Telnet from the device: " + client->Fault());
            return;
        }
        if (client->ComPortRefused() && !bRefusedNoted) {
            // Noted once per run, not once per connection, so reconnecting does not repeat the
            // message.
            bRefusedNoted = true;
            Log("the device refused the COM-PORT-OPTION (RFC 2217): line settings cannot be sent");
        }
        // Data bits and parity without --line: what the device reports.
        if (!o.lineFormat) {
            // Only fields flagged as reported are taken; the others in Reported() say nothing
            // about the device.
            const unsigned r = client->ReportedFields();
            const SerialLine& rep = client->Reported();
            if ((r & kFieldDataBits) && rep.nDataBits != line.nDataBits) line.nDataBits = rep.nDataBits, WriteStatus(strState);
            if ((r & kFieldParity) && rep.parity != line.parity) line.parity = rep.parity, WriteStatus(strState);
        }
        // Until the program chooses, the status shows the device's speed,
        // stop bits and flow. The program's terminal is left as it is: a
        // write to it could undo a change the program is making.
        if (!bProgramSet) {
            const unsigned r = client->ReportedFields();
            const SerialLine& rep = client->Reported();
            SerialLine next = line;
            if (r & kFieldBaud) next.nBaud = rep.nBaud;
            if (r & kFieldStopBits) next.stopBits = rep.stopBits;
            if (r & kFieldFlow) next.flow = rep.flow;
            // Every received block passes here, so the status file is rewritten only when a value
            // really differs.
            if (!(next == line)) {
                line = next;
                WriteStatus(strState);
            }
        }
    }
    bool bRefusedNoted = false;

    // Sends until the queue is empty or the socket takes no more; what remains waits for POLLOUT.
    // It too may end in Lose.
    void WriteDevice() {
        while (toDevice.Size() > 0) {
            const ssize_t n = send(sock, toDevice.Data(), toDevice.Size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR) Lose(Errno());
                return;
            }
            toDevice.Consume(static_cast<size_t>(n));
        }
    }

    void WriteProgram() {
        while (toProgram.Size() > 0) {
            const ssize_t n = write(pty.Master(), toProgram.Data(), toProgram.Size());
            // A program that does not read fills its terminal and the rest stays queued. Once
            // toProgram reaches kHoldBytes the socket is no longer polled for input, and TCP slows
            // the device down.
            if (n <= 0) return;
            toProgram.Consume(static_cast<size_t>(n));
        }
    }

    // Returns 0 after a signal and 1 when the port cannot be made or poll fails. A lost or refused
    // connection never ends the loop.
    int Run(int signalFd) {
        std::string error;
        if (!pty.Open(o.strLink, o.strGroup, o.mode ? std::optional<mode_t>(static_cast<mode_t>(*o.mode)) : std::nullopt, error)) {
            Log(error);
            return 1;
        }
        Log("serial port " + o.strLink + " -> " + pty.DevicePath() + " for " + Service());
        if (!o.bTelnet) Log("raw port: the device's own line settings apply");
        else if (o.lineFormat) Log("data bits and parity from --line: " + LineFormat(line));
        else Log("data bits and parity: as the device reports them");
        // The start values are kvrtty's own; a program that opened the link
        // the moment it appeared may have changed them already.
        lastTermios = pty.StartTermios();
        bHaveTermios = true;
        // Picks up a change made between the creation of the link and this point, for which it is
        // compared with the start values set above.
        CheckTermios();
        WriteStatus("connecting");
        int exitCode = 0;
        while (true) {
            const auto now = Clock::now();
            if (state == State::Waiting && now >= nextTry) StartConnect();
            // The clock is read again because resolving the name in StartConnect can take a while.
            if (state == State::Connecting && Clock::now() >= connectDeadline) Lose("no answer within the connect time");
            pollfd fds[3];
            fds[0] = {signalFd, POLLIN, 0};
            // The program is read while kvrtty can hold what it writes.
            fds[1] = {pty.Master(), 0, 0};
            if (toDevice.Size() < kHoldBytes) fds[1].events |= POLLIN;
            if (toProgram.Size() > 0) fds[1].events |= POLLOUT;
            nfds_t count = 2;
            if (sock >= 0) {
                fds[2] = {sock, 0, 0};
                // A connect that finishes, well or badly, makes the socket writable, so no input
                // is asked for yet.
                if (state == State::Connecting) fds[2].events = POLLOUT;
                else {
                    if (toProgram.Size() < kHoldBytes) fds[2].events |= POLLIN;
                    if (toDevice.Size() > 0) fds[2].events |= POLLOUT;
                }
                count = 3;
            }
            // At most one second, so that the periodic termios check runs even when nothing else
            // happens.
            auto wake = Clock::now() + std::chrono::seconds(1);
            if (state == State::Waiting) wake = std::min(wake, nextTry);
            if (state == State::Connecting) wake = std::min(wake, connectDeadline);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
            // The cast cuts off fractions, so 1 is added: with 0.4 ms left, ms is 0 and poll waits
            // 1 ms instead of spinning until the time is reached. The clamp turns a time already
            // past into no wait.
            const int ready = poll(fds, count, static_cast<int>(std::clamp<long long>(ms + 1, 0, 1000)));
            // After EINTR the revents are still 0 from their setup, so the round goes on without
            // handling any descriptor.
            if (ready < 0 && errno != EINTR) {
                Log(std::string("poll: ") + Errno());
                exitCode = 1;
                break;
            }
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                [[maybe_unused]] auto n = read(signalFd, &info, sizeof info);
                Log("stopping (signal " + std::to_string(info.ssi_signo) + ")");
                break;
            }
            if (fds[1].revents & POLLIN) ReadProgram();
            if (fds[1].revents & POLLOUT) WriteProgram();
            if (count == 3 && sock >= 0) {
                if (state == State::Connecting && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    // SO_ERROR holds the result of the finished connect: 0 for success, otherwise
                    // the errno value to report.
                    getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
                    if (err != 0) Lose(Errno(err));
                    else Connected();
                } else if (state == State::Connected) {
                    // A hang-up or error goes to ReadDevice as well, whose read returns the reason
                    // and leads to Lose.
                    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) ReadDevice();
                    // ReadDevice may just have closed the socket, hence the second test.
                    if (sock >= 0 && (fds[2].revents & POLLOUT)) WriteDevice();
                }
            }
            // Send and hand on at once what this round produced.
            if (state == State::Connected && sock >= 0 && toDevice.Size() > 0) WriteDevice();
            if (toProgram.Size() > 0) WriteProgram();
            if (Clock::now() >= nextTermiosCheck) {
                // EXTPROC reports changes; this catches a program that cleared it.
                CheckTermios();
                nextTermiosCheck = Clock::now() + std::chrono::seconds(1);
            }
        }
        CloseSocket();
        // The status file goes while the link still exists; --status then reports that no kvrtty
        // runs for it.
        unlink(StatusPath(o.strLink).c_str());
        pty.Close();
        return exitCode;
    }
};

CTtyBridge::CTtyBridge(BridgeOptions options) : m_options(std::move(options)) {}

int CTtyBridge::Run(int signalFd) {
    // A new Impl for each call, so no connection state or queued data carries over from an earlier
    // run.
    Impl impl(m_options);
    return impl.Run(signalFd);
}

}  // namespace kvr::tty
