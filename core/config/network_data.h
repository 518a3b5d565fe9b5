#pragma once
// Network side of a device configuration: the wanted IP and wireless
// settings beside a copy of the device's discovered record, so that only
// values that differ from the device's present state become commands.
#include <cstdint>
#include <string>
#include <vector>

#include "core/config/address_values.h"
#include "core/config/base_data.h"
#include "core/discovery/discovered_device.h"

namespace kvr {

// Wireless authentication codes.
inline constexpr std::uint16_t AUTHENTICATION_UNKNOWN = 0;
inline constexpr std::uint16_t AUTHENTICATION_OPEN = 1;
inline constexpr std::uint16_t AUTHENTICATION_SHARED = 2;

// Wireless encryption codes.
inline constexpr std::uint16_t ENCRYPTION_UNKNOWN = 0;
inline constexpr std::uint16_t ENCRYPTION_DISABLED = 1;
inline constexpr std::uint16_t ENCRYPTION_WEP = 2;

// Display names of the codes: "Unknown" (0), "Open"/"Shared" and
// "Disabled"/"WEP"; empty for codes outside the tables.
std::string GetAuthenticationName(std::uint16_t nCode);
std::string GetEncryptionName(std::uint16_t nCode);

class CNetworkData : public CBaseData {
public:
    CNetworkData() = default;

    // The device's present state as the starting point (device chosen).
    void SetFromRecord(const CDiscoveredDevice& device);
    // The device as found again after a save; keeps DNS, host name, domain.
    void UpdateFromRecord(const CDiscoveredDevice& device);

    bool IsDhcpChanged() const;
    bool IsIpChanged() const;
    bool IsSubnetMaskChanged() const;
    bool IsGatewayChanged() const;
    bool IsDnsChanged() const;
    bool IsHostNameChanged() const;
    bool IsDomainChanged() const;
    bool IsNetworkChanged() const;
    bool IsAutoSsidChanged() const;
    bool IsSsidChanged() const;
    bool IsAuthenticationChanged() const;
    bool IsEncryptionChanged() const;
    bool IsCountryChanged() const;
    bool IsWirelessChanged() const;

    bool BuildCommands(std::vector<std::string>& list) override;
    // The name of the first setting whose value goes into a command and
    // cannot stand there unchanged (IsQuotableText); empty when none.
    std::string FindUnsendableSetting() const;
    bool BuildReport(std::vector<std::string>& list) override;

    CDiscoveredDevice m_device;
    bool m_bDhcp = false;
    CIpAddress m_ip;
    CIpAddress m_subnetMask;
    CIpAddress m_gateway;
    CIpAddress m_dns;
    CMacAddress m_mac;
    std::string m_strHostName;
    std::string m_strDomain;
    bool m_bAutoSsid = true;
    std::string m_strSsid;
    std::string m_strEncryptionKey;
    std::uint16_t m_nEncryption = ENCRYPTION_DISABLED;
    std::uint16_t m_nAuthentication = AUTHENTICATION_OPEN;
    std::uint16_t m_nCountry = 0;

private:
    // The rule shared by the four address tests.
    bool IsAddressChanged(const CIpAddress& wanted, const CIpAddress& current) const;
};

}  // namespace kvr
