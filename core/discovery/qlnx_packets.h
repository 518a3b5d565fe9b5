#pragma once
// QLNX packets: encoding of the four requests, decoding of replies, result codes.
//
// Every packet: "KVRX", 16-bit type, 16-bit payload length, payload; all
// numbers big-endian, IPv4 addresses first octet first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/address_values.h"

namespace kvr {

// Transport.
constexpr const char* QLNX_MULTICAST_GROUP = "224.0.5.128";
constexpr uint16_t QLNX_PORT = 2362;
constexpr int QLNX_MULTICAST_TTL = 64;
constexpr size_t QLNX_MAX_DATAGRAM = 1456;  // one receive reads at most this much
constexpr size_t QLNX_HEADER_SIZE = 8;
constexpr size_t QLNX_MAX_PASSWORD = 255;  // one length byte
constexpr size_t QLNX_MAX_TEXT = 254;      // longer texts are cut
constexpr size_t QLNX_MAX_MESSAGE = 255;   // message handed out by ParseReply

// Packet types.
constexpr uint16_t QLNX_TYPE_DISCOVERY = 1;
constexpr uint16_t QLNX_TYPE_DISCOVERY_REPLY = 2;
constexpr uint16_t QLNX_TYPE_SET_IP = 3;
constexpr uint16_t QLNX_TYPE_SET_IP_REPLY = 4;
constexpr uint16_t QLNX_TYPE_REBOOT = 5;
constexpr uint16_t QLNX_TYPE_REBOOT_REPLY = 6;
constexpr uint16_t QLNX_TYPE_DHCP = 7;
constexpr uint16_t QLNX_TYPE_DHCP_REPLY = 8;
constexpr uint16_t QLNX_TYPE_COMMAND_REPLY = 12;

// Reply field codes.
constexpr uint8_t QLNX_FIELD_FILLER = 0x00;
constexpr uint8_t QLNX_FIELD_MAC = 0x01;
constexpr uint8_t QLNX_FIELD_IP = 0x02;
constexpr uint8_t QLNX_FIELD_SUBNET_MASK = 0x03;
constexpr uint8_t QLNX_FIELD_HOST_NAME = 0x04;
constexpr uint8_t QLNX_FIELD_DOMAIN = 0x05;
constexpr uint8_t QLNX_FIELD_HARDWARE_TYPE = 0x06;
constexpr uint8_t QLNX_FIELD_VALUE7 = 0x07;
constexpr uint8_t QLNX_FIELD_TEXT8 = 0x08;
constexpr uint8_t QLNX_FIELD_MESSAGE = 0x09;
constexpr uint8_t QLNX_FIELD_RESULT = 0x0A;
constexpr uint8_t QLNX_FIELD_GATEWAY = 0x0B;
constexpr uint8_t QLNX_FIELD_MISCONFIGURED = 0x0C;
constexpr uint8_t QLNX_FIELD_PRODUCT_NAME = 0x0D;
constexpr uint8_t QLNX_FIELD_VALUE14 = 0x0E;
constexpr uint8_t QLNX_FIELD_DNS = 0x0F;
constexpr uint8_t QLNX_FIELD_DHCP = 0x10;
constexpr uint8_t QLNX_FIELD_ERROR_NUMBER = 0x11;
constexpr uint8_t QLNX_FIELD_PORT_COUNT = 0x12;
constexpr uint8_t QLNX_FIELD_SSID = 0xE0;
constexpr uint8_t QLNX_FIELD_AUTO_SSID = 0xE1;
constexpr uint8_t QLNX_FIELD_AUTHENTICATION = 0xE3;
constexpr uint8_t QLNX_FIELD_ENCRYPTION = 0xE4;
constexpr uint8_t QLNX_FIELD_ENCRYPTION_KEY = 0xE5;
constexpr uint8_t QLNX_FIELD_COUNTRY = 0xE6;
constexpr uint8_t QLNX_FIELD_COUNTRY_LIST = 0xE7;

// Command result values of field 0x0A.
constexpr uint8_t QLNX_RESULT_SUCCESS = 0x00;
constexpr uint8_t QLNX_RESULT_FAILURE = 0xFF;
constexpr uint8_t QLNX_RESULT_ABSENT = 0xFE;

// Decoding results of ParseReply.
constexpr int QLNX_PARSE_OK = 0;
constexpr int QLNX_PARSE_INVALID = 3;
constexpr int QLNX_PARSE_REFUSED = 4;

// Raw results of one command exchange (a non-zero one is reported as 100 + value).
constexpr int QLNX_EXCHANGE_TIMEOUT = 1;         // no datagram within the reply wait
constexpr int QLNX_EXCHANGE_WAIT_FAILED = 2;     // waiting failed / socket not readable
constexpr int QLNX_EXCHANGE_INVALID = 3;         // as QLNX_PARSE_INVALID
constexpr int QLNX_EXCHANGE_REFUSED = 4;         // as QLNX_PARSE_REFUSED
constexpr int QLNX_EXCHANGE_OFFSET = 100;
constexpr int QLNX_RAW_MISSING_PARAMETER = 10;   // set IP without address, mask or gateway

// Mapped result codes handed to callers of the device operations.
constexpr int QLNX_SUCCESS = 0;
constexpr int QLNX_ERR_NETWORK = 1001;
constexpr int QLNX_ERR_NO_RESPONSE = 1002;
constexpr int QLNX_ERR_ACCESS_DENIED = 1003;
constexpr int QLNX_ERR_MISSING_PARAMETER = 1004;
// Not a code of the protocol: more than one host answered for the device's
// MAC (its record is in conflict), so the command was not sent.
constexpr int QLNX_ERR_CONFLICT = 1005;

// Country-table indices offered for the wireless country, attached to every
// discovery answer that carries field 0xE6.
constexpr std::array<uint16_t, 25> kQlnxCountryList = {0,   10,  14,  21,  38,  43,  56,  58,  73,
                                                        74,  81,  84,  97,  99,  106, 104, 125, 151,
                                                        161, 171, 172, 198, 204, 205, 223};

// A decoded reply. Every slot starts at its absent value; a field whose value
// equals the absent value counts as absent.
struct QlnxResponse {
    uint16_t nType = 0;

    CMacAddress mac;                        // 0x01, absent 00:00:00:00:00:00
    CIpAddress ip;                          // 0x02, absent 0.0.0.0
    CIpAddress subnetMask;                  // 0x03, absent 0.0.0.0
    std::string strHostName;                // 0x04
    std::string strDomain;                  // 0x05
    uint8_t nHardwareType = 0;              // 0x06, 0..16 (others read as 0)
    uint8_t nValue7 = 0;                    // 0x07, 0..127 (others read as 0)
    std::string strText8;                   // 0x08
    std::string strMessage;                 // 0x09
    uint8_t nResult = QLNX_RESULT_ABSENT;   // 0x0A
    CIpAddress gateway;                     // 0x0B, absent 0.0.0.0
    uint16_t nMisconfigured = 0xFFFF;       // 0x0C
    std::string strProductName;             // 0x0D
    uint32_t dwValue14 = 0xFFFFFFFF;        // 0x0E
    CIpAddress dns{0xFFFFFFFFu};            // 0x0F, absent 255.255.255.255
    uint32_t dwDhcp = 0xFFFFFFFF;           // 0x10
    std::optional<uint8_t> nErrorNumber;    // 0x11
    uint8_t nPortCount = 0xFF;              // 0x12
    std::string strSsid;                    // 0xE0
    uint16_t nAutoSsid = 0xFFFF;            // 0xE1
    uint16_t nAuthentication = 0xFFFF;      // 0xE3: 1 open system, 2 shared key
    uint16_t nEncryption = 0xFFFF;          // 0xE4: 1 disabled, 2 WEP
    std::string strEncryptionKey;           // 0xE5
    uint16_t nCountry = 0xFFFF;             // 0xE6
    std::vector<uint16_t> countryList;      // the fixed list when 0xE6 is present

    bool HasMisconfigured() const { return nMisconfigured != 0xFFFF; }
    bool HasProductName() const { return !strProductName.empty(); }
    bool HasValue14() const { return dwValue14 != 0xFFFFFFFF; }
    bool HasDns() const { return dns.GetHostOrder() != 0xFFFFFFFF; }
    bool HasDhcp() const { return dwDhcp != 0xFFFFFFFF; }
    bool HasPortCount() const { return nPortCount != 0xFF; }
    bool HasSsid() const { return !strSsid.empty(); }
    bool HasAutoSsid() const { return nAutoSsid != 0xFFFF; }
    bool HasAuthentication() const { return nAuthentication != 0xFFFF; }
    bool HasEncryption() const { return nEncryption != 0xFFFF; }
    bool HasEncryptionKey() const { return !strEncryptionKey.empty(); }
    bool HasCountry() const { return nCountry != 0xFFFF; }
    bool HasResult() const { return nResult != QLNX_RESULT_ABSENT; }
};

// Requests. The password travels in clear (the protocol requires it); one
// length byte limits it to 255 bytes: a longer password gives an empty
// vector (nothing must be sent).
std::vector<uint8_t> EncodeDiscoveryRequest(const CMacAddress& mac = CMacAddress::Broadcast());
std::vector<uint8_t> EncodeSetIpRequest(const CIpAddress& ip, const CIpAddress& subnetMask,
                                        const CIpAddress& gateway, const CMacAddress& mac,
                                        std::string_view password);
std::vector<uint8_t> EncodeRebootRequest(const CMacAddress& mac, std::string_view password);
std::vector<uint8_t> EncodeDhcpRequest(bool bUseDhcp, const CMacAddress& mac, std::string_view password);

// Decodes one datagram into `response` (reset first). Never reads outside
// `data`. Returns QLNX_PARSE_OK (discovery answer, or command result 0),
// QLNX_PARSE_REFUSED (command result 0xFF; its message goes to *pMessage when
// given, at most 255 characters) or QLNX_PARSE_INVALID.
int ParseReply(std::span<const uint8_t> data, QlnxResponse& response, std::string* pMessage = nullptr);
int ParseReply(const uint8_t* data, size_t size, QlnxResponse& response, std::string* pMessage = nullptr);

// Raw result (0, 1..10, 101..104, ...) to the code callers receive.
int MapQlnxResult(int raw);

}  // namespace kvr
