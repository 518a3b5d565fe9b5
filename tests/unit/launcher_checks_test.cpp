/*
 * Pins down the rules behind the launcher's prerequisite checks, from raw text to final message
 * id. The two parsers are tested on their own first, including how far into a text they read. A
 * decision table then feeds complete sets of fixed facts through the combined check to show which
 * fault is reported when several are present. The last tests turn to Linux: how user, groups and
 * kernel name map to the same facts, and what the real provider reports on the current machine.
 */
#include "core/launcher/launcher_checks.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include <unistd.h>

#include "core/launcher/system_facts.h"

namespace kvr {
namespace {

struct ServicePackCase {
    const char* name;
    // A std::string rather than a C string, because one row carries an embedded NUL and needs its
    // explicit length of 7 to keep the bytes after it.
    std::string strText;
    int nExpected;
};

// Only the first 260 bytes count. After 259 filler bytes the "7" sits at index 259 and is read;
// after 260 it is out of reach and the result is 0. With 258 fillers and "123", just "12" fits,
// giving 12. Zero therefore means no numeral was found, and a number too large for an int becomes
// INT_MAX.
TEST(LauncherServicePack, NumberStartsAtTheFirstNumeral) {
    const ServicePackCase cases[] = {
        {"sp6a", "Service Pack 6a", 6},
        {"sp4", "Service Pack 4", 4},
        {"sp5", "Service Pack 5", 5},
        {"two digits, later numerals ignored", "SP12 build 3", 12},
        {"empty", "", 0},
        {"no numeral", "Service Pack", 0},
        {"saturates instead of overflowing", "Service Pack 99999999999999999999", INT_MAX},
        {"numeral in the last byte read", std::string(259, 'x') + "7", 7},
        {"numeral beyond the bytes read", std::string(260, 'x') + "7", 0},
        {"number cut at the last byte read", std::string(258, 'x') + "123", 12},
        {"bytes after an embedded NUL are looked at", std::string("Pack\0 6", 7), 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseServicePackNumber(c.strText), c.nExpected) << c.name;
    }
}

struct BrowserCase {
    const char* name;
    std::string strText;
    // Empty means the version couldn't be determined, unlike the service pack parser, which
    // reports 0 in that case.
    std::optional<int> nExpected;
};

// A version is accepted only if a further digit follows the first one within the 260 bytes read.
// So "6" fails, while "11" passes because its own second digit counts. With 258 fillers before
// "5.1" the "1" falls at index 260 and the parse fails; with 257 it falls at index 259 and the
// result is 5.
TEST(LauncherBrowserVersion, MajorNeedsAnotherNumeralAfterTheFirst) {
    const BrowserCase cases[] = {
        {"ie 5.5", "5.50.4807.2300", 5},
        {"ie 4", "4.72.3110.8", 4},
        {"ie 6 full", "6.0.2800.1106", 6},
        {"single numeral fails", "6", std::nullopt},
        {"single numeral with text fails", "Version 6", std::nullopt},
        {"empty fails", "", std::nullopt},
        {"no numeral fails", "unknown", std::nullopt},
        {"leading text", "IE 5.01", 5},
        {"second digit of the number counts as another numeral", "11", 11},
        {"libcurl style", "7.88.1", 7},
        {"second numeral beyond the bytes read", std::string(258, 'x') + "5.1", std::nullopt},
        {"second numeral in the last byte read", std::string(257, 'x') + "5.1", 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseBrowserMajorVersion(c.strText), c.nExpected) << c.name;
    }
}

// A full set of facts and the one message id expected from it. Only a single id is returned, so
// rows with several faults show which check comes first.
struct DecisionCase {
    const char* name;
    int nClass;
    std::optional<std::string> strServicePack;
    std::optional<std::string> strBrowser;
    bool bAdministrator;
    int nExpectedMessage;  // 0: every prerequisite met
};

// The order is system, service pack, browser, administrator, and the first fault wins: NT4 with
// pack 4, no browser and no rights reports the service pack. Pack 5 is enough, and a missing pack
// value is treated like one that is too old. The pack matters only for NT4, and the administrator
// step is skipped for the 9x class. An absent browser text, an unparsable one such as "6" and an
// old version all give the same message.
TEST(LauncherChecks, DecisionTable) {
    const std::string ie55 = "5.50.4807.2300";
    const DecisionCase cases[] = {
        {"unsupported system", WINDOWS_CLASS_UNSUPPORTED, std::nullopt, ie55, true, IDS_OS_NOT_SUPPORTED},
        {"class above the table is unsupported", 6, std::nullopt, ie55, true, IDS_OS_NOT_SUPPORTED},
        {"negative class is unsupported", -1, std::nullopt, ie55, true, IDS_OS_NOT_SUPPORTED},
        {"unsupported system wins over every other fault", WINDOWS_CLASS_UNSUPPORTED, std::string("Service Pack 1"),
         std::nullopt, false, IDS_OS_NOT_SUPPORTED},
        {"nt4 sp4", WINDOWS_CLASS_NT4, std::string("Service Pack 4"), ie55, true, IDS_NT4_SERVICE_PACK},
        {"nt4 sp6a", WINDOWS_CLASS_NT4, std::string("Service Pack 6a"), ie55, true, 0},
        {"nt4 sp5", WINDOWS_CLASS_NT4, std::string("Service Pack 5"), ie55, true, 0},
        {"nt4 without service-pack value", WINDOWS_CLASS_NT4, std::nullopt, ie55, true, IDS_NT4_SERVICE_PACK},
        {"nt4 sp4 wins over the browser", WINDOWS_CLASS_NT4, std::string("Service Pack 4"), std::nullopt, false,
         IDS_NT4_SERVICE_PACK},
        {"windows 98 without nt key, no admin: admin step skipped", WINDOWS_CLASS_9X, std::nullopt, ie55, false, 0},
        {"windows 98 with old browser", WINDOWS_CLASS_9X, std::nullopt, std::string("4.72.3110.8"), true,
         IDS_BROWSER_REQUIRED},
        {"service pack ignored outside nt4", WINDOWS_CLASS_2000, std::string("Service Pack 1"), ie55, true, 0},
        {"browser 4.72", WINDOWS_CLASS_XP, std::nullopt, std::string("4.72.3110.8"), true, IDS_BROWSER_REQUIRED},
        {"browser 5.50", WINDOWS_CLASS_XP, std::nullopt, ie55, true, 0},
        {"browser value 6 alone fails", WINDOWS_CLASS_XP, std::nullopt, std::string("6"), true, IDS_BROWSER_REQUIRED},
        {"browser missing", WINDOWS_CLASS_XP, std::nullopt, std::nullopt, true, IDS_BROWSER_REQUIRED},
        {"browser fault wins over admin", WINDOWS_CLASS_2000, std::nullopt, std::nullopt, false, IDS_BROWSER_REQUIRED},
        {"nt4 sp6a no admin", WINDOWS_CLASS_NT4, std::string("Service Pack 6a"), ie55, false,
         IDS_ADMINISTRATOR_REQUIRED},
        {"2000 no admin", WINDOWS_CLASS_2000, std::nullopt, ie55, false, IDS_ADMINISTRATOR_REQUIRED},
        {"xp no admin", WINDOWS_CLASS_XP, std::nullopt, ie55, false, IDS_ADMINISTRATOR_REQUIRED},
        {".net server no admin", WINDOWS_CLASS_NET, std::nullopt, ie55, false, IDS_ADMINISTRATOR_REQUIRED},
        {".net server admin", WINDOWS_CLASS_NET, std::nullopt, ie55, true, 0},
    };
    for (const auto& c : cases) {
        CFixedSystemFacts facts;
        // All four facts are set from the row, so no result depends on the defaults of the fixed
        // facts.
        facts.m_nWindowsClass = c.nClass;
        facts.m_strServicePack = c.strServicePack;
        facts.m_strBrowserVersion = c.strBrowser;
        facts.m_bAdministrator = c.bAdministrator;
        EXPECT_EQ(CheckPrerequisites(facts), c.nExpectedMessage) << c.name;
    }
}

// An identity given as plain numbers, so that root and group membership can be tried without
// depending on the user running the tests.
struct AdminCase {
    const char* name;
    uid_t uid;
    std::vector<gid_t> processGroups;
    std::vector<gid_t> adminGroups;
    bool bExpected;
};

// User id 0 is enough even with both lists empty. Anyone else needs a group in common: {1000, 27}
// matches {27}, and {10} matches the second entry of {27, 10}. With no admin groups at all, an
// ordinary user can't qualify.
TEST(LauncherLinuxFacts, AdministratorIsRootOrAdminGroupMember) {
    const AdminCase cases[] = {
        {"root without groups", 0, {}, {}, true},
        {"user in sudo", 1000, {1000, 27}, {27}, true},
        {"user in wheel (second admin group)", 1000, {10}, {27, 10}, true},
        {"plain user", 1000, {1000, 100}, {27, 10}, false},
        {"no admin group on the system", 1000, {1000}, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAdministratorIdentity(c.uid, c.processGroups, c.adminGroups), c.bExpected) << c.name;
    }
}

// Both conditions must hold: the first argument is true and the name is "Linux". Such a kernel is
// given the XP class, so the prerequisite checks written for Windows classes can run on it;
// everything else is unsupported.
TEST(LauncherLinuxFacts, KernelClass) {
    EXPECT_EQ(ClassifyKernel(true, "Linux"), WINDOWS_CLASS_XP);
    EXPECT_EQ(ClassifyKernel(false, "Linux"), WINDOWS_CLASS_UNSUPPORTED);
    EXPECT_EQ(ClassifyKernel(true, "FreeBSD"), WINDOWS_CLASS_UNSUPPORTED);
    EXPECT_EQ(ClassifyKernel(true, ""), WINDOWS_CLASS_UNSUPPORTED);
}

// The provider on the machine running the tests: a Linux kernel with a
// libcurl that speaks HTTP.
TEST(LauncherLinuxFacts, ThisMachinePassesTheSystemAndBrowserChecks) {
    CLinuxSystemFacts facts;
    EXPECT_EQ(GetWindowsClass(facts), WINDOWS_CLASS_XP);
    // The provider reports no service pack text at all, and the next check shows that this absence
    // turns into 0. That does no harm here, since the XP class isn't subject to the service pack
    // rule.
    EXPECT_FALSE(facts.QueryServicePackText().has_value());
    EXPECT_EQ(GetNtServicePack(facts), 0);
    const std::optional<int> nMajor = GetIeVersion(facts);
    // Must stop the test when empty, because the value is dereferenced next. The raw version text
    // is added to the failure output to show what couldn't be parsed.
    ASSERT_TRUE(nMajor.has_value()) << facts.QueryBrowserVersionText().value_or("(none)");
    EXPECT_GE(*nMajor, kMinBrowserMajorVersion);
    // Only for root is the administrator answer known in advance; for other users it depends on
    // their groups, so nothing is asserted. With the system and browser already checked above,
    // root must pass the complete check with 0.
    if (::geteuid() == 0) {
        EXPECT_TRUE(IsUserAdministrator(facts));
        EXPECT_EQ(CheckPrerequisites(facts), 0);
    }
}

}  // namespace
}  // namespace kvr
