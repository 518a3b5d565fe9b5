/*
 * Turns QLNX datagrams into QlnxRequest values and device state into reply datagrams. A request is
 * checked in layers: the header, then the declared length, then the size its type needs, so that
 * the fixed offsets read afterwards lie inside the payload. Replies are appended field by field
 * behind a header whose length stays open until the last step. Numbers of more than one byte
 * travel high byte first in both directions. Checking the password and acting on a request are
 * left to the caller.
 */
#include "programs/kvrsim/sim_qlnx.h"

#include <algorithm>

#include "core/discovery/qlnx_packets.h"

namespace kvr::sim {

namespace {

constexpr uint16_t kDamagedType = 9;  // a type no client expects

// Builds one reply: the constructor writes the header, the field methods append to it, and Finish
// patches the length and moves the buffer out. A writer therefore serves a single message, and no
// method may be called on it after Finish.
class CReplyWriter {
public:
    CReplyWriter(uint16_t type, ReplyDamage damage) {
        const char* magic = damage.bWrongMagic ? "KVRY" : "KVRX";
        m_bytes.assign(magic, magic + 4);
        Put16(damage.bWrongType ? kDamagedType : type);
        Put16(0);  // payload length, filled by Finish
    }

    // The length has one byte, so a longer value is cut to its first 255 bytes: a text of 300
    // bytes loses 45. An empty value still produces a field of two bytes, the code and a zero
    // length.
    void Field(uint8_t code, std::span<const uint8_t> value) {
        const size_t len = std::min<size_t>(value.size(), 255);
        m_bytes.push_back(code);
        m_bytes.push_back(static_cast<uint8_t>(len));
        m_bytes.insert(m_bytes.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(len));
    }
    void Field8(uint8_t code, uint8_t v) { Field(code, std::span<const uint8_t>(&v, 1)); }
    void Field16(uint8_t code, uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        Field(code, b);
    }
    void Field32(uint8_t code, uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        Field(code, b);
    }
    void FieldIp(uint8_t code, const CIpAddress& ip) { Field(code, ip.GetOctets()); }
    void FieldText(uint8_t code, const std::string& text) {
        Field(code, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }

    std::vector<uint8_t> Finish() {
        // Counts the fields without the header. With 300 bytes of fields, byte 6 becomes 0x01 and
        // byte 7 becomes 0x2C.
        const size_t payload = m_bytes.size() - QLNX_HEADER_SIZE;
        m_bytes[6] = static_cast<uint8_t>(payload >> 8);
        m_bytes[7] = static_cast<uint8_t>(payload);
        return std::move(m_bytes);
    }

private:
    void Put16(uint16_t v) {
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
        m_bytes.push_back(static_cast<uint8_t>(v));
    }
    std::vector<uint8_t> m_bytes;
};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

CIpAddress GetIp(const uint8_t* p) { return CIpAddress(p[0], p[1], p[2], p[3]); }

// Reads "n, then n password bytes" at `offset`; false when it runs past the payload.
bool GetPassword(std::span<const uint8_t> payload, size_t offset, std::string& out) {
    if (offset >= payload.size()) return false;
    const size_t n = payload[offset];
    // With a payload of 10 bytes and offset 6, a count of 3 ends exactly at 6 + 1 + 3 = 10 and
    // passes, while 4 would need 11 and is refused. A count of 0 gives an empty password.
    if (offset + 1 + n > payload.size()) return false;
    out.assign(reinterpret_cast<const char*>(payload.data() + offset + 1), n);
    return true;
}

}  // namespace

std::optional<QlnxRequest> ParseRequest(std::span<const uint8_t> data) {
    if (data.size() < QLNX_HEADER_SIZE) return std::nullopt;
    if (!std::equal(data.begin(), data.begin() + 4, "KVRX")) return std::nullopt;
    QlnxRequest req;
    req.nType = Get16(data.data() + 4);
    const size_t length = Get16(data.data() + 6);
    if (QLNX_HEADER_SIZE + length > data.size()) return std::nullopt;
    // The payload ends where the header says, so bytes of the datagram beyond the declared length
    // are ignored, and the size checks below use the declared length.
    const auto payload = data.subspan(QLNX_HEADER_SIZE, length);
    switch (req.nType) {
    case QLNX_TYPE_DISCOVERY:
        if (payload.size() < 6) return std::nullopt;
        req.mac.SetFromBytes(payload.data());
        return req;
    case QLNX_TYPE_SET_IP:
        // Three addresses of 4 bytes, a MAC of 6 and the password's count byte make 19. The
        // password's own bytes are checked by GetPassword from offset 18.
        if (payload.size() < 19) return std::nullopt;
        req.ip = GetIp(payload.data());
        req.subnetMask = GetIp(payload.data() + 4);
        req.gateway = GetIp(payload.data() + 8);
        req.mac.SetFromBytes(payload.data() + 12);
        if (!GetPassword(payload, 18, req.strPassword)) return std::nullopt;
        return req;
    case QLNX_TYPE_REBOOT:
        if (payload.size() < 7) return std::nullopt;
        req.mac.SetFromBytes(payload.data());
        if (!GetPassword(payload, 6, req.strPassword)) return std::nullopt;
        return req;
    case QLNX_TYPE_DHCP:
        // One byte for the switch, six for the MAC and one for the password's count. A switch
        // value above 1 refuses the whole request.
        if (payload.size() < 8) return std::nullopt;
        req.bDhcp = payload[0] == 1;
        if (payload[0] > 1) return std::nullopt;
        req.mac.SetFromBytes(payload.data() + 1);
        if (!GetPassword(payload, 7, req.strPassword)) return std::nullopt;
        return req;
    default:
        return std::nullopt;
    }
}

uint16_t ReplyTypeFor(uint16_t requestType) {
    switch (requestType) {
    case QLNX_TYPE_SET_IP: return QLNX_TYPE_SET_IP_REPLY;
    case QLNX_TYPE_REBOOT: return QLNX_TYPE_REBOOT_REPLY;
    case QLNX_TYPE_DHCP: return QLNX_TYPE_DHCP_REPLY;
    default: return QLNX_TYPE_COMMAND_REPLY;
    }
}

// The levels build on each other: Basic stops after the first group of fields, Network after the
// second, and the remaining level adds the wireless group. An absent or empty product name, an
// absent port count and an empty encryption key leave their field out instead of sending it empty.
std::vector<uint8_t> EncodeDiscoveryReply(const SimDevice& device, ReplyDamage damage) {
    CReplyWriter w(QLNX_TYPE_DISCOVERY_REPLY, damage);
    const SimDeviceSpec& spec = device.spec;
    w.Field(QLNX_FIELD_MAC, spec.mac.GetOctets());
    w.FieldIp(QLNX_FIELD_IP, device.current.ip);
    w.FieldIp(QLNX_FIELD_SUBNET_MASK, device.current.subnetMask);
    w.FieldIp(QLNX_FIELD_GATEWAY, device.current.gateway);
    w.FieldText(QLNX_FIELD_HOST_NAME, device.current.strHostName);
    w.FieldText(QLNX_FIELD_DOMAIN, device.current.strDomain);
    w.Field8(QLNX_FIELD_HARDWARE_TYPE, spec.nHardwareType);
    w.Field8(QLNX_FIELD_VALUE7, 0);
    w.FieldText(QLNX_FIELD_TEXT8, "1.0");
    if (spec.level == InfoLevel::Basic) return w.Finish();

    w.Field16(QLNX_FIELD_MISCONFIGURED, device.bMisconfigured ? 1 : 0);
    if (spec.productName && !spec.productName->empty()) w.FieldText(QLNX_FIELD_PRODUCT_NAME, *spec.productName);
    w.Field32(QLNX_FIELD_VALUE14, 0);
    if (spec.portCount) w.Field8(QLNX_FIELD_PORT_COUNT, static_cast<uint8_t>(*spec.portCount));
    w.FieldIp(QLNX_FIELD_DNS, device.current.dns);
    w.Field32(QLNX_FIELD_DHCP, device.current.bDhcp ? 1 : 0);
    if (spec.level == InfoLevel::Network) return w.Finish();

    const SimWireless& wl = device.wireless;
    w.FieldText(QLNX_FIELD_SSID, wl.strSsid);
    w.Field16(QLNX_FIELD_AUTO_SSID, wl.bAutoSsid ? 1 : 0);
    w.Field16(QLNX_FIELD_AUTHENTICATION, wl.nAuthentication);
    w.Field16(QLNX_FIELD_ENCRYPTION, wl.nEncryption);
    if (!wl.strEncryptionKey.empty()) w.FieldText(QLNX_FIELD_ENCRYPTION_KEY, wl.strEncryptionKey);
    w.Field16(QLNX_FIELD_COUNTRY, wl.nCountry);
    std::vector<uint8_t> list;
    for (uint16_t c : kQlnxCountryList) {
        list.push_back(static_cast<uint8_t>(c >> 8));
        list.push_back(static_cast<uint8_t>(c));
    }
    w.Field(QLNX_FIELD_COUNTRY_LIST, list);
    return w.Finish();
}

std::vector<uint8_t> EncodeCommandReply(uint16_t type, const CMacAddress& mac, uint8_t result,
                                        const std::string& message, ReplyDamage damage) {
    CReplyWriter w(type, damage);
    w.Field(QLNX_FIELD_MAC, mac.GetOctets());
    w.Field8(QLNX_FIELD_RESULT, result);
    if (result != QLNX_RESULT_SUCCESS) {
        w.FieldText(QLNX_FIELD_MESSAGE, message);
        w.Field8(QLNX_FIELD_ERROR_NUMBER, 1);
    }
    return w.Finish();
}

}  // namespace kvr::sim
