/*
 * Sends UDP datagrams to a multicast group and gathers what comes back, parsing neither. The
 * constructor does the whole setup and reports trouble through Ok() alone, so check that before
 * sending. Answers stay queued on the one socket until read, so leftovers of one exchange turn up
 * in the next.
 */
#pragma once
// Test helper: a bare QLNX client socket for talking to kvrsim with raw
// packets (bound to 127.0.0.1, sends to the group, large receive buffer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvr::test {

class CRawQlnxSocket {
public:
    explicit CRawQlnxSocket(uint16_t port, const std::string& group = "224.0.5.128",
                            const std::string& iface = "127.0.0.1")
        : m_port(port) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int size = 16 * 1024 * 1024;
        // SO_RCVBUFFORCE may exceed the system's buffer limit but needs CAP_NET_ADMIN; the
        // fallback is capped at that limit.
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, iface.c_str(), &local.sin_addr);
        // The local port is left at 0, so the kernel picks a free one.
        m_bOk = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        in_addr ifAddr = local.sin_addr;
        m_bOk = m_bOk && setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof ifAddr) == 0;
        inet_pton(AF_INET, group.c_str(), &m_group);
    }
    ~CRawQlnxSocket() {
        if (m_fd >= 0) close(m_fd);
    }
    CRawQlnxSocket(const CRawQlnxSocket&) = delete;
    CRawQlnxSocket& operator=(const CRawQlnxSocket&) = delete;

    bool Ok() const { return m_bOk; }
    int Fd() const { return m_fd; }

    bool Send(const std::vector<uint8_t>& packet) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr = m_group;
        return sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(packet.size());
    }

    // One datagram, or none when nothing arrives within `timeoutMs`.
    std::optional<std::vector<uint8_t>> ReceiveOne(int timeoutMs) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) return std::nullopt;
        // A datagram longer than 2048 bytes is cut to that size without notice.
        std::vector<uint8_t> buf(2048);
        const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<size_t>(n));
        return buf;
    }

    // Every datagram until `silenceMs` pass without one.
    std::vector<std::vector<uint8_t>> Collect(int silenceMs = 300) {
        // The wait restarts after each datagram: with 300 ms, arrivals at 0, 200 and 400 ms are
        // all kept and the call ends near 700 ms.
        std::vector<std::vector<uint8_t>> all;
        while (auto d = ReceiveOne(silenceMs)) all.push_back(std::move(*d));
        return all;
    }

    // Sends `packet` and collects the answers.
    std::vector<std::vector<uint8_t>> Exchange(const std::vector<uint8_t>& packet, int silenceMs = 300) {
        // A failed send looks the same to the caller as no answer.
        if (!Send(packet)) return {};
        return Collect(silenceMs);
    }

private:
    int m_fd = -1;
    bool m_bOk = false;
    uint16_t m_port = 0;
    in_addr m_group{};
};

}  // namespace kvr::test
