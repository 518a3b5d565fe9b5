#pragma once
// IPv4 and MAC address values, and the acceptance rules for static IP settings.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// An IPv4 address. Octet 1 is the most significant ("192" of 192.168.1.5).
// The zero address 0.0.0.0 means "not set" throughout the program.
class CIpAddress {
public:
    CIpAddress() = default;
    // From a host-order value: octets v >> 24, v >> 16, v >> 8, v.
    explicit CIpAddress(uint32_t hostOrder) { Set(hostOrder); }
    CIpAddress(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) { Set(b1, b2, b3, b4); }

    void Set(uint32_t hostOrder);
    void Set(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);
    // From a value in network byte order (as read from a packet).
    void SetFromNetworkOrder(uint32_t networkOrder);

    uint32_t GetHostOrder() const;
    uint32_t GetNetworkOrder() const;
    // Octet 1..4 (index 0..3).
    uint8_t GetOctet(int index) const { return m_octets.at(static_cast<size_t>(index)); }
    const std::array<uint8_t, 4>& GetOctets() const { return m_octets; }

    bool IsZero() const { return GetHostOrder() == 0; }

    // 1 when this is greater, -1 when smaller, 0 when equal (unsigned host order).
    int Compare(const CIpAddress& other) const;
    bool operator==(const CIpAddress& other) const { return Compare(other) == 0; }
    bool operator!=(const CIpAddress& other) const { return Compare(other) != 0; }
    bool operator<(const CIpAddress& other) const { return Compare(other) < 0; }
    bool operator>(const CIpAddress& other) const { return Compare(other) > 0; }
    bool operator<=(const CIpAddress& other) const { return Compare(other) <= 0; }
    bool operator>=(const CIpAddress& other) const { return Compare(other) >= 0; }

    // "%u.%u.%u.%u", e.g. "10.0.0.1".
    std::string Format() const;

    // Strict dotted-quad parse ("a.b.c.d", each 0..255, decimal, 1-3 digits).
    static std::optional<CIpAddress> FromString(std::string_view text);

    bool IsClassA() const { return m_octets[0] <= 127; }
    bool IsClassB() const { return m_octets[0] >= 128 && m_octets[0] <= 191; }
    bool IsClassC() const { return m_octets[0] >= 192 && m_octets[0] <= 223; }
    bool IsClassD() const { return m_octets[0] >= 224 && m_octets[0] <= 239; }
    bool IsClassE() const { return m_octets[0] >= 240; }

private:
    std::array<uint8_t, 4> m_octets{};
};

// A six-octet MAC address in transmission order. MAC equality identifies a
// device everywhere in the program.
class CMacAddress {
public:
    CMacAddress() = default;
    // Zeros, then Parse(text).
    explicit CMacAddress(std::string_view text) { Parse(text); }
    CMacAddress(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6) {
        Set(b1, b2, b3, b4, b5, b6);
    }

    void Set(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6);
    // Copies six raw bytes (as in a packet).
    void SetFromBytes(const uint8_t* bytes);

    // Reads "XX:XX:XX:XX:XX:XX" (1-2 hex characters per field, either case).
    // The value is replaced only when all six fields were read; returns
    // whether it was.
    bool Parse(std::string_view text);

    const uint8_t* GetBytes() const { return m_octets.data(); }
    const std::array<uint8_t, 6>& GetOctets() const { return m_octets; }

    // "%02X:%02X:%02X:%02X:%02X:%02X", upper case.
    std::string Format() const;

    // Octets 3 to 6 as a big-endian number.
    uint32_t GetLow32() const;

    bool IsZero() const;
    bool IsBroadcast() const;  // FF:FF:FF:FF:FF:FF

    // Octet by octet from the first; 1, -1 or 0.
    int Compare(const CMacAddress& other) const;
    bool operator==(const CMacAddress& other) const { return Compare(other) == 0; }
    bool operator!=(const CMacAddress& other) const { return Compare(other) != 0; }
    bool operator<(const CMacAddress& other) const { return Compare(other) < 0; }
    bool operator>(const CMacAddress& other) const { return Compare(other) > 0; }
    bool operator<=(const CMacAddress& other) const { return Compare(other) <= 0; }
    bool operator>=(const CMacAddress& other) const { return Compare(other) >= 0; }

    static CMacAddress Broadcast() { return CMacAddress(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF); }

private:
    std::array<uint8_t, 6> m_octets{};
};

// ---------------------------------------------------------------------------
// Static IP settings check.

// Control ids of the IP settings dialog (template 120) that receive the focus.
namespace ipcheck {
constexpr int kCtrlIpAddress = 1033;
constexpr int kCtrlSubnetMask = 1034;
constexpr int kCtrlGateway = 1035;
constexpr int kCtrlDns = 1036;
constexpr int kCtrlDomain = 1037;
constexpr int kCtrlHostName = 1038;

// Message string ids, in rule order.
constexpr int kMsgIncompleteIp = 5081;
constexpr int kMsgIncompleteMask = 5082;
constexpr int kMsgIncompleteGateway = 5083;
constexpr int kMsgInvalidIp = 15;
constexpr int kMsgInvalidMask = 5136;
constexpr int kMsgNonContiguousMask = 5231;
constexpr int kMsgClassD = 5079;
constexpr int kMsgClassE = 5080;
constexpr int kMsgNetworkOrHostPart = 18;
constexpr int kMsgBroadcast = 5137;
constexpr int kMsgNoRouteToGateway = 5138;
constexpr int kMsgIncompleteDns = 5111;
constexpr int kMsgInvalidDomain = 5091;
constexpr int kMsgInvalidHostName = 5090;
}  // namespace ipcheck

// A subnet mask's one bits come first and without a gap (255.255.255.0,
// 255.255.252.0); 255.255.0.255 or 255.0.255.0 is no mask.
bool IsContiguousMask(uint32_t mask);

// One four-octet address field as entered: its host-order value (blank
// octets count as 0) and how many of its four octet fields are filled.
struct IpFieldInput {
    uint32_t nValue = 0;
    int nFilled = 0;  // 0..4

    static IpFieldInput Blank() { return {0, 0}; }
    static IpFieldInput Full(uint32_t value) { return {value, 4}; }
    static IpFieldInput Full(const CIpAddress& ip) { return {ip.GetHostOrder(), 4}; }
};

struct IpSettingsInput {
    IpFieldInput ip;
    IpFieldInput mask;
    IpFieldInput gateway;
    IpFieldInput dns;
    bool bDnsEnabled = true;
    bool bDomainEnabled = true;
    bool bHostNameEnabled = true;
    std::string strDomain;
    std::string strHostName;
};

// Result of CheckIpSettings: accepted, or the message to show and the
// control to focus.
struct IpSettingsCheck {
    bool bAccepted = true;
    int nMessageId = 0;  // string id of the message (0 when accepted)
    int nFocusId = 0;    // control id of the failing field (0 when accepted)
    int nStep = 0;       // number of the failing rule, 1..13 (0 when accepted)

    explicit operator bool() const { return bAccepted; }
};

// Applies the rules in order and stops at the first that fails.
IpSettingsCheck CheckIpSettings(const IpSettingsInput& input);

// True when every character is 0-9, a-z, A-Z, '.' or '-' (empty text passes).
bool IsValidHostText(std::string_view text);

}  // namespace kvr
