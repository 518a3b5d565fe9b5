// The simulated device's command language and its device descriptions
// (no network traffic).
#include <gtest/gtest.h>

#include <random>

#include "core/discovery/qlnx_packets.h"
#include "programs/kvrsim/sim_commands.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/sim_qlnx.h"

namespace kvr::sim {
namespace {

// Calls the simulated device's functions directly: command lines go to ExecuteCommand, datagrams
// to ParseRequest, and device descriptions to ParseDeviceFile or DeviceFromKeyValues. The command
// tests look into the device's store and its pending and current network values, because a command
// that works answers with no text. Tables pair each bad input with a part of its message, and for
// commands also check that nothing changed. Random edits then go over good datagrams and command
// lines, and the last tests cover the state as JSON and the command log.
SimDevice MakeDevice(int ports = 4) {
    SimDeviceSpec spec;
    spec.mac = CMacAddress(0x00, 0x20, 0x4A, 0, 0, 1);
    spec.portCount = ports;
    // Different from every address the tests set, so a change and a value left alone can be told
    // apart.
    spec.network.ip = CIpAddress(127, 0, 0, 21);
    return SimDevice(spec);
}

TEST(KvrsimCommands, LinesOfTheWizardLandInTheStore) {
    SimDevice d = MakeDevice(4);
    // The order matters: the reset comes first because it would wipe what was set before it. The
    // list also shows that a line end is optional and that two spaces between options are
    // accepted.
    const std::vector<std::string> lines = {
        "revert all=factory",
        "set config dhcp=off\n",
        "set config myname=\"lab 1\"\n",
        "set config domain=\"\"\n",
        "set config ip=127.0.0.40\n",
        "set config submask=255.0.0.0\n",
        "set config gateway=127.0.0.1\n",
        "set wlan country_code=\"United Kingdom\" authentication=shared_key auto_ssid=off ssid=\"my net\" "
        "encryption_mode=64_bit encryption_key=\"0123456789\"\n",
        "set port range=2 id=\"Line A\"\n",
        "set profiles range=2 profile=tcpsockets\n",
        "set port range=2 dev=min\n",
        "set port range=2  auto=on uid=1 group=none dport=4000 dest=10.0.0.5\n",
        "set port range=2 autoservice=telnet\n",
        "set line range=2 baud=19200 csize=7 parity=E stopb=1\n",
        "set flow range=2 ixon=off ixoff=off forcedcd=off\n",
        "set flow range=2 rts=on cts=on\n",
        "set udpdest port=3 range=2 ipaddr=host-b ipport=5001 description=\"second\"\n",
        "set udpdest port=3 range=1 ipaddr=10.0.0.9 ipport=5000 description=\"\"\n",
    };
    for (const auto& line : lines) {
        CommandOutcome out = ExecuteCommand(d, line);
        EXPECT_TRUE(out.bOk) << line << " -> " << out.strOutput;
        EXPECT_EQ(out.strOutput, "");
    }
    EXPECT_EQ(d.nFactoryResets, 1);
    EXPECT_EQ(d.store.config.at("myname"), "lab 1");
    EXPECT_EQ(d.store.config.at("domain"), "");
    EXPECT_EQ(d.pending.ip, CIpAddress(127, 0, 0, 40));
    // An address that took effect at once would cut off the client that is still sending commands
    // to the old one.
    EXPECT_EQ(d.current.ip, CIpAddress(127, 0, 0, 21)) << "network values wait for the reboot";
    EXPECT_EQ(d.pending.strHostName, "lab 1");
    // The store keeps the words of the command as text, while pendingWireless holds their numbers:
    // "United Kingdom" becomes 223, shared_key 2 and 64_bit 2.
    EXPECT_EQ(d.store.wlan.at("ssid"), "my net");
    EXPECT_EQ(d.pendingWireless.nCountry, 223);
    EXPECT_EQ(d.pendingWireless.nAuthentication, 2);
    EXPECT_EQ(d.pendingWireless.nEncryption, 2);
    EXPECT_FALSE(d.pendingWireless.bAutoSsid);

    // Commands count ports from 1 and the store from 0, so port 2 is at index 1.
    const SimPortStore& p2 = d.store.ports.at(1);
    // Compares the whole map, so an option too many fails as well as one missing. Four separate
    // commands are merged here, and range, which only picks the port, is not stored.
    EXPECT_EQ(p2.port, (std::map<std::string, std::string>{{"id", "Line A"}, {"dev", "min"}, {"auto", "on"},
                                                             {"uid", "1"}, {"group", "none"}, {"dport", "4000"},
                                                             {"dest", "10.0.0.5"}, {"autoservice", "telnet"}}));
    EXPECT_EQ(p2.profiles.at("profile"), "tcpsockets");
    EXPECT_EQ(p2.line, (std::map<std::string, std::string>{{"baud", "19200"}, {"csize", "7"}, {"parity", "E"},
                                                             {"stopb", "1"}}));
    EXPECT_EQ(p2.flow, (std::map<std::string, std::string>{{"ixon", "off"}, {"ixoff", "off"}, {"forcedcd", "off"},
                                                             {"rts", "on"}, {"cts", "on"}}));
    EXPECT_TRUE(d.store.ports.at(0).port.empty()) << "port 1 was not addressed";
    // For udpdest the port is chosen by port=3, hence index 2, and range is the number of the
    // destination within it. Number 2 was sent first, yet the list is in order of the numbers.
    const auto& dests = d.store.ports.at(2).udpdest;
    ASSERT_EQ(dests.size(), 2u);
    EXPECT_EQ(dests[0].nRange, 1);
    EXPECT_EQ(dests[0].options.at("ipaddr"), "10.0.0.9");
    EXPECT_EQ(dests[1].options.at("description"), "second");

    // A factory reset forgets the serial configuration, not the addresses.
    EXPECT_TRUE(ExecuteCommand(d, "revert all=factory").bOk);
    EXPECT_TRUE(d.store.config.empty());
    EXPECT_TRUE(d.store.ports.at(1).port.empty());
    EXPECT_TRUE(d.store.ports.at(2).udpdest.empty());
    // The reset empties the entries but keeps one for each port, so access by index stays valid
    // after it.
    EXPECT_EQ(d.store.ports.size(), 4u);
    EXPECT_EQ(d.nFactoryResets, 2);
}

// Each row gets a new device with one setting already in place, so both a value that was
// overwritten and one that was added would show.
TEST(KvrsimCommands, WhatTheDeviceDoesNotUnderstandIsAnErrorAndChangesNothing) {
    struct Case {
        const char* line;
        const char* expect;  // part of the error text
    };
    // Several rows lie just past a limit: range=5 on four ports, csize=9 where 5 to 8 is allowed,
    // destination 65 of 64. Others are sound up to their last word, so a parser that stored
    // options while reading would be caught.
    const Case cases[] = {
        {"", "empty command"},
        {"show config", "unknown command 'show'"},
        {"revert all", "only revert all=factory"},
        {"set", "set needs a group"},
        {"set bogus x=1", "unknown command 'set bogus'"},
        {"set config", "needs at least one option"},
        {"set config ip=300.1.1.1", "option ip of set config expects an IPv4 address"},
        {"set config dhcp=maybe", "expects on or off"},
        {"set config colour=blue", "unknown option 'colour'"},
        {"set config myname=\"lab", "unterminated quote"},
        {"set config myname=\"lab\"x", "text after the closing quote"},
        {"set port id=\"A\"", "missing option range"},
        {"set port range=5 dev=prn", "beyond the last serial port (4)"},
        {"set port range=0 dev=prn", "bad range"},
        {"set port range=1 range=2 dev=prn", "given twice"},
        {"set port range=1 dev=modem", "option dev of set port expects one of"},
        {"set line range=1 csize=9", "expects a number from 5 to 8"},
        {"set line range=1 parity=X", "expects one of"},
        {"set flow range=1 ixon", "unexpected word 'ixon'"},
        {"set profiles range=1 profile=web", "expects one of"},
        {"set udpdest port=9 range=1 ipaddr=a ipport=1", "no serial port '9'"},
        {"set udpdest port=1 range=65 ipaddr=a ipport=1", "outside 1 to 64"},
        {"set udpdest port=1 range=1 ipaddr=a ipport=70000", "expects a number from 1 to 65535"},
        {"set config dhcp=on\nset config dhcp=off\n", "one command per request"},
        {"reboot now", "reboot takes no options"},
    };
    for (const auto& c : cases) {
        SimDevice d = MakeDevice(4);
        // Port 1 is the one most of the port rows address, so a half-applied command would most
        // likely replace this value.
        ASSERT_TRUE(ExecuteCommand(d, "set port range=1 dev=prn").bOk);
        CommandOutcome out = ExecuteCommand(d, c.line);
        EXPECT_FALSE(out.bOk) << c.line;
        EXPECT_NE(out.strOutput.find("Error: "), std::string::npos) << c.line;
        EXPECT_NE(out.strOutput.find(c.expect), std::string::npos) << c.line << " -> " << out.strOutput;
        EXPECT_EQ(d.store.ports.at(0).port.at("dev"), "prn") << c.line;
        EXPECT_TRUE(d.store.config.empty()) << c.line;
        // No network command has succeeded on this device, so the values waiting for a reboot must
        // still equal those in use.
        EXPECT_EQ(d.pending, d.current) << c.line;
    }
}

// Looks at all 16 ports and not just the three addressed, so a range that is one too long at
// either end fails at port 2 or port 6.
TEST(KvrsimCommands, RangeAddressesEveryPortOfIt) {
    SimDevice d = MakeDevice(16);
    ASSERT_TRUE(ExecuteCommand(d, "set line range=3-5 baud=115200").bOk);
    for (int p = 1; p <= 16; ++p) {
        // Both ends belong to the range: 3-5 means the ports 3, 4 and 5, at the indexes 2 to 4.
        const bool inRange = p >= 3 && p <= 5;
        EXPECT_EQ(d.store.ports.at(static_cast<size_t>(p - 1)).line.count("baud"), inRange ? 1u : 0u) << p;
    }
}

// The first device sets its keys to values that differ from the defaults, so a key that is read
// but not stored shows up. The second gives little more than its MAC and shows what is filled in.
TEST(KvrsimDeviceFile, ReadsEveryKeyAndAppliesDefaults) {
    const std::string text = R"({"devices": [
      {"mac": "00:20:4a:00:00:07", "hardware_type": 9, "product": "Zarn Hub 4X", "ports": 4, "level": "extended",
       "ip": "127.0.0.27", "mask": "255.0.0.0", "gateway": "127.0.0.1", "dns": "127.0.0.2", "domain": "d.example",
       "hostname": "h7", "dhcp": true, "misconfigured": "yes", "qlnx_password": "pw", "web_password": "web",
       "reboot_delay_ms": 10,
       "wireless": {"ssid": "net", "auto_ssid": false, "authentication": 2, "encryption": 2, "key": "k", "country": 81},
       "faults": {"late_answer_ms": 5, "http_500_on_command": 3, "reboot_new_ip": "127.0.0.99", "reboot_never": true}},
      {"mac": "00:20:4A:00:00:08", "product": null, "ports": null}
    ]})";
    CSettings defaults;
    // Reaches only a device without a qlnx_password of its own: the first keeps "pw", the second
    // gets "factory".
    defaults.strFactoryPassword = "factory";
    auto loaded = ParseDeviceFile(text, "t.json", defaults);
    ASSERT_TRUE(loaded.Ok()) << loaded.strError;
    ASSERT_EQ(loaded.devices.size(), 2u);
    const SimDeviceSpec& a = loaded.devices[0];
    // The file has the letters of this MAC in lower case; Format writes them in upper case.
    EXPECT_EQ(a.mac.Format(), "00:20:4A:00:00:07");
    EXPECT_EQ(a.nHardwareType, 9);
    // value_or turns a missing value into a failed comparison, where reading an empty optional
    // directly would be undefined.
    EXPECT_EQ(a.productName.value_or(""), "Zarn Hub 4X");
    EXPECT_EQ(a.portCount.value_or(0), 4);
    EXPECT_EQ(a.level, InfoLevel::Extended);
    EXPECT_EQ(a.network.dns, CIpAddress(127, 0, 0, 2));
    EXPECT_TRUE(a.network.bDhcp);
    // The file says "yes" as text: besides true and false, such words are taken for a switch.
    EXPECT_TRUE(a.bMisconfigured);
    EXPECT_EQ(a.strQlnxPassword, "pw");
    EXPECT_EQ(a.strWebPassword, "web");
    EXPECT_EQ(a.wireless.nCountry, 81);
    EXPECT_FALSE(a.wireless.bAutoSsid);
    EXPECT_EQ(a.faults.nHttp500OnCommand, 3);
    EXPECT_EQ(a.faults.rebootNewIp.value_or(CIpAddress()), CIpAddress(127, 0, 0, 99));
    EXPECT_TRUE(a.faults.bRebootNever);
    const SimDeviceSpec& b = loaded.devices[1];
    // A null in the file leaves the value empty instead of filling in a default, so a device
    // without a product name or port count can be described.
    EXPECT_FALSE(b.productName.has_value());
    EXPECT_FALSE(b.portCount.has_value());
    EXPECT_EQ(b.strQlnxPassword, "factory");
    EXPECT_EQ(b.strWebPassword, "wxkq");
    EXPECT_EQ(b.level, InfoLevel::Network);
}

// An error names the file and, where it concerns one device, its position counted from 1. A single
// bad device makes the whole file fail.
TEST(KvrsimDeviceFile, BadInputGivesAClearError) {
    struct Case {
        const char* text;
        const char* expect;
    };
    // The list may stand alone or under "devices"; the rows use both forms. The row with the same
    // MAC twice writes it once with 4A and once with 4a, so duplicates are found by value and not
    // by spelling.
    const Case cases[] = {
        {"{\"devices\": [", "not valid JSON"},
        {"{\"device\": []}", "unknown key 'device'"},
        {"{\"devices\": {}}", "must be a list"},
        {"[{\"ip\": \"127.0.0.21\"}]", "device 1: mac is missing"},
        {"[{\"mac\": \"00:20:4A:00:00:01\"}, {\"mac\": \"zz\"}]", "device 2: mac: expects"},
        {"[{\"mac\": \"FF:FF:FF:FF:FF:FF\"}]", "must not be all zeros or all FF"},
        {"[{\"mac\": \"00:20:4A:00:00:01\", \"ip\": \"127.0.0\"}]", "ip: expects an IPv4 address"},
        {"[{\"mac\": \"00:20:4A:00:00:01\", \"level\": \"full\"}]", "level: expects basic, network or extended"},
        {"[{\"mac\": \"00:20:4A:00:00:01\", \"ports\": 0}]", "ports: expects a port count"},
        {"[{\"mac\": \"00:20:4A:00:00:01\", \"colour\": 1}]", "unknown key 'colour'"},
        {"[{\"mac\": \"00:20:4A:00:00:01\", \"faults\": {\"late\": 1}}]", "faults: unknown key 'late'"},
        {"[{\"mac\": \"00:20:4A:00:00:01\", \"dhcp\": \"sometimes\"}]", "dhcp: expects true or false"},
        {"[{\"mac\": \"00:20:4A:00:00:01\"}, {\"mac\": \"00:20:4a:00:00:01\"}]", "MAC 00:20:4A:00:00:01 is used by two"},
        {"[{\"mac\": \"00:20:4A:00:00:01\", \"ip\": \"127.0.0.21\"}, {\"mac\": \"00:20:4A:00:00:02\", \"ip\": "
         "\"127.0.0.21\"}]",
         "address 127.0.0.21 is used by"},
    };
    for (const auto& c : cases) {
        auto loaded = ParseDeviceFile(c.text, "bad.json", CSettings{});
        EXPECT_FALSE(loaded.Ok()) << c.text;
        // In the row whose second device is bad the first one is fine, and it must not be handed
        // out either.
        EXPECT_TRUE(loaded.devices.empty()) << c.text;
        // rfind with position 0 can match only at the start, so this checks the prefix without
        // searching the rest of the text.
        EXPECT_EQ(loaded.strError.rfind("bad.json: ", 0), 0u) << loaded.strError;
        EXPECT_NE(loaded.strError.find(c.expect), std::string::npos) << c.text << " -> " << loaded.strError;
    }
}

// Commas separate the entries, a value may contain spaces, and a switch such as refuse_commands
// may stand without a value and then means true.
TEST(KvrsimDeviceFile, KeyValueListDescribesOneDevice) {
    SimDeviceSpec spec;
    std::string error;
    ASSERT_TRUE(DeviceFromKeyValues("mac=00:20:4A:00:00:09,ip=127.0.0.29,ports=16,level=basic,refuse_commands,"
                                    "http_cut_on_command=2,product=Zarn Hub 16",
                                    CSettings{}, spec, error))
        << error;
    EXPECT_EQ(spec.network.ip, CIpAddress(127, 0, 0, 29));
    EXPECT_EQ(spec.portCount.value_or(0), 16);
    EXPECT_EQ(spec.level, InfoLevel::Basic);
    EXPECT_TRUE(spec.faults.bRefuseCommands);
    EXPECT_EQ(spec.faults.nHttpCutOnCommand, 2);
    EXPECT_EQ(spec.productName.value_or(""), "Zarn Hub 16");
    // No qlnx_password was given, so this is the factory password of default settings.
    EXPECT_EQ(spec.strQlnxPassword, "qhmwk47");

    EXPECT_FALSE(DeviceFromKeyValues("ip=127.0.0.29", CSettings{}, spec, error));
    EXPECT_NE(error.find("mac is missing"), std::string::npos) << error;
    // A key given twice is an error; the later value does not silently win.
    EXPECT_FALSE(DeviceFromKeyValues("mac=00:20:4A:00:00:09,ports=4,ports=5", CSettings{}, spec, error));
    EXPECT_NE(error.find("given twice"), std::string::npos) << error;
}

TEST(KvrsimQlnx, MalformedRequestsAreIgnored) {
    const CMacAddress mac(0x00, 0x20, 0x4A, 0, 0, 1);
    std::vector<uint8_t> reboot = EncodeRebootRequest(mac, "qhmwk47");
    // Shows that the unchanged request is accepted. Every bad copy of it below differs in one
    // point, so its refusal comes from that point.
    ASSERT_TRUE(ParseRequest(reboot).has_value());
    EXPECT_EQ(ParseRequest(reboot)->strPassword, "qhmwk47");

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});
    bad.push_back(std::vector<uint8_t>(reboot.begin(), reboot.begin() + 7));       // short header
    bad.push_back(std::vector<uint8_t>(reboot.begin(), reboot.end() - 1));         // payload length beyond the data
    auto wrongMagic = reboot;
    // Offsets count from the start of the datagram: the magic includes byte 3, the type is byte 5
    // and the payload starts at byte 8, after the header.
    wrongMagic[3] = 'Y';
    bad.push_back(wrongMagic);
    auto unknownType = reboot;
    unknownType[5] = 2;  // a reply type
    bad.push_back(unknownType);
    auto longPassword = reboot;
    // The 6 bytes of the MAC open the payload, so the length of the password is at 8 + 6 = 14. It
    // now claims 200 bytes where 7 follow, and a parser that believed it would read past the end.
    longPassword[8 + 6] = 200;  // password length past the payload
    bad.push_back(longPassword);
    auto dhcp = EncodeDhcpRequest(true, mac, "x");
    // For a DHCP request the first byte of the payload is the switch, which only two values may
    // fill.
    dhcp[8] = 2;  // neither on nor off
    bad.push_back(dhcp);
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(ParseRequest(bad[i]).has_value()) << "case " << i;

    // The way back from encoder to parser: three addresses of the same type stand side by side, so
    // different values are needed to notice two that were swapped. An empty password is valid.
    auto setIp = ParseRequest(EncodeSetIpRequest(CIpAddress(127, 0, 0, 5), CIpAddress(255, 0, 0, 0),
                                                 CIpAddress(127, 0, 0, 1), mac, ""));
    ASSERT_TRUE(setIp.has_value());
    EXPECT_EQ(setIp->ip, CIpAddress(127, 0, 0, 5));
    EXPECT_EQ(setIp->gateway, CIpAddress(127, 0, 0, 1));
    EXPECT_EQ(setIp->mac, mac);
    EXPECT_EQ(setIp->strPassword, "");
}

// Mutated requests and command lines (fixed seed): nothing is read outside
// the datagram (ASan), and a refused command line leaves the store alone.
TEST(KvrsimRobustness, MutatedInputNeverBreaksTheDevice) {
    // The standard fixes the sequence mt19937 gives for a seed, so each run tries the same inputs
    // and a failure can be repeated.
    std::mt19937 rng(20261215);
    const CMacAddress mac(0x00, 0x20, 0x4A, 0, 0, 1);
    const std::vector<std::vector<uint8_t>> seeds = {
        EncodeDiscoveryRequest(),
        EncodeSetIpRequest(CIpAddress(127, 0, 0, 5), CIpAddress(255, 0, 0, 0), CIpAddress(127, 0, 0, 1), mac, "pw"),
        EncodeRebootRequest(mac, "qhmwk47"),
        EncodeDhcpRequest(false, mac, "qhmwk47"),
    };
    for (int i = 0; i < 20000; ++i) {
        // Takes the four requests in turn, so each is the starting point of 5000 mutants.
        std::vector<uint8_t> d = seeds[static_cast<size_t>(i) % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Overwrites one byte, cuts the end off or appends a byte. A cut can leave nothing,
            // and a remainder by a size of 0 is undefined, hence the checks for empty before the
            // first two.
            switch (rng() % 3) {
            case 0:
                if (!d.empty()) d[rng() % d.size()] = static_cast<uint8_t>(rng());
                break;
            case 1:
                if (!d.empty()) d.resize(rng() % d.size());
                break;
            default: d.push_back(static_cast<uint8_t>(rng())); break;
            }
        }
        auto req = ParseRequest(std::span<const uint8_t>(d.data(), d.size()));
        // A mutant may still be a valid request, so being accepted is no failure. The password
        // just cannot be longer than its one-byte length can say.
        if (req) {
            EXPECT_LE(req->strPassword.size(), 255u);
        }
    }

    const std::vector<std::string> lines = {
        "set port range=2 id=\"Line A\"", "set udpdest port=3 range=2 ipaddr=host-b ipport=5001 description=\"x\"",
        "set config myname=\"lab 1\" ip=127.0.0.9", "set line range=1-4 baud=19200 csize=7 parity=E stopb=1",
        "revert all=factory"};
    // Mostly characters that mean something in a command line, such as quotes, equals signs, line
    // ends and digits, so that many mutants get past the first word and into the parsing of
    // options.
    const std::string alphabet = " =\"\n\r\t-0123456789abcdefgrstuvxyz";
    for (int i = 0; i < 5000; ++i) {
        // A new device for every line: changes made by mutants that were accepted do not add up,
        // and a failure depends on one line only.
        SimDevice d = MakeDevice(4);
        std::string line = lines[static_cast<size_t>(i) % lines.size()];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            // An empty line has no position to draw, and a remainder by 0 is undefined. Position 0
            // is still right for the insert below.
            const size_t pos = line.empty() ? 0 : rng() % line.size();
            switch (rng() % 3) {
            case 0:
                if (!line.empty()) line[pos] = alphabet[rng() % alphabet.size()];
                break;
            case 1:
                // Removes one to three characters; near the end erase stops at the end of the
                // string by itself.
                if (!line.empty()) line.erase(pos, 1 + rng() % 3);
                break;
            default: line.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
            }
        }
        // Full copies taken before the command runs, since the device itself is changed in place.
        const SimStore before = d.store;
        const SimNetwork pendingBefore = d.pending;
        CommandOutcome out = ExecuteCommand(d, line);
        // Only refused lines are compared. A mutant that still parses is an ordinary command and
        // may change the device, or reset it.
        if (!out.bOk) {
            EXPECT_EQ(out.strOutput.rfind("Error: ", 0), 0u) << line;
            EXPECT_EQ(d.pending, pendingBefore) << line;
            EXPECT_EQ(d.store.config, before.config) << line;
            EXPECT_EQ(d.store.ports.size(), before.ports.size()) << line;
            for (size_t p = 0; p < before.ports.size(); ++p) {
                EXPECT_EQ(d.store.ports[p].port, before.ports[p].port) << line;
                EXPECT_EQ(d.store.ports[p].line, before.ports[p].line) << line;
                EXPECT_EQ(d.store.ports[p].udpdest.size(), before.ports[p].udpdest.size()) << line;
            }
        }
    }
}

// Texts that are not UTF-8 stay in the state as "\xNN", everything else as it is.
TEST(KvrsimState, TextsThatAreNotUtf8AreEscaped) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
        {"caf\xe9", "caf\\xE9"},
        {"\xc3", "\\xC3"},                  // cut sequence
        {"\xc0\xaf", "\\xC0\\xAF"},          // overlong
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // Each byte of a bad sequence is escaped by itself: the surrogate ED A0 80 becomes three
    // escapes. A NUL is valid UTF-8 and passes unchanged, so the text must not be handled as one
    // that ends at a NUL.
    for (const auto& c : cases) EXPECT_EQ(JsonSafeText(c.in), c.out) << c.in;

    SimDeviceSpec spec;
    std::string error;
    // The escape ends before the "s", which is no hex digit, so the name holds the single byte F6
    // between "h" and "st".
    ASSERT_TRUE(DeviceFromKeyValues("mac=00:20:4A:00:00:01,hostname=h\xf6st", CSettings{}, spec, error)) << error;
    SimDevice d(spec);
    EXPECT_TRUE(ExecuteCommand(d, "set config myname=caf\xe9").bOk);
    RecordCommand(d, {"http", "set config myname=caf\xe9", 200, ""});
    std::string text;
    // dump throws on a string that is not valid UTF-8, so one such host name or command would cost
    // the whole state if it were not escaped before.
    ASSERT_NO_THROW(text = DeviceStateJson(d).dump());
    const auto state = nlohmann::json::parse(text);
    // Parsing has already undone JSON's own escapes: the host name now holds a backslash, an x and
    // two digits as four plain characters.
    EXPECT_EQ(state["network"]["hostname"], "h\\xF6st");
    EXPECT_EQ(state["config"]["myname"], "caf\\xE9");
    EXPECT_EQ(state["commands"][0]["text"], "set config myname=caf\\xE9");
}

// The command log keeps the latest records, each cut to a bounded length.
TEST(KvrsimState, CommandLogIsBounded) {
    SimDeviceSpec spec;
    spec.mac = CMacAddress("00:20:4A:00:00:01");
    SimDevice d(spec);
    // Five more than fit: "cmd 0" to "cmd 4" are pushed out, which leaves "cmd 5" as the oldest
    // and a count of 5 dropped.
    for (size_t i = 0; i < kMaxRecordedCommands + 5; ++i) RecordCommand(d, {"http", "cmd " + std::to_string(i), 200, ""});
    ASSERT_EQ(d.commands.size(), kMaxRecordedCommands);
    EXPECT_EQ(d.nCommandsDropped, 5u);
    EXPECT_EQ(d.commands.front().strText, "cmd 5");
    EXPECT_EQ(DeviceStateJson(d)["commands_dropped"], 5);

    // Both texts have to be longer than kMaxRecordedText for this check, so the constant must stay
    // below 3000.
    RecordCommand(d, {"http", std::string(60000, 'x'), 401, std::string(3000, 'y')});
    // The cut text ends with the length it had before, so a reader of the log can see that it is
    // not complete.
    EXPECT_EQ(d.commands.back().strText, std::string(kMaxRecordedText, 'x') + "... (60000 bytes)");
    EXPECT_EQ(d.commands.back().strOutput, std::string(kMaxRecordedText, 'y') + "... (3000 bytes)");
}

}  // namespace
}  // namespace kvr::sim
