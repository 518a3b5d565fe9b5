/*
 * Runs the serial ports of simulated devices as real sockets and pseudo-terminals, carrying bytes
 * between a network client and the instrument end of each line. One thread polls the descriptors
 * of all ports and does the socket and terminal work. Other threads hand it boot and stop requests
 * through a locked queue and an eventfd, then wait until it has dealt with them. Network bytes go
 * through ToLine into a port's line queue and on to the pseudo-terminal; line bytes go through
 * ToNetwork into each connection's output queue. A port set to echo skips the terminal and sends
 * its input straight back. Start must come before any request, and Stop joins the thread before it
 * frees the ports.
 */
#include "programs/kvrsim/sim_lines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>

#include "core/serial/com_port_option.h"
#include "core/serial/telnet_codec.h"
#include "programs/kvrsim/sim_telnet_session.h"

namespace kvr::sim {

using namespace serial;
using Clock = std::chrono::steady_clock;

namespace {

// Reads errno at the moment of the call, so it has to run before close() or another library call
// can change the value.
std::string Errno() { return std::strerror(errno); }

// Exactly "on" counts; a missing key, "ON" or "1" is off.
bool IsOn(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->second == "on";
}

// A missing key and a key with an empty value look the same to the caller.
std::string Get(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// Takes plain decimal digits only, so "", "-1", "12a" and " 80" all give the fallback. The limit
// of nine digits keeps the value at 999999999 or less, which fits uint32_t and means std::stoul
// cannot throw.
uint32_t Number(const std::string& text, uint32_t fallback) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
    return static_cast<uint32_t>(std::stoul(text));
}

// `ip` is in network byte order and goes into the address as it is, while `port` is in host order.
// On failure the result is -1 with `error` filled; the caller tells success by `error` staying
// empty.
int ListenTcp(uint32_t ip, uint16_t port, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Errno();
        return -1;
    }
    const int yes = 1;
    // Without this, a device that boots again soon after a connection closed could fail to bind,
    // because the old connection still lingers in TIME_WAIT on the same address and port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        // The text is taken before close(), which may overwrite errno.
        error = Errno();
        close(fd);
        return -1;
    }
    return fd;
}

// Same contract as ListenTcp: network-order `ip`, host-order `port`, and -1 with `error` set on
// failure. The one socket serves both for receiving and for sending, so replies carry the port's
// own address and number.
int BindUdp(uint32_t ip, uint16_t port, std::string& error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Errno();
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = Errno();
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The switch has no default label, so a compiler that checks enum switches can point out a kind
// left out here. The final return covers values outside the enum.
const char* PortServiceName(PortServiceKind kind) {
    switch (kind) {
    case PortServiceKind::None: return "none";
    case PortServiceKind::TcpServer: return "TCP server";
    case PortServiceKind::Telnet: return "Telnet (RFC 2217)";
    case PortServiceKind::UdpServer: return "UDP server";
    case PortServiceKind::TcpClient: return "TCP client";
    case PortServiceKind::UdpClient: return "UDP client";
    case PortServiceKind::Bridge: return "serial bridge";
    case PortServiceKind::NoSimulation: return "not simulated";
    }
    return "none";
}

// Turns the stored text settings of one port into a plan without opening anything. Bad or missing
// values fall back instead of failing, so a plan always comes out. An empty profile leaves the
// kind at the plan's default.
PortServicePlan PlanFromStore(const SimPortStore& store) {
    PortServicePlan plan;
    const std::string profile = Get(store.profiles, "profile");
    const std::string dev = Get(store.port, "dev");
    if (profile == "tcpsockets") {
        // Within "tcpsockets" the "dev" setting picks the direction: "min" or "term" makes the
        // port dial out, anything else makes it listen.
        plan.kind = dev == "min" || dev == "term" ? PortServiceKind::TcpClient : PortServiceKind::TcpServer;
    } else if (profile == "console") {
        plan.kind = PortServiceKind::Telnet;
    } else if (profile == "udpsockets") {
        // One stored destination is enough to make the port a sender to fixed addresses; with none
        // it answers whoever sent to it last.
        plan.kind = store.udpdest.empty() ? PortServiceKind::UdpServer : PortServiceKind::UdpClient;
    } else if (profile == "tunneling") {
        plan.kind = PortServiceKind::Bridge;
    } else if (!profile.empty()) {
        plan.kind = PortServiceKind::NoSimulation;  // COM-port redirection and custom profiles
    }
    plan.strDestHost = Get(store.port, "dest");
    // The value is limited before the cast so that it cannot wrap: "70000" gives 65535, not 4464.
    // Missing or malformed text gives 0, which ConnectOut treats as no usable destination.
    plan.nDestPort = static_cast<uint16_t>(std::min<uint32_t>(Number(Get(store.port, "dport"), 0), 65535));
    // A bridge dials at once whatever its flow settings say; other kinds need "forcedcd" on.
    // ConnectOut still ignores the flag for kinds that do not dial.
    plan.bConnectAlways = IsOn(store.flow, "forcedcd") || plan.kind == PortServiceKind::Bridge;
    for (const auto& dest : store.udpdest) {
        const uint32_t port = Number(Get(dest.options, "ipport"), 0);
        // Entries without a port from 1 to 65535 are left out. The host text is not checked here;
        // ToNetwork skips one that is not a dotted IPv4 address.
        if (port > 0 && port <= 65535) plan.udpDests.emplace_back(Get(dest.options, "ipaddr"), static_cast<uint16_t>(port));
    }
    SerialLine& line = plan.line;
    line.nBaud = Number(Get(store.line, "baud"), 9600);
    // A number that parses may still be no speed the terminal layer knows, so the rate is checked
    // once more and replaced by 9600.
    if (!SpeedConstant(line.nBaud)) line.nBaud = 9600;
    // The size is forced into 5 to 8 bits: "3" gives 5, "9" gives 8, and missing text gives 8.
    line.nDataBits = static_cast<uint8_t>(std::clamp<uint32_t>(Number(Get(store.line, "csize"), 8), 5, 8));
    const std::string parity = Get(store.line, "parity");
    line.parity = parity.size() == 1 ? ParityFromLetter(parity[0]).value_or(Parity::None) : Parity::None;
    line.stopBits = Get(store.line, "stopb") == "2" ? StopBits::Two : StopBits::One;
    // Hardware flow control wins when both sorts are switched on, and one of the two settings of a
    // pair is enough.
    if (IsOn(store.flow, "rts") || IsOn(store.flow, "cts")) line.flow = FlowControl::Hardware;
    else if (IsOn(store.flow, "ixon") || IsOn(store.flow, "ixoff")) line.flow = FlowControl::XonXoff;
    else line.flow = FlowControl::None;
    return plan;
}

// ---------------------------------------------------------------------------

struct CSimLines::Request {
    // A Stop request uses just `seq` and `index`; the other fields belong to Boot. In those,
    // plans[i] and lines[i] describe port i + 1, and `ip` is in network byte order.
    enum class Kind { Boot, Stop } kind = Kind::Boot;
    uint64_t seq = 0;
    size_t index = 0;
    std::string strMac;
    uint32_t ip = 0;
    std::vector<PortServicePlan> plans;
    std::vector<SimLineState> lines;
    std::vector<int> echoPorts;
};

// One TCP connection of a port. It does not close `fd` when destroyed, so whoever removes it from
// the port must close the descriptor first.
struct CSimLines::Conn {
    int fd = -1;
    bool bTelnet = false;
    bool bOutgoing = false;
    bool bConnecting = false;
    // Kept in host byte order, so that two addresses can be compared with "<".
    uint32_t initiator = 0;  // address of the side that opened it (bridges keep one)
    std::vector<uint8_t> out;
    // Bytes of `out` before this index are already sent. Advancing the index avoids shifting the
    // buffer after each partial send; both are reset once everything has gone.
    size_t nOutDone = 0;
    // Declared before `telnet` on purpose: members are destroyed in reverse order, and the session
    // holds a reference to this object.
    std::unique_ptr<CPortLine> line;
    std::unique_ptr<CSimTelnetSession> telnet;
    size_t Pending() const { return out.size() - nOutDone; }
};

// State of one serial port, used by the loop thread alone while it runs. Ports are held by pointer
// and stay until Stop, so the pointers in m_byKey and the references in Telnet sessions remain
// valid when m_ports grows.
struct CSimLines::Port {
    size_t device = 0;
    int nPort = 0;
    std::string strName;  // "<MAC>-<port>"
    uint32_t ip = 0;
    bool bUp = false;
    bool bEcho = false;
    PortServicePlan plan;
    SimLineState state;
    int master = -1;
    // Held open although nothing is read from it. On Linux the master reports a hang-up once the
    // last slave descriptor closes, which would make poll return again and again whenever no
    // instrument program is attached.
    int slave = -1;
    // Set only when this run created the link, so Stop does not remove a file it did not make.
    std::string strLink;
    int listenFd = -1;
    int udpFd = -1;
    std::vector<std::unique_ptr<Conn>> conns;  // heap objects: a Telnet session keeps a reference
    // Tells whether `udpPeer` holds a real sender. Until a datagram arrives, a UDP server has
    // nowhere to send line bytes and drops them.
    bool bUdpPeer = false;
    sockaddr_in udpPeer{};
    std::vector<uint8_t> toLine;  // waiting for the instrument end, at most kLineQueue
    size_t nToLineDone = 0;
    std::vector<uint8_t> held;    // line bytes waiting for an outgoing connection
    // Earliest time of the next outgoing attempt; time_point::max() means no more attempts until
    // the next boot.
    Clock::time_point nextConnect{};
};


// A port as its Telnet sessions see it.
class CSimLines::CPortLine : public ISimPortLine {
public:
    CPortLine(CSimLines& lines, Port& port) : m_lines(lines), m_port(port) {}
    SimLineState& LineState() override;
    void DataFromClient(std::span<const uint8_t> data) override { m_lines.ToLine(m_port, data.data(), data.size()); }
    // The terminal gets its new settings before the change is reported, so the callback runs when
    // the line already uses them.
    void LineChanged(bool termios) override {
        if (termios) m_lines.ApplyTermios(m_port);
        m_lines.LineChanged(m_port);
    }
    void Purge(uint8_t which) override;
    void Break() override;
    void Log(const std::string& text) override { m_lines.Log(text); }
    std::string Name() const override;

private:
    CSimLines& m_lines;
    Port& m_port;
};

// Hands out the port's own state, not a copy: what the session writes there is what ApplyTermios
// and the change callback read afterwards.
SimLineState& CSimLines::CPortLine::LineState() { return m_port.state; }

std::string CSimLines::CPortLine::Name() const { return m_port.strName; }

// Bytes on their way to the instrument can wait in two places, `toLine` and the terminal, so a
// transmit purge empties both. A receive purge touches the terminal alone; bytes already moved to
// a connection's `out` are still sent. An echo port may have no terminal, hence the checks.
void CSimLines::CPortLine::Purge(uint8_t which) {
    if (which & kPurgeTransmit) {
        m_port.toLine.clear();
        m_port.nToLineDone = 0;
        if (m_port.master >= 0) tcflush(m_port.master, TCOFLUSH);
    }
    if ((which & kPurgeReceive) && m_port.master >= 0) tcflush(m_port.master, TCIFLUSH);
}

void CSimLines::CPortLine::Break() {
    if (m_port.master >= 0) tcsendbreak(m_port.master, 0);
}

// ---------------------------------------------------------------------------

CSimLines::CSimLines(SimLinesOptions options) : m_options(std::move(options)) {}

CSimLines::~CSimLines() { Stop(); }

void CSimLines::Log(const std::string& line) const {
    if (m_options.log) m_options.log(line);
}

// Calling it again while the thread runs changes nothing and returns true. On failure no thread
// exists, and later requests return at once without effect.
bool CSimLines::Start(std::string& error) {
    if (m_thread.joinable()) return true;
    if (!m_options.strSerialDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(m_options.strSerialDir, ec);
        // The result of this check decides, not `ec`, so a folder that already exists is accepted.
        if (!std::filesystem::is_directory(m_options.strSerialDir)) {
            error = "--serial-dir " + m_options.strSerialDir + ": not a folder";
            return false;
        }
    }
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        error = "eventfd: " + Errno();
        return false;
    }
    m_bStop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Does nothing if the thread is not running. The flag is set before the wake-up write, so the loop
// leaves poll and sees it. Ports are touched only after join(), because until then they belong to
// the loop thread.
void CSimLines::Stop() {
    if (!m_thread.joinable()) return;
    m_bStop = true;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    for (auto& p : m_ports) {
        ClosePortServices(*p);
        for (int* fd : {&p->master, &p->slave}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        if (!p->strLink.empty()) {
            std::error_code ec;
            std::filesystem::remove(p->strLink, ec);
        }
    }
    m_ports.clear();
    m_byKey.clear();
    close(m_wakeFd);
    m_wakeFd = -1;
    std::lock_guard lock(m_requestMutex);
    // Marks all requests as done, including those the loop did not reach, so that no caller stays
    // blocked in Post.
    m_nDoneSeq = m_nRequestSeq;
    m_doneCv.notify_all();
}

// Queues a request and blocks until the loop thread has finished it or the simulator stops. It
// must not be called from the loop thread, for instance out of onLineChanged, since that thread
// would wait for itself. For the same reason a caller must not hold a lock which that callback
// needs.
void CSimLines::Post(Request request) {
    std::unique_lock lock(m_requestMutex);
    if (!m_thread.joinable()) return;
    request.seq = ++m_nRequestSeq;
    const uint64_t seq = request.seq;
    m_requests.push_back(std::move(request));
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(m_wakeFd, &one, sizeof one);
    // wait() releases the mutex while it sleeps, which lets HandleRequests take the queue and
    // report progress.
    m_doneCv.wait(lock, [&] { return m_nDoneSeq >= seq || m_bStop; });
}

void CSimLines::BootDevice(size_t index, const std::string& macDashes, uint32_t ip, std::vector<PortServicePlan> plans,
                           std::vector<SimLineState> lines, const std::vector<int>& echoPorts) {
    Request r;
    r.kind = Request::Kind::Boot;
    r.index = index;
    r.strMac = macDashes;
    r.ip = ip;
    r.plans = std::move(plans);
    r.lines = std::move(lines);
    r.echoPorts = echoPorts;
    Post(std::move(r));
}

void CSimLines::StopDevice(size_t index) {
    Request r;
    r.kind = Request::Kind::Stop;
    r.index = index;
    Post(std::move(r));
}

// Takes the whole queue in one swap and works without the lock, so other threads can post
// meanwhile. Requests run in posting order, so reporting the last sequence number releases the
// callers of all earlier ones too.
void CSimLines::HandleRequests() {
    std::vector<Request> requests;
    {
        std::lock_guard lock(m_requestMutex);
        requests.swap(m_requests);
    }
    uint64_t last = 0;
    for (auto& r : requests) {
        if (r.kind == Request::Kind::Boot) DoBoot(r);
        else DoStop(r.index);
        last = r.seq;
    }
    if (last == 0) return;
    std::lock_guard lock(m_requestMutex);
    m_nDoneSeq = std::max(m_nDoneSeq, last);
    m_doneCv.notify_all();
}

CSimLines::Port* CSimLines::FindPort(size_t device, int port) {
    auto it = m_byKey.find({device, port});
    return it == m_byKey.end() ? nullptr : it->second;
}

// Boots or reboots the ports of one device. A port seen for the first time is created; a known one
// keeps its name, its terminal and its link, so an instrument program can stay attached across a
// reboot.
void CSimLines::DoBoot(Request& r) {
    for (size_t i = 0; i < r.plans.size(); ++i) {
        // Ports count from 1: plans[0] belongs to port 1, which then listens on base + 1.
        const int number = static_cast<int>(i + 1);
        Port* port = FindPort(r.index, number);
        if (!port) {
            m_ports.push_back(std::make_unique<Port>());
            port = m_ports.back().get();
            port->device = r.index;
            port->nPort = number;
            port->strName = r.strMac + "-" + std::to_string(number);
            m_byKey[{r.index, number}] = port;
        }
        // Old sockets go first, while the old settings still stand; otherwise a reboot with the
        // same address would find its own port number in use.
        ClosePortServices(*port);
        port->ip = r.ip;
        port->plan = r.plans[i];
        if (i < r.lines.size()) {
            port->state = r.lines[i];
        } else {
            port->state = SimLineState();
            port->state.nPort = number;
        }
        // A 0 in the list stands for all ports of the device.
        port->bEcho = std::find(r.echoPorts.begin(), r.echoPorts.end(), number) != r.echoPorts.end() ||
                      std::find(r.echoPorts.begin(), r.echoPorts.end(), 0) != r.echoPorts.end();
        if (!port->bEcho && m_options.bMakePtys && EnsurePty(*port)) ApplyTermios(*port);
        // Has to be set before the services open, because ConnectOut refuses to dial for a port
        // that is down.
        port->bUp = true;
        OpenPortServices(*port);
    }
}

// Keys are ordered by device and then port, and ports start at 1, so lower_bound({index, 0}) lands
// on the device's first port and the walk ends at the next device. Ports and terminals are kept
// for a later boot.
void CSimLines::DoStop(size_t index) {
    for (auto it = m_byKey.lower_bound({index, 0}); it != m_byKey.end() && it->first.first == index; ++it) {
        ClosePortServices(*it->second);
        it->second->bUp = false;
    }
}

// Creates the terminal pair once per port and returns true at once on later boots. The port takes
// over the descriptors only when both ends are open; each earlier failure closes what was opened.
bool CSimLines::EnsurePty(Port& port) {
    if (port.master >= 0) return true;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The slave cannot be opened until the master has been granted and unlocked, so the order
    // matters.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        Log(port.strName + ": no pseudo-terminal (" + Errno() + ")");
        if (master >= 0) close(master);
        return false;
    }
    char name[128] = {};
    if (ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return false;
    }
    // The simulator keeps the instrument side open too: the line's settings
    // live there, and an instrument program may come and go.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        Log(port.strName + ": cannot open " + name + " (" + Errno() + ")");
        close(master);
        return false;
    }
    port.master = master;
    port.slave = slave;
    if (!m_options.strSerialDir.empty()) {
        const std::string link = m_options.strSerialDir + "/" + port.strName;
        std::error_code ec;
        // A link left from an earlier run would make create_symlink fail. If linking fails all the
        // same, the terminal remains usable under its system name and the boot goes on.
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(name, link, ec);
        if (ec) Log(port.strName + ": cannot link " + link + " (" + ec.message() + ")");
        else port.strLink = link;
    }
    return true;
}

void CSimLines::ApplyTermios(Port& port) {
    if (port.slave < 0) return;
    // The present settings are read first, so whatever LineToTermios leaves alone keeps its value
    // instead of becoming zero.
    termios tio{};
    if (tcgetattr(port.slave, &tio) != 0) return;
    LineToTermios(port.state.line, tio);
    if (tcsetattr(port.slave, TCSANOW, &tio) != 0) Log(port.strName + ": tcsetattr: " + Errno());
}

// Runs the callback on the loop thread, so a slow callback holds up the traffic of all ports.
void CSimLines::LineChanged(Port& port) {
    if (m_options.onLineChanged) m_options.onLineChanged(port.device, port.state);
}

// Drops connections, sockets and queued bytes but leaves the terminal, the line state and the
// plan. It can be called repeatedly, as closed descriptors are set to -1. Descriptors are closed
// before clear(), which would otherwise lose them.
void CSimLines::ClosePortServices(Port& port) {
    for (auto& c : port.conns)
        if (c->fd >= 0) close(c->fd);
    port.conns.clear();
    for (int* fd : {&port.listenFd, &port.udpFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    port.bUdpPeer = false;
    port.toLine.clear();
    port.nToLineDone = 0;
    port.held.clear();
}

// Opens what the plan's kind needs. A failure is logged and the port stays up without that socket;
// its descriptor is -1, which the loop skips.
void CSimLines::OpenPortServices(Port& port) {
    std::string error;
    const uint16_t raw = static_cast<uint16_t>(kRawPortBase + port.nPort);
    switch (port.plan.kind) {
    case PortServiceKind::TcpServer:
    case PortServiceKind::Bridge: port.listenFd = ListenTcp(port.ip, raw, error); break;
    case PortServiceKind::Telnet:
        port.listenFd = ListenTcp(port.ip, static_cast<uint16_t>(kTelnetPortBase + port.nPort), error);
        break;
    case PortServiceKind::UdpServer:
    case PortServiceKind::UdpClient: port.udpFd = BindUdp(port.ip, raw, error); break;
    case PortServiceKind::TcpClient:
    case PortServiceKind::None:
    case PortServiceKind::NoSimulation: break;
    }
    if (!error.empty()) Log(port.strName + ": " + PortServiceName(port.plan.kind) + " not started (" + error + ")");
    // Clears any delay from an earlier boot, including the "no more attempts" mark of an unusable
    // destination.
    port.nextConnect = Clock::now();
    if (port.plan.bConnectAlways) ConnectOut(port);
}

// Starts an outgoing connection when the port is up, has none, and the retry time has come.
// Callers may therefore call it freely: the loop does so each round, ToNetwork when line bytes
// arrive.
void CSimLines::ConnectOut(Port& port) {
    if (!port.conns.empty() || !port.bUp) return;
    if (port.plan.kind != PortServiceKind::TcpClient && port.plan.kind != PortServiceKind::Bridge) return;
    if (Clock::now() < port.nextConnect) return;
    // Moved forward before the attempt, so every kind of failure below waits nReconnectMs before
    // the next try.
    port.nextConnect = Clock::now() + std::chrono::milliseconds(m_options.nReconnectMs);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port.plan.nDestPort);
    if (port.plan.nDestPort == 0 || inet_pton(AF_INET, port.plan.strDestHost.c_str(), &to.sin_addr) != 1) {
        Log(port.strName + ": no usable destination '" + port.plan.strDestHost + ":" +
            std::to_string(port.plan.nDestPort) + "' (an IPv4 address and a port)");
        // Retrying cannot mend a bad setting, so attempts end here and the message is not logged
        // over and over.
        port.nextConnect = Clock::time_point::max();
        return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = port.ip;
    // Gives the connection the device's own source address, with the port left to the system. The
    // far end of a bridge compares that address when both sides dial at once.
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->bOutgoing = true;
    c->initiator = ntohl(port.ip);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            close(fd);
            return;
        }
        // A non-blocking connect normally ends here; the loop then waits for POLLOUT, and
        // WriteConn learns the outcome.
        c->bConnecting = true;
    }
    port.conns.push_back(std::move(c));
    if (!port.conns.back()->bConnecting) FinishConnect(port, *port.conns.back());
}

// Moves the line bytes collected while there was no connection to the front of the output. They
// are only queued here; WriteConn sends them.
void CSimLines::FinishConnect(Port& port, Conn& conn) {
    conn.bConnecting = false;
    Log(port.strName + ": connected to " + port.plan.strDestHost + ":" + std::to_string(port.plan.nDestPort));
    conn.out.insert(conn.out.end(), port.held.begin(), port.held.end());
    port.held.clear();
}

void CSimLines::Accept(Port& port) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = accept4(port.listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const bool bridge = port.plan.kind == PortServiceKind::Bridge;
    if (!port.conns.empty()) {
        // One client at a time, as the device: a bridge keeps the
        // connection opened by the lower address; a server refuses the
        // newcomer and keeps the client it has.
        if (bridge && ntohl(peer.sin_addr.s_addr) < port.conns.front()->initiator) {
            DropConn(port, 0, "the peer's own connection is kept");
        } else {
            Log(port.strName + ": refused a second client");
            close(fd);
            return;
        }
    }
    const int yes = 1;
    // Serial traffic comes in small pieces, which Nagle's algorithm could hold back while waiting
    // for acknowledgements.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->initiator = ntohl(peer.sin_addr.s_addr);
    c->bTelnet = port.plan.kind == PortServiceKind::Telnet;
    port.conns.push_back(std::move(c));
    Conn& added = *port.conns.back();
    if (added.bTelnet) {
        // Built only after the connection is stored. The session keeps references to `line` and
        // `out`, which stay valid because the Conn is a heap object that does not move when the
        // vector changes.
        added.line = std::make_unique<CPortLine>(*this, port);
        added.telnet = std::make_unique<CSimTelnetSession>(*added.line, added.out);
        added.telnet->Open();
    }
}

// Destroys the connection, so references to it are dead afterwards and higher indexes move down by
// one. An empty `why` closes without a log line.
void CSimLines::DropConn(Port& port, size_t i, const std::string& why) {
    if (!why.empty()) Log(port.strName + ": connection closed: " + why);
    close(port.conns[i]->fd);
    port.conns.erase(port.conns.begin() + static_cast<std::ptrdiff_t>(i));
}

// Tells the loop to stop reading from the terminal. It is a threshold, not a hard cap on `out`: a
// read allowed just below it can carry the queue past it.
bool CSimLines::NetworkFull(const Port& port) const {
    for (const auto& c : port.conns)
        if (c->Pending() >= kNetworkQueue) return true;
    return port.held.size() >= kNetworkQueue;
}

// Entry point for bytes from the network, whether raw TCP, UDP or decoded Telnet. An echo port
// sends them back through ToNetwork, where the Telnet or UDP form is applied again.
void CSimLines::ToLine(Port& port, const uint8_t* data, size_t size) {
    if (port.bEcho) {
        ToNetwork(port, data, size);
        return;
    }
    if (port.master < 0) return;  // no instrument end: the bytes go nowhere
    if (port.nToLineDone > 0 && port.nToLineDone == port.toLine.size()) {
        port.toLine.clear();
        port.nToLineDone = 0;
    }
    port.toLine.insert(port.toLine.end(), data, data + size);
}

// Spreads line bytes according to the port's kind. TCP data is only queued, while UDP is sent at
// once and the results are ignored, so a lost datagram is not repeated.
void CSimLines::ToNetwork(Port& port, const uint8_t* data, size_t size) {
    if (!port.bUp || size == 0) return;
    switch (port.plan.kind) {
    case PortServiceKind::UdpServer:
    case PortServiceKind::UdpClient: {
        if (port.udpFd < 0) return;
        // Splits the data into datagrams of at most 1024 bytes: 2500 bytes leave as 1024, 1024 and
        // 452.
        for (size_t at = 0; at < size; at += 1024) {
            const size_t n = std::min<size_t>(1024, size - at);
            if (port.plan.kind == PortServiceKind::UdpServer) {
                if (port.bUdpPeer)
                    sendto(port.udpFd, data + at, n, 0, reinterpret_cast<const sockaddr*>(&port.udpPeer), sizeof port.udpPeer);
                continue;
            }
            for (const auto& [host, number] : port.plan.udpDests) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(number);
                if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) == 1)
                    sendto(port.udpFd, data + at, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
        }
        return;
    }
    case PortServiceKind::TcpClient:
    case PortServiceKind::Bridge:
        if (port.conns.empty() || port.conns.front()->bConnecting) {
            // With no finished connection, bytes are held up to kNetworkQueue and the excess is
            // dropped. The inner min keeps the unsigned subtraction from wrapping. Line data is
            // also what makes a TCP client without bConnectAlways dial.
            const size_t room = kNetworkQueue - std::min(kNetworkQueue, port.held.size());
            port.held.insert(port.held.end(), data, data + std::min(room, size));
            ConnectOut(port);
            return;
        }
        break;
    default: break;
    }
    for (auto& c : port.conns) {
        if (c->nOutDone > 0 && c->nOutDone == c->out.size()) {
            c->out.clear();
            c->nOutDone = 0;
        }
        // In Telnet the byte 0xFF starts a command, so line data cannot be copied in as it is.
        if (c->bTelnet) AppendTelnetData(c->out, {data, size});
        else c->out.insert(c->out.end(), data, data + size);
    }
}

// Reads once and leaves any rest for the next round, so a busy client cannot hold the loop. A
// result of 0 is an orderly close and is not logged; EAGAIN and EINTR leave the connection alone.
void CSimLines::ReadConn(Port& port, size_t i) {
    uint8_t buf[16384];
    const ssize_t n = read(port.conns[i]->fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        DropConn(port, i, n == 0 ? "" : Errno());
        return;
    }
    if (n < 0) return;
    Conn& c = *port.conns[i];
    if (c.telnet) {
        // The session passes plain data to ToLine through CPortLine and puts its own replies into
        // the connection's `out`.
        c.telnet->Feed(buf, static_cast<size_t>(n));
        if (c.telnet->Failed()) DropConn(port, i, "broken Telnet: " + c.telnet->Fault());
        return;
    }
    ToLine(port, buf, static_cast<size_t>(n));
}

// Serves two purposes: it completes a pending connect and it sends queued output. After a failed
// connect `c` has been destroyed, so a caller must look the connection up again before using it.
void CSimLines::WriteConn(Port& port, Conn& c) {
    if (c.bConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        // POLLOUT reports only that the connect has ended; SO_ERROR says whether it succeeded.
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            for (size_t i = 0; i < port.conns.size(); ++i)
                if (port.conns[i].get() == &c) {
                    DropConn(port, i, "");
                    break;
                }
            return;
        }
        FinishConnect(port, c);
    }
    while (c.Pending() > 0) {
        // MSG_NOSIGNAL keeps a closed peer from ending the whole process with SIGPIPE. On an error
        // the bytes stay queued, and the connection is removed by ReadConn when the loop sees the
        // close.
        const ssize_t n = send(c.fd, c.out.data() + c.nOutDone, c.Pending(), MSG_NOSIGNAL);
        if (n <= 0) return;
        c.nOutDone += static_cast<size_t>(n);
    }
    c.out.clear();
    c.nOutDone = 0;
}

// The latest sender becomes the peer that a UDP server answers. An empty datagram carries nothing
// to the line but still registers its sender. Bytes beyond the 2048 of the buffer are cut off by
// recvfrom.
void CSimLines::ReadUdp(Port& port) {
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(port.udpFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    port.udpPeer = from;
    port.bUdpPeer = true;
    ToLine(port, buf, static_cast<size_t>(n));
}

void CSimLines::ReadLine(Port& port) {
    uint8_t buf[16384];
    const ssize_t n = read(port.master, buf, sizeof buf);
    if (n <= 0) return;
    ToNetwork(port, buf, static_cast<size_t>(n));
}

// Writes until the terminal takes no more. The index remembers the position, and the loop asks for
// POLLOUT as long as something is left.
void CSimLines::WriteLine(Port& port) {
    while (port.nToLineDone < port.toLine.size()) {
        const ssize_t n = write(port.master, port.toLine.data() + port.nToLineDone, port.toLine.size() - port.nToLineDone);
        if (n <= 0) return;
        port.nToLineDone += static_cast<size_t>(n);
    }
    port.toLine.clear();
    port.nToLineDone = 0;
}

// Each round rebuilds the poll list from the port states, handles events, then requests, then
// reconnects and flushes. Requests come after the events because a boot or stop closes descriptors
// which the list still names.
void CSimLines::Run() {
    enum class What { Wake, Master, Listen, Udp, Conn };
    // refs[k] tells what fds[k] belongs to, so the two vectors must always be filled in step.
    struct Ref {
        What what;
        Port* port;
        size_t conn;
    };
    std::vector<pollfd> fds;
    std::vector<Ref> refs;
    while (!m_bStop) {
        fds.clear();
        refs.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        refs.push_back({What::Wake, nullptr, 0});
        Clock::time_point nextTimer = Clock::time_point::max();
        for (auto& up : m_ports) {
            Port& p = *up;
            const bool lineRoom = p.toLine.size() - p.nToLineDone < kLineQueue;
            const bool netRoom = !NetworkFull(p);
            // The network side is read while the instrument end can take it
            // (at a plug: while the network can take it back).
            const bool readNet = p.bEcho ? netRoom : lineRoom;
            // Polled even when the port is down: what the instrument writes then is read and
            // discarded by ToNetwork instead of filling the terminal.
            if (p.master >= 0) {
                short ev = 0;
                if (netRoom) ev |= POLLIN;
                if (p.nToLineDone < p.toLine.size()) ev |= POLLOUT;
                fds.push_back({p.master, ev, 0});
                refs.push_back({What::Master, &p, 0});
            }
            if (!p.bUp) continue;
            if (p.listenFd >= 0) {
                fds.push_back({p.listenFd, POLLIN, 0});
                refs.push_back({What::Listen, &p, 0});
            }
            if (p.udpFd >= 0 && readNet) {
                fds.push_back({p.udpFd, POLLIN, 0});
                refs.push_back({What::Udp, &p, 0});
            }
            for (size_t i = 0; i < p.conns.size(); ++i) {
                const Conn& c = *p.conns[i];
                short ev = 0;
                if (c.bConnecting || c.Pending() > 0) ev |= POLLOUT;
                // Leaving POLLIN out is the flow control: unread bytes fill the socket buffer, and
                // TCP then slows the sender.
                if (!c.bConnecting && readNet) ev |= POLLIN;
                fds.push_back({c.fd, ev, 0});
                refs.push_back({What::Conn, &p, i});
            }
            if (p.plan.bConnectAlways && p.conns.empty() &&
                (p.plan.kind == PortServiceKind::TcpClient || p.plan.kind == PortServiceKind::Bridge))
                nextTimer = std::min(nextTimer, p.nextConnect);
        }
        int timeout = -1;
        if (nextTimer != Clock::time_point::max()) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(nextTimer - Clock::now()).count();
            // The cast cuts off fractions, so 1 is added: 2.7 ms becomes 2, then 3. Waking at 2 ms
            // would find the retry time not yet reached. A time already past gives 0, and long
            // waits are cut to one minute.
            timeout = static_cast<int>(std::clamp<long long>(ms + 1, 0, 60000));
        }
        const int ready = poll(fds.data(), fds.size(), timeout);
        // After EINTR all revents are still 0, so the round just goes on to requests and timers.
        if (ready < 0 && errno != EINTR) break;
        if (m_bStop) break;
        // Connections are handled from the last of a port to the first, so
        // that a dropped one does not move those still to come.
        for (size_t k = fds.size(); k-- > 0;) {
            if (fds[k].revents == 0) continue;
            const Ref& r = refs[k];
            const short rev = fds[k].revents;
            switch (r.what) {
            case What::Wake: break;
            case What::Master:
                if (rev & POLLOUT) WriteLine(*r.port);
                if (rev & POLLIN) ReadLine(*r.port);
                break;
            case What::Listen: Accept(*r.port); break;
            case What::Udp: ReadUdp(*r.port); break;
            case What::Conn: {
                Port& p = *r.port;
                // An earlier handler in this round may have changed the list, so index and
                // descriptor must both still match.
                if (r.conn >= p.conns.size() || p.conns[r.conn]->fd != fds[k].fd) break;
                if (rev & (POLLOUT | POLLERR | POLLHUP)) {
                    if (p.conns[r.conn]->bConnecting || (rev & POLLOUT)) WriteConn(p, *p.conns[r.conn]);
                }
                // Checked again because WriteConn may have dropped the connection. A hang-up or
                // error without POLLIN also goes to ReadConn, whose read() then reports the end
                // and removes it.
                if (r.conn < p.conns.size() && p.conns[r.conn]->fd == fds[k].fd && (rev & (POLLIN | POLLHUP | POLLERR)) &&
                    !p.conns[r.conn]->bConnecting)
                    ReadConn(p, r.conn);
                break;
            }
            }
        }
        uint64_t value = 0;
        // Resets the wake-up counter before the queue is taken. A request posted after this read
        // sets the counter again, so it is not missed; at worst one extra round finds the queue
        // empty. The descriptor is non-blocking, so reading without a wake-up does no harm.
        [[maybe_unused]] auto n = read(m_wakeFd, &value, sizeof value);
        HandleRequests();
        for (auto& up : m_ports) {
            Port& p = *up;
            if (p.bUp && p.plan.bConnectAlways && p.conns.empty()) ConnectOut(p);
            // Flush what the handlers queued without waiting for a round.
            for (size_t i = p.conns.size(); i-- > 0;)
                if (i < p.conns.size() && !p.conns[i]->bConnecting && p.conns[i]->Pending() > 0) WriteConn(p, *p.conns[i]);
            if (p.nToLineDone < p.toLine.size()) WriteLine(p);
        }
    }
}

}  // namespace kvr::sim
