// IP and MAC address values, the static IP settings check, and the
// configuration data base.
#include <arpa/inet.h>

#include <cstring>
#include <gtest/gtest.h>

#include "core/common/string_table.h"
#include "core/config/address_values.h"
#include "core/config/base_data.h"

namespace kvr {
namespace {

// Table-driven tests pin down how address values, the static IP settings check and configuration
// data objects behave. Addresses are built from host-order numbers, octets or text and read back
// through formatting, comparison and byte access. For the settings check, small builders produce
// one accepted input and then spoil single fields, so each row shows which rule fires, with its
// message and the control to focus. The last part runs several data objects over one shared
// command list and checks that they append to it in call order.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // Each octet is widened before the shift because a uint8_t promotes to signed int, where 192
    // << 24 does not fit. Ip(192, 168, 1, 5) gives 0xC0A80105.
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

TEST(IpAddress, FormatAndOctetsFromHostOrder) {
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0, "0.0.0.0"},
        {0xFFFFFFFF, "255.255.255.255"},
        {Ip(10, 0, 0, 1), "10.0.0.1"},
        {Ip(192, 168, 1, 5), "192.168.1.5"},
        {Ip(1, 2, 3, 4), "1.2.3.4"},
    };
    for (const auto& c : cases) {
        CIpAddress ip(c.value);
        EXPECT_EQ(ip.Format(), c.text);
        EXPECT_EQ(ip.GetHostOrder(), c.value);
        EXPECT_EQ(ip.IsZero(), c.value == 0) << c.text;
        // Network order is the octets in memory order, first octet first.
        const uint32_t net = ip.GetNetworkOrder();
        uint8_t bytes[4];
        std::memcpy(bytes, &net, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], ip.GetOctet(i)) << c.text;
        CIpAddress back;
        back.SetFromNetworkOrder(net);
        EXPECT_EQ(back, ip) << c.text;
    }
    // Octet 0 is the leftmost, most significant one, so indexes follow the written form.
    EXPECT_EQ(CIpAddress(192, 168, 1, 5).GetOctet(0), 192);
    EXPECT_EQ(CIpAddress().Format(), "0.0.0.0");
}

TEST(IpAddress, NetworkClasses) {
    // Rows sit on both sides of the class borders in the first octet: 127 is still A and 128
    // starts B, 191/192 separates B from C, 223/224 C from D, and 239/240 D from E.
    struct Case {
        uint32_t value;
        char cls;
    } cases[] = {
        {Ip(0, 0, 0, 1), 'A'},       {Ip(127, 0, 0, 1), 'A'},       {Ip(128, 0, 0, 1), 'B'},
        {Ip(191, 255, 0, 1), 'B'},   {Ip(192, 0, 0, 1), 'C'},       {Ip(223, 255, 255, 255), 'C'},
        {Ip(224, 0, 0, 1), 'D'},     {Ip(239, 255, 255, 255), 'D'}, {Ip(240, 0, 0, 1), 'E'},
        {Ip(255, 1, 2, 3), 'E'},
    };
    for (const auto& c : cases) {
        const CIpAddress ip(c.value);
        SCOPED_TRACE(ip.Format());
        // All five predicates are checked for each address, so a value that matched two classes,
        // or none, would fail.
        EXPECT_EQ(ip.IsClassA(), c.cls == 'A');
        EXPECT_EQ(ip.IsClassB(), c.cls == 'B');
        EXPECT_EQ(ip.IsClassC(), c.cls == 'C');
        EXPECT_EQ(ip.IsClassD(), c.cls == 'D');
        EXPECT_EQ(ip.IsClassE(), c.cls == 'E');
    }
}

TEST(IpAddress, CompareIsUnsigned) {
    struct Case {
        uint32_t a, b;
        int expected;
    } cases[] = {
        {Ip(200, 0, 0, 1), Ip(10, 0, 0, 1), 1},  // would be negative as a signed number
        {Ip(10, 0, 0, 1), Ip(200, 0, 0, 1), -1},
        {Ip(10, 0, 0, 1), Ip(10, 0, 0, 1), 0},
        {Ip(10, 0, 0, 2), Ip(10, 0, 0, 1), 1},
        {0xFFFFFFFF, 0, 1},
    };
    for (const auto& c : cases) {
        const CIpAddress a(c.a), b(c.b);
        // The result must be exactly -1, 0 or 1; a plain difference with the right sign would not
        // pass.
        EXPECT_EQ(a.Compare(b), c.expected) << a.Format() << " vs " << b.Format();
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a < b, c.expected < 0);
        EXPECT_EQ(a > b, c.expected > 0);
    }
}

TEST(IpAddress, FromString) {
    // Parsing is strict: exactly four fields, none empty or above 255, and no trailing blank.
    // "0001.2.3.4" is refused although its first field has the value 1. For refused text the value
    // column is not looked at.
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"10.0.0.1", true, Ip(10, 0, 0, 1)}, {"255.255.255.255", true, 0xFFFFFFFF}, {"0.0.0.0", true, 0},
        {"256.0.0.1", false, 0},             {"1.2.3", false, 0},                   {"1.2.3.4.5", false, 0},
        {"1.2.3.4 ", false, 0},              {"", false, 0},                        {"a.b.c.d", false, 0},
        {"1..3.4", false, 0},                {"0001.2.3.4", false, 0},
    };
    for (const auto& c : cases) {
        const auto ip = CIpAddress::FromString(c.text);
        EXPECT_EQ(ip.has_value(), c.ok) << c.text;
        // The optional is only dereferenced when it holds a value, so a wrong refusal is reported
        // by the line above instead of reading an empty optional.
        if (ip && c.ok) {
            EXPECT_EQ(ip->GetHostOrder(), c.value) << c.text;
        }
    }
}

TEST(MacAddress, Parse) {
    // A non-zero start value reveals partial writes. "02:1A:2B:3C:4D:" has five good fields before
    // it fails, yet the address must still read 11:22:33:44:55:66 afterwards.
    const CMacAddress start(0x11, 0x22, 0x33, 0x44, 0x55, 0x66);
    struct Case {
        const char* text;
        bool replaced;
        const char* formatted;  // value afterwards
    } cases[] = {
        {"02:1A:2B:3C:4D:5E", true, "02:1A:2B:3C:4D:5E"},
        {"02:1a:2b:3c:4d:5e", true, "02:1A:2B:3C:4D:5E"},
        {"2:a:b:c:d:e", true, "02:0A:0B:0C:0D:0E"},
        {"ff:FF:fF:Ff:00:01", true, "FF:FF:FF:FF:00:01"},
        {"02:1A:2B:3C:4D", false, "11:22:33:44:55:66"},      // five fields
        {"02-1A-2B-3C-4D-5E", false, "11:22:33:44:55:66"},   // wrong separator
        {"02:1A:2B:3C:4D:", false, "11:22:33:44:55:66"},
        {"02:1A:2B:3C:4D:GG", false, "11:22:33:44:55:66"},
        {"021:A:2B:3C:4D:5E", false, "11:22:33:44:55:66"},   // three digits in a field
        {"", false, "11:22:33:44:55:66"},
    };
    for (const auto& c : cases) {
        // Each row parses into a new copy, so a successful parse cannot leak into a later row that
        // expects the start value.
        CMacAddress mac = start;
        EXPECT_EQ(mac.Parse(c.text), c.replaced) << c.text;
        EXPECT_EQ(mac.Format(), c.formatted) << c.text;
    }
    EXPECT_EQ(CMacAddress("02:1a:2b:3c:4d:5e"), CMacAddress("02:1A:2B:3C:4D:5E"));
    // The text constructor has no return value to signal failure; unreadable text shows up as the
    // all-zero address.
    EXPECT_TRUE(CMacAddress("bad").IsZero());
}

TEST(MacAddress, CompareLow32AndBytes) {
    const CMacAddress a(0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E);
    // The low 32 bits are the last four octets with the third one on top; 02 and 1A drop out.
    EXPECT_EQ(a.GetLow32(), 0x2B3C4D5Eu);
    EXPECT_EQ(CMacAddress().Format(), "00:00:00:00:00:00");

    const uint8_t raw[6] = {0xF0, 1, 2, 3, 4, 5};
    CMacAddress fromBytes;
    fromBytes.SetFromBytes(raw);
    EXPECT_EQ(std::memcmp(fromBytes.GetBytes(), raw, 6), 0);
    EXPECT_EQ(fromBytes.Format(), "F0:01:02:03:04:05");

    struct Case {
        CMacAddress x, y;
        int expected;
    } cases[] = {
        {a, a, 0},
        {CMacAddress(0x80, 0, 0, 0, 0, 0), CMacAddress(0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF), 1},  // unsigned octets
        {CMacAddress(0, 0, 0, 0, 0, 1), CMacAddress(0, 0, 0, 0, 0, 2), -1},                   // last octet decides
        {CMacAddress(1, 0, 0, 0, 0, 0), CMacAddress(0, 0, 0, 0, 0, 9), 1},                    // first octet decides
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.x.Compare(c.y), c.expected) << c.x.Format() << " vs " << c.y.Format();
        EXPECT_EQ(c.x == c.y, c.expected == 0);
        EXPECT_EQ(c.x < c.y, c.expected < 0);
    }
}

// --- CheckIpSettings -------------------------------------------------------

struct CheckCase {
    const char* name;
    IpSettingsInput input;
    int step;  // 0 = accepted
    // Message and focus are both 0 in accepted rows.
    int message;
    int focus;
};

// Gateway and DNS default to blank, which the check accepts as not given. Members not set here
// keep the defaults of IpSettingsInput.
IpSettingsInput Settings(uint32_t ip, uint32_t mask, IpFieldInput gateway = IpFieldInput::Blank()) {
    IpSettingsInput in;
    in.ip = IpFieldInput::Full(ip);
    in.mask = IpFieldInput::Full(mask);
    in.gateway = gateway;
    in.dns = IpFieldInput::Blank();
    return in;
}

// Takes the input by value, so the change applies to a copy and the shared base input stays valid
// for the following rows.
template <typename F>
IpSettingsInput With(IpSettingsInput in, F change) {
    change(in);
    return in;
}

TEST(CheckIpSettings, RulesInOrder) {
    using namespace ipcheck;
    const uint32_t mask24 = Ip(255, 255, 255, 0);
    const auto good = Settings(Ip(192, 168, 1, 5), mask24, IpFieldInput::Full(Ip(192, 168, 1, 1)));
    const CheckCase cases[] = {
        {"accepted with gateway", good, 0, 0, 0},
        {"class A, no gateway, no dns", Settings(Ip(10, 1, 2, 3), Ip(255, 0, 0, 0)), 0, 0, 0},
        {"ip 3 fields", With(good, [](auto& i) { i.ip.nFilled = 3; }), 1, kMsgIncompleteIp, kCtrlIpAddress},
        {"ip blank", With(good, [](auto& i) { i.ip = IpFieldInput::Blank(); }), 1, kMsgIncompleteIp, kCtrlIpAddress},
        {"mask 2 fields", With(good, [](auto& i) { i.mask.nFilled = 2; }), 2, kMsgIncompleteMask, kCtrlSubnetMask},
        {"gateway 1 field", With(good, [](auto& i) { i.gateway.nFilled = 1; }), 3, kMsgIncompleteGateway,
         kCtrlGateway},
        {"gateway 3 fields", With(good, [](auto& i) { i.gateway.nFilled = 3; }), 3, kMsgIncompleteGateway,
         kCtrlGateway},
        {"ip zero", Settings(0, mask24), 4, kMsgInvalidIp, kCtrlIpAddress},
        {"mask zero", Settings(Ip(192, 168, 1, 5), 0), 5, kMsgInvalidMask, kCtrlSubnetMask},
        {"mask all ones", Settings(Ip(192, 168, 1, 5), 0xFFFFFFFF), 5, kMsgInvalidMask, kCtrlSubnetMask},
        {"mask with a gap", Settings(Ip(192, 168, 1, 5), Ip(255, 0, 255, 0)), 5, kMsgNonContiguousMask,
         kCtrlSubnetMask},
        {"mask with its last octet set", Settings(Ip(192, 168, 1, 5), Ip(255, 255, 0, 255)), 5,
         kMsgNonContiguousMask, kCtrlSubnetMask},
        {"mask of a /22 passes", Settings(Ip(192, 168, 1, 5), Ip(255, 255, 252, 0)), 0, 0, 0},
        {"mask of a /1 passes", Settings(Ip(192, 168, 1, 5), Ip(128, 0, 0, 0)), 0, 0, 0},
        {"class D", Settings(Ip(224, 0, 0, 1), mask24), 6, kMsgClassD, kCtrlIpAddress},
        {"class E", Settings(Ip(240, 0, 0, 1), mask24), 7, kMsgClassE, kCtrlIpAddress},
        {"host part 0", Settings(Ip(192, 168, 1, 0), mask24), 8, kMsgNetworkOrHostPart, kCtrlIpAddress},
        {"network part 0 before ip check", Settings(Ip(0, 0, 0, 5), mask24), 8, kMsgNetworkOrHostPart,
         kCtrlIpAddress},
        {"broadcast", Settings(Ip(192, 168, 1, 255), mask24), 9, kMsgBroadcast, kCtrlIpAddress},
        {"no route to gateway", Settings(Ip(192, 168, 1, 5), mask24, IpFieldInput::Full(Ip(192, 168, 2, 1))), 10,
         kMsgNoRouteToGateway, kCtrlGateway},
        {"dns 2 fields", With(good, [](auto& i) { i.dns = {Ip(1, 2, 0, 0), 2}; }), 11, kMsgIncompleteDns, kCtrlDns},
        {"dns 2 fields but disabled", With(good,
                                           [](auto& i) {
                                               i.dns = {Ip(1, 2, 0, 0), 2};
                                               // The same half-filled DNS entry fails at step 11 in
                                               // the row above; with the flag off its content is
                                               // ignored.
                                               i.bDnsEnabled = false;
                                           }),
         0, 0, 0},
        {"dns full", With(good, [](auto& i) { i.dns = IpFieldInput::Full(Ip(8, 8, 8, 8)); }), 0, 0, 0},
        {"domain with space", With(good, [](auto& i) { i.strDomain = "my domain"; }), 12, kMsgInvalidDomain,
         kCtrlDomain},
        {"domain bad but disabled", With(good,
                                         [](auto& i) {
                                             i.strDomain = "a b";
                                             i.bDomainEnabled = false;
                                         }),
         0, 0, 0},
        {"host name with underscore", With(good, [](auto& i) { i.strHostName = "my_host"; }), 13,
         kMsgInvalidHostName, kCtrlHostName},
        {"host name allowed set", With(good,
                                       [](auto& i) {
                                           // Letters of both cases, digits, hyphen and dot are
                                           // accepted in both names.
                                           i.strHostName = "Host-01.lab";
                                           i.strDomain = "example-Corp.local";
                                       }),
         0, 0, 0},
        {"domain checked before host name", With(good,
                                                 [](auto& i) {
                                                     // Both names are bad here, the underscore and the
                                                     // slash, so the expected step 12 proves which one is
                                                     // tested first.
                                                     i.strHostName = "h_1";
                                                     i.strDomain = "d/1";
                                                 }),
         12, kMsgInvalidDomain, kCtrlDomain},
        {"non-ascii host name", With(good, [](auto& i) { i.strHostName = "h\xC3\xA9"; }), 13, kMsgInvalidHostName,
         kCtrlHostName},
        {"incomplete ip wins over everything",
         With(Settings(Ip(240, 0, 0, 0), 0),
              [](auto& i) {
                  // This input also breaks later rules: a zero mask (5), a class E address (7) and
                  // a bad host name (13). Only step 1 may be reported.
                  i.ip.nFilled = 2;
                  i.strHostName = "_";
              }),
         1, kMsgIncompleteIp, kCtrlIpAddress},
    };
    for (const auto& c : cases) {
        const IpSettingsCheck r = CheckIpSettings(c.input);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(r), c.step == 0);
        EXPECT_EQ(r.nStep, c.step);
        EXPECT_EQ(r.nMessageId, c.message);
        EXPECT_EQ(r.nFocusId, c.focus);
        // Every message id a rejected row expects must resolve to real text in the string table.
        if (c.message != 0) {
            EXPECT_FALSE(LoadString(c.message).empty());
        }
    }
}

// --- CBaseData -------------------------------------------------------------

class CLinesData : public CBaseData {
public:
    explicit CLinesData(std::string prefix) : m_strPrefix(std::move(prefix)) {}
    // Appends to the caller's list and leaves existing entries alone, which lets several objects
    // fill one list in turn.
    bool BuildCommands(std::vector<std::string>& commands) override {
        commands.push_back(m_strPrefix + " " + OnOff(true));
        commands.push_back(m_strPrefix + " " + OnOff(false));
        return true;
    }

private:
    std::string m_strPrefix;
};

TEST(BaseData, OnOffAndListContract) {
    // Any non-zero number counts as on, not just 1.
    EXPECT_EQ(CBaseData::OnOff(5), "on");
    EXPECT_EQ(CBaseData::OnOff(0), "off");
    EXPECT_EQ(&CBaseData::OnOff(true), &CBaseData::OnOff(1));  // one constant for the whole run

    std::vector<std::string> list = {"existing"};
    // The base class versions add nothing and still report success, so a derived class overrides
    // only what it needs.
    CBaseData base;
    EXPECT_TRUE(base.BuildCommands(list));
    EXPECT_TRUE(base.BuildReport(list));
    EXPECT_EQ(list, std::vector<std::string>{"existing"});

    CLinesData first("a"), second("b");
    // The plain base object sits in the middle to show that it leaves no gap between the lines of
    // its neighbours.
    CBaseData* objects[] = {&first, &base, &second};
    // The calls go through base pointers, so virtual dispatch picks the override. The list still
    // holds "existing", which must stay first.
    for (CBaseData* o : objects) EXPECT_TRUE(o->BuildCommands(list));
    EXPECT_EQ(list, (std::vector<std::string>{"existing", "a on", "a off", "b on", "b off"}));
}

}  // namespace
}  // namespace kvr
