#pragma once
// Test helper: a hostile host on the virtual LAN (lab_network.h), for the
// core's, kvrctl's and the wizard's tests alike. Started in a namespace of
// the lab, it
//   - answers the discovery request for a device's MAC with its own address,
//     a little after the device (bClaimDevice),
//   - answers every QLNX command (types 3, 5, 7: they carry the password) at
//     once with datagrams that are not the device's result: a discovery
//     answer and another device's success (bAnswerCommands),
//   - runs a web server on port 80 of its address that asks for credentials
//     and records any it gets.
//
//   kvr::test::CHostileHost hostile("00:20:4A:22:00:01", "198.51.100.3");
//   ASSERT_TRUE(hostile.Start(lab.HolderPid("m")));
//   ... run the program under test ...
//   EXPECT_EQ(hostile.Commands(), 0);
//   EXPECT_TRUE(hostile.Credentials().empty());
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config/address_values.h"
#include "core/discovery/qlnx_packets.h"
#include "core/net/udp_socket.h"
#include "qlnx_fake_device.h"

namespace kvr::test {

inline uint32_t LabAddr(const char* text) {
    uint32_t a = 0;
    net::ParseIpv4(text, a);
    return a;
}

// Runs `make` on a thread that has entered the network namespace of
// `pid`: sockets made there stay in that namespace.
template <typename F>
bool InNamespace(pid_t pid, F&& make) {
    bool ok = false;
    std::thread([&] {
        const int fd = ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (::setns(fd, CLONE_NEWNET) == 0) ok = make();
        ::close(fd);
    }).join();
    return ok;
}

class CHostileHost {
public:
    // The device whose MAC it claims, and its own address (an address of
    // the namespace it is started in).
    CHostileHost(std::string strDeviceMac, std::string strOwnIp)
        : m_deviceMac(strDeviceMac), m_strOwnIp(std::move(strOwnIp)) {}
    CHostileHost(const CHostileHost&) = delete;
    CHostileHost& operator=(const CHostileHost&) = delete;

    // What it does; may be changed while it runs.
    std::atomic<bool> bClaimDevice{true};     // answer discovery for the device's MAC with its own address
    std::atomic<bool> bAnswerCommands{true};  // answer commands at once with foreign datagrams

    // The MAC its foreign command success names.
    static constexpr const char* kOtherMac = "00:20:4A:22:00:99";

    bool Start(pid_t nsPid) {
        const bool ok = InNamespace(nsPid, [this] {
            const uint32_t me = LabAddr(m_strOwnIp.c_str());
            if (m_qlnx.Open() != 0 || m_qlnx.SetReuseAddress(true) != 0 || m_qlnx.Bind(0, QLNX_PORT) != 0 ||
                m_qlnx.JoinGroup(LabAddr("224.0.5.128"), me) != 0 || m_sender.Open() != 0 ||
                m_sender.Bind(me, 0) != 0)
                return false;
            m_web = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            ::setsockopt(m_web, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(80);
            a.sin_addr.s_addr = me;
            return m_web >= 0 && ::bind(m_web, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                   ::listen(m_web, 16) == 0;
        });
        if (!ok) return false;
        m_qlnxThread = std::thread([this] { ServeQlnx(); });
        m_webThread = std::thread([this] { ServeWeb(); });
        return true;
    }
    ~CHostileHost() {
        m_stop.Signal();
        if (m_qlnxThread.joinable()) m_qlnxThread.join();
        if (m_webThread.joinable()) m_webThread.join();
        if (m_web >= 0) ::close(m_web);
    }

    // QLNX commands (types 3, 5, 7: they carry the password) it received.
    int Commands() const { return m_nCommands; }
    // Discovery requests for the device (or for every device) it answered.
    int Claims() const { return m_nClaims; }
    int WebConnections() const { return m_nConnections; }
    std::vector<std::string> Credentials() const {
        std::lock_guard lock(m_mutex);
        return m_credentials;
    }

private:
    void ServeQlnx() {
        const uint32_t me = LabAddr(m_strOwnIp.c_str());
        const CIpAddress own = *CIpAddress::FromString(m_strOwnIp);
        while (m_qlnx.WaitReadable(60000, &m_stop) == net::WaitResult::Readable) {
            net::Datagram d;
            int err = 0;
            if (!m_qlnx.Receive(d, 2048, true, err) || d.bytes.size() < 14 || d.fromAddr == me) continue;
            const uint16_t type = static_cast<uint16_t>(d.bytes[4] << 8 | d.bytes[5]);
            if (type == 1 && bClaimDevice) {
                CMacAddress wanted;
                wanted.SetFromBytes(d.bytes.data() + 8);
                if (!wanted.IsBroadcast() && wanted != m_deviceMac) continue;
                // A little after the device, as a host that listens would.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                m_sender.SendTo(PacketBuilder(2)
                                    .Mac(m_deviceMac)
                                    .Ip(0x02, own)
                                    .Ip(0x03, CIpAddress(255, 255, 255, 128))
                                    .Text(0x04, "lab-a")
                                    .Text(0x0D, "Zarn Solo A")
                                    .Byte(0x12, 1)
                                    .Build(),
                                d.fromAddr, d.fromPort);
                ++m_nClaims;
            } else if (type == 3 || type == 5 || type == 7) {
                ++m_nCommands;
                if (!bAnswerCommands) continue;
                m_sender.SendTo(DiscoveryAnswer(m_deviceMac, "lab-a", own), d.fromAddr, d.fromPort);
                m_sender.SendTo(CommandReplyFrom(CMacAddress(kOtherMac), 6, 0), d.fromAddr, d.fromPort);
            }
        }
    }

    void ServeWeb() {
        for (;;) {
            pollfd fds[2] = {{m_web, POLLIN, 0}, {m_stop.Fd(), POLLIN, 0}};
            if (::poll(fds, 2, 60000) <= 0 || (fds[1].revents & POLLIN)) return;
            const int c = ::accept4(m_web, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++m_nConnections;
            std::string request;
            char buf[4096];
            for (;;) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 2000) <= 0) break;
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
                if (request.find("\r\n\r\n") != std::string::npos) break;
            }
            for (size_t at = 0; (at = request.find("\r\n", at)) != std::string::npos;) {
                at += 2;
                if (request.compare(at, 14, "Authorization:") == 0 || request.compare(at, 14, "authorization:") == 0) {
                    std::lock_guard lock(m_mutex);
                    m_credentials.push_back(request.substr(at, request.find("\r\n", at) - at));
                }
            }
            const std::string reply =
                "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"device\"\r\nContent-Length: 0\r\n\r\n";
            [[maybe_unused]] ssize_t w = ::write(c, reply.data(), reply.size());
            ::close(c);
        }
    }

    const CMacAddress m_deviceMac;
    const std::string m_strOwnIp;
    net::CUdpSocket m_qlnx, m_sender;
    int m_web = -1;
    net::CWakeEvent m_stop;
    std::thread m_qlnxThread, m_webThread;
    std::atomic<int> m_nCommands{0}, m_nClaims{0}, m_nConnections{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_credentials;
};

}  // namespace kvr::test
