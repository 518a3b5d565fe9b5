/*
 * Builds request datagrams and turns received datagrams back into a QlnxResponse. The encoders
 * share PacketWriter, which puts the header first and then appends the payload in wire order.
 * ParseReply checks the header, walks the code/length/value fields through StoreField, and only
 * then judges the packet by its type and result field. MapQlnxResult is the last step of a
 * command: it folds raw exchange results into the codes callers see. Nothing here keeps state
 * between calls.
 */
#include "core/discovery/qlnx_packets.h"

#include <algorithm>
#include <cstring>

namespace kvr {

namespace {

// Four separate characters, not a string literal, so sizeof is 4 and no terminating zero is sent
// or compared.
constexpr uint8_t kMagic[4] = {'K', 'V', 'R', 'X'};

// The header goes out before the payload and is not patched later, so payloadLength must equal the
// number of bytes the caller then appends.
class PacketWriter {
public:
    PacketWriter(uint16_t type, size_t payloadLength) {
        m_bytes.reserve(QLNX_HEADER_SIZE + payloadLength);
        m_bytes.insert(m_bytes.end(), std::begin(kMagic), std::end(kMagic));
        U16(type);
        U16(static_cast<uint16_t>(payloadLength));
    }
    void U8(uint8_t v) { m_bytes.push_back(v); }
    void U16(uint16_t v) {
        // High byte first: a payload length of 274 (0x0112) is sent as 01 12.
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
        m_bytes.push_back(static_cast<uint8_t>(v));
    }
    void Ip(const CIpAddress& ip) {
        const auto& o = ip.GetOctets();
        m_bytes.insert(m_bytes.end(), o.begin(), o.end());
    }
    void Mac(const CMacAddress& mac) {
        const auto& o = mac.GetOctets();
        m_bytes.insert(m_bytes.end(), o.begin(), o.end());
    }
    void Password(std::string_view password) {
        // The length must fit this one byte; 256 would wrap to 0. The encoders therefore refuse
        // passwords above QLNX_MAX_PASSWORD before they create a writer.
        U8(static_cast<uint8_t>(password.size()));
        m_bytes.insert(m_bytes.end(), password.begin(), password.end());
    }
    // Moves the buffer out, so the writer is finished after this call.
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// Big-endian number from at most `width` leading bytes of the value.
uint32_t ReadNumber(std::span<const uint8_t> value, size_t width) {
    uint32_t result = 0;
    const size_t n = std::min(value.size(), width);
    // With width 4, C0 A8 01 15 gives 0xC0A80115. With width 2, 01 02 03 gives 0x0102 and a lone
    // 05 gives 5, so short values count as right-aligned.
    for (size_t i = 0; i < n; ++i) result = result << 8 | value[i];
    return result;
}

// Text up to the first zero byte, cut to QLNX_MAX_TEXT characters.
std::string ReadText(std::span<const uint8_t> value) {
    size_t n = 0;
    while (n < value.size() && value[n] != 0) ++n;
    n = std::min(n, QLNX_MAX_TEXT);
    return std::string(reinterpret_cast<const char*>(value.data()), n);
}

// Must list exactly the codes that StoreField reads with ReadText; for these an empty value is
// stored as an empty string instead of being skipped.
bool IsTextField(uint8_t code) {
    switch (code) {
    case QLNX_FIELD_HOST_NAME:
    case QLNX_FIELD_DOMAIN:
    case QLNX_FIELD_TEXT8:
    case QLNX_FIELD_MESSAGE:
    case QLNX_FIELD_PRODUCT_NAME:
    case QLNX_FIELD_SSID:
    case QLNX_FIELD_ENCRYPTION_KEY: return true;
    default: return false;
    }
}

// Writes one field into its slot. When a code occurs twice in a packet, the later value replaces
// the earlier one.
void StoreField(QlnxResponse& r, uint8_t code, std::span<const uint8_t> value) {
    // A number field without value bytes carries no value: its slot stays as
    // it was. Read as 0 it would turn an empty result field into "success" or
    // an empty port-count field into "0 ports reported".
    if (value.empty() && !IsTextField(code)) return;
    switch (code) {
    case QLNX_FIELD_MAC: {
        uint8_t bytes[6] = {};
        // A short value fills the leading octets and leaves the rest zero (01 02 becomes
        // 01:02:00:00:00:00); bytes past the sixth are ignored.
        std::copy_n(value.begin(), std::min<size_t>(value.size(), 6), bytes);
        r.mac.SetFromBytes(bytes);
        break;
    }
    case QLNX_FIELD_IP: r.ip.Set(ReadNumber(value, 4)); break;
    case QLNX_FIELD_SUBNET_MASK: r.subnetMask.Set(ReadNumber(value, 4)); break;
    case QLNX_FIELD_HOST_NAME: r.strHostName = ReadText(value); break;
    case QLNX_FIELD_DOMAIN: r.strDomain = ReadText(value); break;
    case QLNX_FIELD_HARDWARE_TYPE: {
        const uint32_t v = ReadNumber(value, 1);
        r.nHardwareType = v <= 16 ? static_cast<uint8_t>(v) : 0;
        break;
    }
    case QLNX_FIELD_VALUE7: {
        const uint32_t v = ReadNumber(value, 1);
        r.nValue7 = v <= 127 ? static_cast<uint8_t>(v) : 0;
        break;
    }
    case QLNX_FIELD_TEXT8: r.strText8 = ReadText(value); break;
    case QLNX_FIELD_MESSAGE: r.strMessage = ReadText(value); break;
    case QLNX_FIELD_RESULT: r.nResult = static_cast<uint8_t>(ReadNumber(value, 1)); break;
    case QLNX_FIELD_GATEWAY: r.gateway.Set(ReadNumber(value, 4)); break;
    case QLNX_FIELD_MISCONFIGURED: r.nMisconfigured = static_cast<uint16_t>(ReadNumber(value, 2)); break;
    case QLNX_FIELD_PRODUCT_NAME: r.strProductName = ReadText(value); break;
    case QLNX_FIELD_VALUE14: r.dwValue14 = ReadNumber(value, 4); break;
    case QLNX_FIELD_DNS: r.dns.Set(ReadNumber(value, 4)); break;
    case QLNX_FIELD_DHCP: r.dwDhcp = ReadNumber(value, 4); break;
    case QLNX_FIELD_ERROR_NUMBER: r.nErrorNumber = static_cast<uint8_t>(ReadNumber(value, 1)); break;
    case QLNX_FIELD_PORT_COUNT: r.nPortCount = static_cast<uint8_t>(ReadNumber(value, 1)); break;
    case QLNX_FIELD_SSID: r.strSsid = ReadText(value); break;
    case QLNX_FIELD_AUTO_SSID: r.nAutoSsid = static_cast<uint16_t>(ReadNumber(value, 2)); break;
    case QLNX_FIELD_AUTHENTICATION: r.nAuthentication = static_cast<uint16_t>(ReadNumber(value, 2)); break;
    case QLNX_FIELD_ENCRYPTION: r.nEncryption = static_cast<uint16_t>(ReadNumber(value, 2)); break;
    case QLNX_FIELD_ENCRYPTION_KEY: r.strEncryptionKey = ReadText(value); break;
    case QLNX_FIELD_COUNTRY: r.nCountry = static_cast<uint16_t>(ReadNumber(value, 2)); break;
    case QLNX_FIELD_COUNTRY_LIST:
        // A list of 16-bit values that the wizard does not use: the offered
        // countries are a fixed list.
        break;
    default:
        // Unknown codes are skipped by their length.
        break;
    }
}

}  // namespace

std::vector<uint8_t> EncodeDiscoveryRequest(const CMacAddress& mac) {
    PacketWriter w(QLNX_TYPE_DISCOVERY, 6);
    w.Mac(mac);
    return w.Take();
}

// The fixed part of 19 bytes is three addresses of 4, the MAC of 6 and the password's length byte.
// With password "abc" the payload is 22 bytes and the datagram 30.
std::vector<uint8_t> EncodeSetIpRequest(const CIpAddress& ip, const CIpAddress& subnetMask,
                                        const CIpAddress& gateway, const CMacAddress& mac,
                                        std::string_view password) {
    if (password.size() > QLNX_MAX_PASSWORD) return {};
    PacketWriter w(QLNX_TYPE_SET_IP, 19 + password.size());
    w.Ip(ip);
    w.Ip(subnetMask);
    w.Ip(gateway);
    w.Mac(mac);
    w.Password(password);
    return w.Take();
}

std::vector<uint8_t> EncodeRebootRequest(const CMacAddress& mac, std::string_view password) {
    if (password.size() > QLNX_MAX_PASSWORD) return {};
    // 6 bytes of MAC plus the password's length byte.
    PacketWriter w(QLNX_TYPE_REBOOT, 7 + password.size());
    w.Mac(mac);
    w.Password(password);
    return w.Take();
}

std::vector<uint8_t> EncodeDhcpRequest(bool bUseDhcp, const CMacAddress& mac, std::string_view password) {
    if (password.size() > QLNX_MAX_PASSWORD) return {};
    // The DHCP switch byte, 6 bytes of MAC and the password's length byte.
    PacketWriter w(QLNX_TYPE_DHCP, 8 + password.size());
    w.U8(bUseDhcp ? 1 : 0);
    w.Mac(mac);
    w.Password(password);
    return w.Take();
}

int ParseReply(std::span<const uint8_t> data, QlnxResponse& response, std::string* pMessage) {
    // Clears values of an earlier datagram, so a reused response object cannot mix two replies,
    // even when this one is rejected.
    response = QlnxResponse{};

    // The size test comes first: it keeps memcmp and the reads of data[4] to data[7] inside the
    // datagram.
    if (data.size() < QLNX_HEADER_SIZE || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
        return QLNX_PARSE_INVALID;

    const size_t declared = static_cast<size_t>(data[6]) << 8 | data[7];
    // The smaller of both lengths wins: with 18 bytes received and 20 declared the walk ends at
    // 18; with 4 declared it ends at 12 and trailing bytes are ignored.
    const size_t end = std::min(data.size(), QLNX_HEADER_SIZE + declared);

    size_t pos = QLNX_HEADER_SIZE;
    while (pos < end) {
        const uint8_t code = data[pos];
        // Filler is a single byte without a length, so it moves the position by one only.
        if (code == QLNX_FIELD_FILLER) {
            ++pos;
            continue;
        }
        if (end - pos < 2) break;  // no room for the length byte
        const size_t length = data[pos + 1];
        // The check above guarantees end - pos >= 2, so this subtraction cannot wrap. A cut-off
        // field ends the walk, but the fields stored before it stay.
        if (end - pos - 2 < length) break;  // value would reach beyond the end
        StoreField(response, code, data.subspan(pos + 2, length));
        pos += 2 + length;
    }

    response.nType = static_cast<uint16_t>(static_cast<uint16_t>(data[4]) << 8 | data[5]);

    switch (response.nType) {
    case QLNX_TYPE_DISCOVERY_REPLY:
        if (response.HasCountry()) response.countryList.assign(kQlnxCountryList.begin(), kQlnxCountryList.end());
        return QLNX_PARSE_OK;
    case QLNX_TYPE_SET_IP_REPLY:
    case QLNX_TYPE_REBOOT_REPLY:
    case QLNX_TYPE_DHCP_REPLY:
    case QLNX_TYPE_COMMAND_REPLY:
        // A command reply without a result field still holds QLNX_RESULT_ABSENT here and ends as
        // invalid, not as success.
        if (response.nResult == QLNX_RESULT_FAILURE) {
            if (pMessage) *pMessage = response.strMessage.substr(0, QLNX_MAX_MESSAGE);
            return QLNX_PARSE_REFUSED;
        }
        return response.nResult == QLNX_RESULT_SUCCESS ? QLNX_PARSE_OK : QLNX_PARSE_INVALID;
    default:
        return QLNX_PARSE_INVALID;
    }
}

int ParseReply(const uint8_t* data, size_t size, QlnxResponse& response, std::string* pMessage) {
    // A null pointer is treated as an empty datagram, which the header check then rejects.
    if (data == nullptr) size = 0;
    return ParseReply(std::span<const uint8_t>(data, size), response, pMessage);
}

// Exchange results arrive with the offset added: a refused command is 4, reported as 104, and
// becomes QLNX_ERR_ACCESS_DENIED. Codes without a mapping, such as 105, pass through unchanged.
int MapQlnxResult(int raw) {
    if (raw == 0) return QLNX_SUCCESS;
    if (raw >= 1 && raw <= 9) return QLNX_ERR_NETWORK;
    switch (raw) {
    case QLNX_RAW_MISSING_PARAMETER: return QLNX_ERR_MISSING_PARAMETER;
    case QLNX_EXCHANGE_OFFSET + QLNX_EXCHANGE_TIMEOUT: return QLNX_ERR_NO_RESPONSE;
    case QLNX_EXCHANGE_OFFSET + QLNX_EXCHANGE_WAIT_FAILED: return QLNX_ERR_NETWORK;
    case QLNX_EXCHANGE_OFFSET + QLNX_EXCHANGE_INVALID: return QLNX_ERR_NO_RESPONSE;
    case QLNX_EXCHANGE_OFFSET + QLNX_EXCHANGE_REFUSED: return QLNX_ERR_ACCESS_DENIED;
    default: return raw;
    }
}

}  // namespace kvr
