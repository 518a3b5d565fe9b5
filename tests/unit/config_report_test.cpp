/*
 * Pins the exact text that BuildConfigReport and MaskCommandForReport produce, plus the clean-up
 * done by SingleLineText. Two fixture devices, one with settings to change and one with none, go
 * into a CDeviceList; the built text is then compared with line lists joined by CRLF or searched
 * for fragments. With the debug flag set, the report is followed by a line of equals signs and the
 * device commands. The later tests feed in keys, null entries and hostile names to show what must
 * not reach that text.
 */
#include "core/config/config_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/string_table.h"
#include "core/config/command_text.h"

namespace kvr {
namespace {

using Lines = std::vector<std::string>;

CIpAddress Ip(const char* text) { return CIpAddress::FromString(text).value(); }

// CRLF ends each line instead of standing between lines, so {"a", "b"} gives "a\r\nb\r\n" and an
// empty list gives an empty string. The separators below rely on that final CRLF.
std::string Joined(const Lines& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// The text before a separator already ends in CRLF, so the leading CRLF here shows as a blank
// line; the two after the dashes end the dashed line and add another blank one.
const std::string kDeviceSeparator = "\r\n" + std::string(100, '-') + "\r\n\r\n";
const std::string kCommandSeparator = "\r\n" + std::string(73, '=') + "\r\n\r\n";

// A single-port device at 192.168.1.20 (host lab1), port 1 an incoming TCP
// server; the record says the device used DHCP so the IP lines are commands.
std::unique_ptr<CDeviceData> SoloDevice() {
    auto device = std::make_unique<CDeviceData>(1);
    CDiscoveredDevice record;
    record.m_mac = CMacAddress("02:1A:2B:3C:4D:5E");
    record.m_bDhcp = true;
    device->m_strProductName = "Zarn Solo A";
    // The record is loaded before the wanted values are set, so DHCP, addresses and host name end
    // up different from it. Those differences are what the "set config" commands in kSoloCommands
    // come from.
    device->m_network.SetFromRecord(record);
    device->m_network.m_bDhcp = false;
    device->m_network.m_ip = Ip("192.168.1.20");
    device->m_network.m_subnetMask = Ip("255.255.255.0");
    device->m_network.m_gateway = Ip("192.168.1.1");
    device->m_network.m_strHostName = "lab1";
    // Index 0 is the port shown as "Serial Port 1" and addressed as range=1 in the commands.
    device->m_ports[0].m_nScenario = SCENARIO_TCP_SERVER;
    return device;
}

// A single-port peer device with nothing to change and no port configured.
std::unique_ptr<CDeviceData> QuietDevice() {
    auto device = std::make_unique<CDeviceData>(1);
    CDiscoveredDevice record;
    record.m_mac = CMacAddress("02:00:00:00:00:07");
    // Here the addresses and wireless values go into the record itself and nothing is edited after
    // SetFromRecord. Wanted and reported values therefore agree, which keeps the command block
    // empty in TwoDevicesDebug.
    record.m_ip = Ip("192.168.1.30");
    record.m_subnetMask = Ip("255.255.255.0");
    record.m_nAutoSsid = 1;
    record.m_nAuthentication = 1;
    record.m_nEncryption = 1;
    device->m_network.SetFromRecord(record);
    device->m_strProductName = "Zarn Solo B";
    return device;
}

const Lines kSoloReport = {
    "The Zarn Solo A with MAC address 02:1A:2B:3C:4D:5E will be configured with the following settings:",
    "",
    "Network Settings:",
    "    IP Address: 192.168.1.20",
    "    Subnet Mask: 255.255.255.0",
    "    Default Gateway: 192.168.1.1",
    "    DNS Server: 0.0.0.0",
    "    Domain: <none>",
    "    Host Name: lab1",
    "",
    "Serial Port 1:",
    std::string(Str<76>()),
    "",
    "Serial Settings:",
    "    Baud Rate: 9600",
    "    Data Bits: 8",
    "    Parity: None",
    "    Stop Bits: 1",
    "    Flow Control: Software",
    "    Connect to TCP port 2101 to access the device attached to this serial port.",
};

// The tests compare this list as joined text, so the order counts as much as the wording. The
// unset DNS server has a line in the report but no command here, and the report's software flow
// control appears as ixon and ixoff on with rts and cts off.
const Lines kSoloCommands = {
    "set config dhcp=off",
    "set config myname=\"lab1\"",
    "set config domain=\"\"",
    "set config ip=192.168.1.20",
    "set config submask=255.255.255.0",
    "set config gateway=192.168.1.1",
    "set profiles range=1 profile=tcpsockets",
    "set port range=1 dev=prn",
    "set line range=1 baud=9600 csize=8 parity=N stopb=1",
    "set flow range=1 ixon=on ixoff=on forcedcd=off",
    "set flow range=1 rts=off cts=off",
};

// Taken from BuildReport instead of being spelled out, so the two-device cases check how the
// blocks are joined and not the wording of this device's own block.
std::string QuietReport() {
    Lines lines;
    QuietDevice()->BuildReport(lines);
    return Joined(lines);
}

TEST(ConfigReport, ShapesByDeviceCountAndDebugFlag) {
    struct Case {
        const char* name;
        int nDevices;
        bool bDebug;
        std::string expected;
    };
    // With no devices the plain report is empty, yet the debug form still holds the equals
    // separator. For two devices in debug form the dashed separator occurs twice, once between the
    // reports and once between the command blocks.
    const Case cases[] = {
        {"NoDevices", 0, false, ""},
        {"NoDevicesDebug", 0, true, kCommandSeparator},
        {"OneDevice", 1, false, Joined(kSoloReport)},
        {"OneDeviceDebug", 1, true, Joined(kSoloReport) + kCommandSeparator + Joined(kSoloCommands)},
        {"TwoDevices", 2, false, Joined(kSoloReport) + kDeviceSeparator + QuietReport()},
        // The second device has no command lines: its block is empty, the
        // separator before it stays.
        {"TwoDevicesDebug", 2, true,
         Joined(kSoloReport) + kDeviceSeparator + QuietReport() + kCommandSeparator + Joined(kSoloCommands) +
             kDeviceSeparator},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDeviceList devices;
        if (c.nDevices >= 1) devices.push_back(SoloDevice());
        if (c.nDevices >= 2) devices.push_back(QuietDevice());
        EXPECT_EQ(BuildConfigReport(devices, c.bDebug), c.expected);
    }
}

TEST(ConfigReport, OneDashedLinePerDeviceBoundaryAndNoneAtTheEnd) {
    const std::string dashes(100, '-');
    for (int nDevices : {1, 2, 3}) {
        CDeviceList devices;
        // Even positions get the device with commands and odd ones the quiet device, so three
        // devices run solo, quiet, solo and the empty command block lies in the middle.
        for (int i = 0; i < nDevices; ++i) devices.push_back(i % 2 ? QuietDevice() : SoloDevice());
        for (bool bDebug : {false, true}) {
            const std::string text = BuildConfigReport(devices, bDebug);
            std::size_t count = 0;
            // The search moves on by one character, so a run of exactly 100 dashes counts once
            // while a run of 101 would count twice.
            for (auto pos = text.find(dashes); pos != std::string::npos; pos = text.find(dashes, pos + 1)) ++count;
            // Three devices have two boundaries, which gives 2 dashed lines in the plain report
            // and 4 in debug form, where the command listing repeats them.
            EXPECT_EQ(count, static_cast<std::size_t>((nDevices - 1) * (bDebug ? 2 : 1))) << nDevices;
            EXPECT_EQ(text.find(std::string(101, '-')), std::string::npos);
            EXPECT_EQ(text.find(std::string(74, '=')), std::string::npos);
        }
    }
}

TEST(ConfigReport, EveryLineEndsInCrLf) {
    CDeviceList devices;
    devices.push_back(SoloDevice());
    devices.push_back(SoloDevice());
    const std::string text = BuildConfigReport(devices, true);
    // Stops the test before size() - 2 could wrap around on a shorter text.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_EQ(text[i - 1], '\r') << i;
        }
        if (text[i] == '\r') {
            // On a const std::string, index size() yields a null character, so a carriage return
            // in last position fails this check without reading out of range.
            EXPECT_EQ(text[i + 1], '\n') << i;
        }
    }
}

TEST(ConfigReport, KeyIsMaskedInReportAndCommandListingButSentInClear) {
    auto device = SoloDevice();
    // FromResponse gives this level to a record whose answer carried an encryption value or a key.
    device->m_network.m_device.m_nInfoLevel = 2;
    device->m_network.m_strEncryptionKey = "0123456789";
    // The wanted mode must differ from the one in the record for an encryption_mode to be sent.
    // Ten hex digits make a 40-bit WEP key, which the command calls 64_bit.
    device->m_network.m_nEncryption = ENCRYPTION_WEP;
    device->m_network.m_device.m_nEncryption = ENCRYPTION_DISABLED;

    Lines commands;
    device->BuildCommands(commands);
    // Six "set config" lines come first (dhcp, myname, domain, ip, submask, gateway), so the wlan
    // command has index 6. BuildCommands keeps the key readable because the device needs it; the
    // masking belongs to the report.
    ASSERT_EQ(commands[6], "set wlan encryption_mode=64_bit encryption_key=\"0123456789\"");

    CDeviceList devices;
    devices.push_back(std::move(device));
    const std::string text = BuildConfigReport(devices, true);
    EXPECT_EQ(text.find("0123456789"), std::string::npos);
    // The CRLF on both sides makes the match cover a whole line, and the ten stars equal the key's
    // length.
    EXPECT_NE(text.find("\r\n    Network Key: **********\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nset wlan encryption_mode=64_bit encryption_key=\"**********\"\r\n"), std::string::npos);
}

TEST(ConfigReport, KeyStaysMaskedWhateverTheSsidSays) {
    auto device = SoloDevice();
    device->m_network.m_strEncryptionKey = "topsecret";
    device->m_network.m_bAutoSsid = false;
    device->m_network.m_device.m_nAutoSsid = 1;
    // The quotes in this SSID would close the value early and pass off the rest as an option. The
    // expected command has them turned into apostrophes, so the real key is still found and
    // becomes nine stars.
    device->m_network.m_strSsid = "net\" encryption_key=\"";
    CDeviceList devices;
    devices.push_back(std::move(device));
    const std::string text = BuildConfigReport(devices, true);
    EXPECT_EQ(text.find("topsecret"), std::string::npos);
    EXPECT_NE(text.find("\r\nset wlan auto_ssid=off ssid=\"net' encryption_key='\" encryption_key=\"*********\"\r\n"),
              std::string::npos)
        << text;
}

TEST(ConfigReport, MaskCommandForReport) {
    struct Case {
        const char* line;
        const char* expected;
    };
    // Stars replace the key one for one, spaces included, and an unterminated key is masked to the
    // end of the line. In the last case, taking the first encryption_key=" as the option would
    // start at the SSID's closing quote, mask the text up to the next quote and leave "secret"
    // readable.
    const Case cases[] = {
        {"set config myname=\"encryption_key\"", "set config myname=\"encryption_key\""},
        {"set wlan encryption_key=\"abc\"", "set wlan encryption_key=\"***\""},
        {"set wlan auto_ssid=off ssid=\"x\" encryption_key=\"\"", "set wlan auto_ssid=off ssid=\"x\" encryption_key=\"\""},
        {"set wlan encryption_mode=none encryption_key=\"ab cd\"", "set wlan encryption_mode=none encryption_key=\"*****\""},
        {"set wlan encryption_key=\"unterminated", "set wlan encryption_key=\"************"},
        {"", ""},
        // An SSID that spells the option must not leave the real key in clear.
        {"set wlan ssid=\"x encryption_key=\" encryption_key=\"secret\"",
         "set wlan ssid=\"x encryption_key=\" encryption_key=\"******\""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskCommandForReport(c.line), c.expected) << c.line;
}

TEST(ConfigReport, NullEntriesAreLeftOut) {
    CDeviceList devices;
    devices.push_back(nullptr);
    devices.push_back(SoloDevice());
    devices.push_back(nullptr);
    // Equality with the lone report shows that a null entry adds neither text nor a dashed
    // separator, whether it stands first or last.
    EXPECT_EQ(BuildConfigReport(devices, false), Joined(kSoloReport));
}

TEST(ConfigReport, RebuildReflectsCurrentData) {
    CDeviceList devices;
    devices.push_back(SoloDevice());
    const std::string before = BuildConfigReport(devices, false);
    devices[0]->m_network.m_strHostName = "lab2";
    const std::string after = BuildConfigReport(devices, false);
    EXPECT_EQ(after.find("Host Name: lab1"), std::string::npos);
    EXPECT_NE(after.find("Host Name: lab2"), std::string::npos);
    // Both host names have four characters, so equal sizes show that the second build replaced the
    // text and did not add to an earlier one.
    EXPECT_EQ(after.size(), before.size());
}

// Names a device reported arrive as they were sent; in the report they
// cannot start lines of their own (a forged "Serial Port" section, say).
TEST(ConfigReport, ReportedNamesCannotAddLines) {
    const std::string breaks[] = {"\r\n", "\n", "\r", "\x0b", "\x0c", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
    for (const std::string& br : breaks) {
        CDeviceList devices;
        devices.push_back(SoloDevice());
        devices[0]->m_strProductName = "Zarn" + br + "Serial Port 9:";
        devices[0]->m_network.m_strHostName = "lab1" + br + "    Baud Rate: 300";
        // The expected text comes from a second build with the break already taken out of both
        // names. The break must therefore vanish without a space in its place, in the debug
        // commands as well as in the report.
        const std::string clean = BuildConfigReport(devices, true);
        devices[0]->m_strProductName = "ZarnSerial Port 9:";
        devices[0]->m_network.m_strHostName = "lab1    Baud Rate: 300";
        EXPECT_EQ(clean, BuildConfigReport(devices, true)) << testing::PrintToString(br);
    }
    // Other text, UTF-8 included, stays as it was.
    CDeviceList devices;
    devices.push_back(SoloDevice());
    // These characters lie close to removed ones: U+00A0 follows the last C1 control, U+2065
    // precedes the first direction isolate, and the dash shares its first two bytes with the line
    // separator U+2028. A filter that matched lead bytes or too wide a range would damage them.
    devices[0]->m_strProductName = "Zarn \xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xc2\xa0\xe2\x81\xa5 \xf0\x9f\x98\x80 A";
    EXPECT_NE(BuildConfigReport(devices, false)
                  .find("The Zarn \xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xc2\xa0\xe2\x81\xa5 \xf0\x9f\x98\x80 A with MAC"),
              std::string::npos);
    devices.clear();
    devices.push_back(SoloDevice());
    devices[0]->m_strProductName = "Zarn \xc3\xa9t\xc3\xa9 \xe2\x80\x94 A";
    EXPECT_NE(BuildConfigReport(devices, false).find("The Zarn \xc3\xa9t\xc3\xa9 \xe2\x80\x94 A with MAC"),
              std::string::npos);
}

// Hidden controls that a terminal or an editor obeys without showing them:
// C1 controls (UTF-8 and raw 8-bit) and the direction embeddings, overrides
// and isolates, which would make a line read other than it is.
TEST(ConfigReport, ReportedNamesLoseHiddenControls) {
    const std::string hidden[] = {"\xc2\x80", "\xc2\x9b", "\xc2\x9f", "\x9b", "\x85",
                                  "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad",
                                  "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8",
                                  "\xe2\x81\xa9"};
    for (const std::string& h : hidden) {
        CDeviceList devices;
        devices.push_back(SoloDevice());
        devices[0]->m_strProductName = "Zarn" + h + "Solo";
        devices[0]->m_network.m_strHostName = "lab" + h + "1";
        devices[0]->m_network.m_strDomain = h + "example";
        const std::string report = BuildConfigReport(devices, true);
        // The letters on both sides must meet, so a placeholder in the control's position would
        // fail.
        EXPECT_NE(report.find("The ZarnSolo with MAC"), std::string::npos) << testing::PrintToString(h);
        EXPECT_EQ(report.find(h), std::string::npos) << testing::PrintToString(h);
    }
}

// Bytes that form no character (a surrogate, an overlong form, a code point
// beyond Unicode) are not copied as one: those among them that an 8-bit
// terminal takes for C1 controls go, the others stay as they are.
TEST(SingleLineTextTest, InvalidSequencesLeaveNoC1Byte) {
    // In the first case the lead byte ED and the 80 go, while A0 stays because it lies above the
    // C1 range of 80 to 9F. In the next three the lead byte goes too, and the rest falls within
    // that range, so nothing is left. The last case holds the valid neighbours U+D7FF and
    // U+10FFFF, which pass unchanged.
    const struct {
        std::string in, out;
    } cases[] = {
        {"Zarn\xed\xa0\x80Solo", "Zarn\xa0Solo"},         // a surrogate
        {"Zarn\xe0\x80\x9bSolo", "ZarnSolo"},              // an overlong CSI
        {"Zarn\xf0\x80\x80\x9bSolo", "ZarnSolo"},         // the same in four bytes
        {"Zarn\xf4\x90\x80\x80Solo", "ZarnSolo"},         // beyond U+10FFFF
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"},
        {"\xed\x9f\xbf \xf4\x8f\xbf\xbf", "\xed\x9f\xbf \xf4\x8f\xbf\xbf"},  // the last ones before
    };
    for (const auto& c : cases) EXPECT_EQ(SingleLineText(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace kvr
