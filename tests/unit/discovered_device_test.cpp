// The discovered device record: building it from an answer, the information
// level, the model and country tables, copying.
#include <gtest/gtest.h>

#include "core/common/settings.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_packets.h"

namespace kvr {
namespace {

// Stands in for the client; the record only keeps the pointer.
CQlnxClient* const kClient = reinterpret_cast<CQlnxClient*>(0x1000);

// The fields not set here keep the QlnxResponse defaults, which count as absent, so this answer
// yields information level 0. Tests add single fields to a fresh copy to see what each one
// changes.
QlnxResponse Basic() {
    QlnxResponse r;
    r.nType = QLNX_TYPE_DISCOVERY_REPLY;
    r.mac = CMacAddress(0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E);
    r.ip = CIpAddress(192, 168, 1, 5);
    r.subnetMask = CIpAddress(255, 255, 255, 0);
    r.gateway = CIpAddress(192, 168, 1, 1);
    r.strHostName = "host";
    r.strDomain = "lab";
    r.nHardwareType = 9;
    r.nValue7 = 5;
    r.strText8 = "t8";
    return r;
}

TEST(DiscoveredDevice, DefaultsAndPassword) {
    const CDiscoveredDevice d;
    EXPECT_EQ(d.m_nInfoLevel, 0);
    EXPECT_TRUE(d.m_mac.IsZero());
    EXPECT_FALSE(d.HasIpAddress());
    EXPECT_EQ(d.m_pClient, nullptr);
    EXPECT_EQ(d.m_nCountryCount, 0);
    EXPECT_EQ(d.GetNewIp(), nullptr);
    EXPECT_EQ(d.m_strPassword, CSettings{}.strFactoryPassword);

    // A password other than the CSettings default shows that the record takes the one passed to
    // FromResponse.
    CSettings settings;
    settings.strFactoryPassword = "other1";
    const auto fromAnswer = CDiscoveredDevice::FromResponse(Basic(), kClient, 0x0100007F, settings.strFactoryPassword);
    EXPECT_EQ(fromAnswer->m_strPassword, "other1");
    EXPECT_EQ(fromAnswer->m_pClient, kClient);
    EXPECT_EQ(fromAnswer->m_dwInterface, 0x0100007Fu);
}

TEST(DiscoveredDevice, BasicFieldsAreCopied) {
    const auto d = CDiscoveredDevice::FromResponse(Basic(), kClient, 0);
    EXPECT_EQ(d->m_mac.Format(), "02:1A:2B:3C:4D:5E");
    EXPECT_EQ(d->m_ip.Format(), "192.168.1.5");
    EXPECT_EQ(d->m_subnetMask.Format(), "255.255.255.0");
    EXPECT_EQ(d->m_gateway.Format(), "192.168.1.1");
    EXPECT_EQ(d->m_strHostName, "host");
    EXPECT_EQ(d->m_strDomain, "lab");
    EXPECT_EQ(d->m_nValue7, 5);
    EXPECT_EQ(d->m_strText8, "t8");
    // The answer has no product name, so this one is looked up from hardware type 9.
    EXPECT_EQ(d->m_strProductName, "Zarn Hub 4");
    EXPECT_EQ(d->m_nInfoLevel, 0);
    EXPECT_TRUE(d->HasIpAddress());
    EXPECT_FALSE(d->IsMisconfigured());
    EXPECT_FALSE(d->IsExtended());
    EXPECT_TRUE(d->m_dns.IsZero());  // absent DNS stays 0.0.0.0 in the record
}

TEST(DiscoveredDevice, InformationLevelFollowsTheLastPresentField) {
    // A present field sets the level outright instead of raising it, in a fixed processing order.
    // A port count gives 2, but a DNS or DHCP field handled after it brings the level back to 1; a
    // product name comes earlier and leaves the 2 in place. An empty string counts as absent,
    // whereas a zero in the DHCP, auto SSID or country field counts as present.
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so a case cannot use
        // local variables of the test.
        void (*add)(QlnxResponse&);
        int level;
    } cases[] = {
        {"basic", [](QlnxResponse&) {}, 0},
        {"misconfigured", [](QlnxResponse& r) { r.nMisconfigured = 1; }, 1},
        {"empty product name", [](QlnxResponse& r) { r.strProductName = ""; }, 0},
        {"value 14", [](QlnxResponse& r) { r.dwValue14 = 3; }, 1},
        {"ports only", [](QlnxResponse& r) { r.nPortCount = 3; }, 2},
        {"ports then dns", [](QlnxResponse& r) { r.nPortCount = 3; r.dns = CIpAddress(8, 8, 8, 8); }, 1},
        {"ports then dhcp", [](QlnxResponse& r) { r.nPortCount = 3; r.dwDhcp = 1; }, 1},
        {"ports and product", [](QlnxResponse& r) { r.nPortCount = 3; r.strProductName = "X"; }, 2},
        {"dhcp then empty ssid", [](QlnxResponse& r) { r.dwDhcp = 0; r.strSsid = ""; }, 1},
        {"ssid", [](QlnxResponse& r) { r.dwDhcp = 0; r.strSsid = "net"; }, 2},
        {"auto ssid", [](QlnxResponse& r) { r.nAutoSsid = 0; }, 2},
        {"authentication", [](QlnxResponse& r) { r.nAuthentication = 1; }, 2},
        {"encryption", [](QlnxResponse& r) { r.nEncryption = 2; }, 2},
        {"key", [](QlnxResponse& r) { r.strEncryptionKey = "k"; }, 2},
        {"country", [](QlnxResponse& r) { r.nCountry = 0; }, 2},
        {"all", [](QlnxResponse& r) {
             // The port count brings the level to 2, DNS and DHCP take it down to 1, and the
             // country, handled last, restores 2.
             r.nMisconfigured = 0; r.strProductName = "P"; r.dwValue14 = 1; r.nPortCount = 1;
             r.dns = CIpAddress(1); r.dwDhcp = 1; r.nCountry = 3; }, 2},
    };
    for (const auto& c : cases) {
        // A new answer for each case keeps fields added by an earlier one from affecting the
        // level.
        QlnxResponse r = Basic();
        c.add(r);
        EXPECT_EQ(CDiscoveredDevice::FromResponse(r, kClient, 0)->m_nInfoLevel, c.level) << c.name;
    }
}

TEST(DiscoveredDevice, ExtendedValuesAreStored) {
    QlnxResponse r = Basic();
    // Any flag value used here other than 1 must still read as true, so a comparison with 1 would
    // fail.
    r.nMisconfigured = 2;
    r.strProductName = "Zarn Hub 2X";
    r.dwValue14 = 77;
    r.dns = CIpAddress(8, 8, 4, 4);
    // The low byte is zero, so DHCP would read as off if the value were cut to eight bits before
    // the test.
    r.dwDhcp = 0x100;
    r.strSsid = "wlan";
    r.nAutoSsid = 1;
    r.nAuthentication = 2;
    r.nEncryption = 2;
    r.strEncryptionKey = "key";
    r.nCountry = 106;
    r.countryList.assign(kQlnxCountryList.begin(), kQlnxCountryList.end());
    const auto d = CDiscoveredDevice::FromResponse(r, kClient, 0);
    EXPECT_TRUE(d->IsMisconfigured());
    EXPECT_EQ(d->m_strProductName, "Zarn Hub 2X");  // overrides hardware type 9
    // No port count was sent, so the 2 is worked out from the product name.
    EXPECT_EQ(d->GetPortCount(), 2);
    EXPECT_EQ(d->m_dwValue14, 77u);
    EXPECT_EQ(d->m_dns, CIpAddress(8, 8, 4, 4));
    EXPECT_TRUE(d->m_bDhcp);
    EXPECT_EQ(d->m_strSsid, "wlan");
    EXPECT_EQ(d->m_nAutoSsid, 1);
    EXPECT_EQ(d->m_nAuthentication, 2);
    EXPECT_EQ(d->m_nEncryption, 2);
    EXPECT_EQ(d->m_strEncryptionKey, "key");
    EXPECT_EQ(d->m_nCountry, 106);
    // The count follows from the length of the list. The two entries checked below, 106 before
    // 104, show that the order of the answer is kept and not sorted.
    EXPECT_EQ(d->m_nCountryCount, 25);
    ASSERT_EQ(d->m_countryList.size(), 25u);
    EXPECT_EQ(d->m_countryList[14], 106);
    EXPECT_EQ(d->m_countryList[15], 104);
    EXPECT_TRUE(d->IsExtended());
}

TEST(DiscoveredDevice, ModelTableAndPortCount) {
    // Two rules of precedence apply. A product name in the answer beats the hardware type, so type
    // 1 with "Zarn Hub 2X" has 2 ports and not 8; a port count in the answer beats the name, so
    // type 1 with a count of 3 stays "Zarn Hub 8" but has 3 ports. Names without a known count,
    // "Zarn Hub 32" among them, give 0.
    struct Case {
        uint8_t hardwareType;
        const char* productField;  // field 0x0D, "" = absent
        uint8_t portField;         // field 0x12, 0xFF = absent
        const char* product;
        int ports;
    } cases[] = {
        {9, "", 0xFF, "Zarn Hub 4", 4},
        {1, "Zarn Hub 2X", 0xFF, "Zarn Hub 2X", 2},
        {1, "", 0xFF, "Zarn Hub 8", 8},
        {1, "", 3, "Zarn Hub 8", 3},
        {3, "", 0xFF, "Zarn Hub 32", 0},
        {5, "", 0xFF, "Zarn Classic", 0},
        {6, "", 0xFF, "Zarn Classic R", 0},
        {0, "", 0xFF, "Unknown", 0},
        {0, "zarn hub 4", 0xFF, "zarn hub 4", 0},  // case-sensitive
        {0, "Zarn Hub 4X", 0xFF, "Zarn Hub 4X", 4},
        {2, "", 0xFF, "Zarn Hub 16", 16},
        {4, "", 0xFF, "Zarn Hub 16R", 16},
        {7, "", 0xFF, "Zarn Solo Comshade", 1},
        {8, "", 0xFF, "Zarn Hub 2", 2},
        {10, "", 0xFF, "Zarn Solo B Comshade", 1},
        {11, "", 0xFF, "Zarn Solo D", 1},
        {12, "", 0xFF, "Zarn Hub 2", 2},
        {13, "", 0xFF, "Zarn Hub 4", 4},
        {14, "", 0xFF, "Zarn Solo C", 1},
        {15, "", 0xFF, "Zarn Solo B", 1},
        {16, "", 0xFF, "Zarn Solo A", 1},
    };
    for (const auto& c : cases) {
        QlnxResponse r = Basic();
        r.nHardwareType = c.hardwareType;
        r.strProductName = c.productField;
        r.nPortCount = c.portField;
        auto d = CDiscoveredDevice::FromResponse(r, kClient, 0);
        SCOPED_TRACE(c.product);
        EXPECT_EQ(d->m_strProductName, c.product);
        EXPECT_EQ(d->GetPortCount(), c.ports);
        // A count of 0 means unknown, and such a device is neither single-port nor multi-port.
        // Code that branches on one of the two must not take the other for granted.
        EXPECT_EQ(d->IsSinglePort(), c.ports == 1);
        EXPECT_EQ(d->IsMultiPort(), c.ports > 1);
    }
    // 17 is the first number past the last type in the table above.
    EXPECT_EQ(CDiscoveredDevice::GetHardwareTypeName(17), "Unknown");
}

// m_nPortCount doubles as a cache in which 0 stands for not found. A later GetPortCount call
// retries after a 0, but a count once found outlives a change of product name.
TEST(DiscoveredDevice, PortCountIsStoredOnceFound) {
    CDiscoveredDevice d;
    d.m_strProductName = "Zarn Hub 32";
    EXPECT_EQ(d.GetPortCount(), 0);
    d.m_strProductName = "Zarn Hub 8";  // 0 is worked out again
    EXPECT_EQ(d.GetPortCount(), 8);
    EXPECT_EQ(d.m_nPortCount, 8);
    d.m_strProductName = "Zarn Solo A";  // a found count is kept
    EXPECT_EQ(d.GetPortCount(), 8);
}

TEST(DiscoveredDevice, CountryNames) {
    struct Case {
        unsigned index;
        const char* name;
    } cases[] = {
        {0, "United States"},  {10, "Argentina"},  {50, "Congo, Democratic Republic of"}, {53, "Cote d'Ivoire"},
        {104, "Ireland"},      {106, "Italy"},     {114, "Korea (South)"},                {223, "United Kingdom"},
        {231, "Virgin Islands, U.S."}, {237, "Zimbabwe"}, {238, ""},                     {65535, ""},
    };
    // The named indexes run from 0 to 237; 238 and the largest 16-bit value check that an index
    // past the end gives an empty name.
    for (const auto& c : cases) EXPECT_EQ(CDiscoveredDevice::GetCountryName(c.index), c.name) << c.index;
    // An index in the list that devices are matched against must have a name to show.
    for (uint16_t index : kQlnxCountryList) EXPECT_FALSE(CDiscoveredDevice::GetCountryName(index).empty());
}

TEST(DiscoveredDevice, CopyIsDeepForNewSettingsAndSharesTheClient) {
    CDiscoveredDevice first(kClient, 7);
    first.m_strHostName = "a";
    first.SetNewIp(CIpAddress(10, 0, 0, 5));
    first.SetNewSubnetMask(CIpAddress(255, 0, 0, 0));

    CDiscoveredDevice copy(first);
    ASSERT_NE(copy.GetNewIp(), nullptr);
    // Different pointers with equal values prove that the copy owns its own address. The assertion
    // before it keeps the dereference below from running on null.
    EXPECT_NE(copy.GetNewIp(), first.GetNewIp());
    EXPECT_EQ(*copy.GetNewIp(), CIpAddress(10, 0, 0, 5));
    EXPECT_EQ(copy.GetNewGateway(), nullptr);
    EXPECT_EQ(copy.m_pClient, kClient);
    EXPECT_EQ(copy.m_dwInterface, 7u);
    EXPECT_EQ(copy.m_strHostName, "a");

    copy.SetNewIp(CIpAddress(10, 0, 0, 6));
    EXPECT_EQ(*first.GetNewIp(), CIpAddress(10, 0, 0, 5));

    CDiscoveredDevice assigned;
    // The target starts with a gateway that the source lacks. After the assignment it must be
    // gone, so assigning replaces the pending settings and does not merge them.
    assigned.SetNewGateway(CIpAddress(1, 1, 1, 1));
    assigned = first;
    EXPECT_EQ(assigned.GetNewGateway(), nullptr);
    EXPECT_EQ(*assigned.GetNewSubnetMask(), CIpAddress(255, 0, 0, 0));

    CDiscoveredDevice& self = assigned;
    assigned = self;
    ASSERT_NE(assigned.GetNewIp(), nullptr);
    EXPECT_EQ(*assigned.GetNewIp(), CIpAddress(10, 0, 0, 5));
}

}  // namespace
}  // namespace kvr
