// What keeps a fleet run on the devices it planned for and within what a
// site can use: host-name and address rules, the neighbour table reader, the
// per-device lock, and the "started" records that survive a kill (no network).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/save/device_lock.h"
#include "core/fleet/device_table.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/fleet_run.h"
#include "core/fleet/profile.h"
#include "core/fleet/results_file.h"
#include "core/net/interfaces.h"
#include "core/net/neighbours.h"

namespace kvr::fleet {
namespace {

// The parse result is unwrapped without a test for failure, so pass well-formed dotted addresses.
CIpAddress Ip(const char* text) { return CIpAddress::FromString(text).value(); }

TEST(FleetNames, HostNamesFollowTheLabelRules) {
    struct Case {
        const char* name;
        bool bOk;
        const char* reason;  // a part of the reason
    };
    // The hyphen and empty-label rules apply to each part between dots, not just to the whole
    // name. Where several rules are broken, the reason reported is fixed as well: "..000201" is
    // called only digits although it has empty labels. The last name has 17 letters, one more than
    // the limit.
    const std::vector<Case> cases = {
        {"till-01", true, ""},
        {"a", true, ""},
        {"lab.till-2", true, ""},
        {"A1-B2", true, ""},
        {"-1", false, "hyphen"},
        {"till-", false, "hyphen"},
        {"a.-b", false, "hyphen"},
        {"1", false, "only digits"},
        {"0101", false, "only digits"},
        {"100000", false, "format the column as Text"},  // what a spreadsheet leaves of "1e5"
        {"..000201", false, "only digits"},
        {"a..b", false, "empty label"},
        {".till", false, "empty label"},
        {"till.", false, "empty label"},
        {"till_1", false, "invalid characters"},
        {"abcdefghijklmnopq", false, "at most 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = HostNameProblem(c.name);
        // The problem text doubles as the verdict, with an empty string meaning that the name is
        // accepted.
        EXPECT_EQ(problem.empty(), c.bOk) << problem;
        if (!c.bOk) {
            EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        }
    }
}

TEST(FleetNames, AHostNameGivenTwiceNamesBothRows) {
    // This profile has no host name of its own, so the first check sees the names from the table
    // alone.
    ProfileLoad profile = ParseProfile(
        R"({"format": "kvrwiz-profile", "version": 1, "product": "Zarn Solo A", "portCount": 1,
            "network": {"mode": "static", "subnetMask": "255.255.255.0"},
            "ports": [{"port": 1, "scenario": "tcp-server"}]})",
        "p.json");
    ASSERT_TRUE(profile.profile);
    const DeviceTableLoad load = ParseDeviceTable(
        "mac,ip,hostname\n00:20:4A:00:00:01,198.51.100.11,till-1\n00:20:4A:00:00:02,198.51.100.12,TILL-1\n"
        "00:20:4A:00:00:03,198.51.100.13,till-3\n",
        "t.csv");
    ASSERT_TRUE(load.table);
    const InputFaults faults = CheckHostNames(*profile.profile, *load.table);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].nLine, 3);
    EXPECT_EQ(faults[0].strField, "hostname");
    EXPECT_NE(faults[0].strReason.find("also the host name on line 2"), std::string::npos) << faults[0].Text();

    // A profile's host name may go to one row, not to two.
    profile.profile->network.strHostName = "shared";
    // Without a hostname column both rows fall back to the profile's name, which makes the second
    // row a duplicate. The single-row table further down uses the same profile and passes.
    const DeviceTableLoad two = ParseDeviceTable("mac,ip\n00:20:4A:00:00:01,198.51.100.11\n00:20:4A:00:00:02,198.51.100.12\n", "u.csv");
    ASSERT_TRUE(two.table);
    const InputFaults shared = CheckHostNames(*profile.profile, *two.table);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_NE(shared[0].strReason.find("line 2 both take the profile's host name shared"), std::string::npos)
        << shared[0].Text();
    const DeviceTableLoad one = ParseDeviceTable("mac,ip\n00:20:4A:00:00:01,198.51.100.11\n", "v.csv");
    EXPECT_TRUE(CheckHostNames(*profile.profile, *one.table).empty());
}

TEST(FleetAddresses, ANewAddressIsOneTheDeviceCanHoldAndThisPcCanReach) {
    net::LocalInterface pc;
    pc.strName = "eth0";
    // Interface addresses and masks are held in network byte order, so they are converted here and
    // the same form is passed on as card.
    pc.dwAddress = Ip("198.51.100.1").GetNetworkOrder();
    pc.dwNetmask = Ip("255.255.255.128").GetNetworkOrder();
    net::LocalInterface lo;
    lo.strName = "lo";
    lo.dwAddress = Ip("127.0.0.1").GetNetworkOrder();
    lo.dwNetmask = Ip("255.0.0.0").GetNetworkOrder();
    const std::vector<net::LocalInterface> local = {lo, pc};
    const CIpAddress mask = Ip("255.255.255.128");
    const std::optional<CIpAddress> gateway = Ip("198.51.100.126");
    const std::optional<CIpAddress> none;
    const uint32_t card = pc.dwAddress;
    struct Case {
        const char* name;
        const char* ip;
        // Being a reference, this needs a named optional that outlives the table. A temporary
        // written into a row would be gone before the loop reads it.
        const std::optional<CIpAddress>& gateway;
        const char* reason;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"a host of the network", "198.51.100.20", gateway, ""},
        {"without a gateway, in the card's network", "198.51.100.20", none, ""},
        {"the network address", "198.51.100.0", gateway, "network address of 198.51.100.0/25"},
        {"the broadcast address", "198.51.100.127", gateway, "broadcast address of 198.51.100.0/25"},
        {"the gateway", "198.51.100.126", gateway, "is the gateway"},
        {"this PC", "198.51.100.1", gateway, "an address of this PC (eth0)"},
        {"this PC on loopback", "127.0.0.1", none, "an address of this PC (lo)"},
        {"outside the gateway's network", "198.51.100.200", gateway, "outside 198.51.100.0/25, the network of the gateway"},
        {"outside the card's network", "203.0.113.20", none, "outside 198.51.100.0/25, the network of this PC's interface 198.51.100.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = NewAddressProblem(Ip(c.ip), mask, c.gateway, card, local);
        // An accepted address needs an entirely empty result, while a refusal is matched on a part
        // of its text.
        if (*c.reason == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        }
    }
    // Loopback: every 127 address is this PC's in routing, but only the
    // interface's own one is "an address of this PC".
    EXPECT_EQ(NewAddressProblem(Ip("127.0.0.30"), Ip("255.0.0.0"), none, lo.dwAddress, local), "");
}

TEST(FleetNeighbours, OnlyACompleteEntryNamesALinkAddress) {
    // The layout is that of the Linux ARP table in /proc/net/arp. Flag bit 0x2 marks a complete
    // entry and 0x4 a permanent one, so 0x6 is usable and 0x0 is not. The "zz" row has flags that
    // are not a number, and the last row has too few columns; neither may upset the lookup of the
    // others.
    const std::string table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "198.51.100.20    0x1         0x2         02:00:00:00:00:14     *        eth0\n"
        "198.51.100.21    0x1         0x0         00:00:00:00:00:00     *        eth0\n"
        "198.51.100.22    0x1         0x6         02:00:00:00:00:16     *        eth0\n"
        "198.51.100.23    0x1         zz          02:00:00:00:00:17     *        eth0\n"
        "garbage\n";
    EXPECT_EQ(FindNeighbour(table, "198.51.100.20"), CMacAddress("02:00:00:00:00:14"));
    EXPECT_FALSE(FindNeighbour(table, "198.51.100.21"));  // still being resolved
    EXPECT_EQ(FindNeighbour(table, "198.51.100.22"), CMacAddress("02:00:00:00:00:16"));  // complete, permanent
    EXPECT_FALSE(FindNeighbour(table, "198.51.100.23"));
    EXPECT_FALSE(FindNeighbour(table, "198.51.100.2"));  // a prefix of another address is not it
    std::string seen;
    // Loopback traffic has no neighbour entry to compare with, so it gets a result of its own
    // instead of counting as a mismatch.
    EXPECT_EQ(CheckLinkAddress("127.0.0.21", CMacAddress("00:20:4A:00:00:01"), seen), LinkCheck::Loopback);
}

// A lock held by another process (a child here) leaves the device to it and
// names it; the kernel frees it when that process is gone.
TEST(FleetDeviceLock, OneRunPerDeviceAndNoneLeftByAKill) {
    // The process ID in the name keeps test processes running at the same time out of each other's
    // directories.
    const std::filesystem::path runtime =
        std::filesystem::temp_directory_path() / ("kvr-lock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    // The XDG rules require a runtime directory that its owner alone can access. The environment
    // variable is set before the fork, so parent and child look for the lock in the same place.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const CMacAddress mac("00:20:4A:00:01:02");

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child keeps the lock by sleeping in pause() while held is still in scope. It reports
    // through the pipe whether it got the lock, and _exit stands ready so that it could never fall
    // back into the test runner.
    if (child == 0) {
        CDeviceLock held;
        std::string holder;
        const bool bTaken = held.Acquire(mac, "kvrctl apply", holder) == CDeviceLock::Result::Taken;
        const char c = bTaken ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    // This read blocks until the child has made its attempt, so the parent cannot ask for the lock
    // too early.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');

    CDeviceLock mine;
    std::string holder;
    EXPECT_EQ(mine.Acquire(mac, "kvrwiz", holder), CDeviceLock::Result::Held);
    // The holder text carries the child's process ID and the program name it passed to Acquire.
    EXPECT_EQ(BeingConfiguredText(holder), "being configured by PID " + std::to_string(child) + " (kvrctl apply)");
    // Another device is free meanwhile.
    CDeviceLock other;
    EXPECT_EQ(other.Acquire(CMacAddress("00:20:4A:00:01:03"), "kvrwiz", holder), CDeviceLock::Result::Taken);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has returned, so the child is gone and its lock with it. The same object that was
    // refused before can try again and succeed.
    EXPECT_EQ(mine.Acquire(mac, "kvrwiz", holder), CDeviceLock::Result::Taken) << holder;
    // Masking with perms::all leaves the nine access bits, so set-ID or sticky bits do not affect
    // the comparison.
    EXPECT_EQ(std::filesystem::status(runtime / "kvrwiz" / "devices").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    ::close(ready[0]);
    ::close(ready[1]);
    ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
}

// The steps of a device are on disk before they are taken: after a kill its
// latest line says how far it got, and a later plan applies it again.
TEST(FleetResults, AStartedDeviceIsKnownAfterAKill) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kvr-started-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "r.jsonl").string();
    PlannedDevice d;
    d.row.mac = CMacAddress("00:20:4A:00:00:07");
    d.row.nLine = 4;
    d.row.ip = Ip("198.51.100.30");
    d.strProfileDigest = "p";
    d.strRowDigest = "r";
    {
        // The inner scope destroys this writer before the file is opened again, so what the second
        // reader finds must have come from disk.
        CResultsFile file;
        std::vector<std::string> warnings;
        std::string error;
        ASSERT_TRUE(file.Open(path, warnings, error)) << error;
        ASSERT_TRUE(file.Append(StartedRecord(d, 0, "till-7"), error)) << error;
        // Killed before its first step, a device's line still says so.
        EXPECT_NE(CResultsFile::LineOf(StartedRecord(d, 0, "till-7")).find("\"step\":0"), std::string::npos);
        // A second line for the same device; Latest must return this one with step 28 and not the
        // earlier step 0.
        ASSERT_TRUE(file.Append(StartedRecord(d, 28, "till-7"), error)) << error;
    }
    CResultsFile again;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(again.Open(path, warnings, error)) << error;
    EXPECT_TRUE(warnings.empty());
    const auto latest = again.Latest();
    // The map is keyed by the MAC address as text, and at() throws if the device has no entry. The
    // reference stays valid as long as latest does.
    const ResultRecord& r = latest.at("00:20:4A:00:00:07");
    EXPECT_EQ(r.strOutcome, "started");
    EXPECT_EQ(r.nStep, 28);
    // The test passed a step number and no message, so StartedRecord derived this text from step
    // 28.
    EXPECT_EQ(r.strMessage, "Saving device settings...");
    EXPECT_EQ(r.nLine, 4);
    // Having started is not the same as having been saved, even when the latest step is the saving
    // itself.
    EXPECT_TRUE(again.SavedMacs().empty());

    CFleetPlan plan;
    plan.devices.push_back(std::move(d));
    // The judgement joins the recorded outcome and message into the reason. NotApplied keeps the
    // device among those still to be configured.
    JudgeAgainstResults(plan, latest);
    EXPECT_EQ(plan.devices[0].verdict, Verdict::NotApplied);
    EXPECT_EQ(plan.devices[0].strVerdictReason, "started: Saving device settings...");
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace kvr::fleet
