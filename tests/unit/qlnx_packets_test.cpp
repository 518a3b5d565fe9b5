// QLNX packet encoding and reply decoding.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/discovery/qlnx_packets.h"

namespace kvr {
namespace {

using Bytes = std::vector<uint8_t>;

// The eight header bytes are the magic, then type and length, both high byte first: type 0x0104
// becomes 1, 4. The length counts the payload only, and nothing here checks it against real data,
// so tests can also declare a wrong one.
Bytes Header(uint16_t type, uint16_t length) {
    return {'K', 'V', 'R', 'X', static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

Bytes Field(uint8_t code, const Bytes& value) {
    Bytes f = {code, static_cast<uint8_t>(value.size())};
    f.insert(f.end(), value.begin(), value.end());
    return f;
}

Bytes TextField(uint8_t code, const std::string& text) { return Field(code, Bytes(text.begin(), text.end())); }

// A reply of `type` whose payload is the concatenated fields, length exact.
Bytes Reply(uint16_t type, const std::vector<Bytes>& fields) {
    // The payload is joined first because the header needs its size. The parts are not checked for
    // being well-formed fields, which lets tests pass filler bytes or a cut-off field as one of
    // them.
    Bytes payload;
    for (const auto& f : fields) payload.insert(payload.end(), f.begin(), f.end());
    Bytes packet = Header(type, static_cast<uint16_t>(payload.size()));
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// Decodes from a heap copy of exactly the given size, so that a read past the
// end is caught by the address sanitizer.
int Parse(const Bytes& bytes, QlnxResponse& r, std::string* message = nullptr) {
    // For an empty vector this still gives a non-null pointer to zero bytes, so the size check in
    // ParseReply is exercised apart from its null check, which TruncatedAndHostileInput calls
    // directly.
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return ParseReply(copy.get(), bytes.size(), r, message);
}

// The same six bytes are written out in the expected packets and in the MAC fields below, so they
// must be changed together.
const CMacAddress kMac(0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E);

// The requests carry types 1, 3, 5 and 7. A password goes last behind its own length byte, and an
// empty one is a single 0. The set-IP payload is three addresses, the MAC, the length byte and the
// text: 12 + 6 + 1 + 7 = 26. Reboot leaves out the addresses, and DHCP puts an on/off byte before
// the MAC. Discovery without an argument asks for the MAC with all bits set.
TEST(QlnxEncode, RequestsByteForByte) {
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    } cases[] = {
        {"discovery all", EncodeDiscoveryRequest(),
         {'K', 'V', 'R', 'X', 0, 1, 0, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"discovery one", EncodeDiscoveryRequest(kMac),
         {'K', 'V', 'R', 'X', 0, 1, 0, 6, 0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"set ip",
         EncodeSetIpRequest(CIpAddress(192, 168, 1, 5), CIpAddress(255, 255, 255, 0), CIpAddress(192, 168, 1, 1), kMac,
                            "qhmwk47"),
         {'K', 'V', 'R', 'X', 0, 3, 0, 26, 192, 168, 1, 5, 255, 255, 255, 0, 192, 168, 1, 1, 0x02, 0x1A, 0x2B, 0x3C,
          0x4D, 0x5E, 7, 'q', 'h', 'm', 'w', 'k', '4', '7'}},
        {"set ip empty password",
         EncodeSetIpRequest(CIpAddress(10, 0, 0, 2), CIpAddress(255, 0, 0, 0), CIpAddress(), kMac, ""),
         {'K', 'V', 'R', 'X', 0, 3, 0, 19, 10, 0, 0, 2, 255, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,
          0}},
        {"reboot", EncodeRebootRequest(kMac, "pw"),
         {'K', 'V', 'R', 'X', 0, 5, 0, 9, 0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 2, 'p', 'w'}},
        {"reboot empty password", EncodeRebootRequest(kMac, ""),
         {'K', 'V', 'R', 'X', 0, 5, 0, 7, 0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0}},
        {"dhcp on", EncodeDhcpRequest(true, kMac, "abc"),
         {'K', 'V', 'R', 'X', 0, 7, 0, 11, 1, 0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 3, 'a', 'b', 'c'}},
        {"dhcp off", EncodeDhcpRequest(false, kMac, ""),
         {'K', 'V', 'R', 'X', 0, 7, 0, 8, 0, 0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // 8 header bytes, 12 for the addresses, 6 for the MAC and 1 for the password length make 27,
    // the base size that PasswordLengthLimit builds on.
    EXPECT_EQ(EncodeSetIpRequest(CIpAddress(1), CIpAddress(2), CIpAddress(3), kMac, "").size(), 27u);
}

TEST(QlnxEncode, PasswordLengthLimit) {
    // 255 is the largest password length one byte can hold; 256 would be written as 0 and read as
    // an empty password.
    const std::string max(255, 'x');
    const std::string over(256, 'x');
    const auto setIp = EncodeSetIpRequest(CIpAddress(1), CIpAddress(2), CIpAddress(3), kMac, max);
    ASSERT_EQ(setIp.size(), 27u + 255u);
    EXPECT_EQ(setIp[6], 0x01);  // payload length 274 = 0x0112, big-endian
    EXPECT_EQ(setIp[7], 0x12);
    // Index 26 is the password's length byte, after 8 + 12 + 6 bytes.
    EXPECT_EQ(setIp[26], 255);
    // Too long for the length byte: nothing to send rather than a wrong password.
    EXPECT_TRUE(EncodeSetIpRequest(CIpAddress(1), CIpAddress(2), CIpAddress(3), kMac, over).empty());
    // The other two requests with a password keep the same limit. The empty vector is their only
    // sign of failure, so a caller has to look for it before sending.
    EXPECT_TRUE(EncodeRebootRequest(kMac, over).empty());
    EXPECT_TRUE(EncodeDhcpRequest(true, kMac, over).empty());
}

TEST(QlnxDecode, EmptyAnswerHasEveryFieldAbsent) {
    // Twenty zero bytes passed as one part: they count in the declared length but must decode to
    // no field at all, just like an empty payload.
    const Bytes fillerOnly = Reply(2, {Bytes(20, 0x00)});
    for (const Bytes& packet : {Reply(2, {}), fillerOnly}) {
        QlnxResponse r;
        // The response starts with leftovers, so the checks below pass only if ParseReply resets
        // it. The port count has to return to its absent marker, not merely to 0, because 0xFF is
        // what HasPortCount treats as absent.
        r.strHostName = "stale";
        r.nPortCount = 3;
        ASSERT_EQ(Parse(packet, r), QLNX_PARSE_OK);
        EXPECT_EQ(r.nType, 2);
        // These addresses have no presence check of their own; a missing one reads as all zero.
        // The DNS address differs: HasDns tells a missing address from a received 0.0.0.0.
        EXPECT_TRUE(r.mac.IsZero());
        EXPECT_TRUE(r.ip.IsZero());
        EXPECT_TRUE(r.subnetMask.IsZero());
        EXPECT_TRUE(r.gateway.IsZero());
        EXPECT_TRUE(r.strHostName.empty());
        EXPECT_EQ(r.nHardwareType, 0);
        EXPECT_FALSE(r.HasResult());
        EXPECT_FALSE(r.HasMisconfigured());
        EXPECT_FALSE(r.HasProductName());
        EXPECT_FALSE(r.HasValue14());
        EXPECT_FALSE(r.HasDns());
        EXPECT_FALSE(r.HasDhcp());
        EXPECT_FALSE(r.HasPortCount());
        EXPECT_FALSE(r.HasSsid());
        EXPECT_FALSE(r.HasAutoSsid());
        EXPECT_FALSE(r.HasAuthentication());
        EXPECT_FALSE(r.HasEncryption());
        EXPECT_FALSE(r.HasEncryptionKey());
        EXPECT_FALSE(r.HasCountry());
        EXPECT_FALSE(r.nErrorNumber.has_value());
        EXPECT_TRUE(r.countryList.empty());
    }
}

// One encoded field and the condition the decoded response must meet; the name appears in the
// failure message.
struct FieldCase {
    const char* name;
    Bytes field;
    std::function<bool(const QlnxResponse&)> check;
};

// Numbers are read high byte first, so 1, 2, 3, 4 becomes 0x01020304. Where a slot has an absent
// marker it is all one bits, which makes 0 a present value: misconfigured 0 is present, FFFF is
// absent. Hardware type 16 is kept but 17 becomes 0, and value 7 is kept at 127 but becomes 0 at
// 0x80. The country list is filled by field 0xE6, while 0xE7 on its own leaves it empty.
TEST(QlnxDecode, EveryFieldCode) {
    const FieldCase cases[] = {
        {"mac", Field(0x01, {2, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), [](const auto& r) { return r.mac == kMac; }},
        {"ip", Field(0x02, {192, 168, 1, 5}), [](const auto& r) { return r.ip == CIpAddress(192, 168, 1, 5); }},
        {"mask", Field(0x03, {255, 255, 0, 0}), [](const auto& r) { return r.subnetMask == CIpAddress(255, 255, 0, 0); }},
        {"host", TextField(0x04, "dev1"), [](const auto& r) { return r.strHostName == "dev1"; }},
        {"domain", TextField(0x05, "lab.local"), [](const auto& r) { return r.strDomain == "lab.local"; }},
        {"hardware type 16", Field(0x06, {16}), [](const auto& r) { return r.nHardwareType == 16; }},
        {"hardware type 17", Field(0x06, {17}), [](const auto& r) { return r.nHardwareType == 0; }},
        {"hardware type 200", Field(0x06, {200}), [](const auto& r) { return r.nHardwareType == 0; }},
        {"value 7 127", Field(0x07, {127}), [](const auto& r) { return r.nValue7 == 127; }},
        {"value 7 0x80", Field(0x07, {0x80}), [](const auto& r) { return r.nValue7 == 0; }},
        {"value 7 0xFF", Field(0x07, {0xFF}), [](const auto& r) { return r.nValue7 == 0; }},
        {"text 8", TextField(0x08, "t8"), [](const auto& r) { return r.strText8 == "t8"; }},
        {"message", TextField(0x09, "hello"), [](const auto& r) { return r.strMessage == "hello"; }},
        {"result", Field(0x0A, {0}), [](const auto& r) { return r.nResult == 0 && r.HasResult(); }},
        {"gateway", Field(0x0B, {10, 0, 0, 1}), [](const auto& r) { return r.gateway == CIpAddress(10, 0, 0, 1); }},
        {"misconfigured 1", Field(0x0C, {0, 1}), [](const auto& r) { return r.HasMisconfigured() && r.nMisconfigured == 1; }},
        {"misconfigured 0", Field(0x0C, {0, 0}), [](const auto& r) { return r.HasMisconfigured() && r.nMisconfigured == 0; }},
        {"misconfigured FFFF", Field(0x0C, {0xFF, 0xFF}), [](const auto& r) { return !r.HasMisconfigured(); }},
        {"product", TextField(0x0D, "Zarn Hub 2X"), [](const auto& r) { return r.strProductName == "Zarn Hub 2X"; }},
        {"value 14", Field(0x0E, {1, 2, 3, 4}), [](const auto& r) { return r.dwValue14 == 0x01020304u; }},
        {"value 14 absent", Field(0x0E, {0xFF, 0xFF, 0xFF, 0xFF}), [](const auto& r) { return !r.HasValue14(); }},
        {"dns", Field(0x0F, {8, 8, 4, 4}), [](const auto& r) { return r.HasDns() && r.dns == CIpAddress(8, 8, 4, 4); }},
        {"dns 0.0.0.0 present", Field(0x0F, {0, 0, 0, 0}), [](const auto& r) { return r.HasDns() && r.dns.IsZero(); }},
        {"dhcp 1", Field(0x10, {0, 0, 0, 1}), [](const auto& r) { return r.HasDhcp() && r.dwDhcp == 1; }},
        {"dhcp 0", Field(0x10, {0, 0, 0, 0}), [](const auto& r) { return r.HasDhcp() && r.dwDhcp == 0; }},
        {"error number", Field(0x11, {7}), [](const auto& r) { return r.nErrorNumber == 7; }},
        {"ports", Field(0x12, {4}), [](const auto& r) { return r.HasPortCount() && r.nPortCount == 4; }},
        {"ports FF absent", Field(0x12, {0xFF}), [](const auto& r) { return !r.HasPortCount(); }},
        {"ssid", TextField(0xE0, "net"), [](const auto& r) { return r.strSsid == "net"; }},
        {"auto ssid", Field(0xE1, {0, 1}), [](const auto& r) { return r.nAutoSsid == 1; }},
        {"authentication", Field(0xE3, {0, 2}), [](const auto& r) { return r.nAuthentication == 2; }},
        {"encryption", Field(0xE4, {0, 1}), [](const auto& r) { return r.nEncryption == 1; }},
        {"encryption FFFF", Field(0xE4, {0xFF, 0xFF}), [](const auto& r) { return !r.HasEncryption(); }},
        {"key", TextField(0xE5, "k3y"), [](const auto& r) { return r.strEncryptionKey == "k3y"; }},
        {"country", Field(0xE6, {0, 106}), [](const auto& r) { return r.nCountry == 106 && r.countryList.size() == 25; }},
        {"country list only", Field(0xE7, {0, 1, 0, 2}), [](const auto& r) { return r.countryList.empty(); }},
        {"unknown code skipped", Field(0x55, {1, 2, 3}), [](const auto& r) { return r.mac.IsZero(); }},
        // Fixed-width values take at most the slot's width.
        {"long ip", Field(0x02, {1, 2, 3, 4, 5, 6}), [](const auto& r) { return r.ip == CIpAddress(1, 2, 3, 4); }},
        {"long mac", Field(0x01, {2, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x77}), [](const auto& r) { return r.mac == kMac; }},
        // A number field without value bytes leaves its slot absent.
        {"zero-length result", Field(0x0A, {}), [](const auto& r) { return !r.HasResult(); }},
        {"zero-length misconfigured", Field(0x0C, {}), [](const auto& r) { return !r.HasMisconfigured(); }},
        {"zero-length dhcp", Field(0x10, {}), [](const auto& r) { return !r.HasDhcp(); }},
        {"zero-length ports", Field(0x12, {}), [](const auto& r) { return !r.HasPortCount(); }},
        {"zero-length country", Field(0xE6, {}), [](const auto& r) { return !r.HasCountry() && r.countryList.empty(); }},
        {"zero-length ip", Field(0x02, {}), [](const auto& r) { return r.ip.IsZero(); }},
        // Texts end at the first zero byte.
        {"text with zero", Field(0x04, {'a', 'b', 0, 'c'}), [](const auto& r) { return r.strHostName == "ab"; }},
    };
    for (const auto& c : cases) {
        // The field is followed by a host name, which must still be read.
        QlnxResponse r;
        // A second host name would replace the one under test, since the later field wins, so the
        // host name cases are sent without the trailing field.
        const bool hostCase = c.field[0] == 0x04;
        const Bytes packet = hostCase ? Reply(2, {c.field}) : Reply(2, {c.field, TextField(0x04, "after")});
        EXPECT_EQ(Parse(packet, r), QLNX_PARSE_OK) << c.name;
        EXPECT_TRUE(c.check(r)) << c.name;
        // Reading "after" proves that the walk moved on by the declared length, not by the width
        // of the slot. For the six-byte IP, a step of only four would take the 5 as the next field
        // code and lose the host name.
        if (!hostCase) {
            EXPECT_EQ(r.strHostName, "after") << c.name;
        }
    }
}

// A text of 254 characters survives whole and one of 255 loses its last. The host name placed
// after the cut product name shows that the walk still steps over all 255 bytes.
TEST(QlnxDecode, TextsAreCutAt254) {
    QlnxResponse r;
    ASSERT_EQ(Parse(Reply(2, {TextField(0x0D, std::string(255, 'p')), TextField(0x04, std::string(254, 'h')),
                             TextField(0x09, std::string(255, 'm'))}),
                    r),
              0);
    EXPECT_EQ(r.strProductName, std::string(254, 'p'));
    EXPECT_EQ(r.strHostName, std::string(254, 'h'));
    EXPECT_EQ(r.strMessage, std::string(254, 'm'));
}

TEST(QlnxDecode, LaterFieldWinsAndCountryListIsFixed) {
    QlnxResponse r;
    ASSERT_EQ(Parse(Reply(2, {TextField(0x04, "first"), Field(0xE7, {0, 5, 0, 6}), TextField(0x04, "second"),
                             Field(0xE6, {0, 14})}),
                    r),
              0);
    EXPECT_EQ(r.strHostName, "second");
    // The vectors are compared in order, and 106 stands before 104, so the list must not be
    // sorted. The 5 and 6 sent in field 0xE7 do not appear in it.
    const std::vector<uint16_t> expected = {0,   10,  14,  21,  38,  43,  56,  58,  73,  74,  81,  84, 97,
                                            99,  106, 104, 125, 151, 161, 171, 172, 198, 204, 205, 223};
    EXPECT_EQ(r.countryList, expected);
    EXPECT_EQ(r.nCountry, 14);
}

// Replies of type 4, 6, 8 and 12 need a result: 0 gives 0, 0xFF gives 4 and hands out the device's
// message, and another value or no result gives 3. A result field without a value byte does not
// erase an earlier 0. Type 2 is not judged by its result. Type 0x0104 is refused although its low
// byte is 4, so both type bytes count.
TEST(QlnxDecode, CommandReplies) {
    struct Case {
        const char* name;
        Bytes packet;
        int expected;
        const char* message;  // handed out (nullptr: message left untouched)
    } cases[] = {
        {"type 4 success", Reply(4, {Field(0x0A, {0})}), 0, nullptr},
        {"type 6 success", Reply(6, {Field(0x0A, {0})}), 0, nullptr},
        {"type 8 success", Reply(8, {Field(0x0A, {0})}), 0, nullptr},
        {"type 12 success", Reply(12, {Field(0x0A, {0})}), 0, nullptr},
        {"type 6 without result", Reply(6, {TextField(0x09, "x")}), 3, nullptr},
        {"type 4 result 1", Reply(4, {Field(0x0A, {1})}), 3, nullptr},
        {"type 4 result FE", Reply(4, {Field(0x0A, {0xFE})}), 3, nullptr},
        {"type 4 result without value byte", Reply(4, {Field(0x0A, {})}), 3, nullptr},
        {"type 6 result without value byte after success", Reply(6, {Field(0x0A, {0}), Field(0x0A, {})}), 0, nullptr},
        {"type 6 refused", Reply(6, {TextField(0x09, "wrong password"), Field(0x0A, {0xFF})}), 4, "wrong password"},
        {"type 12 refused without message", Reply(12, {Field(0x0A, {0xFF})}), 4, ""},
        {"type 2 as command answer", Reply(2, {Field(0x0A, {0xFF})}), 0, nullptr},
        {"request type 3", Reply(3, {Field(0x0A, {0})}), 3, nullptr},
        {"type 0", Reply(0, {Field(0x0A, {0})}), 3, nullptr},
        {"type 0x0104", Reply(0x0104, {Field(0x0A, {0})}), 3, nullptr},
    };
    for (const auto& c : cases) {
        QlnxResponse r;
        // The marker text separates a message left alone from one set to empty, as happens when a
        // refusal carries no message field.
        std::string message = "untouched";
        EXPECT_EQ(Parse(c.packet, r, &message), c.expected) << c.name;
        EXPECT_EQ(message, c.message ? c.message : "untouched") << c.name;
        // The response still holds the first decode, so the result may not depend on what was in
        // it.
        EXPECT_EQ(Parse(c.packet, r, nullptr), c.expected) << c.name;  // no buffer: same result
    }
}

TEST(QlnxDecode, TruncatedAndHostileInput) {
    // The MAC field takes 8 bytes and the host field 6, so the declared length is 14. Setting it
    // to 8 ends the payload right after the MAC, and raising it by one takes in the appended code
    // byte. Without the last byte, the host field claims four characters and has three, so it is
    // dropped whole instead of being read as "hos".
    const Bytes valid = Reply(2, {Field(0x01, {2, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), TextField(0x04, "host")});
    struct Case {
        const char* name;
        Bytes packet;
        int expected;
        const char* host;
        bool macSet;
    } cases[] = {
        {"empty", {}, 3, "", false},
        {"magic only", {'K', 'V', 'R', 'X'}, 3, "", false},
        {"seven bytes", {'K', 'V', 'R', 'X', 0, 2, 0}, 3, "", false},
        {"wrong magic", [] { Bytes b = Reply(2, {}); b[3] = 'Y'; return b; }(), 3, "", false},
        {"lower-case magic", [] { Bytes b = Reply(2, {}); b[0] = 'k'; return b; }(), 3, "", false},
        // Declared length beyond the received bytes: walk up to what arrived.
        {"length beyond data", [&] { Bytes b = valid; b[6] = 0xFF; b[7] = 0xFF; return b; }(), 0, "host", true},
        // Declared length shorter than the datagram: trailing bytes are not fields.
        {"length cuts host field", [&] { Bytes b = valid; b[7] = 8; return b; }(), 0, "", true},
        {"length zero", [&] { Bytes b = valid; b[7] = 0; return b; }(), 0, "", false},
        // A field whose value reaches beyond the end ends the walk.
        {"last field truncated", Bytes(valid.begin(), valid.end() - 1), 0, "", true},
        {"code without length byte", [&] { Bytes b = valid; b.push_back(0x04); b[7]++; return b; }(), 0, "host", true},
        {"first field truncated", Reply(2, {Bytes{0x01, 6, 2, 0x1A}}), 0, "", false},
        {"field length 255 at end", Reply(2, {Bytes{0x04, 0xFF, 'a'}}), 0, "", false},
        {"zero-length mac", Reply(2, {Field(0x01, {}), TextField(0x04, "h")}), 0, "h", false},
    };
    for (const auto& c : cases) {
        QlnxResponse r;
        EXPECT_EQ(Parse(c.packet, r), c.expected) << c.name;
        EXPECT_EQ(r.strHostName, c.host) << c.name;
        EXPECT_EQ(r.mac == kMac, c.macSet) << c.name;
    }

    // Every prefix of a full answer decodes without reading past its end.
    const Bytes full = Reply(2, {Field(0x01, {2, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), Field(0x02, {10, 0, 0, 5}),
                                 TextField(0x04, "h"), Field(0x0C, {0, 1}), Field(0x10, {0, 0, 0, 1}),
                                 Field(0x12, {2}), Field(0xE6, {0, 1}), Bytes{0, 0}, Field(0xE7, {0, 1})});
    // The header keeps declaring 40 payload bytes while the data shrinks. Below eight bytes the
    // header is incomplete and the result is 3; from eight on, a cut field ends the walk but the
    // reply still counts as decoded. The upper bound is inclusive, so the whole packet is tried as
    // well.
    for (size_t n = 0; n <= full.size(); ++n) {
        QlnxResponse r;
        const int result = Parse(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)), r);
        EXPECT_EQ(result, n < 8 ? 3 : 0) << n;
    }
    QlnxResponse r;
    // A null pointer must be refused even though the size claims 100 readable bytes.
    EXPECT_EQ(ParseReply(nullptr, 100, r), QLNX_PARSE_INVALID);
}

// Several raw codes fold into one: 101 and 103 both mean no response, and 102 is a network error
// like 1 or 9. Codes without a mapping pass through unchanged, among them the neighbours 11, 100
// and 105 and the negative -1. Since 1001 also stays as it is, mapping a network error twice does
// no harm.
TEST(QlnxResult, Mapping) {
    struct Case {
        int raw, mapped;
    } cases[] = {
        {0, QLNX_SUCCESS},           {1, QLNX_ERR_NETWORK},           {2, QLNX_ERR_NETWORK},
        {4, QLNX_ERR_NETWORK},       {5, QLNX_ERR_NETWORK},           {9, QLNX_ERR_NETWORK},
        {10, QLNX_ERR_MISSING_PARAMETER}, {101, QLNX_ERR_NO_RESPONSE}, {102, QLNX_ERR_NETWORK},
        {103, QLNX_ERR_NO_RESPONSE}, {104, QLNX_ERR_ACCESS_DENIED},   {11, 11},
        {100, 100},                  {105, 105},                      {-1, -1},
        {1001, 1001},
    };
    for (const auto& c : cases) EXPECT_EQ(MapQlnxResult(c.raw), c.mapped) << c.raw;
    // The numeric values themselves are fixed here, so reordering or renumbering the constants
    // fails even if the mapping still agrees with the names.
    EXPECT_EQ(QLNX_ERR_NETWORK, 1001);
    EXPECT_EQ(QLNX_ERR_NO_RESPONSE, 1002);
    EXPECT_EQ(QLNX_ERR_ACCESS_DENIED, 1003);
    EXPECT_EQ(QLNX_ERR_MISSING_PARAMETER, 1004);
}

}  // namespace
}  // namespace kvr
