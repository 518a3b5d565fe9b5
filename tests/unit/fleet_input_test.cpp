// Profiles, device tables, the plan and the results file of the fleet
// commands (no network).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/string_table.h"
#include "core/config/device_data.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/fleet/device_table.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/profile.h"
#include "core/fleet/results_file.h"

namespace kvr::fleet {
namespace {

using Lines = std::vector<std::string>;

// Meant for literals that are known to parse. The result is unwrapped on the spot, so a caller
// gets an address and has no parse error to handle; text that may be malformed goes through
// ParseIpv4Text instead, as further down.
CIpAddress Ip(const char* text) { return CIpAddress::FromString(text).value(); }

// A 4-port device as the wizard leaves it: port 1 an incoming TCP server
// with a description, port 2 an outgoing TCP connection, port 3 sending UDP
// to three destinations, port 4 COM-port redirection.
std::unique_ptr<CDeviceData> ConfiguredDevice(const CDiscoveredDevice& record) {
    // Ports are stored from index 0 while users, profiles and tables count from 1, so m_ports[0]
    // is port 1 and m_ports[3] is port 4. The references p1 to p3 below follow the user's
    // numbering.
    auto d = std::make_unique<CDeviceData>(4);
    d->m_strProductName = record.m_strProductName;
    d->m_network.SetFromRecord(record);
    d->m_network.m_bDhcp = false;
    d->m_network.m_ip = Ip("192.168.7.21");
    d->m_network.m_subnetMask = Ip("255.255.255.0");
    d->m_network.m_gateway = Ip("192.168.7.1");
    d->m_network.m_dns = Ip("192.168.7.2");
    d->m_network.m_strDomain = "plant.example";
    d->m_network.m_strHostName = "till-01";
    CPortData& p1 = d->m_ports[0];
    p1.m_nScenario = SCENARIO_TCP_SERVER;
    p1.m_strDescription = "Scale A";
    p1.m_nBaudRate = 19200;
    p1.m_nParity = PARITY_EVEN;
    p1.m_nFlowControl = FLOW_HARDWARE;
    CPortData& p2 = d->m_ports[1];
    p2.m_nScenario = SCENARIO_TCP_CLIENT;
    // A TCP destination may contain a hyphen, as mes-01.plant does here. A UDP destination may
    // not: the fault table below refuses "log-1" for UDP, which is why the names for port 3 have
    // none.
    p2.m_tcpClient.m_destination = CDestinationData("MES", "mes-01.plant", 4000);
    p2.m_tcpClient.m_nService = SERVICE_TELNET;
    p2.m_tcpClient.m_nConnectMode = CONNECT_ON_DATA;
    p2.m_nDataBits = 7;
    p2.m_nStopBits = 2;
    CPortData& p3 = d->m_ports[2];
    p3.m_nScenario = SCENARIO_UDP_CLIENT;
    p3.m_udpClient.Add(CDestinationData("Log", "10.1.1.6", 5000));
    // The empty description and the port 65535 in the next entry are edge values that have to
    // survive the trip through the profile: a destination without a label, and the highest port
    // number that 16 bits can hold.
    p3.m_udpClient.Add(CDestinationData("", "collector", 5001));
    p3.m_udpClient.Add(CDestinationData("Spare 2", "10.1.1.8", 65535));
    d->m_ports[3].m_nScenario = SCENARIO_COMSHADE;
    // Port 4 has nothing but a scenario, yet it is marked as configured like the others. The loop
    // variable must stay a reference, since a copy would leave the device's ports untouched.
    for (CPortData& p : d->m_ports) p.m_nState = PORT_STATE_CONFIGURED;
    return d;
}

CDiscoveredDevice Record(const char* mac, const char* ip, const char* product = "Zarn Hub 4", int nPorts = 4) {
    CDiscoveredDevice r;
    r.m_mac = CMacAddress(mac);
    if (ip) {
        r.m_ip = Ip(ip);
        r.m_subnetMask = Ip("255.0.0.0");
    }
    r.m_strProductName = product;
    r.m_nPortCount = static_cast<uint8_t>(nPorts);
    r.m_nInfoLevel = 1;
    return r;
}

// The wizard's configuration saved as a profile, read back and applied to a
// second device of the same kind (same MAC-independent state) gives the
// same command lines and the same report apart from the header's MAC.
TEST(FleetProfile, WrittenByTheWizardReadBackGivesTheSameCommands) {
    const CDiscoveredDevice first = Record("00:20:4A:00:00:01", "127.0.0.21");
    auto wizard = ConfiguredDevice(first);
    const std::string text = ProfileText(ProfileFromDevice(*wizard));
    EXPECT_EQ(text.find("till-01"), std::string::npos) << "the host name is the device's own";
    EXPECT_EQ(text.find("192.168.7.21"), std::string::npos) << "the IP address is the device's own";

    const ProfileLoad load = ParseProfile(text, "wizard.json");
    // Has to be an ASSERT because the profile is dereferenced below. The message looks at the
    // fault list before indexing it, so that a load with neither profile nor fault still fails
    // with a readable result.
    ASSERT_TRUE(load.profile) << (load.faults.empty() ? "" : load.faults[0].Text());

    // The row puts back just what the profile leaves out: the address and the host name, with the
    // same values ConfiguredDevice uses. Mask, gateway, DNS server and domain are not set here, so
    // they can reach the second device through the profile alone. If one were lost on the way, the
    // command lists below would differ.
    DeviceRow row;
    row.mac = CMacAddress("00:20:4A:00:00:02");
    row.ip = Ip("192.168.7.21");
    row.strHostName = "till-01";
    const CDiscoveredDevice second = Record("00:20:4A:00:00:02", "127.0.0.21");
    auto applied = BuildDeviceData(*load.profile, row, second, "pw");

    Lines wizardCommands, appliedCommands;
    wizard->BuildCommands(wizardCommands);
    applied->BuildCommands(appliedCommands);
    EXPECT_EQ(appliedCommands, wizardCommands);
    // Two empty lists would compare equal, so the comparison above proves something only if there
    // are commands at all. The figure is a lower bound, not the exact count.
    ASSERT_GT(wizardCommands.size(), 20u);

    Lines wizardReport, appliedReport;
    wizard->BuildReport(wizardReport);
    applied->BuildReport(appliedReport);
    ASSERT_EQ(appliedReport.size(), wizardReport.size());
    for (std::size_t i = 1; i < wizardReport.size(); ++i) EXPECT_EQ(appliedReport[i], wizardReport[i]) << i;
    // The row has no password of its own at this point, so the one handed to BuildDeviceData is
    // used.
    EXPECT_EQ(applied->m_network.m_device.m_strPassword, "pw");

    // A row's own values win over the profile's.
    row.subnetMask = Ip("255.255.0.0");
    // The map is keyed by port number, counted from 1, so key 3 has to turn up in m_ports[2]
    // below. Using the array index as the key would label port 4's neighbour wrongly by one.
    row.portDescriptions[3] = "Rack 3";
    auto own = BuildDeviceData(*load.profile, row, second, "pw");
    EXPECT_EQ(own->m_network.m_subnetMask, Ip("255.255.0.0"));
    EXPECT_EQ(own->m_ports[2].m_strDescription, "Rack 3");
    // A description given by the row replaces that one value and leaves the rest of the port
    // alone: the three UDP destinations from the profile are still there.
    EXPECT_EQ(own->m_ports[2].m_udpClient.GetCount(), 3u);
}

TEST(FleetProfile, WirelessValuesTravelWithoutTheKey) {
    CDiscoveredDevice record = Record("00:20:4A:00:00:01", "127.0.0.21");
    // These fields have to be filled before ConfiguredDevice is called, which hands the record to
    // SetFromRecord. The country 223 and the encryption 2 expected from the loaded profile have no
    // other source in this test.
    record.m_nInfoLevel = 2;
    record.m_strEncryptionKey = "0123456789";
    record.m_nEncryption = 2;
    record.m_nCountry = 223;
    auto wizard = ConfiguredDevice(record);
    wizard->m_network.m_bAutoSsid = false;
    wizard->m_network.m_strSsid = "line1";
    const std::string text = ProfileText(ProfileFromDevice(*wizard));
    // The whole text is searched rather than one field, so the key may not show up under some
    // other name either.
    EXPECT_EQ(text.find("0123456789"), std::string::npos);
    const ProfileLoad load = ParseProfile(text, "w.json");
    ASSERT_TRUE(load.profile);
    ASSERT_TRUE(load.profile->wireless);
    EXPECT_EQ(load.profile->wireless->strSsid, "line1");
    EXPECT_EQ(load.profile->wireless->nCountry, 223);
    EXPECT_EQ(load.profile->wireless->nEncryption, 2);

    // Another device keeps its own key.
    CDiscoveredDevice other = Record("00:20:4A:00:00:02", "127.0.0.22");
    other.m_nInfoLevel = 2;
    other.m_strEncryptionKey = "abcdefabcd";
    DeviceRow row;
    row.mac = other.m_mac;
    row.ip = Ip("192.168.7.22");
    auto d = BuildDeviceData(*load.profile, row, other, "pw");
    // The key comes from the second device's record and the network name mode from the profile.
    // The two devices have different keys, so a key carried over from the first one would be
    // noticed here.
    EXPECT_EQ(d->m_network.m_strEncryptionKey, "abcdefabcd");
    EXPECT_FALSE(d->m_network.m_bAutoSsid);
}

// A small valid profile; the cases below break one thing each.
nlohmann::json BaseProfile() {
    return nlohmann::json::parse(R"({
      "format": "kvrwiz-profile", "version": 1, "product": "Zarn Hub 4", "portCount": 4,
      "network": {"mode": "static", "subnetMask": "255.255.255.0", "gateway": "192.168.7.1"},
      "ports": [
        {"port": 1, "scenario": "tcp-server", "baudRate": 9600},
        {"port": 2, "scenario": "tcp-client",
         "tcpClient": {"destination": "mes-01", "port": 4000, "service": "raw", "connect": "always"}},
        {"port": 3, "scenario": "udp-client",
         "udpDestinations": [{"destination": "10.1.1.6", "port": 5000}]}
      ]})");
}

// One way to spoil the base profile and the single fault that must follow. The field is a path
// into the JSON with array indexes from 0, so "ports[1].port" belongs to the second entry of the
// list, whatever port number that entry gives. The reason is a std::string because some are put
// together at run time from the string table.
struct ProfileFaultCase {
    const char* name;
    std::function<void(nlohmann::json&)> breakIt;
    const char* field;
    std::string reason;  // a part of the reason
};

TEST(FleetProfile, EveryFaultNamesFieldAndReason) {
    // Each change has to cause one fault and no follow-up faults. Limits are tried one step
    // beyond: 33 characters where 32 are allowed, 64 where 63 are, port 65536 after 65535.
    // Messages that live in the string table are fetched by their number instead of being typed
    // out, so rewording one there does not break its case.
    const std::vector<ProfileFaultCase> cases = {
        {"format", [](auto& j) { j["format"] = "other"; }, "format", "not a kvrwiz profile"},
        {"version", [](auto& j) { j["version"] = 2; }, "version", "version 1"},
        {"misspelt key", [](auto& j) { j["ports"][0]["baudrate"] = 9600; }, "ports[0].baudrate", "unknown field"},
        {"baud rate", [](auto& j) { j["ports"][0]["baudRate"] = 9601; }, "ports[0].baudRate", "baud rates"},
        {"data bits", [](auto& j) { j["ports"][0]["dataBits"] = 9; }, "ports[0].dataBits", "out of range"},
        {"parity", [](auto& j) { j["ports"][0]["parity"] = "Even"; }, "ports[0].parity", "not one of"},
        {"scenario", [](auto& j) { j["ports"][0]["scenario"] = "server"; }, "ports[0].scenario", "not one of"},
        {"port twice", [](auto& j) { j["ports"][1]["port"] = 1; }, "ports[1].port", "listed twice"},
        {"port beyond", [](auto& j) { j["ports"][0]["port"] = 5; }, "ports[0].port", "beyond portCount"},
        {"description quote", [](auto& j) { j["ports"][0]["description"] = "A \"B\""; }, "ports[0].description",
         "double quote"},
        {"description long", [](auto& j) { j["ports"][0]["description"] = std::string(33, 'a'); },
         "ports[0].description", "32"},
        {"tcp destination space", [](auto& j) { j["ports"][1]["tcpClient"]["destination"] = "mes 01"; },
         "ports[1].tcpClient.destination", std::string(Str<5062>())},
        {"tcp destination long", [](auto& j) { j["ports"][1]["tcpClient"]["destination"] = std::string(33, 'a'); },
         "ports[1].tcpClient.destination", "32 characters"},
        {"tcp port 0", [](auto& j) { j["ports"][1]["tcpClient"]["port"] = 0; }, "ports[1].tcpClient.port",
         FormatString(5063, "TCP")},
        {"tcp port high", [](auto& j) { j["ports"][1]["tcpClient"]["port"] = 65536; }, "ports[1].tcpClient.port",
         FormatString(5063, "TCP")},
        {"tcp description chars", [](auto& j) { j["ports"][1]["tcpClient"]["description"] = "a_b"; },
         "ports[1].tcpClient.description", std::string(Str<5061>())},
        {"tcp missing", [](auto& j) { j["ports"][1].erase("tcpClient"); }, "ports[1].tcpClient", "missing"},
        {"tcp on server", [](auto& j) { j["ports"][0]["tcpClient"] = j["ports"][1]["tcpClient"]; },
         "ports[0].tcpClient", "only for"},
        {"udp hyphen", [](auto& j) { j["ports"][2]["udpDestinations"][0]["destination"] = "log-1"; },
         "ports[2].udpDestinations[0].destination", std::string(Str<5062>())},
        {"udp port text", [](auto& j) { j["ports"][2]["udpDestinations"][0]["port"] = "5000"; },
         "ports[2].udpDestinations[0].port", FormatString(5063, "UDP")},
        {"udp 65", [](auto& j) {
             // The base already has one destination, so 64 more make 65, one above the limit. The
             // added ports run from 6000 to 6063 and are valid in themselves, which leaves the
             // number of entries as the sole fault.
             auto& list = j["ports"][2]["udpDestinations"];
             // The JSON library turns a braced list of pairs that each start with a string into an
             // object, so this appends an object with the members destination and port, not a
             // nested array.
             for (int i = 0; i < 64; ++i) list.push_back({{"destination", "10.1.1.9"}, {"port", 6000 + i}});
         }, "ports[2].udpDestinations", "at most 64"},
        {"udp empty", [](auto& j) { j["ports"][2]["udpDestinations"] = nlohmann::json::array(); },
         "ports[2].udpDestinations", "at least one"},
        {"dhcp", [](auto& j) { j["network"]["mode"] = "dhcp"; }, "network.mode", "static"},
        {"mask all ones", [](auto& j) { j["network"]["subnetMask"] = "255.255.255.255"; }, "network.subnetMask",
         std::string(Str<5136>())},
        {"mask with a gap", [](auto& j) { j["network"]["subnetMask"] = "255.255.0.255"; }, "network.subnetMask",
         "255.255.0.255: " + std::string(Str<5231>())},
        {"gateway text", [](auto& j) { j["network"]["gateway"] = "192.168.7"; }, "network.gateway", "IPv4"},
        {"gateway leading zero", [](auto& j) { j["network"]["gateway"] = "192.168.007.1"; }, "network.gateway",
         "leading zero"},
        {"tcp description umlauts", [](auto& j) { j["ports"][1]["tcpClient"]["description"] = "\u00f6\u00f6"; },
         "ports[1].tcpClient.description", std::string(Str<5061>())},
        {"ssid bytes", [](auto& j) { j["wireless"] = {{"autoSsid", false}, {"ssid", std::string(33, 's')}}; },
         "wireless.ssid", "33 bytes; a network name has at most 32 bytes"},
        {"host name", [](auto& j) { j["network"]["hostName"] = "till_01"; }, "network.hostName",
         std::string(Str<5090>())},
        {"domain long", [](auto& j) { j["network"]["domain"] = std::string(64, 'a'); }, "network.domain", "63"},
        {"wireless key", [](auto& j) { j["wireless"] = {{"key", "0123456789"}}; }, "wireless.key", "own key"},
        {"country", [](auto& j) { j["wireless"] = {{"country", "Atlantis"}}; }, "wireless.country", "country"},
        {"port count", [](auto& j) { j["portCount"] = "4"; }, "portCount", "whole number"},
    };
    for (const ProfileFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json j = BaseProfile();
        c.breakIt(j);
        // The altered profile is written out and parsed again as text, so the case takes the same
        // way through the parser as a file's content. The name is used for messages and stands at
        // the front of each fault text.
        const ProfileLoad load = ParseProfile(j.dump(), "p.json");
        EXPECT_FALSE(load.profile);
        // More than one fault fails the case as well, and the second one is printed because it is
        // the unexpected one. The assertion also covers the accesses to faults[0] that follow.
        ASSERT_EQ(load.faults.size(), 1u) << (load.faults.size() > 1 ? load.faults[1].Text() : "");
        EXPECT_EQ(load.faults[0].strField, c.field);
        EXPECT_NE(load.faults[0].strReason.find(c.reason), std::string::npos) << load.faults[0].Text();
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this tests for a prefix. For the baud rate case the text must begin with "p.json:
        // ports[0].baudRate: ". Faults of this kind carry no line number, unlike the JSON syntax
        // fault in the next test.
        EXPECT_EQ(load.faults[0].Text().rfind("p.json: " + std::string(c.field) + ": ", 0), 0u) << load.faults[0].Text();
    }
    // Several faults at once: every one is reported.
    nlohmann::json j = BaseProfile();
    // The three faults sit in different parts: a port's own setting, the nested tcpClient object
    // and the network block. A parser that gave up after the first fault, or after the first
    // faulty part, would report fewer than three.
    j["ports"][0]["baudRate"] = 1;
    j["ports"][1]["tcpClient"]["port"] = 0;
    j["network"]["dns"] = "x";
    EXPECT_EQ(ParseProfile(j.dump(), "p.json").faults.size(), 3u);
    // The base itself is fine.
    EXPECT_TRUE(ParseProfile(BaseProfile().dump(), "p.json").profile);
}

TEST(FleetProfile, BrokenJsonNamesTheLine) {
    const ProfileLoad load = ParseProfile("{\n  \"format\": \"kvrwiz-profile\",\n  \"version\": 1,,\n}", "p.json");
    ASSERT_EQ(load.faults.size(), 1u);
    EXPECT_EQ(load.faults[0].nLine, 3);
    EXPECT_NE(load.faults[0].Text().find("p.json:3: column"), std::string::npos) << load.faults[0].Text();
}

// ---------------------------------------------------------------------------
// Device tables

TEST(FleetTable, ReadsQuotedValuesLineEndsAndOptionalColumns) {
    // The header mixes cases and has blanks around IP, and its columns are still recognised. A
    // byte-order mark stands before the first name; if it were kept, it would be part of that name
    // and the mac column would not be found.
    const std::string text =
        "\xEF\xBB\xBF" "MAC, IP ,HostName,Password,port2_description,mask\r\n"
        "00:20:4a:00:00:01,192.168.7.21,till-01,\" pass, word \",\"Scale, A\",\r\n"
        "\r\n"
        "00-20-4A-00-00-02,192.168.7.22,,,Line B,255.255.0.0\r\n";
    const DeviceTableLoad load = ParseDeviceTable(text, "t.csv");
    // The fault text is evaluated only when the assertion fails. It relies on the rule that a load
    // without a table names at least one fault.
    ASSERT_TRUE(load.table) << load.faults[0].Text();
    ASSERT_EQ(load.table->rows.size(), 2u);
    const DeviceRow& a = load.table->rows[0];
    EXPECT_EQ(a.nLine, 2);
    EXPECT_EQ(a.mac, CMacAddress("00:20:4A:00:00:01"));
    EXPECT_EQ(a.strHostName.value(), "till-01");
    EXPECT_EQ(a.strPassword.value(), " pass, word ");  // a password is taken as it is
    // An empty cell is read as "not given" and leaves the optional unset, so the profile's mask
    // can apply later. It does not become an empty or zero value.
    EXPECT_FALSE(a.subnetMask);
    // One row with a password is enough to set this for the table; the second row has none.
    EXPECT_TRUE(load.table->bHasPasswords);
    const DeviceRow& b = load.table->rows[1];
    EXPECT_EQ(b.nLine, 4);
    EXPECT_EQ(b.subnetMask.value(), Ip("255.255.0.0"));
    EXPECT_FALSE(b.strPassword);
    EXPECT_EQ(a.portDescriptions.at(2), "Scale, A");
    EXPECT_EQ(b.portDescriptions.at(2), "Line B");
}

struct TableFaultCase {
    const char* name;
    std::string text;
    int nLine;
    const char* field;
    std::string reason;
};

TEST(FleetTable, EveryFaultNamesLineColumnAndReason) {
    // This header names four columns, so a row needs three commas even where host name and gateway
    // are empty. With fewer, a case would fail for its field count before its own fault.
    const std::string h = "mac,ip,hostname,gateway\n";
    const std::vector<TableFaultCase> cases = {
        {"duplicate MAC", h + "00:20:4A:00:00:01,10.0.0.1,,\n00:20:4A:00:00:02,10.0.0.2,,\n00:20:4a:00:00:01,10.0.0.3,,\n",
         4, "mac", "also on line 2"},
        {"duplicate IP", h + "00:20:4A:00:00:01,10.0.0.1,,\n00:20:4A:00:00:02,10.0.0.1,,\n", 3, "ip",
         "also given on line 2"},
        {"bad MAC", h + "00:20:4A:00:00,10.0.0.1,,\n", 2, "mac", "not a MAC address"},
        {"broadcast MAC", h + "FF:FF:FF:FF:FF:FF,10.0.0.1,,\n", 2, "mac", "does not name one device"},
        {"bad IP", h + "00:20:4A:00:00:01,10.0.0.256,,\n", 2, "ip", "not an IPv4 address"},
        {"empty IP", h + "00:20:4A:00:00:01,,,\n", 2, "ip", std::string(Str<5081>())},
        {"host name", h + "00:20:4A:00:00:01,10.0.0.1,till_1,\n", 2, "hostname", std::string(Str<5090>())},
        {"host name long", h + "00:20:4A:00:00:01,10.0.0.1,abcdefghijklmnopq,\n", 2, "hostname", "16"},
        {"gateway", h + "00:20:4A:00:00:01,10.0.0.1,,10.0.0\n", 2, "gateway", "not an IPv4 address"},
        {"field count", h + "00:20:4A:00:00:01,10.0.0.1\n", 2, "", "2 values, but the header names 4 columns"},
        {"unknown column", "mac,ip,hostnmae\n00:20:4A:00:00:01,10.0.0.1,x\n", 1, "hostnmae", "unknown column"},
        {"port 65 column", "mac,ip,port65_description\n00:20:4A:00:00:01,10.0.0.1,x\n", 1, "port65_description",
         "unknown column"},
        {"no ip column", "mac,hostname\n00:20:4A:00:00:01,x\n", 1, "ip", "no ip column"},
        {"column twice", "mac,ip,IP\n00:20:4A:00:00:01,10.0.0.1,10.0.0.2\n", 1, "ip", "named twice"},
        {"open quote", h + "00:20:4A:00:00:01,10.0.0.1,\"till,\n", 2, "", "not closed"},
        {"stray quote", h + "00:20:4A:00:00:01,10.0.0.1,ti\"ll,\n", 2, "", "not valid CSV"},
        {"description quote", "mac,ip,port1_description\n00:20:4A:00:00:01,10.0.0.1,\"a \"\"b\"\"\"\n", 2,
         "port1_description", "double quote"},
        {"header only", h, 1, "", "names no device"},
        {"leading zero", h + "00:20:4A:00:00:01,10.0.0.01,,\n", 2, "ip", "leading zero"},
        {"mask with a gap", "mac,ip,mask\n00:20:4A:00:00:01,10.0.0.1,255.0.255.0\n", 2, "mask",
         "255.0.255.0: " + std::string(Str<5231>())},
        {"empty header cell inside", "mac,,ip\n00:20:4A:00:00:01,,10.0.0.1\n", 1, "column 2", "has no name"},
        {"web password control", "mac,ip,web_password\n00:20:4A:00:00:01,10.0.0.1,\"a\tb\"\n", 2, "web_password",
         "control character"},
        {"description too long", "mac,ip,port1_description\n00:20:4A:00:00:01,10.0.0.1," + std::string(33, 'a') + "\n",
         2, "port1_description", "33 characters; at most 32"},
    };
    for (const TableFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceTableLoad load = ParseDeviceTable(c.text, "t.csv");
        EXPECT_FALSE(load.table);
        ASSERT_EQ(load.faults.size(), 1u) << (load.faults.size() > 1 ? load.faults[1].Text() : "");
        EXPECT_EQ(load.faults[0].nLine, c.nLine) << load.faults[0].Text();
        // The column is given by its normal name and not as typed: the case "column twice" has the
        // header cell IP and expects the field ip.
        EXPECT_EQ(load.faults[0].strField, c.field) << load.faults[0].Text();
        EXPECT_NE(load.faults[0].strReason.find(c.reason), std::string::npos) << load.faults[0].Text();
    }
}

// What a spreadsheet user gets told: a tab-separated file and a title row
// named as such, invisible characters shown escaped, numbers where an
// address belongs.
TEST(FleetTable, FaultsASpreadsheetUserCanActOn) {
    const std::string h = "mac,ip\n";
    const std::vector<TableFaultCase> cases = {
        {"tab-separated", "mac\tip\thostname\n00:20:4A:00:00:01\t10.0.0.1\ttill-1\n", 1, "",
         "separated by tabs (a tab-separated file); save the table as CSV"},
        {"title row", "Devices of line 1,,\n,,\nmac,ip,hostname\n00:20:4A:00:00:01,10.0.0.1,till-1\n", 1, "",
         "a title row above the header (row 3 names the columns); delete the rows above the header"},
        {"no-break space in a MAC", h + "00:20:4A:00:00:01\xC2\xA0,10.0.0.1\n", 2, "mac",
         "\"00:20:4A:00:00:01\\u00A0\" is not a MAC address"},
        {"zero-width space in a host name", "mac,ip,hostname\n00:20:4A:00:00:01,10.0.0.1,till\xE2\x80\x8B" "1\n", 2,
         "hostname", "(the cell holds \"till\\u200B1\")"},
        {"no-break space in a column name", "mac,ip,hostname\xC2\xA0\n00:20:4A:00:00:01,10.0.0.1,x\n", 1,
         "hostname\\u00A0", "unknown column"},
        {"address read as a number", h + "00:20:4A:00:00:01,127100200101\n", 2, "ip",
         "\"127100200101\" is not an IPv4 address such as 192.168.1.21; a spreadsheet may have read the column as "
         "numbers (127.100.200.101 as 127100200101, 00204A000001 without its leading zeros): format the column as "
         "Text"},
        {"address in scientific notation", h + "00:20:4A:00:00:01,\"1,271E+11\"\n", 2, "ip", "format the column as Text"},
        {"MAC read as a number", h + "2012345678,10.0.0.1\n", 2, "mac", "format the column as Text"},
    };
    for (const TableFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceTableLoad load = ParseDeviceTable(c.text, "t.csv");
        EXPECT_FALSE(load.table);
        ASSERT_EQ(load.faults.size(), 1u) << (load.faults.size() > 1 ? load.faults[1].Text() : "");
        EXPECT_EQ(load.faults[0].nLine, c.nLine) << load.faults[0].Text();
        EXPECT_EQ(load.faults[0].strField, c.field) << load.faults[0].Text();
        // A part of the reason is enough, so the cases pin the advice a user acts on and leave the
        // wording around it free.
        EXPECT_NE(load.faults[0].strReason.find(c.reason), std::string::npos) << load.faults[0].Text();
    }
    // A short address is no number: no hint about numbers.
    const DeviceTableLoad short3 = ParseDeviceTable(h + "00:20:4A:00:00:01,10.0.0\n", "t.csv");
    // The value 10.0.0 has too few parts but still has its dots, which an address turned into a
    // number would have lost. The hint about formatting the column would mislead here.
    ASSERT_EQ(short3.faults.size(), 1u);
    EXPECT_EQ(short3.faults[0].strReason.find("numbers"), std::string::npos) << short3.faults[0].Text();

    // A quoted cell with a line break is one row of the sheet: the rows after
    // it keep the sheet's numbers, and so do blank lines.
    const std::string text = "mac,ip,port1_description\n"
                             "00:20:4A:00:00:01,10.0.0.1,\"two\nlines\"\n"
                             "\n"
                             "00:20:4A:00:00:02,10.0.0.256,x\n"
                             "00:20:4A:00:00:03,10.0.0.3,\"a\r\nb\r\nc\"\n"
                             "00:20:4A:00:00:04,10.0.0.4,ok\n";
    const DeviceTableLoad rows = ParseDeviceTable(text, "t.csv");
    ASSERT_EQ(rows.faults.size(), 3u);
    EXPECT_EQ(rows.faults[0].nLine, 2);  // the line break is a control character in a description
    EXPECT_EQ(rows.faults[1].nLine, 4);
    EXPECT_EQ(rows.faults[1].strField, "ip");
    EXPECT_EQ(rows.faults[2].nLine, 5);
    // The table itself is not handed out when a row has a fault, but rowsRead still holds the rows
    // that were read without one, here the last.
    ASSERT_EQ(rows.rowsRead.rows.size(), 1u);
    EXPECT_EQ(rows.rowsRead.rows[0].nLine, 6);
}

// Values a spreadsheet would take for a formula are written with a leading
// apostrophe, which keeps them text there, and read back to the same value;
// so is a value that would read as such a guarded cell.
TEST(FleetTable, FormulaCellsAreKeptAsTextAndReadBack) {
    struct Case {
        std::string value;
        std::string written;
    };
    // The first character decides: =, +, -, @, tab and carriage return call for the guard, while
    // a=b does not. The guard goes on before quoting, so the apostrophe ends up inside the quotes.
    // A value such as '=x would lose its own apostrophe on reading and therefore gets a second
    // one. 'abc does not look like a guarded cell and stays as it is.
    const Case cases[] = {
        {"=1+1", "'=1+1"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+49 30 1234", "'+49 30 1234"},
        {"-1e3", "'-1e3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "\"'\rcmd\""},
        {"'=x", "''=x"},
        {"''", "'''"},
        {"'abc", "'abc"},
        {"'", "'"},
        {"a=b", "a=b"},
        {"-", "'-"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CsvCell(c.value), c.written);
    }
    // Read back through the table reader (the description column takes any
    // text without quotes or controls).
    std::string table = "mac,ip,hostname,port1_description\n";
    int n = 0;
    std::vector<std::string> descriptions;
    // Each value gets a row of its own with a fresh MAC, address and host name, since the reader
    // refuses tables in which a MAC or an address occurs twice.
    for (const char* value : {"=1+1", "+49 30 1234", "-5 V", "@home", "'=x", "''", "'abc", "'"}) {
        ++n;
        descriptions.push_back(value);
        const std::string host = fmt::format("till-{}", n);
        table += fmt::format("00:20:4A:00:00:{:02X},10.0.0.{},{},{}\n", n, n, CsvCell(host), CsvCell(value));
    }
    const DeviceTableLoad load = ParseDeviceTable(table, "t.csv");
    ASSERT_TRUE(load.table) << load.faults[0].Text();
    // The number of rows is checked first because the loop indexes the rows by the list of
    // descriptions. Descriptions are looked up under 1, the port number in the column's name.
    ASSERT_EQ(load.table->rows.size(), descriptions.size());
    for (std::size_t i = 0; i < descriptions.size(); ++i)
        EXPECT_EQ(load.table->rows[i].portDescriptions.at(1), descriptions[i]) << i;
    EXPECT_EQ(load.table->rows[0].strHostName.value(), "till-1");
    // A password keeps every character but the guard's apostrophe.
    const DeviceTableLoad secret = ParseDeviceTable("mac,ip,password\n00:20:4A:00:00:01,10.0.0.1,\"'-pw \"\n", "t.csv");
    ASSERT_TRUE(secret.table);
    // The cell holds '-pw and a trailing blank. The apostrophe is dropped because a minus sign
    // follows it; the blank stays, as passwords are not trimmed.
    EXPECT_EQ(secret.table->rows[0].strPassword.value(), "-pw ");
    // The MAC as the row wrote it is kept beside the normal form.
    const DeviceTableLoad macs = ParseDeviceTable("mac,ip\n0020.4a00.0103,10.0.0.1\n", "t.csv");
    ASSERT_TRUE(macs.table);
    // The written form lets a message show what the user typed, while the normal form is the one
    // to compare and look up by.
    EXPECT_EQ(macs.table->rows[0].strMacText, "0020.4a00.0103");
    EXPECT_EQ(macs.table->rows[0].mac.Format(), "00:20:4A:00:01:03");
}

TEST(FleetTable, InvisibleCharactersAreShownEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"a\xC2\xA0" "b", "a\\u00A0b"},            // no-break space
        {"\xEF\xBB\xBFmac", "\\uFEFFmac"},          // byte-order mark
        {"x\xE2\x80\xAEy", "x\\u202Ey"},            // right-to-left override
        {"a\tb\r\n", "a\\tb\\r\\n"},
        {"\x01\x7F", "\\u0001\\u007F"},
        {"\xFF\xC3", "\\xFF\\xC3"},                 // not UTF-8
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},  // printable UTF-8 stays
    };
    for (const Case& c : cases) EXPECT_EQ(VisibleText(c.text), c.shown) << c.shown;
}

TEST(FleetTable, RowSettingsAreCheckedWithTheProfilesValues) {
    nlohmann::json j = BaseProfile();  // mask 255.255.255.0, gateway 192.168.7.1
    const ProfileLoad profile = ParseProfile(j.dump(), "p.json");
    ASSERT_TRUE(profile.profile);
    struct Case {
        const char* ip;
        std::optional<CIpAddress> gateway;
        const char* field;  // "" when accepted
        int nMessage;
    };
    const std::vector<Case> cases = {
        {"192.168.7.21", std::nullopt, "", 0},
        {"192.168.7.255", std::nullopt, "ip", 5137},
        {"192.168.7.0", std::nullopt, "ip", 18},
        {"192.168.8.21", std::nullopt, "gateway (the profile's value)", 5138},
        {"192.168.8.21", Ip("192.168.8.1"), "", 0},
        {"192.168.8.21", Ip("0.0.0.0"), "", 0},  // the row says: no gateway
        {"224.0.0.5", std::nullopt, "ip", 5079},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        DeviceRow row;
        row.nLine = 7;
        row.ip = Ip(c.ip);
        row.gateway = c.gateway;
        const InputFaults faults = CheckRowSettings(*profile.profile, row, "t.csv");
        if (c.nMessage == 0) {
            EXPECT_TRUE(faults.empty()) << faults[0].Text();
            // Accepted rows end here; the checks below index the first fault, which an accepted
            // row does not have.
            continue;
        }
        ASSERT_EQ(faults.size(), 1u);
        // The whole text is compared, so this also fixes its layout: file name and line, then the
        // field, then the message. For the gateway, the field has to say that the value came from
        // the profile, because the row at that line shows none.
        EXPECT_EQ(faults[0].Text(), "t.csv:7: " + std::string(c.field) + ": " + LoadString(c.nMessage));
    }
}

// Tables as spreadsheets write them: ';' found from the header (or named),
// rows of empty cells, empty columns at the end, every MAC notation, and
// descriptions counted in characters.
TEST(FleetTable, ReadsSpreadsheetDialects) {
    // 20 characters are within the limit of 32, but their 40 bytes are not. A length check that
    // counted bytes would refuse this description.
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 20; ++i) s += "\xC3\xB6";  // 20 x U+00F6, 40 bytes
        return s;
    }();
    // The header has seven cells, the last two without a name. Such empty columns are tolerated at
    // the end of a header but not in the middle, where the fault test above expects "has no name".
    // The quoted cell "w;1" contains the separator itself.
    const std::string text =
        "mac;ip;hostname;web_password;port1_description;;\r\n"
        ";;;;;;\r\n"
        "00:20:4A:00:00:01;10.0.0.1;till-1;\"w;1\";" + umlauts + ";;\r\n"
        "00204a000002;10.0.0.2;;;Scale, A;;\r\n"
        ";;;;;;\r\n"
        "0020.4A00.0003;10.0.0.3;;;;;\r\n"
        "00-20-4A-00-00-04;10.0.0.4;;;;\r\n";  // one empty cell fewer: still only empty columns missing
    const DeviceTableLoad load = ParseDeviceTable(text, "t.csv");
    ASSERT_TRUE(load.table) << load.faults[0].Text();
    ASSERT_EQ(load.table->rows.size(), 4u);
    const Lines macs = {"00:20:4A:00:00:01", "00:20:4A:00:00:02", "00:20:4A:00:00:03", "00:20:4A:00:00:04"};
    for (std::size_t i = 0; i < macs.size(); ++i) EXPECT_EQ(load.table->rows[i].mac.Format(), macs[i]);
    EXPECT_EQ(load.table->rows[0].nLine, 3);
    EXPECT_EQ(load.table->rows[0].strWebPassword.value(), "w;1");
    // The two password columns are kept apart: web_password alone does not fill the other one,
    // which stays unset.
    EXPECT_FALSE(load.table->rows[0].strPassword);
    EXPECT_EQ(load.table->rows[0].portDescriptions.at(1), umlauts);
    EXPECT_EQ(load.table->rows[1].portDescriptions.at(1), "Scale, A");  // ',' is no separator here
    EXPECT_EQ(load.table->rows[2].nLine, 6);

    // Named separator: the same text read with ',' is one column per line.
    const DeviceTableLoad forced = ParseDeviceTable(text, "t.csv", ',');
    EXPECT_FALSE(forced.table);
    // A comma table with a semicolon in a value stays a comma table.
    const DeviceTableLoad commas = ParseDeviceTable("mac,ip,port1_description\n00:20:4A:00:00:01,10.0.0.1,a;b\n", "t.csv");
    ASSERT_TRUE(commas.table);
    EXPECT_EQ(commas.table->rows[0].portDescriptions.at(1), "a;b");
    // Cells past the header's columns must be empty.
    const DeviceTableLoad extra = ParseDeviceTable("mac,ip\n00:20:4A:00:00:01,10.0.0.1,x\n", "t.csv");
    ASSERT_EQ(extra.faults.size(), 1u);
    // The missing end of a row is forgiven for unnamed columns, but a value beyond the header is
    // not: it would belong to no column, and dropping it silently could hide a shifted row.
    EXPECT_NE(extra.faults[0].strReason.find("3 values, but the header names 2 columns"), std::string::npos);

    struct MacCase {
        const char* text;
        bool bOk;
    };
    // Accepted are six pairs joined by colons throughout or hyphens throughout, three groups of
    // four joined by dots, and twelve digits without a separator. Mixed separators, eleven digits,
    // a letter beyond F and groups of four joined by colons are refused. The first element names
    // its type so that the others can be plain braces.
    for (const MacCase& c : {MacCase{"00:20:4a:0A:0b:0C", true}, {"00-20-4A-0A-0B-0C", true}, {"00204A0A0B0C", true},
                             {"0020.4a0a.0b0c", true}, {"00:20-4A:0A:0B:0C", false}, {"00204A0A0B0", false},
                             {"0020.4A0A-0B0C", false}, {"00204A0A0B0G", false}, {"0020:4A0A:0B0C", false}}) {
        SCOPED_TRACE(c.text);
        const auto mac = ParseMacText(c.text);
        EXPECT_EQ(mac.has_value(), c.bOk);
        if (mac) {
            // The accepted spellings all stand for the same address, so a single expected value
            // serves each of them.
            EXPECT_EQ(mac->Format(), "00:20:4A:0A:0B:0C");
        }
    }
    std::string error;
    // A leading zero is refused instead of ignored because the text is ambiguous: inet_aton reads
    // 010 as octal, which makes it 8. A part that is just 0 is fine, as the accepted addresses
    // below show.
    for (const char* bad : {"010.0.0.1", "10.00.0.1", "10.0.0.01", "10.0.0.001"}) {
        EXPECT_FALSE(ParseIpv4Text(bad, error)) << bad;
        EXPECT_NE(error.find("leading zero"), std::string::npos) << error;
    }
    for (const char* good : {"10.0.0.1", "0.0.0.0", "10.100.0.10", "192.168.0.0"}) EXPECT_TRUE(ParseIpv4Text(good, error)) << good;
}

// One pass names every fault of every row: a bad host name on one row does
// not hide the faults of the others, and the rows that read well are kept
// for the checks with the profile.
TEST(FleetTable, EveryRowIsReadPastTheFirstFault) {
    const std::string text =
        "mac,ip,hostname,mask\n"
        "00:20:4A:00:00:01,10.0.0.1,till_1,\n"
        "00:20:4A:00:00:02,10.0.0,,\n"
        "00:20:4A:00:00:03,192.168.7.255,,\n"
        "00:20:4A:00:00:04,10.0.0.4,,255.255.0.255\n";
    const DeviceTableLoad load = ParseDeviceTable(text, "t.csv");
    EXPECT_FALSE(load.table);
    ASSERT_EQ(load.faults.size(), 3u);
    EXPECT_EQ(load.faults[0].nLine, 2);
    EXPECT_EQ(load.faults[1].nLine, 3);
    EXPECT_EQ(load.faults[2].nLine, 5);
    ASSERT_EQ(load.rowsRead.rows.size(), 1u);
    const ProfileLoad profile = ParseProfile(BaseProfile().dump(), "p.json");
    ASSERT_TRUE(profile.profile);
    const InputFaults rowFaults = CheckRowSettings(*profile.profile, load.rowsRead.rows[0], "t.csv");
    ASSERT_EQ(rowFaults.size(), 1u);
    EXPECT_EQ(rowFaults[0].Text(), "t.csv:4: ip: " + LoadString(5137));
}

// Profiles and tables are read from regular files only: a FIFO (a writer may
// never come) or a device node is refused at once.
TEST(FleetTable, ReadsRegularFilesOnly) {
    // The process number keeps test runs going on at the same time out of each other's folders.
    const std::string dir = ::testing::TempDir() + "/fleet-fifo-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string fifo = dir + "/table.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody
    // does here. If the type of the file were checked too late, the test would hang rather than
    // fail.
    const DeviceTableLoad table = LoadDeviceTable(fifo);
    ASSERT_EQ(table.faults.size(), 1u);
    EXPECT_NE(table.faults[0].strReason.find("not a regular file"), std::string::npos) << table.faults[0].Text();
    // Reading this device to its end would never finish, so the refusal has to come before the
    // content is read.
    const ProfileLoad profile = LoadProfile("/dev/zero");
    ASSERT_EQ(profile.faults.size(), 1u);
    EXPECT_NE(profile.faults[0].strReason.find("not a regular file"), std::string::npos);
    const ProfileLoad folder = LoadProfile(dir);
    ASSERT_EQ(folder.faults.size(), 1u);
    EXPECT_NE(folder.faults[0].strReason.find("directory"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Plan

TEST(FleetPlan, MatchesRowsAndChecksEachDevice) {
    nlohmann::json j = BaseProfile();
    const ProfileLoad profile = ParseProfile(j.dump(), "p.json");
    ASSERT_TRUE(profile.profile);
    const std::string table =
        "mac,ip,password\n"
        "00:20:4A:00:00:01,192.168.7.21,\n"   // ready, own password from the default
        "00:20:4A:00:00:02,192.168.7.22,own\n" // ready, own password
        "00:20:4A:00:00:03,192.168.7.23,\n"   // not on the network
        "00:20:4A:00:00:04,192.168.7.24,\n"   // 2 ports
        "00:20:4A:00:00:05,192.168.7.25,\n"   // another product with 4 ports
        "00:20:4A:00:00:06,192.168.7.99,\n";  // address held by an unlisted device
    const DeviceTableLoad load = ParseDeviceTable(table, "t.csv");
    ASSERT_TRUE(load.table);

    CDeviceMap found;
    // Takes the record by value and stores a copy under its MAC, so a second record with the same
    // MAC would take the place of the first.
    auto add = [&](CDiscoveredDevice r) { found.SetAt(r.m_mac, std::make_unique<CDiscoveredDevice>(r)); };
    add(Record("00:20:4A:00:00:01", "127.0.0.21"));
    add(Record("00:20:4A:00:00:02", nullptr));
    add(Record("00:20:4A:00:00:04", "127.0.0.24", "Zarn Hub 2", 2));
    add(Record("00:20:4A:00:00:05", "127.0.0.25", "Zarn Hub 4X", 4));
    add(Record("00:20:4A:00:00:06", "127.0.0.26"));
    // This device is not in the table but holds the address that the last row wants to give to
    // another one. It has two effects below: that row is unfit, and the MAC is listed as unlisted.
    add(Record("00:20:4A:00:00:99", "192.168.7.99"));

    CFleetPlan plan = MakePlan(*profile.profile, *load.table, found, "factory");
    // There is one entry per row in the order of the table, also for a device that was not found.
    // The checks below rely on this when they use the row's position as the index.
    ASSERT_EQ(plan.devices.size(), 6u);
    const std::vector<PlanStatus> want = {PlanStatus::Ready,    PlanStatus::Ready, PlanStatus::NotFound,
                                          PlanStatus::Unfit,    PlanStatus::Unfit, PlanStatus::Unfit};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(plan.devices[i].status, want[i]) << i;
    EXPECT_EQ(plan.ReadyCount(), 2u);
    EXPECT_FALSE(plan.AllReady());
    EXPECT_EQ(plan.devices[0].device->m_network.m_device.m_strPassword, "factory");
    EXPECT_EQ(plan.devices[1].device->m_network.m_device.m_strPassword, "own");
    // Access through at() throws if there are no problems, which ends the test with a failure
    // instead of reading past an empty vector.
    EXPECT_NE(plan.devices[2].problems.at(0).find(Str<5052>()), std::string::npos);
    // This device differs in product as well as in port count. The port count has to come first in
    // the list of problems.
    EXPECT_NE(plan.devices[3].problems.at(0).find("has 2 serial ports; the profile is for 4"), std::string::npos);
    EXPECT_NE(plan.devices[4].problems.at(0).find("\"Zarn Hub 4X\"; the profile is for \"Zarn Hub 4\""),
              std::string::npos);
    EXPECT_NE(plan.devices[5].problems.at(0).find("in use by the device 00:20:4A:00:00:99"), std::string::npos);
    ASSERT_EQ(plan.unlisted.size(), 1u);
    EXPECT_EQ(plan.unlisted[0], CMacAddress("00:20:4A:00:00:99"));

    // The device without an address gets its IP settings over QLNX first.
    EXPECT_EQ(PlannedSteps(*plan.devices[0].device),
              (Lines{"Saving device settings...", "Rebooting device...", "Waiting for device..."}));
    EXPECT_EQ(PlannedSteps(*plan.devices[1].device).front(), "Saving IP settings...");
    // The revert has to be the first command. For the other two only their presence is checked,
    // not their place, so commands may be added between them. They are compared to the letter,
    // including the two blanks after the port range, and combine the row's address with the
    // profile's destination for port 2.
    const Lines commands = PlannedCommands(*plan.devices[0].device);
    EXPECT_EQ(commands.front(), "revert all=factory");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "set config ip=192.168.7.21"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "set port range=2  auto=on uid=1 group=none dport=4000 dest=mes-01"),
              commands.end());
}

// What a device was sent is known by its digests: the profile's content
// (not its spacing) and the row's values (not its passwords). A device
// counts as done only for the configuration it was saved with.
TEST(FleetPlan, VerdictsFollowTheDigestsOfTheLastApply) {
    nlohmann::json j = BaseProfile();
    const ProfileLoad profile = ParseProfile(j.dump(), "p.json");
    const ProfileLoad spaced = ParseProfile(j.dump(4), "p.json");
    // The JSON is changed only after the first two profiles were parsed from it. They are the same
    // content with different spacing; the third differs in one baud rate.
    j["ports"][0]["baudRate"] = 19200;
    const ProfileLoad edited = ParseProfile(j.dump(), "p.json");
    ASSERT_TRUE(profile.profile && spaced.profile && edited.profile);
    EXPECT_EQ(ProfileDigest(*profile.profile), ProfileDigest(*spaced.profile));
    EXPECT_NE(ProfileDigest(*profile.profile), ProfileDigest(*edited.profile));

    const DeviceTableLoad load = ParseDeviceTable(
        "mac,ip,password,web_password,hostname\n"
        "00:20:4A:00:00:01,192.168.7.21,,,a\n"
        "00:20:4A:00:00:02,192.168.7.22,q,w,b\n"
        "00:20:4A:00:00:03,192.168.7.23,,,c\n"
        "00:20:4A:00:00:04,192.168.7.24,,,d\n"
        "00:20:4A:00:00:05,192.168.7.25,,,e\n",
        "t.csv");
    ASSERT_TRUE(load.table);
    // The changes are made to a copy and build on each other: with another password the digest
    // stays the same, and the host name changed on top of that is what makes it differ.
    DeviceRow other = load.table->rows[1];
    other.strPassword = "changed";
    EXPECT_EQ(RowDigest(other), RowDigest(load.table->rows[1])) << "passwords are not part of the digest";
    other.strHostName = "b2";
    EXPECT_NE(RowDigest(other), RowDigest(load.table->rows[1]));

    CDeviceMap found;
    // All five devices report the same current address. This does not keep them from being ready,
    // since rows are matched by MAC and each row brings a new address of its own.
    for (const char* mac : {"00:20:4A:00:00:01", "00:20:4A:00:00:02", "00:20:4A:00:00:03", "00:20:4A:00:00:04",
                            "00:20:4A:00:00:05"})
        found.SetAt(CMacAddress(mac), std::make_unique<CDiscoveredDevice>(Record(mac, "127.0.0.9")));
    // The two defaults fill in separately where a row has no password: the first row takes both,
    // the second brings q and w and takes neither.
    CFleetPlan plan = MakePlan(*profile.profile, *load.table, found, FleetPasswords{"qlnx-default", "web-default"});
    ASSERT_EQ(plan.ReadyCount(), 5u);
    EXPECT_EQ(plan.devices[0].device->m_network.m_device.m_strPassword, "qlnx-default");
    EXPECT_EQ(plan.devices[0].strWebPassword, "web-default");
    EXPECT_EQ(plan.devices[1].device->m_network.m_device.m_strPassword, "q");
    EXPECT_EQ(plan.devices[1].strWebPassword, "w");

    // Makes an entry for the map of latest results, keyed by the MAC text of the planned device,
    // so that the lookup finds it. The message with its line end is set for each outcome; it
    // matters only for the failed one, whose reason must appear below without the line end.
    auto saved = [&](std::size_t i, std::string profileDigest, std::string rowDigest, const char* outcome = "saved") {
        ResultRecord r;
        r.strMac = plan.devices[i].MacText();
        r.strOutcome = outcome;
        r.strMessage = "Access denied.\r\n";
        r.strProfileDigest = std::move(profileDigest);
        r.strRowDigest = std::move(rowDigest);
        return std::make_pair(r.strMac, r);
    };
    // One entry per verdict: the first matches in both digests, the second was saved with the
    // edited profile, the third with another row, and the fourth matches but failed. The fifth
    // device has no entry on purpose and has to be judged as new.
    std::map<std::string, ResultRecord> latest = {
        saved(0, plan.devices[0].strProfileDigest, plan.devices[0].strRowDigest),
        saved(1, ProfileDigest(*edited.profile), plan.devices[1].strRowDigest),
        saved(2, plan.devices[2].strProfileDigest, "0000000000000000"),
        saved(3, plan.devices[3].strProfileDigest, plan.devices[3].strRowDigest, "failed"),
    };
    JudgeAgainstResults(plan, latest);
    EXPECT_EQ(plan.devices[0].verdict, Verdict::Unchanged);
    EXPECT_EQ(plan.devices[1].verdict, Verdict::Changed);
    EXPECT_EQ(plan.devices[1].strVerdictReason, "the profile changed since the last apply");
    EXPECT_EQ(plan.devices[2].verdict, Verdict::Changed);
    EXPECT_EQ(plan.devices[2].strVerdictReason, "the row changed since the last apply");
    // Matching digests are not enough: an apply that failed did not bring the device to this
    // configuration, so it still counts as not applied, and the reason repeats the device's
    // message.
    EXPECT_EQ(plan.devices[3].verdict, Verdict::NotApplied);
    EXPECT_EQ(plan.devices[3].strVerdictReason, "failed: Access denied.");
    EXPECT_EQ(plan.devices[4].verdict, Verdict::New);
    // The changes compare the row and profile with what discovery found, not with the results
    // file. The list is therefore not empty for a device whose verdict is unchanged.
    const Lines changes = PlannedChanges(plan.devices[0]);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front(), "ip 127.0.0.9 -> 192.168.7.21");
    EXPECT_EQ(changes.back(), "ports 1-4 from the profile");
}

// A device that reports neither product nor port count is said to have
// reported nothing, not to have "0 serial ports".
TEST(FleetPlan, DeviceWithoutProductOrPortsIsNamedAsSuch) {
    const ProfileLoad profile = ParseProfile(BaseProfile().dump(), "p.json");
    const DeviceTableLoad load = ParseDeviceTable("mac,ip\n00:20:4A:00:00:01,192.168.7.21\n", "t.csv");
    ASSERT_TRUE(profile.profile && load.table);
    CDeviceMap found;
    found.SetAt(CMacAddress("00:20:4A:00:00:01"),
                std::make_unique<CDiscoveredDevice>(Record("00:20:4A:00:00:01", "127.0.0.9", "", 0)));
    const CFleetPlan plan = MakePlan(*profile.profile, *load.table, found, "factory");
    ASSERT_EQ(plan.devices[0].status, PlanStatus::Unfit);
    // Both problems are needed, one about the ports and one about the product. They are joined
    // because the checks ask whether each text occurs, not in which order they come.
    const std::string problems = plan.devices[0].problems.at(0) + "|" + plan.devices[0].problems.at(1);
    EXPECT_NE(problems.find("did not report its product or serial ports"), std::string::npos) << problems;
    EXPECT_NE(problems.find("did not report its product; the profile is for \"Zarn Hub 4\""), std::string::npos);
    EXPECT_EQ(problems.find("has 0 serial ports"), std::string::npos) << problems;
    // An empty product name must not leave a pair of empty brackets behind in a message.
    EXPECT_EQ(problems.find("()"), std::string::npos) << problems;
}

// ---------------------------------------------------------------------------
// Results file

TEST(FleetResults, LinesAddUpAndTheLatestOutcomeCounts) {
    const std::string dir = ::testing::TempDir() + "/fleet-results-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/r.jsonl";
    std::filesystem::remove(path);
    {
        // The file lives in a block of its own, so it is closed before the test looks at its mode
        // and reads the lines back.
        CResultsFile file;
        std::vector<std::string> warnings;
        std::string error;
        ASSERT_TRUE(file.Open(path, warnings, error)) << error;
        EXPECT_TRUE(file.SavedMacs().empty());
        // The values are given by position, so a new member in the middle of ResultRecord would
        // shift them. The first device fails and is then saved, the third is saved and then fails:
        // taking the last outcome of each, the first counts as saved and the third does not.
        ASSERT_TRUE(file.Append({"00:20:4A:00:00:01", 2, "10.0.0.1", "failed", "No response.\r\n", "log", "", "", "", "", "", ""}, error));
        ASSERT_TRUE(file.Append({"00:20:4A:00:00:02", 3, "10.0.0.2", "saved", "", "", "", "", "", "", "", ""}, error));
        ASSERT_TRUE(file.Append({"00:20:4A:00:00:01", 2, "10.0.0.1", "saved", "", "", "", "", "", "", "", ""}, error));
        ASSERT_TRUE(file.Append({"00:20:4A:00:00:03", 4, "10.0.0.3", "saved", "", "", "", "", "", "", "", ""}, error));
        ASSERT_TRUE(file.Append({"00:20:4A:00:00:03", 4, "10.0.0.3", "failed", "", "", "", "", "", "", "", ""}, error));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 077 covers the rights of the group and of all others; none of them may be set.
    EXPECT_EQ(st.st_mode & 077, 0u) << "logs of devices stay with their owner";
    // Every line is a complete JSON object.
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // With exceptions turned off, text that is not JSON gives a discarded value, which is no
        // object, so a bad line fails the check and the loop goes on.
        EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line;
    }
    // Five records have to give five lines. The first message ends in a line break, which must be
    // escaped in the JSON; written as it is, it would split the record in two.
    EXPECT_EQ(n, 5);
    // A line cut short by someone else is kept but not counted.
    { std::ofstream(path, std::ios::app) << "{\"mac\":\"00:20:4A:00:00:04\",\"outc"; }
    CResultsFile again;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(again.Open(path, warnings, error));
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(again.SavedMacs(), (std::set<std::string>{"00:20:4A:00:00:01", "00:20:4A:00:00:02"}));
    // The cut line has no line end. The new record must still start on a line of its own, or it
    // would join the fragment and be lost with it. Reopening proves this: the five old records and
    // the new one make six, and the new MAC counts as saved.
    ASSERT_TRUE(again.Append({"00:20:4A:00:00:04", 5, "10.0.0.4", "saved", "", "", "", "", "", "", "", ""}, error));
    CResultsFile third;
    warnings.clear();
    ASSERT_TRUE(third.Open(path, warnings, error));
    EXPECT_EQ(third.Records().size(), 6u);
    EXPECT_EQ(third.SavedMacs().count("00:20:4A:00:00:04"), 1u);
    std::filesystem::remove_all(dir);
}

// A results file is outside input (another run, an editor): line numbers out
// of a table's range are not taken for some other line.
TEST(FleetResults, LineNumbersOutOfRangeCountAsUnknown) {
    const std::string dir = ::testing::TempDir() + "/fleet-results-lines-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/r.jsonl";
    struct Case {
        const char* line;
        int nExpected;
    };
    const Case cases[] = {
        {"7", 7},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"4294967298", 0},
        {"18446744073709551615", 0},
        {"-3", 0},
        {"1.5", 0},
        {"\"9\"", 0},
    };
    {
        std::ofstream out(path, std::ios::trunc);
        for (const Case& c : cases)
            out << "{\"mac\":\"00:20:4A:00:00:01\",\"outcome\":\"saved\",\"line\":" << c.line << "}\n";
    }
    CResultsFile file;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(file.Open(path, warnings, error)) << error;
    // An odd line number does not cost the record: all eight are kept, although they share one
    // MAC. Records() lists what was read, not the latest per device.
    ASSERT_EQ(file.Records().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(file.Records()[i].nLine, cases[i].nExpected) << cases[i].line;
    std::filesystem::remove_all(dir);
}

// The results file is a regular file or an absent one in a folder that takes
// files; one run holds it at a time and names itself to a second.
TEST(FleetResults, PathChecksAndTheLockOfOneRun) {
    const std::string dir = ::testing::TempDir() + "/fleet-lock-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_TRUE(CheckResultsPath(dir + "/new.jsonl", error)) << error;
    { std::ofstream(dir + "/old.jsonl") << "{}\n"; }
    EXPECT_TRUE(CheckResultsPath(dir + "/old.jsonl", error)) << error;
    struct Case {
        std::string path;
        const char* reason;
    };
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // A folder that does not exist and one that takes no files give the same reason. /dev/fd/63 is
    // the kind of path a shell's process substitution passes on, and no file can be created next
    // to it.
    for (const Case& c : {Case{"/dev/null", "not a regular file"}, Case{dir + "/fifo", "not a regular file"},
                          Case{dir, "is a folder"}, Case{dir + "/missing/r.jsonl", "cannot write in the folder"},
                          Case{"/dev/fd/63.results.jsonl", "cannot write in the folder"}}) {
        SCOPED_TRACE(c.path);
        error.clear();
        EXPECT_FALSE(CheckResultsPath(c.path, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The path check must leave the device node as it was. Had it created, replaced or removed the
    // path to see whether it can be written, which root could do, this would show it.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Reading one is refused as well, without reading it.
    CResultsFile file;
    std::vector<std::string> warnings;
    EXPECT_FALSE(file.Open("/dev/zero", warnings, error));

    const std::string path = dir + "/r.jsonl";
    long nHolder = 0;
    {
        CResultsLock first;
        ASSERT_TRUE(first.Acquire(path, nHolder, error)) << error;
        // The first lock is still held here, and both belong to this process. The refused attempt
        // reports the holder through nHolder, which is therefore the test's own process number.
        CResultsLock second;  // flock locks belong to the open file: a second open is refused
        EXPECT_FALSE(second.Acquire(path, nHolder, error));
        EXPECT_EQ(nHolder, static_cast<long>(::getpid()));
    }
    CResultsLock again;  // released with the first
    EXPECT_TRUE(again.Acquire(path, nHolder, error)) << error;
    std::filesystem::remove_all(dir);
}

// A results file or lock another local user could have made or could
// replace is refused before it is trusted: one in a folder others may write
// (unless it is a sticky folder and the file the user's own), one of another
// user, one in another user's folder. New ones are the user's, mode 0600.
TEST(FleetResults, FilesOtherUsersCanReachAreRefused) {
    // An array and not a pointer to a literal, because mkdtemp writes the generated name over the
    // X characters.
    char templ[] = "/tmp/kvr-results-owner-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;
    // mkdtemp makes the folder with mode 0700. Other users need the right to pass through it, or
    // the commands run as another user further down could not reach the sticky folder inside.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string group = dir + "/group", sticky = dir + "/sticky";
    ASSERT_EQ(::mkdir(group.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, so chmod sets it exactly. The expected
    // message quotes 0770, and the sticky case needs its write right for everyone.
    ASSERT_EQ(::chmod(group.c_str(), 0770), 0);
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    // Uses lstat, so a link would show its own mode and not that of its target. The mask 07777
    // keeps the permission bits together with the sticky, set-user and set-group bits. The check
    // inside is an EXPECT because an ASSERT returns without a value, which a lambda with a result
    // does not allow.
    auto mode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };

    std::string error;
    EXPECT_FALSE(CheckResultsPath(group + "/r.jsonl", error));
    EXPECT_NE(error.find("the folder " + group + " of " + group + "/r.jsonl may be written by other users (mode 0770)"),
              std::string::npos)
        << error;

    // The user's own files in a sticky folder: made with mode 0600.
    const std::string own = sticky + "/r.jsonl";
    ASSERT_TRUE(CheckResultsPath(own, error)) << error;
    {
        long nHolder = 0;
        CResultsLock lock;
        ASSERT_TRUE(lock.Acquire(own, nHolder, error)) << error;
        CResultsFile file;
        std::vector<std::string> warnings;
        ASSERT_TRUE(file.Open(own, warnings, error)) << error;
        ASSERT_TRUE(file.Append({"00:20:4A:00:00:01", 2, "10.0.0.1", "saved", "", "", "", "", "", "", "", ""}, error))
            << error;
    }
    EXPECT_EQ(mode(own), 0600u);
    // The lock has been released by now, but its file is still there: letting go of the lock does
    // not remove it.
    EXPECT_EQ(mode(own + ".lock"), 0600u);
    EXPECT_TRUE(CheckResultsPath(own, error)) << error;

    // What follows needs files that really belong to somebody else, and only root can make them.
    // The folder is removed before the skip, since GTEST_SKIP leaves the test at once. The checks
    // above have been made by then, even though the test is reported as skipped.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "the files of another user need root and setpriv";
    }
    // The messages below name the user as nobody, so the system has to have that name for uid
    // 65534. Clearing the groups takes away the additional ones root may have.
    const std::string asOther = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // Another user made the results file first, with a forged "saved" line,
    // open to everyone; and the lock of a second name.
    const std::string forged = sticky + "/site.csv.results.jsonl";
    const std::string forgedLine = R"({"mac":"00:20:4A:00:00:01","outcome":"saved"})";
    // The line is passed as an argument and not written into the script, because its double quotes
    // would otherwise need escaping once more. The sh after the script fills $0, so the line
    // arrives as $1. With umask 0 the file is open to everyone for writing.
    ASSERT_EQ(std::system((asOther + "sh -c 'umask 0; printf \"%s\\n\" \"$1\" > " + forged + "' sh '" + forgedLine + "'")
                              .c_str()),
              0);
    const std::string locked = sticky + "/other.jsonl";
    // Only the lock file is made; the results file of that name does not exist. The path check
    // therefore has to look at the lock too.
    ASSERT_EQ(std::system((asOther + "sh -c 'umask 0; : > " + locked + ".lock'").c_str()), 0);
    const std::string theirs = sticky + "/theirs";
    ASSERT_EQ(std::system((asOther + "mkdir -m 0755 " + theirs).c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string why;
    };
    // The test runs as root here, whom file permissions would not stop, so each refusal comes from
    // looking at the owner. The folder case has mode 0755 and cannot be written by others; it is
    // refused for its owner alone.
    const Case cases[] = {
        {"results file of another user", forged, forged + " belongs to user nobody (uid 65534), not to you"},
        {"lock of another user", locked, locked + ".lock belongs to user nobody (uid 65534), not to you"},
        {"folder of another user", theirs + "/r.jsonl", "the folder " + theirs + " of " + theirs +
                                                            "/r.jsonl belongs to user nobody (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(CheckResultsPath(c.path, error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    // Reading it (plan, results) is refused as well: its lines are not trusted.
    CResultsFile file;
    std::vector<std::string> warnings;
    EXPECT_FALSE(file.Open(forged, warnings, error));
    EXPECT_NE(error.find("belongs to user nobody"), std::string::npos) << error;
    // A refused file must leave no records behind, or its "saved" line could make a device count
    // as done.
    EXPECT_TRUE(file.Records().empty());
    // The lock is not taken through another user's file either, and nothing
    // is written into theirs.
    long nHolder = 0;
    CResultsLock lock;
    EXPECT_FALSE(lock.Acquire(locked, nHolder, error));
    // There is no holder to name, as the lock was not held by another run. The variable started at
    // 0, so the -1 was set by Acquire and tells this refusal from that of a busy lock.
    EXPECT_EQ(nHolder, -1);
    EXPECT_NE(error.find("belongs to user nobody"), std::string::npos) << error;
    struct stat st {};
    ASSERT_EQ(::stat((locked + ".lock").c_str(), &st), 0);
    // An empty file shows that no process number was written into it, and the unchanged owner
    // shows that it was not taken over or replaced by a new one.
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_uid, 65534u);
    std::ifstream in(forged);
    std::string line;
    std::getline(in, line);
    // The refused file still begins with the line the other user wrote, so opening it did not
    // empty or rewrite it.
    EXPECT_EQ(line, forgedLine);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvr::fleet
