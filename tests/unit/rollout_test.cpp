// The roll-out model of the "Apply to More Devices" dialog: candidates,
// new addresses and host names, the table and plan it hands to the fleet
// core, table import and export, the results folder, resuming, and the
// combined report. Nothing is sent.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/config/device_data.h"
#include "core/config/port_data.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/fleet/device_table.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/results_file.h"
#include "core/fleet/rollout.h"

namespace kvr::fleet {
namespace {

// The result is unwrapped without a check, so the text must be a valid address.
CIpAddress Ip(const char* text) { return CIpAddress::FromString(text).value(); }

// A null address leaves both IP and mask at their defaults, which is how the tests describe a
// device without an address.
CDiscoveredDevice Record(const std::string& mac, const char* ip, const char* product = "Zarn Hub 4", int nPorts = 4,
                         bool bMisconfigured = false) {
    CDiscoveredDevice r;
    r.m_mac = CMacAddress(mac);
    if (ip) {
        r.m_ip = Ip(ip);
        r.m_subnetMask = Ip("255.255.255.0");
    }
    r.m_strProductName = product;
    r.m_nPortCount = static_cast<uint8_t>(nPorts);
    r.m_nInfoLevel = 1;
    r.m_bMisconfigured = bMisconfigured;
    return r;
}

// The device the wizard has just saved: 127.0.40.20/24, three port
// scenarios worth copying.
std::unique_ptr<CDeviceData> SavedDevice() {
    // Four ports, matching the four entries set below and the port count of the records that are
    // to be candidates.
    auto d = std::make_unique<CDeviceData>(4);
    d->m_strProductName = "Zarn Hub 4";
    // The record goes in first and the explicit settings follow, so that the static address,
    // gateway and names below have the last word.
    d->m_network.SetFromRecord(Record("00:20:4A:40:00:20", "127.0.40.20"));
    d->m_network.m_bDhcp = false;
    d->m_network.m_ip = Ip("127.0.40.20");
    d->m_network.m_subnetMask = Ip("255.255.255.0");
    d->m_network.m_gateway = Ip("127.0.40.1");
    d->m_network.m_strDomain = "line.example";
    d->m_network.m_strHostName = "till-0";
    d->m_ports[0].m_nScenario = SCENARIO_TCP_SERVER;
    d->m_ports[0].m_nBaudRate = 19200;
    d->m_ports[1].m_nScenario = SCENARIO_TCP_SERVER;
    d->m_ports[2].m_nScenario = SCENARIO_TELNET_SERVER;
    d->m_ports[3].m_nScenario = SCENARIO_TCP_SERVER;
    for (CPortData& p : d->m_ports) p.m_nState = PORT_STATE_CONFIGURED;
    return d;
}

// A sweep: the saved device, four more of its kind (one without an address,
// one misconfigured), one of another product holding .22, a 2-port one.
CDeviceMap Sweep() {
    CDeviceMap found;
    // Each record is copied into an object the map owns, under its MAC address.
    auto add = [&](CDiscoveredDevice r) { found.SetAt(r.m_mac, std::make_unique<CDiscoveredDevice>(r)); };
    add(Record("00:20:4A:40:00:20", "127.0.40.20"));
    add(Record("00:20:4A:40:00:31", "127.0.40.31"));
    add(Record("00:20:4A:40:00:32", nullptr));
    add(Record("00:20:4A:40:00:33", "127.0.40.33", "Zarn Hub 4", 4, true));
    add(Record("00:20:4A:40:00:34", "127.0.40.34"));
    // This device is no candidate, but its address still counts as used: numbering from .21 has to
    // jump from .21 to .23.
    add(Record("00:20:4A:40:00:40", "127.0.40.22", "Zarn Solo A", 1));
    // The product name matches but the port count does not, so this device must be left out too.
    add(Record("00:20:4A:40:00:41", "127.0.40.41", "Zarn Hub 4", 2));
    return found;
}

// Every test starts with a fresh roll-out over the same sweep. Members are destroyed in reverse
// order of declaration, so the roll-out goes before the saved device and the map it was given.
class RolloutTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = SavedDevice();
        m_rollout = std::make_unique<CRollout>(*m_saved);
        m_rollout->SetDevices(m_found);
    }
    // Turns one property of each candidate into a list in candidate order, so a test can compare a
    // whole column at once.
    std::vector<std::string> Column(const std::function<std::string(const RolloutCandidate&)>& f) const {
        std::vector<std::string> out;
        for (const RolloutCandidate& c : m_rollout->Candidates()) out.push_back(f(c));
        return out;
    }

    // Filled by its initializer while the fixture is constructed, and therefore ready when SetUp
    // hands it to the roll-out.
    CDeviceMap m_found = Sweep();
    std::unique_ptr<CDeviceData> m_saved;
    std::unique_ptr<CRollout> m_rollout;
};

// From seven records four remain: the saved device itself, the other product and the 2-port device
// fall out. A device counts as unconfigured when it has no address (:32) or reports itself
// misconfigured (:33).
TEST_F(RolloutTest, CandidatesAreTheOtherDevicesOfTheSameKind) {
    EXPECT_EQ(Column([](const auto& c) { return c.MacText(); }),
              (std::vector<std::string>{"00:20:4A:40:00:31", "00:20:4A:40:00:32", "00:20:4A:40:00:33",
                                        "00:20:4A:40:00:34"}));
    EXPECT_EQ(Column([](const auto& c) { return std::to_string(c.IsUnconfigured()); }),
              (std::vector<std::string>{"0", "1", "1", "0"}));
    EXPECT_EQ(m_rollout->Profile().strProduct, "Zarn Hub 4");
    EXPECT_EQ(m_rollout->Profile().nPortCount, 4);

    // A new sweep keeps the choices of the devices still there.
    m_rollout->Choose(1, true);
    // Rows 1 and 3 are :32 and :34. After the second sweep :32 is row 0 and still chosen, :34 is
    // gone, and the new :35 in row 1 is not chosen. Choices therefore follow the MAC address; kept
    // by row number, the mark would have moved to :35.
    m_rollout->Choose(3, true);
    CDeviceMap again;
    again.SetAt(CMacAddress("00:20:4A:40:00:32"), std::make_unique<CDiscoveredDevice>(Record("00:20:4A:40:00:32", nullptr)));
    again.SetAt(CMacAddress("00:20:4A:40:00:35"),
                std::make_unique<CDiscoveredDevice>(Record("00:20:4A:40:00:35", "127.0.40.35")));
    m_rollout->SetDevices(again);
    EXPECT_EQ(Column([](const auto& c) { return c.MacText() + (c.bChosen ? "+" : "-"); }),
              (std::vector<std::string>{"00:20:4A:40:00:32+", "00:20:4A:40:00:35-"}));
}

// Numbering skips every address any device answered with (the other
// product's .22, the chosen devices' own, the saved device's), and the
// network and broadcast addresses; devices without an address are numbered
// like the others.
TEST_F(RolloutTest, NumberingSkipsAddressesInUse) {
    // The used addresses are .20, .22, .31, .33, .34 and .41. Starting at .30 gives .30, skips
    // .31, gives .32, skips .33 and .34, then gives .35 and .36. Starting at .252, three devices
    // fit before the broadcast address .255, and the fourth gets a problem instead of an address.
    struct Case {
        const char* start;
        std::vector<std::string> expected;  // new address or "!" + problem start
    } cases[] = {
        {"127.0.40.21", {"127.0.40.21", "127.0.40.23", "127.0.40.24", "127.0.40.25"}},
        {"127.0.40.30", {"127.0.40.30", "127.0.40.32", "127.0.40.35", "127.0.40.36"}},
        {"127.0.40.252", {"127.0.40.252", "127.0.40.253", "127.0.40.254", "!no free address left"}},
        // .0 is the network's address and .1 the profile's gateway: never given.
        {"127.0.40.0", {"127.0.40.2", "127.0.40.3", "127.0.40.4", "127.0.40.5"}},
    };
    m_rollout->ChooseAll(true);
    // Offered first: the address after the saved device's.
    EXPECT_EQ(m_rollout->StartAddress().Format(), "127.0.40.21");
    // All cases share one roll-out, so Assign must drop earlier outcomes: the last device has no
    // address in the third case and a normal one in the fourth.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        m_rollout->SetAddressMode(AddressMode::NumberFrom, Ip(c.start));
        m_rollout->Assign();
        std::vector<std::string> got;
        for (const RolloutCandidate& cand : m_rollout->Candidates()) {
            if (cand.newIp && cand.strProblem.empty()) got.push_back(cand.newIp->Format());
            else got.push_back("!" + cand.strProblem.substr(0, 20));
        }
        EXPECT_EQ(got, c.expected);
    }
}

// One chosen device with a problem blocks the whole run, and the reason names it by MAC address.
// Without that device the run may go ahead, the misconfigured :33 included, because it has an
// address to keep. With nothing chosen it is refused again.
TEST_F(RolloutTest, KeepRefusesDevicesWithoutAnAddress) {
    m_rollout->ChooseAll(true);
    m_rollout->SetAddressMode(AddressMode::Keep);
    m_rollout->Assign();
    const auto& c = m_rollout->Candidates();
    EXPECT_EQ(c[0].newIp->Format(), "127.0.40.31");
    EXPECT_FALSE(c[1].newIp);
    EXPECT_EQ(c[1].strProblem, "the device has no address to keep");
    std::string why;
    EXPECT_FALSE(m_rollout->CanApply(why));
    EXPECT_EQ(why, "00:20:4A:40:00:32: the device has no address to keep");
    m_rollout->Choose(1, false);
    m_rollout->Assign();
    EXPECT_TRUE(m_rollout->CanApply(why)) << why;
    m_rollout->ChooseAll(false);
    m_rollout->Assign();
    EXPECT_FALSE(m_rollout->CanApply(why));
}

// {n} counts the chosen devices from 1, and {mac} is the last six hex digits without colons:
// 00:20:4A:40:00:31 gives 400031. A fixed name is accepted for one device but not for two. The
// sixteen letters followed by {n} make 17 characters, which is too long, and till_1 is refused
// where till-1 is accepted.
TEST_F(RolloutTest, HostNamesFromThePattern) {
    struct Case {
        const char* pattern;
        int nChosen;
        std::vector<std::string> names;  // host name, or "!" + problem start
    } cases[] = {
        {"till-{n}", 2, {"till-1", "till-2"}},
        {"t{mac}", 2, {"t400031", "t400032"}},
        {"a{n}-{mac}", 1, {"a1-400031"}},
        {"", 2, {"", ""}},
        {"fixed", 1, {"fixed"}},
        {"fixed", 2, {"!host name: the pattern gives every device the same"}},
        {"till-{x}", 1, {"!host name: \"{x}\" is not known"}},
        {"till-{n", 1, {"!host name: a \"{\" without"}},
        {"till-}", 1, {"!host name: a \"}\" without"}},
        {"abcdefghijklmnop{n}", 1, {"!abcdefghijklmnop1: 17 characters"}},
        {"till_{n}", 1, {"!till_1: "}},
    };
    // Numbering gives :32 an address as well. In Keep mode it would have an address problem, and
    // the cases that expect no problem would fail for a reason unrelated to names.
    m_rollout->SetAddressMode(AddressMode::NumberFrom, Ip("127.0.40.50"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Clears the choice left by the previous case, since the roll-out is shared.
        m_rollout->ChooseAll(false);
        for (int i = 0; i < c.nChosen; ++i) m_rollout->Choose(static_cast<std::size_t>(i), true);
        m_rollout->SetHostPattern(c.pattern);
        m_rollout->Assign();
        for (int i = 0; i < c.nChosen; ++i) {
            const RolloutCandidate& cand = m_rollout->Candidates()[static_cast<std::size_t>(i)];
            // With fewer expectations than devices, the last one is used for the rest; the case of
            // two devices named "fixed" relies on this, as both get the same problem.
            const std::string& want = c.names[std::min(static_cast<std::size_t>(i), c.names.size() - 1)];
            if (want.rfind('!', 0) == 0) {
                // Only the start of the problem is compared, so the explanation after it may be
                // reworded.
                EXPECT_EQ(cand.strProblem.rfind(want.substr(1), 0), 0u) << cand.strProblem;
            } else {
                EXPECT_EQ(cand.strHostName, want);
                EXPECT_EQ(cand.strProblem, "");
            }
        }
    }
}

// The dialog's plan is kvrctl's: its table written out and read by the
// device table reader, planned with the profile of the saved device, gives
// the same devices, steps and command lines.
TEST_F(RolloutTest, PlanEqualsTheFleetPlanOfTheExportedTable) {
    // Rows 0 to 2 are :31, :32 and :33. Counting from .21 gives them .21, .23 and .24, because .22
    // is held by the other product.
    m_rollout->Choose(0, true);
    m_rollout->Choose(1, true);  // no address: IP settings over QLNX first
    m_rollout->Choose(2, true);  // misconfigured
    m_rollout->SetAddressMode(AddressMode::NumberFrom, Ip("127.0.40.21"));
    m_rollout->SetHostPattern("till-{n}");
    m_rollout->Assign();
    std::string why;
    ASSERT_TRUE(m_rollout->CanApply(why)) << why;

    const CFleetPlan mine = m_rollout->Plan(FleetPasswords{"qlnx", "web"});
    const std::string csv = m_rollout->ExportCsv();
    // Mask, gateway and domain stay blank because they are the same for every device and come from
    // the profile. The checks on gateway and domain further down prove that the planned devices
    // still receive them.
    EXPECT_EQ(csv,
              "mac,ip,mask,gateway,dns,hostname,domain\n"
              "00:20:4A:40:00:31,127.0.40.21,,,,till-1,\n"
              "00:20:4A:40:00:32,127.0.40.23,,,,till-2,\n"
              "00:20:4A:40:00:33,127.0.40.24,,,,till-3,\n");
    const DeviceTableLoad load = ParseDeviceTable(csv, "t.csv");
    ASSERT_TRUE(load.table);
    const CProfile profile = ProfileFromDevice(*m_saved);
    CProfile named = profile;
    named.strProduct = "Zarn Hub 4";
    // The second plan is built from the parsed text and the same sweep, so any value lost in the
    // export would show up as a difference.
    const CFleetPlan theirs = MakePlan(named, *load.table, m_found, FleetPasswords{"qlnx", "web"});
    ASSERT_EQ(mine.devices.size(), 3u);
    ASSERT_EQ(theirs.devices.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(mine.devices[i].status, PlanStatus::Ready);
        ASSERT_EQ(theirs.devices[i].status, PlanStatus::Ready);
        // Both digests must agree because resuming relies on them: a results line written under
        // another profile digest does not count as saved.
        EXPECT_EQ(mine.devices[i].strProfileDigest, theirs.devices[i].strProfileDigest);
        EXPECT_EQ(mine.devices[i].strRowDigest, theirs.devices[i].strRowDigest);
        EXPECT_EQ(PlannedSteps(*mine.devices[i].device), PlannedSteps(*theirs.devices[i].device));
        EXPECT_EQ(PlannedCommands(*mine.devices[i].device), PlannedCommands(*theirs.devices[i].device));
        EXPECT_EQ(mine.devices[i].device->m_network.m_gateway.Format(), "127.0.40.1");
        EXPECT_EQ(mine.devices[i].device->m_network.m_strDomain, "line.example");
    }
    // Device 1 has no address yet, so its IP settings must come before any step that needs a
    // connection to it.
    EXPECT_EQ(PlannedSteps(*mine.devices[1].device).front(), "Saving IP settings...");
}

// A table as kvrctl discover --csv writes it: the rows of candidates are
// chosen with their values, a row of a device that is not a candidate is
// named, a row without an address is a fault and not taken. Exported again,
// the table reads back to the same rows.
TEST_F(RolloutTest, ImportAndExportTables) {
    // The row of :20 is the saved device itself, so it is reported as not listed. The quoted "b,2"
    // contains a comma that must not split the field.
    const std::string discovered =
        "mac,ip,mask,gateway,dns,hostname,domain\n"
        "00:20:4A:40:00:20,127.0.40.20,255.255.255.0,,,till-0,line.example\n"
        "00:20:4A:40:00:31,127.0.40.61,255.255.255.0,127.0.40.1,,a-1,line.example\n"
        "00:20:4A:40:00:32,,,,,,\n"
        "00:20:4A:40:00:34,127.0.40.64,255.255.255.0,,,\"b,2\",\n"
        "00:20:4A:40:00:34,127.0.40.65,,,,,\n";
    CRollout::ImportResult r = m_rollout->Import(discovered, "site.csv");
    EXPECT_EQ(r.nTaken, 1u);  // the duplicated MAC's rows are both faults
    EXPECT_EQ(r.notListed, (std::vector<std::string>{"00:20:4A:40:00:20"}));
    EXPECT_FALSE(r.faults.empty());
    // Import switches the address mode by itself, even when only part of the table could be used.
    EXPECT_EQ(m_rollout->GetAddressMode(), AddressMode::Table);

    // Semicolons are accepted as separators, and a MAC address may be written with dashes or with
    // no separators at all.
    const std::string clean =
        "mac;ip;mask;gateway;dns;hostname;domain\n"
        "00-20-4A-40-00-31;127.0.40.61;255.255.255.0;127.0.40.1;;a-1;line.example\n"
        "00204A400034;127.0.40.64;;;;;\n";
    r = m_rollout->Import(clean, "site.csv");
    EXPECT_EQ(r.nTaken, 2u);
    EXPECT_TRUE(r.faults.empty());
    // The pattern fills only empty host names: :31 keeps a-1 from its row. The name t2 for :34
    // shows that :31 still uses up number 1.
    m_rollout->SetHostPattern("t{n}");
    m_rollout->Assign();
    EXPECT_EQ(Column([](const auto& c) { return c.newIp ? c.newIp->Format() + " " + c.strHostName : std::string(); }),
              (std::vector<std::string>{"127.0.40.61 a-1", "", "", "127.0.40.64 t2"}));
    const std::string exported = m_rollout->ExportCsv();
    // The export always uses commas and colon-separated MAC addresses, whatever form was imported,
    // and keeps a blank cell blank instead of filling in the profile's value.
    EXPECT_EQ(exported,
              "mac,ip,mask,gateway,dns,hostname,domain\n"
              "00:20:4A:40:00:31,127.0.40.61,255.255.255.0,127.0.40.1,,a-1,line.example\n"
              "00:20:4A:40:00:34,127.0.40.64,,,,t2,\n");
    // A new roll-out without a host pattern, so the name t2 can only come from the table itself.
    CRollout again(*m_saved);
    again.SetDevices(m_found);
    r = again.Import(exported, "again.csv");
    EXPECT_EQ(r.nTaken, 2u);
    again.Assign();
    EXPECT_EQ(again.ExportCsv(), exported);
}

// An empty text means the configuration may be rolled out; anything else is the reason for
// refusing. More than one device, a bridge, a custom or comshade page, or only custom ports lead
// to refusal. A comshade port alone does not, as long as the page shown is another scenario.
TEST(RolloutRefusal, BridgesAndConfigurationsLeftToOthers) {
    struct Case {
        const char* name;
        std::vector<int> scenarios;
        int nPageScenario;
        std::size_t nDevices;
        bool bRefused;
    } cases[] = {
        {"tcp servers", {SCENARIO_TCP_SERVER, SCENARIO_UDP_CLIENT}, SCENARIO_UDP_CLIENT, 1, false},
        {"one comshade port among others", {SCENARIO_TCP_SERVER, SCENARIO_COMSHADE}, SCENARIO_TCP_SERVER, 1, false},
        {"bridge", {SCENARIO_TCP_SERVER, SCENARIO_SERIAL_BRIDGE}, SCENARIO_SERIAL_BRIDGE, 2, true},
        {"custom page", {SCENARIO_TCP_SERVER, SCENARIO_CUSTOM}, SCENARIO_CUSTOM, 1, true},
        {"comshade page", {SCENARIO_TCP_SERVER, SCENARIO_COMSHADE}, SCENARIO_COMSHADE, 1, true},
        {"custom only", {SCENARIO_CUSTOM, SCENARIO_CUSTOM}, SCENARIO_TCP_SERVER, 1, true},
        {"two devices", {SCENARIO_TCP_SERVER}, SCENARIO_TCP_SERVER, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDeviceData d(static_cast<int>(c.scenarios.size()));
        for (std::size_t i = 0; i < c.scenarios.size(); ++i) d.m_ports[i].m_nScenario = c.scenarios[i];
        EXPECT_EQ(!RolloutRefusal(d, c.nPageScenario, c.nDevices).empty(), c.bRefused);
    }
}

// The tests change environment variables, which belong to the whole process, so the old values are
// kept and put back for the tests that run later.
class StateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place; a string literal
        // must not be modified.
        char templ[] = "/tmp/kvrrollout-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        for (const char* name : {"XDG_STATE_HOME", "HOME"})
            if (const char* v = getenv(name)) m_saved[name] = v;
    }
    void TearDown() override {
        for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
            // A variable that was not set before is removed again, not set to empty.
            if (m_saved.count(name)) setenv(name, m_saved[name].c_str(), 1);
            else unsetenv(name);
        }
        std::error_code ec;
        // Removes a symbolic link itself without following it, so the link to /tmp made below does
        // not lead to /tmp being emptied. The error code overload keeps a failed clean-up from
        // throwing.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string m_dir;
    std::map<std::string, std::string> m_saved;
};

// A folder that fails the checks is refused with an error, and there is no fallback: the last two
// cases have a usable HOME and still expect an empty path.
TEST_F(StateFolderTest, FolderUnderStateHomeOrHomeMadePrivate) {
    struct Case {
        const char* name;
        std::string xdg;  // "-": unset
        std::string home;
        std::string expected;  // empty: refused
    } cases[] = {
        {"XDG_STATE_HOME", m_dir + "/state", m_dir + "/home", m_dir + "/state/kvrwiz"},
        {"relative XDG_STATE_HOME is ignored", "state", m_dir + "/home", m_dir + "/home/.local/state/kvrwiz"},
        {"no XDG_STATE_HOME", "-", m_dir + "/home2", m_dir + "/home2/.local/state/kvrwiz"},
        {"a link instead of the folder", m_dir + "/linked", m_dir + "/home", ""},
        {"a folder others can write", m_dir + "/open", m_dir + "/home", ""},
    };
    std::filesystem::create_directories(m_dir + "/linked");
    std::filesystem::create_directory_symlink("/tmp", m_dir + "/linked/kvrwiz");
    // The mode is set by a separate chmod because the umask would normally take write permission
    // for others away from a newly created folder.
    std::filesystem::create_directories(m_dir + "/open/kvrwiz");
    ::chmod((m_dir + "/open/kvrwiz").c_str(), 0777);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg == "-") unsetenv("XDG_STATE_HOME");
        else setenv("XDG_STATE_HOME", c.xdg.c_str(), 1);
        setenv("HOME", c.home.c_str(), 1);
        std::string error;
        const std::string folder = RolloutStateFolder(error);
        EXPECT_EQ(folder, c.expected) << error;
        if (c.expected.empty()) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        struct stat st {};
        // lstat describes the path itself; stat would follow a link and report a folder where
        // there is only a link to one.
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // The time is written in UTC, so the name does not depend on the local time zone. Letters are
    // lowered and each run of other characters becomes a single dash, so " / " gives one. An empty
    // product name is replaced by "device".
    EXPECT_EQ(RolloutResultsName("Zarn Hub 4 / Rev.B", 1800000000),
              "rollout-2027-01-15-080000-zarn-hub-4-rev-b.jsonl");
    EXPECT_EQ(RolloutResultsName("", 0), "rollout-1970-01-01-000000-device.jsonl");
}

// A run that did not save every device of its table is offered again when
// its devices are all listed; a finished run, or one with a device that is
// gone, or one of another configuration, is not.
TEST_F(StateFolderTest, ResumableRunsAreFoundByTableAndResults) {
    auto saved = SavedDevice();
    CRollout rollout(*saved);
    const CDeviceMap found = Sweep();
    rollout.SetDevices(found);
    rollout.Choose(0, true);
    rollout.Choose(3, true);
    rollout.SetAddressMode(AddressMode::NumberFrom, Ip("127.0.40.50"));
    rollout.Assign();
    // The plan is needed only for its rows and digests, so empty passwords will do.
    const CFleetPlan plan = rollout.Plan(FleetPasswords{});
    ASSERT_EQ(plan.devices.size(), 2u);

    // Writes a table and its results file as a run would leave them. Outcomes are matched to the
    // planned devices by position, so there may be at most two; a shorter list leaves the
    // remaining devices without a line. An empty digest means the device's own. A failed ASSERT
    // leaves only this lambda, not the test.
    auto write = [&](const std::string& name, const std::string& table, const std::vector<std::string>& outcomes,
                     const std::string& digest) {
        const std::string path = m_dir + "/" + name;
        // The temporary stream is closed at the end of the statement, so the table is complete on
        // disk before anything reads it.
        std::ofstream(path + kRolloutTableSuffix) << table;
        CResultsFile file;
        std::vector<std::string> warnings;
        std::string error;
        ASSERT_TRUE(file.Open(path, warnings, error)) << error;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const PlannedDevice& d = plan.devices[i];
            ResultRecord r{d.MacText(), d.row.nLine, d.row.ip.Format(), outcomes[i], "", "", "", "",
                           digest.empty() ? d.strProfileDigest : digest, d.strRowDigest};
            ASSERT_TRUE(file.Append(r, error)) << error;
        }
    };
    const std::string table = rollout.ExportCsv();
    EXPECT_FALSE(FindResumableRun(m_dir, rollout));

    write("rollout-2026-01-01-100000-zarn-hub-4.jsonl", table, {"saved", "failed"}, "");
    // One device of two was saved, so the run is unfinished and is offered.
    auto run = FindResumableRun(m_dir, rollout);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->strResults, m_dir + "/rollout-2026-01-01-100000-zarn-hub-4.jsonl");
    EXPECT_EQ(run->nSaved, 1u);
    EXPECT_EQ(run->table.rows.size(), 2u);

    // A later run that saved both: nothing to resume there; the earlier one
    // is still offered.
    write("rollout-2026-01-02-100000-zarn-hub-4.jsonl", table, {"saved", "saved"}, "");
    run = FindResumableRun(m_dir, rollout);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->strResults, m_dir + "/rollout-2026-01-01-100000-zarn-hub-4.jsonl");

    // The latest run saved with another configuration counts as not saved.
    write("rollout-2026-01-03-100000-zarn-hub-4.jsonl", table, {"saved", "saved"}, "0123456789abcdef");
    // Both lines say "saved", but their profile digest differs from the current one, so none of
    // them counts and the run is open again.
    run = FindResumableRun(m_dir, rollout);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->strResults, m_dir + "/rollout-2026-01-03-100000-zarn-hub-4.jsonl");
    EXPECT_EQ(run->nSaved, 0u);

    // A stopped run: a device never started has no line.
    write("rollout-2026-01-04-100000-zarn-hub-4.jsonl", table, {"saved"}, "");
    run = FindResumableRun(m_dir, rollout);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->strResults, m_dir + "/rollout-2026-01-04-100000-zarn-hub-4.jsonl");
    // The table holds the addresses already given, .50 and .51, so assigning again must reproduce
    // them exactly and not number afresh.
    TakeResumedTable(rollout, run->table);
    rollout.Assign();
    EXPECT_EQ(rollout.ExportCsv(), table);

    // A run with a device that is not listed now is not offered, and runs of
    // another product are not looked at.
    write("rollout-2026-01-05-100000-zarn-hub-4.jsonl",
          table + "00:20:4A:40:00:99,127.0.40.99,,,,,\n", {}, "");
    // The table here would fit the current devices; only the product part of the file name
    // differs, and that alone keeps the run from being offered.
    write("rollout-2026-01-06-100000-zarn-solo-a.jsonl", table, {}, "");
    run = FindResumableRun(m_dir, rollout);
    ASSERT_TRUE(run);
    // Two later files exist, yet the run of January 4 is returned: an unsuitable run is passed
    // over and the search goes on to older ones.
    EXPECT_EQ(run->strResults, m_dir + "/rollout-2026-01-04-100000-zarn-hub-4.jsonl");
}

// Line ends may arrive as CR LF or as a bare LF, as in "Access denied.", and must leave as CR LF
// without being doubled. An empty address or host name is shown as a dash, and empty text blocks
// are left out. The row of 100 dashes stands between devices, not after the last.
TEST(RolloutReport, EveryDeviceWithItsOutcomeInCrLfLines) {
    std::vector<RolloutReportEntry> entries = {
        {"00:20:4A:40:00:31", "127.0.40.21", "till-1", "saved", {"Report line 1", "", "Report line 2"},
         "Congratulations.\r\n", "Saving device settings...SUCCESS!\r\n"},
        {"00:20:4A:40:00:32", "", "", "not started", {}, "", ""},
        {"00:20:4A:40:00:33", "127.0.40.23", "till-3", "failed", {"R"}, "Access denied.\n", ""},
    };
    const std::string text = RolloutReportText("Zarn Hub 4", entries);
    EXPECT_EQ(text,
              "Zarn Hub 4: 3 devices\r\n\r\n"
              "00:20:4A:40:00:31  127.0.40.21  till-1  saved\r\n\r\n"
              "Report line 1\r\n\r\nReport line 2\r\n"
              "\r\nCongratulations.\r\n"
              "\r\nSaving device settings...SUCCESS!\r\n"
              "\r\n" + std::string(100, '-') + "\r\n\r\n"
              "00:20:4A:40:00:32  -  -  not started\r\n\r\n"
              "\r\n" + std::string(100, '-') + "\r\n\r\n"
              "00:20:4A:40:00:33  127.0.40.23  till-3  failed\r\n\r\n"
              "R\r\n"
              "\r\nAccess denied.\r\n");
    // No bare LF anywhere.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            // A line feed at position 0 has nothing before it, so the index is checked first; the
            // message gives the offset of the offending character.
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << i;
        }
}

}  // namespace
}  // namespace kvr::fleet
