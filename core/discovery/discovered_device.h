#pragma once
// One device as found by discovery: its answer, the QLNX password for
// commands, the client that found it and the new IP settings to send.
// Also the tables that belong to the record: hardware type to product name,
// product name to port count, country index to country name.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/address_values.h"

namespace kvr {

class CQlnxClient;
struct QlnxResponse;

// The factory QLNX password as configured by default (CSettings). Callers that
// loaded the settings pass CSettings::strFactoryPassword instead.
const std::string& DefaultFactoryPassword();

class CDiscoveredDevice {
public:
    static constexpr size_t kMaxCountryList = 1024;
    static constexpr size_t kCountryCount = 238;
    static constexpr size_t kHardwareTypeCount = 17;

    // All members at their defaults; the password is `strPassword`.
    explicit CDiscoveredDevice(std::string strPassword = DefaultFactoryPassword());
    // Defaults, then the client (not owned) and the local interface address
    // (IPv4, network byte order; 0 = system default).
    CDiscoveredDevice(CQlnxClient* pClient, uint32_t dwInterface,
                      std::string strPassword = DefaultFactoryPassword());

    // Deep copy of the new IP settings; the client is shared, not owned.
    CDiscoveredDevice(const CDiscoveredDevice& other);
    CDiscoveredDevice& operator=(const CDiscoveredDevice& other);
    CDiscoveredDevice(CDiscoveredDevice&&) noexcept = default;
    CDiscoveredDevice& operator=(CDiscoveredDevice&&) noexcept = default;
    virtual ~CDiscoveredDevice();

    // Builds a record from a decoded discovery answer (type 2).
    static std::unique_ptr<CDiscoveredDevice> FromResponse(const QlnxResponse& response, CQlnxClient* pClient,
                                                           uint32_t dwInterface,
                                                           std::string strPassword = DefaultFactoryPassword());

    bool HasIpAddress() const { return !m_ip.IsZero(); }
    bool IsMisconfigured() const { return m_bMisconfigured; }
    bool IsExtended() const { return m_nInfoLevel == 2; }
    // Two answers of one sweep claimed this MAC with different IP settings,
    // or came from different hosts with different contents: someone else
    // answers for the device. Nothing that carries a password may go to a
    // record in conflict.
    bool IsInConflict() const { return !m_conflictAddresses.empty(); }
    // The addresses involved, the first answer's first, as "a, b".
    std::string ConflictAddressesText() const;

    // m_nPortCount when set, else the model table's count for the product
    // name (stored; 0 = not determined, looked up again next time).
    uint8_t GetPortCount();
    uint8_t GetPortCount() const;  // same, without storing
    bool IsSinglePort() const { return GetPortCount() == 1; }
    bool IsMultiPort() const { return GetPortCount() > 1; }

    void SetNewIp(const CIpAddress& ip) { m_pNewIp = std::make_unique<CIpAddress>(ip); }
    void SetNewSubnetMask(const CIpAddress& mask) { m_pNewSubnetMask = std::make_unique<CIpAddress>(mask); }
    void SetNewGateway(const CIpAddress& gateway) { m_pNewGateway = std::make_unique<CIpAddress>(gateway); }
    const CIpAddress* GetNewIp() const { return m_pNewIp.get(); }
    const CIpAddress* GetNewSubnetMask() const { return m_pNewSubnetMask.get(); }
    const CIpAddress* GetNewGateway() const { return m_pNewGateway.get(); }

    // Forward to the operation of the same name of m_pClient with this record.
    // Defined with CQlnxClient (core/discovery/qlnx_client.cpp).
    int SetIpSettings();
    int Reboot();
    int EnableDhcp();
    int DisableDhcp();

    // Country-table name of `index`; empty for 238 and above.
    static std::string GetCountryName(unsigned index);
    // Hardware-type table: default product name of a hardware type
    // ("Unknown" for 0 and for anything above 16).
    static std::string GetHardwareTypeName(unsigned hardwareType);
    // Model table: ports of a product name (exact, case-sensitive); 0 when unknown.
    static uint8_t GetModelPortCount(std::string_view productName);

    // Members.
    int m_nInfoLevel = 0;  // 0 basic, 1 network details, 2 extended details
    CMacAddress m_mac;
    CIpAddress m_ip;
    bool m_bMisconfigured = false;
    CIpAddress m_subnetMask;
    CIpAddress m_gateway;
    CIpAddress m_dns;          // the device's current DNS server
    std::string m_strHostName;
    std::string m_strDomain;   // the device's current domain
    uint8_t m_nHardwareType = 0;
    uint8_t m_nValue7 = 0;
    std::string m_strText8;
    bool m_bDhcp = false;
    std::string m_strProductName;
    uint32_t m_dwValue14 = 0;
    uint8_t m_nPortCount = 0;
    std::string m_strSsid;
    uint16_t m_nAutoSsid = 0;
    uint16_t m_nAuthentication = 0;  // 1 open system, 2 shared key
    uint16_t m_nEncryption = 0;      // 1 disabled, 2 WEP
    std::string m_strEncryptionKey;
    uint16_t m_nCountry = 0;
    std::vector<uint16_t> m_countryList;  // at most kMaxCountryList entries
    uint16_t m_nCountryCount = 0;         // == m_countryList.size()
    CQlnxClient* m_pClient = nullptr;     // not owned
    uint32_t m_dwInterface = 0;           // IPv4, network byte order; 0 = default
    std::string m_strPassword;
    // Of a record in conflict: every address that claimed the MAC (the
    // answers' IP addresses, then senders not among them), in the order
    // seen; empty otherwise.
    std::vector<CIpAddress> m_conflictAddresses;

private:
    std::unique_ptr<CIpAddress> m_pNewIp;
    std::unique_ptr<CIpAddress> m_pNewSubnetMask;
    std::unique_ptr<CIpAddress> m_pNewGateway;
};

}  // namespace kvr
