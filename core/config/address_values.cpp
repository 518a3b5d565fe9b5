/*
 * Converts IPv4 and MAC addresses between numbers, octets and text, and checks static IP settings.
 * Both address classes keep their octets most significant first, and the other forms are computed
 * from those. CheckIpSettings takes the numeric field values, relies on CIpAddress for the address
 * class and on IsContiguousMask and IsValidHostText for single rules, and returns the first
 * failure with its message, focus control and step number.
 */
#include "core/config/address_values.h"

#include <arpa/inet.h>

#include <cstdio>

namespace kvr {

// ---------------------------------------------------------------------------
// CIpAddress

void CIpAddress::Set(uint32_t hostOrder) {
    // Each cast keeps the low eight bits: 0xC0A80105 becomes 192, 168, 1, 5.
    m_octets = {static_cast<uint8_t>(hostOrder >> 24), static_cast<uint8_t>(hostOrder >> 16),
                static_cast<uint8_t>(hostOrder >> 8), static_cast<uint8_t>(hostOrder)};
}

void CIpAddress::Set(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) { m_octets = {b1, b2, b3, b4}; }

void CIpAddress::SetFromNetworkOrder(uint32_t networkOrder) { Set(ntohl(networkOrder)); }

uint32_t CIpAddress::GetHostOrder() const {
    // Widened before shifting, because a uint8_t promotes to int and 192 << 24 does not fit a
    // 32-bit int.
    return static_cast<uint32_t>(m_octets[0]) << 24 | static_cast<uint32_t>(m_octets[1]) << 16 |
           static_cast<uint32_t>(m_octets[2]) << 8 | static_cast<uint32_t>(m_octets[3]);
}

uint32_t CIpAddress::GetNetworkOrder() const { return htonl(GetHostOrder()); }

int CIpAddress::Compare(const CIpAddress& other) const {
    const uint32_t a = GetHostOrder();
    const uint32_t b = other.GetHostOrder();
    return a > b ? 1 : (a < b ? -1 : 0);
}

std::string CIpAddress::Format() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", m_octets[0], m_octets[1], m_octets[2], m_octets[3]);
    return buf;
}

std::optional<CIpAddress> CIpAddress::FromString(std::string_view text) {
    std::array<uint8_t, 4> octets{};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        unsigned value = 0;
        int digits = 0;
        // Stops after three digits, so value stays at most 999. In "1.2.3.1234" the last digit is
        // left over and the end check below rejects the text. Leading zeros stay decimal: "010" is
        // 10.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        octets[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return CIpAddress(octets[0], octets[1], octets[2], octets[3]);
}

// ---------------------------------------------------------------------------
// CMacAddress

void CMacAddress::Set(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6) {
    m_octets = {b1, b2, b3, b4, b5, b6};
}

// The caller must supply at least six readable bytes; there is no length to check.
void CMacAddress::SetFromBytes(const uint8_t* bytes) {
    for (size_t i = 0; i < m_octets.size(); ++i) m_octets[i] = bytes[i];
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

bool CMacAddress::Parse(std::string_view text) {
    // Same reading as "%02X:%02X:%02X:%02X:%02X:%02X": every field may be
    // preceded by white space and holds one or two hex digits; text after the
    // sixth field is not looked at.
    std::array<uint8_t, 6> octets{};
    size_t pos = 0;
    for (size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != ':') return false;
            ++pos;
        }
        while (pos < text.size() && IsSpace(text[pos])) ++pos;
        int value = 0;
        int digits = 0;
        // A third hex digit is not consumed: "123:..." gives 0x12, then fails because '3' is not a
        // colon. After the sixth field it is simply ignored. A single digit counts as the low one,
        // so "A" is 0x0A.
        while (pos < text.size() && digits < 2 && HexDigit(text[pos]) >= 0) {
            value = value * 16 + HexDigit(text[pos]);
            ++pos;
            ++digits;
        }
        if (digits == 0) return false;
        octets[i] = static_cast<uint8_t>(value);
    }
    m_octets = octets;
    return true;
}

std::string CMacAddress::Format() const {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m_octets[0], m_octets[1], m_octets[2],
                  m_octets[3], m_octets[4], m_octets[5]);
    return buf;
}

// 00:11:22:33:44:55 gives 0x22334455. The first two octets take no part, so different addresses
// can share this value.
uint32_t CMacAddress::GetLow32() const {
    return static_cast<uint32_t>(m_octets[2]) << 24 | static_cast<uint32_t>(m_octets[3]) << 16 |
           static_cast<uint32_t>(m_octets[4]) << 8 | static_cast<uint32_t>(m_octets[5]);
}

bool CMacAddress::IsZero() const {
    for (uint8_t b : m_octets)
        if (b != 0) return false;
    return true;
}

bool CMacAddress::IsBroadcast() const {
    for (uint8_t b : m_octets)
        if (b != 0xFF) return false;
    return true;
}

int CMacAddress::Compare(const CMacAddress& other) const {
    for (size_t i = 0; i < m_octets.size(); ++i) {
        if (m_octets[i] > other.m_octets[i]) return 1;
        if (m_octets[i] < other.m_octets[i]) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// CheckIpSettings

bool IsValidHostText(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

namespace {
IpSettingsCheck Fail(int step, int messageId, int focusId) { return {false, messageId, focusId, step}; }
// An entirely blank field is not partial, which is how the gateway and DNS may be left out.
bool Partial(const IpFieldInput& field) { return field.nFilled >= 1 && field.nFilled <= 3; }
}  // namespace

bool IsContiguousMask(uint32_t mask) {
    // Ones from the top, then zeros only: the inverted mask plus one is a
    // power of two (or zero for all ones).
    const uint32_t inverted = ~mask;
    return (inverted & (inverted + 1u)) == 0;
}

IpSettingsCheck CheckIpSettings(const IpSettingsInput& in) {
    using namespace ipcheck;
    const uint32_t ip = in.ip.nValue;
    const uint32_t mask = in.mask.nValue;
    const uint32_t gateway = in.gateway.nValue;
    const CIpAddress ipAddr(ip);

    // Completeness comes first because blank octets count as 0 in the value, and the arithmetic
    // below would judge a number the user never finished.
    if (in.ip.nFilled < 4) return Fail(1, kMsgIncompleteIp, kCtrlIpAddress);
    if (in.mask.nFilled < 4) return Fail(2, kMsgIncompleteMask, kCtrlSubnetMask);
    if (Partial(in.gateway)) return Fail(3, kMsgIncompleteGateway, kCtrlGateway);
    if (ip == 0) return Fail(4, kMsgInvalidIp, kCtrlIpAddress);
    if (mask == 0 || mask == 0xFFFFFFFFu) return Fail(5, kMsgInvalidMask, kCtrlSubnetMask);
    if (!IsContiguousMask(mask)) return Fail(5, kMsgNonContiguousMask, kCtrlSubnetMask);
    if (ipAddr.IsClassD()) return Fail(6, kMsgClassD, kCtrlIpAddress);
    if (ipAddr.IsClassE()) return Fail(7, kMsgClassE, kCtrlIpAddress);
    if ((ip & mask) == 0 || (ip & ~mask) == 0) return Fail(8, kMsgNetworkOrHostPart, kCtrlIpAddress);
    if ((ip & ~mask) == ~mask) return Fail(9, kMsgBroadcast, kCtrlIpAddress);
    if (gateway != 0 && (ip & mask) != (gateway & mask)) return Fail(10, kMsgNoRouteToGateway, kCtrlGateway);
    if (in.bDnsEnabled && Partial(in.dns)) return Fail(11, kMsgIncompleteDns, kCtrlDns);
    if (in.bDomainEnabled && !IsValidHostText(in.strDomain)) return Fail(12, kMsgInvalidDomain, kCtrlDomain);
    if (in.bHostNameEnabled && !IsValidHostText(in.strHostName))
        return Fail(13, kMsgInvalidHostName, kCtrlHostName);
    return {};
}

}  // namespace kvr
