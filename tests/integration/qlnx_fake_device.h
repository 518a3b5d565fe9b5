#pragma once
// A scripted QLNX peer for engine tests: one socket joined to the group on
// loopback that hands every request to a responder function and sends back
// whatever datagrams it returns, to the request's sender. It records every
// request it saw.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config/address_values.h"
#include "core/net/udp_socket.h"

namespace kvr::test {

// Builds QLNX datagrams field by field.
class PacketBuilder {
public:
    explicit PacketBuilder(uint16_t type, const char* magic = "KVRX") : m_type(type), m_magic(magic) {}

    PacketBuilder& Raw(std::vector<uint8_t> bytes) {
        m_payload.insert(m_payload.end(), bytes.begin(), bytes.end());
        return *this;
    }
    PacketBuilder& Field(uint8_t code, const std::vector<uint8_t>& value) {
        m_payload.push_back(code);
        m_payload.push_back(static_cast<uint8_t>(value.size()));
        m_payload.insert(m_payload.end(), value.begin(), value.end());
        return *this;
    }
    PacketBuilder& Text(uint8_t code, const std::string& text) {
        return Field(code, std::vector<uint8_t>(text.begin(), text.end()));
    }
    PacketBuilder& Mac(const CMacAddress& mac) {
        return Field(0x01, std::vector<uint8_t>(mac.GetOctets().begin(), mac.GetOctets().end()));
    }
    PacketBuilder& Ip(uint8_t code, const CIpAddress& ip) {
        return Field(code, std::vector<uint8_t>(ip.GetOctets().begin(), ip.GetOctets().end()));
    }
    PacketBuilder& Byte(uint8_t code, uint8_t value) { return Field(code, {value}); }
    // Declared payload length; by default the real one.
    PacketBuilder& DeclaredLength(uint16_t length) {
        m_declared = length;
        m_bDeclared = true;
        return *this;
    }

    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> out(m_magic.begin(), m_magic.end());
        out.resize(4, 0);
        const uint16_t length = m_bDeclared ? m_declared : static_cast<uint16_t>(m_payload.size());
        out.push_back(static_cast<uint8_t>(m_type >> 8));
        out.push_back(static_cast<uint8_t>(m_type));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), m_payload.begin(), m_payload.end());
        return out;
    }

private:
    uint16_t m_type;
    std::string m_magic;
    std::vector<uint8_t> m_payload;
    uint16_t m_declared = 0;
    bool m_bDeclared = false;
};

// A discovery answer of a device with MAC `mac`, host name `host` and IP `ip`.
inline std::vector<uint8_t> DiscoveryAnswer(const CMacAddress& mac, const std::string& host,
                                            const CIpAddress& ip = CIpAddress(127, 0, 0, 21)) {
    return PacketBuilder(2).Mac(mac).Ip(0x02, ip).Ip(0x03, CIpAddress(255, 0, 0, 0)).Text(0x04, host).Byte(0x06, 9).Build();
}

// A command reply of `type` with result byte `result` (and message when given).
inline std::vector<uint8_t> CommandReply(uint16_t type, uint8_t result, const std::string& message = {}) {
    PacketBuilder b(type);
    if (!message.empty()) b.Text(0x09, message);
    return b.Byte(0x0A, result).Build();
}

// The same, naming the device it comes from.
inline std::vector<uint8_t> CommandReplyFrom(const CMacAddress& mac, uint16_t type, uint8_t result) {
    return PacketBuilder(type).Mac(mac).Byte(0x0A, result).Build();
}

struct SeenRequest {
    std::vector<uint8_t> bytes;
    uint32_t fromAddr = 0;  // network order
    uint16_t Type() const { return bytes.size() >= 6 ? static_cast<uint16_t>(bytes[4] << 8 | bytes[5]) : 0; }
};

class FakeQlnxDevice {
public:
    using Responder = std::function<std::vector<std::vector<uint8_t>>(const SeenRequest&)>;

    // Joins `group`:`port` on 127.0.0.1 and serves until destroyed. The
    // replies leave from `source` (a loopback address) when given, so that
    // two peers can pass for two hosts.
    FakeQlnxDevice(uint16_t port, Responder responder, const std::string& group = "224.0.5.128",
                   const std::string& source = {})
        : m_responder(std::move(responder)) {
        uint32_t groupAddr = 0, lo = 0;
        net::ParseIpv4(group, groupAddr);
        net::ParseIpv4("127.0.0.1", lo);
        m_bOk = m_socket.Open() == 0 && m_socket.SetReuseAddress(true) == 0 && m_socket.Bind(0, port) == 0 &&
                m_socket.JoinGroup(groupAddr, lo) == 0;
        m_sender.Open();
        if (!source.empty()) {
            uint32_t from = 0;
            m_bOk = m_bOk && net::ParseIpv4(source, from) && m_sender.Bind(from, 0) == 0;
        }
        m_sender.SetBroadcast(true);
        m_sender.SetMulticastInterface(lo);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeQlnxDevice() {
        m_stop.Signal();
        m_thread.join();
    }

    bool IsOk() const { return m_bOk; }
    // Sends the replies to this address (network order; a broadcast address,
    // a group) at the requester's port instead of to the requester; 0: back
    // to the requester.
    void ReplyTo(uint32_t addr) { m_replyTo = addr; }
    std::vector<SeenRequest> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    size_t RequestCount() const {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

private:
    void Serve() {
        while (m_socket.WaitReadable(60000, &m_stop) == net::WaitResult::Readable) {
            net::Datagram d;
            int err = 0;
            if (!m_socket.Receive(d, 2048, true, err)) continue;
            SeenRequest request{d.bytes, d.fromAddr};
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            for (const auto& reply : m_responder(request)) {
                if (m_stop.IsSignalled()) return;
                m_sender.SendTo(reply, m_replyTo ? m_replyTo.load() : d.fromAddr, d.fromPort);
            }
        }
    }

    Responder m_responder;
    net::CUdpSocket m_socket;
    net::CUdpSocket m_sender;
    net::CWakeEvent m_stop;
    bool m_bOk = false;
    std::atomic<uint32_t> m_replyTo{0};
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_requests;
    std::thread m_thread;
};

}  // namespace kvr::test
