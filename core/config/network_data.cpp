/*
 * Compares the wanted network and wireless settings with the record the device was discovered
 * with, and turns the differences into command lines. SetFromRecord or UpdateFromRecord stores
 * that record in m_device, which the change tests read as the present state. BuildCommands asks
 * those tests what to write, and FindUnsendableSetting asks the same ones, so that it checks
 * values that would be sent. BuildReport instead shows the wanted values whether they changed or
 * not.
 */
#include "core/config/network_data.h"

#include "core/common/string_table.h"
#include "core/config/command_text.h"

namespace kvr {

namespace {

// A double quote inside the value becomes a single one, so lab"1 is written as "lab'1".
// MaskCommandForReport depends on this: it masks a key up to the next double quote, and an inner
// one would end the mask early.
std::string Quoted(std::string_view value) {
    std::string out = "\"";
    out += CommandQuotedText(value);
    out += '"';
    return out;
}
}  // namespace

std::string GetAuthenticationName(std::uint16_t nCode) {
    switch (nCode) {
    case AUTHENTICATION_UNKNOWN: return "Unknown";
    case AUTHENTICATION_OPEN: return "Open";
    case AUTHENTICATION_SHARED: return "Shared";
    default: return {};
    }
}

std::string GetEncryptionName(std::uint16_t nCode) {
    switch (nCode) {
    case ENCRYPTION_UNKNOWN: return "Unknown";
    case ENCRYPTION_DISABLED: return "Disabled";
    case ENCRYPTION_WEP: return "WEP";
    default: return {};
    }
}

void CNetworkData::SetFromRecord(const CDiscoveredDevice& device) {
    m_mac = device.m_mac;
    m_bDhcp = device.m_bDhcp;
    // With DHCP on, the address and name members keep the values they had before the call; the
    // record's own values are still reachable through m_device.
    if (!m_bDhcp) {
        m_ip = device.m_ip;
        m_subnetMask = device.m_subnetMask;
        m_gateway = device.m_gateway;
        m_dns = device.m_dns;
        m_strHostName = device.m_strHostName;
        m_strDomain = device.m_strDomain;
    }
    m_bAutoSsid = device.m_nAutoSsid != 0;
    m_strSsid = device.m_strSsid;
    m_strEncryptionKey = device.m_strEncryptionKey;
    m_nEncryption = device.m_nEncryption;
    m_nAuthentication = device.m_nAuthentication;
    m_nCountry = device.m_nCountry;
    // The whole record is kept as the baseline of the change tests; replacing it changes what
    // counts as a difference.
    m_device = device;
}

void CNetworkData::UpdateFromRecord(const CDiscoveredDevice& device) {
    m_mac = device.m_mac;
    m_bDhcp = device.m_bDhcp;
    // Addresses are taken over with DHCP on as well, unlike in SetFromRecord.
    m_ip = device.m_ip;
    m_subnetMask = device.m_subnetMask;
    m_gateway = device.m_gateway;
    m_bAutoSsid = device.m_nAutoSsid != 0;
    m_strSsid = device.m_strSsid;
    m_strEncryptionKey = device.m_strEncryptionKey;
    m_nEncryption = device.m_nEncryption;
    m_nAuthentication = device.m_nAuthentication;
    m_nCountry = device.m_nCountry;
    m_device = device;
}

bool CNetworkData::IsDhcpChanged() const { return m_bDhcp != m_device.m_bDhcp; }

bool CNetworkData::IsAddressChanged(const CIpAddress& wanted, const CIpAddress& current) const {
    if (m_bDhcp) return false;
    return (IsDhcpChanged() && !wanted.IsZero()) || wanted.GetHostOrder() != current.GetHostOrder();
}

bool CNetworkData::IsIpChanged() const { return IsAddressChanged(m_ip, m_device.m_ip); }
bool CNetworkData::IsSubnetMaskChanged() const { return IsAddressChanged(m_subnetMask, m_device.m_subnetMask); }
bool CNetworkData::IsGatewayChanged() const { return IsAddressChanged(m_gateway, m_device.m_gateway); }
bool CNetworkData::IsDnsChanged() const { return IsAddressChanged(m_dns, m_device.m_dns); }

bool CNetworkData::IsHostNameChanged() const {
    // Switching from DHCP to fixed settings counts as a change even when the name is the same or
    // empty. Unlike the addresses, a differing name also counts while DHCP is on.
    return (!m_bDhcp && IsDhcpChanged()) || m_strHostName != m_device.m_strHostName;
}

bool CNetworkData::IsDomainChanged() const {
    return (!m_bDhcp && IsDhcpChanged()) || m_strDomain != m_device.m_strDomain;
}

bool CNetworkData::IsNetworkChanged() const {
    return IsDhcpChanged() || IsIpChanged() || IsSubnetMaskChanged() || IsGatewayChanged() || IsDnsChanged() ||
           IsDomainChanged() || IsHostNameChanged();
}

bool CNetworkData::IsAutoSsidChanged() const { return m_bAutoSsid != (m_device.m_nAutoSsid != 0); }
bool CNetworkData::IsSsidChanged() const { return m_strSsid != m_device.m_strSsid; }
bool CNetworkData::IsAuthenticationChanged() const { return m_nAuthentication != m_device.m_nAuthentication; }
bool CNetworkData::IsEncryptionChanged() const { return m_nEncryption != m_device.m_nEncryption; }
bool CNetworkData::IsCountryChanged() const { return m_nCountry != m_device.m_nCountry; }

bool CNetworkData::IsWirelessChanged() const {
    // A key that is present counts as a change without being compared with the record, so it is
    // sent again with every save until it is emptied.
    return !m_strEncryptionKey.empty() || IsAutoSsidChanged() || IsSsidChanged() || IsAuthenticationChanged() ||
           IsEncryptionChanged() || IsCountryChanged();
}

// Each network setting becomes a command line of its own, while the wireless settings are
// collected as options of a single "set wlan" line.
bool CNetworkData::BuildCommands(std::vector<std::string>& list) {
    if (IsNetworkChanged()) {
        if (IsDhcpChanged()) list.push_back(FormatText("set config dhcp=%s", OnOff(m_bDhcp)));
        if (IsHostNameChanged()) list.push_back("set config myname=" + Quoted(m_strHostName));
        if (IsDomainChanged()) list.push_back("set config domain=" + Quoted(m_strDomain));
        if (IsIpChanged()) list.push_back(FormatText("set config ip=%s", m_ip.Format()));
        if (IsSubnetMaskChanged()) list.push_back(FormatText("set config submask=%s", m_subnetMask.Format()));
        if (IsGatewayChanged()) list.push_back(FormatText("set config gateway=%s", m_gateway.Format()));
        if (IsDnsChanged()) list.push_back(FormatText("set config dns=%s", m_dns.Format()));
    }

    if (IsWirelessChanged()) {
        const std::string start = "set wlan";
        std::string line = start;
        if (IsCountryChanged()) line += " country_code=" + Quoted(CDiscoveredDevice::GetCountryName(m_nCountry));
        if (IsAuthenticationChanged()) {
            std::string_view value;
            if (m_nAuthentication == AUTHENTICATION_OPEN) value = "open_system";
            else if (m_nAuthentication == AUTHENTICATION_SHARED) value = "shared_key";
            line += FormatText(" authentication=%s", value);
        }
        if (IsAutoSsidChanged()) line += FormatText(" auto_ssid=%s", OnOff(m_bAutoSsid));
        // An emptied SSID is a change but writes no option.
        if (IsSsidChanged() && !m_strSsid.empty()) line += " ssid=" + Quoted(m_strSsid);
        if (IsEncryptionChanged()) {
            std::string_view mode = "none";
            if (m_nEncryption != ENCRYPTION_DISABLED) {
                // The key length selects the mode: 10 characters give 64_bit and 26 give 128_bit.
                if (m_strEncryptionKey.size() == 10) mode = "64_bit";
                else if (m_strEncryptionKey.size() == 26) mode = "128_bit";
            }
            line += FormatText(" encryption_mode=%s", mode);
        }
        // The key has to stay the last option, because MaskCommandForReport searches for it from
        // the end of the line.
        if (!m_strEncryptionKey.empty()) line += " encryption_key=" + Quoted(m_strEncryptionKey);
        // If an emptied SSID is the only change, the line is still the bare "set wlan" and is left
        // out.
        if (line != start) list.push_back(std::move(line));
    }
    return true;
}

// The conditions repeat those of BuildCommands, so a bad value that would not be sent does not
// block the save. A new quoted option there needs its test here too.
std::string CNetworkData::FindUnsendableSetting() const {
    if (IsNetworkChanged()) {
        if (IsHostNameChanged() && !IsQuotableText(m_strHostName)) return std::string(kSettingHostName);
        if (IsDomainChanged() && !IsQuotableText(m_strDomain)) return std::string(kSettingDomain);
    }
    if (IsWirelessChanged()) {
        if (IsSsidChanged() && !m_strSsid.empty() && !IsQuotableText(m_strSsid)) return std::string(kSettingSsid);
        if (!IsQuotableText(m_strEncryptionKey)) return std::string(kSettingEncryptionKey);
    }
    return {};
}

bool CNetworkData::BuildReport(std::vector<std::string>& list) {
    list.emplace_back(Str<37>());
    if (m_bDhcp) {
        list.push_back(Indented(std::string(Str<38>())));
    } else {
        // Stands in for an empty domain or host name in the lines below.
        const std::string none(Str<5123>());
        list.push_back(Indented(FormatText(Str<39>(), m_ip.Format())));
        list.push_back(Indented(FormatText(Str<40>(), m_subnetMask.Format())));
        list.push_back(Indented(FormatText(Str<41>(), m_gateway.Format())));
        list.push_back(Indented(FormatText(Str<42>(), m_dns.Format())));
        list.push_back(Indented(FormatText(Str<43>(), m_strDomain.empty() ? none : m_strDomain)));
        list.push_back(Indented(FormatText(Str<44>(), m_strHostName.empty() ? none : m_strHostName)));
    }

    // The wireless section depends on the kind of device in the record, not on whether a wireless
    // setting changed.
    if (m_device.IsExtended()) {
        list.emplace_back();
        list.emplace_back(Str<5116>());
        if (m_bAutoSsid)
            list.push_back(Indented(std::string(Str<5117>())));
        else
            list.push_back(Indented(FormatText(Str<5118>(), m_strSsid)));
        // Other codes get no line, so the name "Unknown" does not appear in the report.
        if (m_nAuthentication == AUTHENTICATION_OPEN || m_nAuthentication == AUTHENTICATION_SHARED)
            list.push_back(Indented(FormatText(Str<5119>(), GetAuthenticationName(m_nAuthentication))));
        if (m_nEncryption == ENCRYPTION_DISABLED || m_nEncryption == ENCRYPTION_WEP)
            list.push_back(Indented(FormatText(Str<5120>(), GetEncryptionName(m_nEncryption))));
        if (!m_strEncryptionKey.empty())
            list.push_back(Indented(FormatText(Str<5121>(), MaskedText(m_strEncryptionKey))));
        list.push_back(Indented(FormatText(Str<5122>(), CDiscoveredDevice::GetCountryName(m_nCountry))));
    }
    return true;
}

}  // namespace kvr
