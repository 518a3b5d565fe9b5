#pragma once
// A thin RAII wrapper around a POSIX UDP/IPv4 socket, plus the wake-up event
// that lets another thread interrupt a wait. Addresses are IPv4 in network
// byte order (as they travel on the wire); ports in host order.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvr::net {

// Text form "a.b.c.d" of an IPv4 address in network byte order.
std::string Ipv4ToString(uint32_t addrNetOrder);
// Parses "a.b.c.d" (exactly four decimal octets); false when it does not parse.
bool ParseIpv4(const std::string& text, uint32_t& addrNetOrder);
// strerror for an errno value, thread-safe.
std::string ErrnoText(int err);

// An eventfd that a wait can watch besides its socket. Signal() wakes every
// current and later wait until Reset().
class CWakeEvent {
public:
    CWakeEvent();
    ~CWakeEvent();
    CWakeEvent(const CWakeEvent&) = delete;
    CWakeEvent& operator=(const CWakeEvent&) = delete;

    void Signal();
    void Reset();
    bool IsSignalled() const;
    // Waits until the event is signalled or `timeoutMs` passes; returns
    // whether it is signalled.
    bool WaitFor(int timeoutMs) const;
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

enum class WaitResult { Readable, Timeout, Failed, Woken };

struct Datagram {
    std::vector<uint8_t> bytes;
    uint32_t fromAddr = 0;  // network byte order
    uint16_t fromPort = 0;
    // Packet information (only with SetPacketInfo(true)): the interface the
    // datagram came in through (0: unknown) and the destination address of
    // its header (a local address, a broadcast address or a group).
    int nInterfaceIndex = 0;
    uint32_t toAddr = 0;  // network byte order
};

// Reads the packet information (IP_PKTINFO) of a received message into
// `d` (interface index and destination address; both 0 when there is none
// or the control data was cut short). Reads only within msg_control.
void ReadPacketInfo(const msghdr& msg, Datagram& d);

class CUdpSocket {
public:
    CUdpSocket() = default;
    ~CUdpSocket();
    CUdpSocket(CUdpSocket&& other) noexcept;
    CUdpSocket& operator=(CUdpSocket&& other) noexcept;
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    // Each call returns 0 or the errno of the failing system call.
    int Open();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    int SetMulticastTtl(int ttl);
    int SetMulticastInterface(uint32_t addrNetOrder);
    int SetMulticastLoop(bool enable);
    int SetReuseAddress(bool enable);
    int SetBroadcast(bool enable);
    // Asks the kernel for the arrival interface and destination address of
    // every datagram received (IP_PKTINFO).
    int SetPacketInfo(bool enable);
    // Asks for a receive buffer of `bytes`; tries SO_RCVBUFFORCE first (needs
    // CAP_NET_ADMIN), then SO_RCVBUF (capped by the system's rmem_max).
    // Returns the size the kernel granted (0 when both failed).
    int SetReceiveBuffer(int bytes);
    int Bind(uint32_t addrNetOrder, uint16_t port);
    int JoinGroup(uint32_t groupNetOrder, uint32_t interfaceNetOrder);
    // Joins through the interface with this index (works on an interface
    // without an IPv4 address).
    int JoinGroupOnIndex(uint32_t groupNetOrder, int nInterfaceIndex);
    // Port the socket is bound to (host order), 0 when unknown.
    uint16_t LocalPort() const;

    // Sends the whole buffer; returns 0 or errno.
    int SendTo(std::span<const uint8_t> data, uint32_t addrNetOrder, uint16_t port);

    // Waits until the socket is readable, `timeoutMs` passes, or `wake` is
    // signalled (nullptr: no wake event). EINTR restarts with the time left.
    WaitResult WaitReadable(int timeoutMs, const CWakeEvent* wake = nullptr);

    // Receives one datagram of at most `maxBytes` without blocking when
    // `nonBlocking`; returns false when nothing was read (`err` set: EAGAIN
    // when the queue is empty).
    bool Receive(Datagram& out, size_t maxBytes, bool nonBlocking, int& err);

    // Drains up to `maxCount` queued datagrams at once (recvmmsg) without
    // blocking, appending them to `out`; returns how many were read.
    size_t ReceiveBatch(std::vector<Datagram>& out, size_t maxBytes, size_t maxCount);

private:
    int m_fd = -1;
};

// Waits until at least one of `sockets` is readable, `timeoutMs` passes, or
// `wake` is signalled. On Readable, `ready` holds the indices of the readable
// sockets (a socket with only an error pending counts as readable, so that
// the caller reads and clears it). EINTR restarts with the time left.
WaitResult WaitAnyReadable(std::span<CUdpSocket* const> sockets, int timeoutMs, const CWakeEvent* wake,
                           std::vector<size_t>& ready);

}  // namespace kvr::net
