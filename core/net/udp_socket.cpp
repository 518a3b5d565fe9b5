/*
 * Wraps IPv4 UDP sockets and an eventfd used as a wake-up signal, with helpers for address and
 * error text. A caller opens a socket, sets options, binds and then alternates between waiting and
 * receiving; another thread can end a wait through the wake event. The waits compute one deadline
 * up front, so interrupted polls do not lengthen them. Both receive paths hand the kernel's
 * control data to ReadPacketInfo, which fills in arrival interface and destination address. Errors
 * travel as errno values, and a descriptor of -1 means closed.
 */
#include "core/net/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace kvr::net {

std::string Ipv4ToString(uint32_t addrNetOrder) {
    // Network order puts the first octet first in memory, so reading bytes needs no swap on any
    // host.
    const auto* b = reinterpret_cast<const uint8_t*>(&addrNetOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

bool ParseIpv4(const std::string& text, uint32_t& addrNetOrder) {
    uint8_t octets[4] = {};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t start = pos;
        unsigned value = 0;
        // The limit of three digits also keeps `value` at 999 or below, so it cannot overflow.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        if (pos == start || value > 255) return false;
        octets[i] = static_cast<uint8_t>(value);
    }
    if (pos != text.size()) return false;
    std::memcpy(&addrNetOrder, octets, 4);
    return true;
}

std::string ErrnoText(int err) {
    char buf[256] = {};
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

// ---------------------------------------------------------------------------
CWakeEvent::CWakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWakeEvent::~CWakeEvent() {
    if (m_fd >= 0) ::close(m_fd);
}

void CWakeEvent::Signal() {
    if (m_fd < 0) return;
    uint64_t one = 1;
    // Adds one to the eventfd's counter, which stays readable until it is read. The write can fail
    // only by not blocking on a full counter, and a full counter is already signalled, so the
    // result is ignored.
    [[maybe_unused]] auto n = ::write(m_fd, &one, sizeof one);
}

void CWakeEvent::Reset() {
    if (m_fd < 0) return;
    uint64_t value = 0;
    // One read takes the whole counter back to zero: after three Signal() calls a single Reset()
    // clears them all. With nothing signalled the non-blocking read returns at once.
    [[maybe_unused]] auto n = ::read(m_fd, &value, sizeof value);
}

bool CWakeEvent::IsSignalled() const {
    if (m_fd < 0) return false;
    // A timeout of 0 makes this a pure look: it neither waits nor consumes the signal.
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// ---------------------------------------------------------------------------
namespace {
sockaddr_in MakeAddr(uint32_t addrNetOrder, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addrNetOrder;
    sa.sin_port = htons(port);
    return sa;
}

// Takes the system call's result directly, so that no other call can change errno in between.
int ResultOf(int rc) { return rc == 0 ? 0 : errno; }

// Room for the packet information of one datagram (and a little more).
constexpr size_t kControlBytes = CMSG_SPACE(sizeof(in_pktinfo)) + 64;
// Gives each element of a vector the alignment cmsghdr needs; a plain char array would not promise
// it.
struct ControlBuffer {
    alignas(cmsghdr) char bytes[kControlBytes];
};

}  // namespace

// Clears both fields first, so a Datagram used again cannot keep values of an earlier packet. The
// kernel must already have filled `msg`, because its flags and control length bound the walk.
void ReadPacketInfo(const msghdr& msg, Datagram& d) {
    d.nInterfaceIndex = 0;
    d.toAddr = 0;
    if (msg.msg_flags & MSG_CTRUNC) return;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c))) {
        // Only a message that lies whole within the control data is read.
        const size_t left = msg.msg_controllen - static_cast<size_t>(reinterpret_cast<const char*>(c) -
                                                                     static_cast<const char*>(msg.msg_control));
        if (c->cmsg_len > left) break;
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info{};
            // Copied out rather than read in place, which avoids relying on the alignment of the
            // control data.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            d.nInterfaceIndex = info.ipi_ifindex;
            d.toAddr = info.ipi_addr.s_addr;
        }
    }
}

CUdpSocket::~CUdpSocket() { Close(); }

// The source is left at -1, so only one object ever closes the descriptor.
CUdpSocket::CUdpSocket(CUdpSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

CUdpSocket& CUdpSocket::operator=(CUdpSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the new one is taken, otherwise it would
        // leak; the self-check keeps this from closing the one being moved.
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int CUdpSocket::Open() {
    // Opening again drops the old socket with its options, binding and group memberships; they
    // have to be set anew.
    Close();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return m_fd >= 0 ? 0 : errno;
}

void CUdpSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Makes a second Close() harmless, including the one from the destructor.
    m_fd = -1;
}

int CUdpSocket::SetMulticastTtl(int ttl) {
    unsigned char value = static_cast<unsigned char>(ttl);
    return ResultOf(::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value));
}

int CUdpSocket::SetMulticastInterface(uint32_t addrNetOrder) {
    in_addr a{};
    a.s_addr = addrNetOrder;
    return ResultOf(::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a));
}

int CUdpSocket::SetMulticastLoop(bool enable) {
    unsigned char value = enable ? 1 : 0;
    return ResultOf(::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value));
}

int CUdpSocket::SetReuseAddress(bool enable) {
    int value = enable ? 1 : 0;
    return ResultOf(::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value));
}

int CUdpSocket::SetBroadcast(bool enable) {
    int value = enable ? 1 : 0;
    return ResultOf(::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value));
}

int CUdpSocket::SetPacketInfo(bool enable) {
    int value = enable ? 1 : 0;
    return ResultOf(::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &value, sizeof value));
}

int CUdpSocket::SetReceiveBuffer(int bytes) {
    // The outcome of the two attempts is not returned; the size is read back instead. Linux
    // doubles the requested value for its own bookkeeping, so a granted 65536 reads back as
    // 131072.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t len = sizeof granted;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return 0;
    return granted;
}

int CUdpSocket::Bind(uint32_t addrNetOrder, uint16_t port) {
    sockaddr_in sa = MakeAddr(addrNetOrder, port);
    return ResultOf(::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int CUdpSocket::JoinGroup(uint32_t groupNetOrder, uint32_t interfaceNetOrder) {
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = groupNetOrder;
    // An interface address of 0 leaves the choice of interface to the kernel's routing.
    mreq.imr_interface.s_addr = interfaceNetOrder;
    return ResultOf(::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq));
}

int CUdpSocket::JoinGroupOnIndex(uint32_t groupNetOrder, int nInterfaceIndex) {
    // The same option as in JoinGroup; the kernel tells the two structures apart by the length
    // passed. The interface address stays 0, so the index alone selects the interface.
    ip_mreqn mreq{};
    mreq.imr_multiaddr.s_addr = groupNetOrder;
    mreq.imr_ifindex = nInterfaceIndex;
    return ResultOf(::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq));
}

uint16_t CUdpSocket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // After a Bind to port 0 this gives the port the kernel picked.
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

int CUdpSocket::SendTo(std::span<const uint8_t> data, uint32_t addrNetOrder, uint16_t port) {
    sockaddr_in sa = MakeAddr(addrNetOrder, port);
    ssize_t n;
    do {
        n = ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    // A datagram goes out whole or not at all, so a differing count is reported as an error
    // instead of sending the rest.
    return static_cast<size_t>(n) == data.size() ? 0 : EMSGSIZE;
}

bool CWakeEvent::WaitFor(int timeoutMs) const {
    using Clock = std::chrono::steady_clock;
    // A negative timeout counts as 0, so the wait never becomes endless, as it would if poll got
    // the negative value.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // poll ignores a negative descriptor, so an event without an eventfd waits out the time and
    // returns false.
    pollfd fd{m_fd, POLLIN, 0};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        fd.revents = 0;
        const int rc = ::poll(&fd, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0 && (fd.revents & POLLIN);
    }
}

WaitResult CUdpSocket::WaitReadable(int timeoutMs, const CWakeEvent* wake) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    const nfds_t count = (wake && wake->Fd() >= 0) ? 2 : 1;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        fds[0].revents = fds[1].revents = 0;
        int rc = ::poll(fds, count, static_cast<int>(left));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (rc == 0) return WaitResult::Timeout;
        // The wake event is looked at first: when a signal and a datagram arrive together the
        // caller gets Woken, and the datagram stays queued.
        if (count == 2 && (fds[1].revents & POLLIN)) return WaitResult::Woken;
        if (fds[0].revents & POLLIN) return WaitResult::Readable;
        return WaitResult::Failed;  // POLLERR / POLLNVAL without data
    }
}

WaitResult WaitAnyReadable(std::span<CUdpSocket* const> sockets, int timeoutMs, const CWakeEvent* wake,
                           std::vector<size_t>& ready) {
    using Clock = std::chrono::steady_clock;
    // Cleared up front, so `ready` is empty for every result but Readable.
    ready.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::vector<pollfd> fds;
    fds.reserve(sockets.size() + 1);
    // A null socket takes a slot with -1, which poll skips. This keeps poll slots and socket
    // indices equal, which the loop over the results relies on.
    for (CUdpSocket* s : sockets) fds.push_back({s ? s->Fd() : -1, POLLIN, 0});
    const bool bWake = wake && wake->Fd() >= 0;
    // The wake event goes last, so it shifts no socket index and back() finds it.
    if (bWake) fds.push_back({wake->Fd(), POLLIN, 0});
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        for (pollfd& p : fds) p.revents = 0;
        const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(left));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (rc == 0) return WaitResult::Timeout;
        if (bWake && (fds.back().revents & POLLIN)) return WaitResult::Woken;
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (fds[i].revents & (POLLIN | POLLERR)) ready.push_back(i);
        }
        // Otherwise only POLLNVAL or POLLHUP: nothing will ever be read.
        return ready.empty() ? WaitResult::Failed : WaitResult::Readable;
    }
}

bool CUdpSocket::Receive(Datagram& out, size_t maxBytes, bool nonBlocking, int& err) {
    // Sized before the call because the kernel writes straight into it, then cut to the bytes
    // received. A longer datagram loses whatever lies beyond `maxBytes`.
    out.bytes.resize(maxBytes);
    sockaddr_in from{};
    iovec iov{out.bytes.data(), maxBytes};
    alignas(cmsghdr) char control[kControlBytes];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(m_fd, &msg, nonBlocking ? MSG_DONTWAIT : 0);
    } while (n < 0 && errno == EINTR);
    // Only a negative count is a failure; an empty datagram is valid and gives true with no bytes.
    if (n < 0) {
        err = errno;
        out.bytes.clear();
        return false;
    }
    err = 0;
    out.bytes.resize(static_cast<size_t>(n));
    out.fromAddr = from.sin_addr.s_addr;
    out.fromPort = ntohs(from.sin_port);
    // Has to follow recvmsg, which replaces msg_controllen with the length actually delivered.
    ReadPacketInfo(msg, out);
    return true;
}

size_t CUdpSocket::ReceiveBatch(std::vector<Datagram>& out, size_t maxBytes, size_t maxCount) {
    if (maxCount == 0) return 0;
    // Every array gets its final size before pointers into it are stored; growing one later would
    // leave the headers pointing at freed memory.
    std::vector<std::vector<uint8_t>> buffers(maxCount, std::vector<uint8_t>(maxBytes));
    std::vector<sockaddr_in> froms(maxCount);
    std::vector<iovec> iovs(maxCount);
    std::vector<mmsghdr> msgs(maxCount);
    std::vector<ControlBuffer> controls(maxCount);
    for (size_t i = 0; i < maxCount; ++i) {
        iovs[i].iov_base = buffers[i].data();
        iovs[i].iov_len = maxBytes;
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &froms[i];
        msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        msgs[i].msg_hdr.msg_control = controls[i].bytes;
        msgs[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
    }
    int n;
    do {
        n = ::recvmmsg(m_fd, msgs.data(), static_cast<unsigned>(maxCount), MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    // An empty queue and a failed call both give 0 and leave `out` as it was.
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i) {
        Datagram d;
        // msg_len is this datagram's own length. Buffers are moved, not copied, into the results,
        // and the unused ones are freed on return.
        buffers[i].resize(msgs[i].msg_len);
        d.bytes = std::move(buffers[i]);
        d.fromAddr = froms[i].sin_addr.s_addr;
        d.fromPort = ntohs(froms[i].sin_port);
        ReadPacketInfo(msgs[i].msg_hdr, d);
        out.push_back(std::move(d));
    }
    return static_cast<size_t>(n);
}

}  // namespace kvr::net
