/*
 * Tests how network settings are loaded from a discovery record, compared with it, and turned into
 * command and report lines. The settings keep the record as a baseline in m_device, and a command
 * is built for values that differ from it, so each command case loads a record, edits the settings
 * and compares the exact lines. SetFromRecord and UpdateFromRecord are checked for which values
 * they take over and which they leave alone. The report cases cover the text shown to the user,
 * and a last test feeds quotes and control characters through the command builder.
 */
#include "core/config/network_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kvr {
namespace {

using Lines = std::vector<std::string>;

CIpAddress Ip(const char* text) { return CIpAddress::FromString(text).value(); }

// A device with static settings, no wireless values reported beyond the
// defaults a basic answer leaves.
CDiscoveredDevice StaticDevice() {
    CDiscoveredDevice d;
    d.m_mac = CMacAddress("02:1A:2B:3C:4D:5E");
    d.m_ip = Ip("192.168.1.20");
    d.m_subnetMask = Ip("255.255.255.0");
    d.m_gateway = Ip("192.168.1.1");
    d.m_dns = Ip("192.168.1.2");
    d.m_strHostName = "lab1";
    d.m_strDomain = "example.lan";
    d.m_bDhcp = false;
    // These codes read as Open and Disabled, and country 0 is United States. They match the
    // defaults of CNetworkData, so an unedited record yields no wireless command.
    d.m_nAutoSsid = 1;
    d.m_nAuthentication = 1;
    d.m_nEncryption = 1;
    d.m_nCountry = 0;
    return d;
}

// A device that obtained its settings by DHCP.
CDiscoveredDevice DhcpDevice() {
    CDiscoveredDevice d = StaticDevice();
    d.m_bDhcp = true;
    d.m_ip = Ip("192.168.1.77");
    // A zero DNS here equals the zero DNS of MakeStaticLab1, which is why the switch to static
    // sends no dns line. The host name lab1, the mask and the gateway stay as in StaticDevice.
    d.m_dns = CIpAddress();
    d.m_strDomain.clear();
    return d;
}

// One row of the command table. The device function builds a fresh record when the test runs,
// change edits the settings loaded from it, and expected holds just the lines that BuildCommands
// should add.
struct CommandCase {
    const char* name;
    std::function<CDiscoveredDevice()> device;
    std::function<void(CNetworkData&)> change;
    Lines expected;
};

class NetworkCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(NetworkCommands, LinesMatchByteForByte) {
    const auto& c = GetParam();
    CNetworkData data;
    data.SetFromRecord(c.device());
    c.change(data);
    // The entry already present must stay first, since BuildCommands appends to the caller's list.
    Lines lines{"existing"};
    EXPECT_TRUE(data.BuildCommands(lines));
    Lines expected{"existing"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(lines, expected);
}

// The static target shared by the two DHCP-to-static cases. Domain and DNS are left empty on
// purpose of comparison with DhcpDevice, where they are empty too.
void MakeStaticLab1(CNetworkData& n) {
    n.m_bDhcp = false;
    n.m_ip = Ip("192.168.1.20");
    n.m_subnetMask = Ip("255.255.255.0");
    n.m_gateway = Ip("192.168.1.1");
    n.m_dns = CIpAddress();
    n.m_strHostName = "lab1";
    n.m_strDomain = "";
}

const CommandCase kCommandCases[] = {
    {"NothingChanged", StaticDevice, [](CNetworkData&) {}, {}},
    {"DhcpToStaticWorkedExample",
     [] {
         // The mask, the gateway and the empty domain equal those of the device, yet they are
         // sent: a change of the DHCP flag makes them count as changed. DNS is the exception, as
         // it is zero on both sides.
         CDiscoveredDevice d = DhcpDevice();
         d.m_strHostName = "";
         return d;
     },
     MakeStaticLab1,
     {"set config dhcp=off", "set config myname=\"lab1\"", "set config domain=\"\"", "set config ip=192.168.1.20",
      "set config submask=255.255.255.0", "set config gateway=192.168.1.1"}},
    {"DhcpToStaticSameValuesStillSendsThem",
     [] {
         CDiscoveredDevice d = DhcpDevice();
         // The static address now equals the leased one and still has to be sent, because DHCP is
         // being turned off.
         d.m_ip = Ip("192.168.1.20");
         return d;
     },
     MakeStaticLab1,
     {"set config dhcp=off", "set config myname=\"lab1\"", "set config domain=\"\"", "set config ip=192.168.1.20",
      "set config submask=255.255.255.0", "set config gateway=192.168.1.1"}},
    {"DhcpStaysOnWhateverTheAddresses",
     DhcpDevice,
     [](CNetworkData& n) {
         // SetFromRecord does not take the host name from a DHCP device, so it is empty at this
         // point. Without this line it would differ from the device's lab1 and a myname command
         // would appear.
         n.m_strHostName = "lab1";  // names still count while DHCP stays on
         n.m_ip = Ip("10.1.1.1");
         n.m_subnetMask = Ip("255.0.0.0");
         n.m_dns = Ip("10.1.1.2");
     },
     {}},
    // Host name and domain are compared with the device's whatever the DHCP
    // flag; only the addresses are left alone while DHCP stays on.
    {"DhcpStaysOnNewNamesAreSent",
     DhcpDevice,
     [](CNetworkData& n) {
         n.m_strHostName = "lab9";
         n.m_strDomain = "new.lan";
         n.m_ip = Ip("10.1.1.1");
     },
     {"set config myname=\"lab9\"", "set config domain=\"new.lan\""}},
    {"StaticToDhcp", StaticDevice, [](CNetworkData& n) { n.m_bDhcp = true; }, {"set config dhcp=on"}},
    {"OnlyIpChanged", StaticDevice, [](CNetworkData& n) { n.m_ip = Ip("192.168.1.21"); },
     {"set config ip=192.168.1.21"}},
    {"DnsClearedIsSentAsZero", StaticDevice, [](CNetworkData& n) { n.m_dns = CIpAddress(); },
     {"set config dns=0.0.0.0"}},
    {"NamesAreCaseSensitive",
     StaticDevice,
     [](CNetworkData& n) {
         // The record has lab1 and example.lan, so a difference in case alone is enough to send
         // both names.
         n.m_strHostName = "LAB1";
         n.m_strDomain = "Example.lan";
     },
     {"set config myname=\"LAB1\"", "set config domain=\"Example.lan\""}},
    {"EveryStaticValueInFixedOrder",
     StaticDevice,
     [](CNetworkData& n) {
         // The values are set with DNS first and the host name last, yet the lines come out with
         // the host name first and DNS last: the order is fixed by BuildCommands. An emptied host
         // name is sent as an empty quoted value.
         n.m_dns = Ip("10.0.0.53");
         n.m_gateway = Ip("10.0.0.1");
         n.m_subnetMask = Ip("255.0.0.0");
         n.m_ip = Ip("10.0.0.20");
         n.m_strDomain = "corp";
         n.m_strHostName = "";
     },
     {"set config myname=\"\"", "set config domain=\"corp\"", "set config ip=10.0.0.20", "set config submask=255.0.0.0",
      "set config gateway=10.0.0.1", "set config dns=10.0.0.53"}},
    {"KeyAloneIsAlwaysSent", StaticDevice, [](CNetworkData& n) { n.m_strEncryptionKey = "abc"; },
     {"set wlan encryption_key=\"abc\""}},
    {"ShortKeyWithWepGivesModeNone",
     StaticDevice,
     [](CNetworkData& n) {
         // The mode follows from the key length. Eight characters fit neither 10 nor 26, so the
         // mode becomes none, while the key itself is still sent.
         n.m_nEncryption = ENCRYPTION_WEP;
         n.m_strEncryptionKey = "12345678";
     },
     {"set wlan encryption_mode=none encryption_key=\"12345678\""}},
    {"TenCharacterKeyIs64Bit",
     StaticDevice,
     [](CNetworkData& n) {
         // Ten hex digits are 40 bits, which with the 24-bit initialization vector of WEP make the
         // 64-bit mode.
         n.m_nEncryption = ENCRYPTION_WEP;
         n.m_strEncryptionKey = "0123456789";
     },
     {"set wlan encryption_mode=64_bit encryption_key=\"0123456789\""}},
    {"TwentySixCharacterKeyIs128Bit",
     StaticDevice,
     [](CNetworkData& n) {
         // Twenty-six hex digits are 104 bits, and 104 + 24 gives the 128-bit mode.
         n.m_nEncryption = ENCRYPTION_WEP;
         n.m_strEncryptionKey = "0123456789abcdef0123456789";
     },
     {"set wlan encryption_mode=128_bit encryption_key=\"0123456789abcdef0123456789\""}},
    {"EncryptionUnknownWithoutKeyIsNone", StaticDevice, [](CNetworkData& n) { n.m_nEncryption = ENCRYPTION_UNKNOWN; },
     {"set wlan encryption_mode=none"}},
    {"DisabledEncryptionIgnoresKeyLength",
     [] {
         CDiscoveredDevice d = StaticDevice();
         // The device must start with WEP here; with its usual code 1, choosing disabled would be
         // no change and the mode would be left out.
         d.m_nEncryption = ENCRYPTION_WEP;
         return d;
     },
     [](CNetworkData& n) {
         n.m_nEncryption = ENCRYPTION_DISABLED;
         // Ten characters would mean 64_bit under WEP, but with encryption disabled the mode is
         // none whatever the length.
         n.m_strEncryptionKey = "0123456789";
     },
     {"set wlan encryption_mode=none encryption_key=\"0123456789\""}},
    {"AuthenticationCodes",
     StaticDevice,
     [](CNetworkData& n) { n.m_nAuthentication = AUTHENTICATION_SHARED; },
     {"set wlan authentication=shared_key"}},
    {"AuthenticationOpen",
     [] {
         CDiscoveredDevice d = StaticDevice();
         // Starts from Shared, because Open is what StaticDevice already reports and would give no
         // command.
         d.m_nAuthentication = 2;
         return d;
     },
     [](CNetworkData& n) { n.m_nAuthentication = AUTHENTICATION_OPEN; },
     {"set wlan authentication=open_system"}},
    {"AuthenticationUnknownHasEmptyValue", StaticDevice,
     [](CNetworkData& n) { n.m_nAuthentication = AUTHENTICATION_UNKNOWN; }, {"set wlan authentication="}},
    {"CountryByName", StaticDevice, [](CNetworkData& n) { n.m_nCountry = 223; },
     {"set wlan country_code=\"United Kingdom\""}},
    {"CountryOutsideTableIsEmpty", StaticDevice, [](CNetworkData& n) { n.m_nCountry = 238; },
     {"set wlan country_code=\"\""}},
    {"SsidClearedAloneSendsNothing",
     [] {
         CDiscoveredDevice d = StaticDevice();
         // An emptied network name differs from the record but is not sent, unlike an emptied host
         // name or domain.
         d.m_strSsid = "old";
         return d;
     },
     [](CNetworkData& n) { n.m_strSsid = ""; },
     {}},
    {"EveryWirelessOptionInFixedOrderAfterNetworkLines",
     StaticDevice,
     [](CNetworkData& n) {
         // Network values get one line each, while the wireless options are joined into a single
         // "set wlan" line after them. The order of the options is country, authentication,
         // auto_ssid, ssid, mode and key, not the order of the edits here.
         n.m_strHostName = "lab2";
         n.m_strEncryptionKey = "0123456789";
         n.m_nEncryption = ENCRYPTION_WEP;
         n.m_strSsid = "Lab Net";
         n.m_bAutoSsid = false;
         n.m_nAuthentication = AUTHENTICATION_SHARED;
         n.m_nCountry = 81;
     },
     {"set config myname=\"lab2\"",
      "set wlan country_code=\"Germany\" authentication=shared_key auto_ssid=off ssid=\"Lab Net\" "
      "encryption_mode=64_bit encryption_key=\"0123456789\""}},
    {"AutoSsidBackOn",
     [] {
         CDiscoveredDevice d = StaticDevice();
         // The record's name Lab is loaded into the settings as well, so the flag alone differs
         // and no ssid option appears.
         d.m_nAutoSsid = 0;
         d.m_strSsid = "Lab";
         return d;
     },
     [](CNetworkData& n) { n.m_bAutoSsid = true; },
     {"set wlan auto_ssid=on"}},
};

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& testInfo) {
    return testInfo.param.name;
}

// The test names combine prefix, suite and case, for example
// Changes/NetworkCommands.LinesMatchByteForByte/NothingChanged, which can be used as a filter.
INSTANTIATE_TEST_SUITE_P(Changes, NetworkCommands, ::testing::ValuesIn(kCommandCases), CaseName<CommandCase>);

// Asks the change checks directly and builds no commands. Turning DHCP off makes the IP, host name
// and domain count as changed, while DNS is still judged by its value.
TEST(NetworkChangeTests, DhcpChangeAloneDoesNotEmitZeroAddresses) {
    CNetworkData data;
    data.SetFromRecord(DhcpDevice());  // keeps the data's own (zero) addresses
    data.m_bDhcp = false;
    data.m_ip = Ip("192.168.1.77");
    EXPECT_TRUE(data.IsDhcpChanged());
    EXPECT_TRUE(data.IsIpChanged());           // same as the leased address, but DHCP changed
    EXPECT_TRUE(data.IsSubnetMaskChanged());   // 0.0.0.0 differs from the device's mask
    EXPECT_FALSE(data.IsDnsChanged());         // 0.0.0.0 on both sides
    EXPECT_TRUE(data.IsHostNameChanged());
    // The domain is empty on both sides, so this is true just because the DHCP flag differs.
    EXPECT_TRUE(data.IsDomainChanged());
    EXPECT_TRUE(data.IsNetworkChanged());
    // The DHCP flag has no influence on the wireless comparison.
    EXPECT_FALSE(data.IsWirelessChanged());
}

TEST(NetworkRecord, SetFromRecordKeepsSettingsOfADhcpDevice) {
    CNetworkData data;
    // These two values are set before loading, so the checks below can tell whether the record
    // overwrote them.
    data.m_ip = Ip("10.9.9.9");
    data.m_strHostName = "kept";
    CDiscoveredDevice d = DhcpDevice();
    d.m_nAutoSsid = 0;
    d.m_strSsid = "Lab";
    d.m_strEncryptionKey = "secret";
    d.m_nEncryption = 2;
    d.m_nAuthentication = 2;
    d.m_nCountry = 223;
    data.SetFromRecord(d);
    EXPECT_TRUE(data.m_bDhcp);
    EXPECT_EQ(data.m_mac, d.m_mac);
    // A DHCP device's address is a lease, not a chosen setting. The settings keep their own IP and
    // host name, while the MAC and the wireless values are taken over.
    EXPECT_EQ(data.m_ip, Ip("10.9.9.9"));
    EXPECT_EQ(data.m_strHostName, "kept");
    EXPECT_FALSE(data.m_bAutoSsid);
    EXPECT_EQ(data.m_strSsid, "Lab");
    EXPECT_EQ(data.m_strEncryptionKey, "secret");
    EXPECT_EQ(data.m_nEncryption, 2);
    EXPECT_EQ(data.m_nAuthentication, 2);
    EXPECT_EQ(data.m_nCountry, 223);
    // The baseline still receives the whole record, including the leased address that the settings
    // ignored.
    EXPECT_EQ(data.m_device.m_ip, Ip("192.168.1.77"));
    EXPECT_TRUE(data.m_device.m_bDhcp);
}

TEST(NetworkRecord, SetFromRecordTakesSettingsOfAStaticDevice) {
    CNetworkData data;
    const CDiscoveredDevice d = StaticDevice();
    data.SetFromRecord(d);
    EXPECT_FALSE(data.m_bDhcp);
    EXPECT_EQ(data.m_ip, d.m_ip);
    EXPECT_EQ(data.m_subnetMask, d.m_subnetMask);
    EXPECT_EQ(data.m_gateway, d.m_gateway);
    EXPECT_EQ(data.m_dns, d.m_dns);
    EXPECT_EQ(data.m_strHostName, "lab1");
    EXPECT_EQ(data.m_strDomain, "example.lan");
    // For a static device the settings and the baseline hold the same values after loading, so
    // nothing counts as changed.
    EXPECT_FALSE(data.IsNetworkChanged());
    EXPECT_FALSE(data.IsWirelessChanged());
}

TEST(NetworkRecord, UpdateFromRecordKeepsDnsHostNameAndDomain) {
    CNetworkData data;
    data.SetFromRecord(StaticDevice());
    // Stands for edits made by the user after the first load; the later update must not lose them.
    data.m_dns = Ip("10.0.0.53");
    data.m_strHostName = "wanted";
    data.m_strDomain = "wanted.lan";
    CDiscoveredDevice found = DhcpDevice();
    found.m_ip = Ip("192.168.1.99");
    found.m_strHostName = "other";
    found.m_strDomain = "other.lan";
    found.m_strSsid = "Net";
    data.UpdateFromRecord(found);
    // Unlike SetFromRecord, the update takes IP, mask and gateway even when the record reports
    // DHCP. DNS, host name and domain stay as edited.
    EXPECT_TRUE(data.m_bDhcp);
    EXPECT_EQ(data.m_ip, Ip("192.168.1.99"));
    EXPECT_EQ(data.m_subnetMask, found.m_subnetMask);
    EXPECT_EQ(data.m_gateway, found.m_gateway);
    EXPECT_EQ(data.m_dns, Ip("10.0.0.53"));
    EXPECT_EQ(data.m_strHostName, "wanted");
    EXPECT_EQ(data.m_strDomain, "wanted.lan");
    EXPECT_EQ(data.m_strSsid, "Net");
    // The baseline moves on to the new record, so the kept name "wanted" now differs from "other"
    // and would count as a change.
    EXPECT_EQ(data.m_device.m_strHostName, "other");
}

// Every wireless value and the MAC come from the record found again; a
// value left behind would be sent back as a change on the next save.
TEST(NetworkRecord, UpdateFromRecordTakesMacAndEveryWirelessValue) {
    CNetworkData data;
    data.SetFromRecord(StaticDevice());
    // The record found below has an empty key, which must replace this one and not be skipped for
    // being empty.
    data.m_strEncryptionKey = "oldkey";
    CDiscoveredDevice found = StaticDevice();
    found.m_mac = CMacAddress("02:00:00:00:00:99");
    found.m_bDhcp = false;
    found.m_nAutoSsid = 0;
    found.m_strSsid = "Net";
    found.m_strEncryptionKey = "";
    found.m_nEncryption = 2;
    found.m_nAuthentication = 2;
    found.m_nCountry = 81;
    data.UpdateFromRecord(found);
    EXPECT_EQ(data.m_mac, found.m_mac);
    EXPECT_FALSE(data.m_bAutoSsid);
    EXPECT_EQ(data.m_strSsid, "Net");
    EXPECT_EQ(data.m_strEncryptionKey, "");
    EXPECT_EQ(data.m_nEncryption, 2);
    EXPECT_EQ(data.m_nAuthentication, 2);
    EXPECT_EQ(data.m_nCountry, 81);
    EXPECT_FALSE(data.IsWirelessChanged());
    Lines lines;
    data.BuildCommands(lines);
    // The static values are the same in both records and the wireless ones were taken over, so no
    // command is left to send.
    EXPECT_EQ(lines, Lines{});
}

TEST(NetworkData, DefaultsAndCodeNames) {
    CNetworkData data;
    EXPECT_FALSE(data.m_bDhcp);
    EXPECT_TRUE(data.m_ip.IsZero());
    EXPECT_TRUE(data.m_mac.IsZero());
    EXPECT_TRUE(data.m_bAutoSsid);
    EXPECT_EQ(data.m_nEncryption, ENCRYPTION_DISABLED);
    EXPECT_EQ(data.m_nAuthentication, AUTHENTICATION_OPEN);
    EXPECT_EQ(data.m_nCountry, 0);
    EXPECT_EQ(GetAuthenticationName(0), "Unknown");
    EXPECT_EQ(GetAuthenticationName(1), "Open");
    EXPECT_EQ(GetAuthenticationName(2), "Shared");
    // Code 0 has a name of its own, Unknown, while codes past the last one give an empty text.
    EXPECT_EQ(GetAuthenticationName(3), "");
    EXPECT_EQ(GetEncryptionName(0), "Unknown");
    EXPECT_EQ(GetEncryptionName(1), "Disabled");
    EXPECT_EQ(GetEncryptionName(2), "WEP");
    EXPECT_EQ(GetEncryptionName(3), "");
}

// One row of the report table. The setup function receives default settings, so it has to load a
// record itself if the case needs one.
struct ReportCase {
    const char* name;
    std::function<void(CNetworkData&)> setup;
    Lines expected;
};

class NetworkReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(NetworkReport, LinesMatchByteForByte) {
    const auto& c = GetParam();
    CNetworkData data;
    c.setup(data);
    Lines lines;
    EXPECT_TRUE(data.BuildReport(lines));
    EXPECT_EQ(lines, c.expected);
}

const ReportCase kReportCases[] = {
    {"StaticBasicRecord",
     [](CNetworkData& n) {
         n.SetFromRecord(StaticDevice());
         // The key is set but must not show up: without the higher info level in the record, the
         // wireless section is left out.
         n.m_strEncryptionKey = "notshown";
     },
     {"Network Settings:", "    IP Address: 192.168.1.20", "    Subnet Mask: 255.255.255.0",
      "    Default Gateway: 192.168.1.1", "    DNS Server: 192.168.1.2", "    Domain: example.lan",
      "    Host Name: lab1"}},
    {"UnsetValuesAndEmptyNames",
     [](CNetworkData&) {},
     {"Network Settings:", "    IP Address: 0.0.0.0", "    Subnet Mask: 0.0.0.0", "    Default Gateway: 0.0.0.0",
      "    DNS Server: 0.0.0.0", "    Domain: <none>", "    Host Name: <none>"}},
    {"Dhcp",
     [](CNetworkData& n) { n.SetFromRecord(DhcpDevice()); },
     {"Network Settings:", "    Obtain an IP address automatically using DHCP."}},
    {"ExtendedAutoSsidWithWepKey",
     [](CNetworkData& n) {
         CDiscoveredDevice d = DhcpDevice();
         // Info level 2 in the record adds the wireless section to the report, after an empty
         // line.
         d.m_nInfoLevel = 2;
         d.m_nAutoSsid = 1;
         d.m_nAuthentication = 2;
         d.m_nEncryption = 2;
         // The key is masked with one asterisk per character, so this one prints 26 of them and
         // its length stays visible.
         d.m_strEncryptionKey = "0123456789abcdef0123456789";
         d.m_nCountry = 223;
         n.SetFromRecord(d);
     },
     {"Network Settings:", "    Obtain an IP address automatically using DHCP.", "", "Wireless Settings:",
      "    Automatically connect to any available wireless network.", "    Network Authentication: Shared",
      "    Data Encryption: WEP", "    Network Key: **************************", "    Country/Region: United Kingdom"}},
    {"ExtendedNamedNetworkUnknownCodes",
     [](CNetworkData& n) {
         CDiscoveredDevice d = DhcpDevice();
         d.m_nInfoLevel = 2;
         d.m_nAutoSsid = 0;
         d.m_strSsid = "Lab Net";
         // Code 0 drops the authentication and encryption lines and does not print "Unknown".
         // Country 238 lies outside the table, so its label stands without a name.
         d.m_nAuthentication = 0;
         d.m_nEncryption = 0;
         d.m_nCountry = 238;
         n.SetFromRecord(d);
     },
     {"Network Settings:", "    Obtain an IP address automatically using DHCP.", "", "Wireless Settings:",
      "    Network Name (SSID): Lab Net", "    Country/Region: "}},
    {"StaticExtendedNamedNetworkWithKey",
     [](CNetworkData& n) {
         CDiscoveredDevice d = StaticDevice();
         d.m_nInfoLevel = 2;
         // With auto SSID off, the report prints the network name in place of the sentence about
         // connecting to any available network.
         d.m_nAutoSsid = 0;
         d.m_strSsid = "Lab Net";
         d.m_nAuthentication = 1;
         d.m_nEncryption = 2;
         d.m_strEncryptionKey = "0123456789";
         d.m_nCountry = 81;
         n.SetFromRecord(d);
     },
     {"Network Settings:", "    IP Address: 192.168.1.20", "    Subnet Mask: 255.255.255.0",
      "    Default Gateway: 192.168.1.1", "    DNS Server: 192.168.1.2", "    Domain: example.lan",
      "    Host Name: lab1", "", "Wireless Settings:", "    Network Name (SSID): Lab Net",
      "    Network Authentication: Open", "    Data Encryption: WEP", "    Network Key: **********",
      "    Country/Region: Germany"}},
    {"ExtendedOpenDisabled",
     [](CNetworkData& n) {
         CDiscoveredDevice d = DhcpDevice();
         d.m_nInfoLevel = 2;
         d.m_nAutoSsid = 1;
         d.m_nAuthentication = 1;
         // Disabled encryption gets its own line, and no key line follows. The country stays 0
         // from StaticDevice, which prints as United States.
         d.m_nEncryption = 1;
         n.SetFromRecord(d);
     },
     {"Network Settings:", "    Obtain an IP address automatically using DHCP.", "", "Wireless Settings:",
      "    Automatically connect to any available wireless network.", "    Network Authentication: Open",
      "    Data Encryption: Disabled", "    Country/Region: United States"}},
};

INSTANTIATE_TEST_SUITE_P(Shapes, NetworkReport, ::testing::ValuesIn(kReportCases), CaseName<ReportCase>);

// Names and keys may reach this layer from a discovery answer or another
// caller without the page's character filter. No value may split a command
// into two lines or break the quoting; the stored values stay as they are.
TEST(NetworkCommandsBadInput, QuotesAndControlCharactersStayInsideOneLine) {
    CNetworkData data;
    data.SetFromRecord(StaticDevice());
    // In the command, the double quote becomes an apostrophe and the CR and LF are dropped, so the
    // tail runs on as plain text inside the quoted name.
    data.m_strHostName = "lab\"1\r\nset config ip=1.2.3.4";
    data.m_strDomain = "a\nb\x01";
    data.m_strSsid = "net\" auto_ssid=on\n";
    data.m_bAutoSsid = false;
    data.m_strEncryptionKey = "ke\"y\r\n";
    Lines lines;
    data.BuildCommands(lines);
    // Three lines are expected: host name, domain and one wireless line. An embedded line break
    // that got through would show up in the checks of the contents.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "set config myname=\"lab'1set config ip=1.2.3.4\"");
    EXPECT_EQ(lines[1], "set config domain=\"ab\"");
    EXPECT_EQ(lines[2], "set wlan auto_ssid=off ssid=\"net' auto_ssid=on\" encryption_key=\"ke'y\"");
    for (const auto& line : lines) {
        // An even number of quotes means that each opened value is closed again on the same line.
        EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << line;
        // Plain char may be signed, so without the cast a byte such as 0x80 could be negative and
        // fail this comparison.
        for (char ch : line) EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << line;
    }
    // The replacement happens while the command text is built; the fields keep the raw input.
    EXPECT_EQ(data.m_strHostName, "lab\"1\r\nset config ip=1.2.3.4");
    EXPECT_EQ(data.m_strEncryptionKey, "ke\"y\r\n");
}

}  // namespace
}  // namespace kvr
