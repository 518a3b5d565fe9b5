/*
 * Runs the launcher against a fake system and a fake host, and checks both the outcome it reports
 * and the effects it had on the way. The fixed facts supply the answers to the prerequisite
 * checks, while the recording host notes banners, messages and wizard starts for the assertions to
 * read after the run. Facts and host must be set up before the launcher runs, and each table row
 * gets new ones so that counts don't carry over. Separate tests cover the conversion from argc and
 * argv, the choice between message box and console, and the console text.
 */
#include "core/launcher/launcher_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/launcher/launcher_checks.h"
#include "core/launcher/system_facts.h"

namespace kvr {
namespace {

// Fixed facts that count how often they were asked.
class CCountingFacts : public CFixedSystemFacts {
public:
    // Mutable because the query overrides are const and still have to count.
    mutable int m_nQueries = 0;
    // The comma operator counts first and then yields the fixed answer. The qualified base call is
    // needed, since an unqualified one would dispatch back to this override and recurse without
    // end.
    int QueryWindowsClass() const override { return ++m_nQueries, CFixedSystemFacts::QueryWindowsClass(); }
    std::optional<std::string> QueryServicePackText() const override {
        return ++m_nQueries, CFixedSystemFacts::QueryServicePackText();
    }
    std::optional<std::string> QueryBrowserVersionText() const override {
        return ++m_nQueries, CFixedSystemFacts::QueryBrowserVersionText();
    }
    bool QueryUserIsAdministrator() const override { return ++m_nQueries, CFixedSystemFacts::QueryUserIsAdministrator(); }
};

// Stands in for the launcher's surroundings: it shows and starts nothing, but keeps what it was
// asked to do. Only the result of a wizard start can be steered, through m_bStartWorks, which has
// to be set before the run.
class CRecordingHost : public CLauncherHost {
public:
    int m_nBanners = 0;
    // Ids in call order, so comparing the whole vector also catches a repeated, surplus or
    // misplaced message.
    std::vector<int> m_messages;
    // One entry for each start attempt, holding the complete argument list of that attempt.
    std::vector<std::vector<std::string>> m_starts;
    bool m_bStartWorks = true;

    void PrintBanner() override { ++m_nBanners; }
    void ShowLauncherMessage(int nStringId) override { m_messages.push_back(nStringId); }
    bool StartWizard(std::span<const std::string> args) override {
        // The span doesn't own its strings, so they are copied to stay readable after the call.
        // The attempt is recorded before the result is returned, so a start that fails is counted
        // as well.
        m_starts.emplace_back(args.begin(), args.end());
        return m_bStartWorks;
    }
};

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    bool bStarts;  // false: banner only
};

// A "/?" wins wherever it stands: after "/debug", or after "/x" and its value, it still gives the
// banner. Without it, one word that counts as an option is enough to start, so "test" alone gives
// the banner but "test" followed by "/debug" starts. Options are case-sensitive and need not be
// known, as "/DEBUG" and "/verbose" show.
TEST(LauncherApp, OptionsDecideBetweenBannerAndStart) {
    const OptionCase cases[] = {
        {"no arguments", {}, true},
        {"debug", {"/debug"}, true},
        {"help", {"/?"}, false},
        {"help and debug", {"/?", "/debug"}, false},
        {"debug and help", {"/debug", "/?"}, false},
        {"help after a value of another option", {"/x", "value", "/?"}, false},
        {"plain word", {"test"}, false},
        {"dash is no option", {"-debug"}, false},
        {"slash digit is no option", {"/5"}, false},
        {"lone slash is no option", {"/"}, false},
        {"other option", {"/verbose"}, true},
        {"other letter case is another option", {"/DEBUG"}, true},
        {"word then debug", {"test", "/debug"}, true},
        {"option with values", {"/debug", "a", "b"}, true},
    };
    for (const auto& c : cases) {
        // The facts keep their defaults here, so the starting rows also rely on those defaults
        // meeting every prerequisite; otherwise a message would appear instead of a start.
        CCountingFacts facts;
        CRecordingHost host;
        const LauncherOutcome outcome = CLauncherApp(facts, host).Run(c.args);
        if (c.bStarts) {
            EXPECT_EQ(outcome, LauncherOutcome::WizardEnded) << c.name;
            EXPECT_EQ(host.m_nBanners, 0) << c.name;
            // ASSERT rather than EXPECT, because the next line indexes the first entry. A failure
            // leaves the whole test, so later rows aren't tried.
            ASSERT_EQ(host.m_starts.size(), 1u) << c.name;
            // The wizard gets the arguments unchanged, including plain words: "test" and "/debug"
            // both arrive, in that order.
            EXPECT_EQ(host.m_starts[0], c.args) << c.name;
        } else {
            EXPECT_EQ(outcome, LauncherOutcome::Banner) << c.name;
            EXPECT_EQ(host.m_nBanners, 1) << c.name;
            EXPECT_TRUE(host.m_starts.empty()) << c.name;
            // The banner has to be decided from the arguments alone, before any system fact is
            // queried.
            EXPECT_EQ(facts.m_nQueries, 0) << c.name << ": no check may run";
        }
        EXPECT_TRUE(host.m_messages.empty()) << c.name;
    }
}

// One simulated system together with the outcome and the exact messages it must lead to. An empty
// optional means that the system has no such value.
struct FlowCase {
    const char* name;
    int nClass;
    std::optional<std::string> strServicePack;
    std::optional<std::string> strBrowser;
    bool bAdministrator;
    bool bStartWorks;
    LauncherOutcome expected;
    std::vector<int> expectedMessages;
};

// Each failing row breaks one thing only, so its single message shows which step stopped the run.
// Missing administrator rights stop the .NET class but not Windows 98, where the wizard still
// starts.
TEST(LauncherApp, ChecksThenStart) {
    const std::string ie6 = "6.0.2800.1106";
    const FlowCase cases[] = {
        {"all met", WINDOWS_CLASS_XP, std::nullopt, ie6, true, true, LauncherOutcome::WizardEnded, {}},
        {"unsupported", WINDOWS_CLASS_UNSUPPORTED, std::nullopt, ie6, true, true,
         LauncherOutcome::MissingPrerequisite, {IDS_OS_NOT_SUPPORTED}},
        {"nt4 sp4", WINDOWS_CLASS_NT4, std::string("Service Pack 4"), ie6, true, true,
         LauncherOutcome::MissingPrerequisite, {IDS_NT4_SERVICE_PACK}},
        {"old browser", WINDOWS_CLASS_2000, std::nullopt, std::string("4.72.3110.8"), true, true,
         LauncherOutcome::MissingPrerequisite, {IDS_BROWSER_REQUIRED}},
        {"no admin", WINDOWS_CLASS_NET, std::nullopt, ie6, false, true, LauncherOutcome::MissingPrerequisite,
         {IDS_ADMINISTRATOR_REQUIRED}},
        {"windows 98 no admin", WINDOWS_CLASS_9X, std::nullopt, ie6, false, true, LauncherOutcome::WizardEnded, {}},
        {"wizard missing", WINDOWS_CLASS_XP, std::nullopt, ie6, true, false, LauncherOutcome::StartFailed,
         {IDS_START_FAILED}},
    };
    for (const auto& c : cases) {
        CCountingFacts facts;
        facts.m_nWindowsClass = c.nClass;
        facts.m_strServicePack = c.strServicePack;
        facts.m_strBrowserVersion = c.strBrowser;
        facts.m_bAdministrator = c.bAdministrator;
        CRecordingHost host;
        host.m_bStartWorks = c.bStartWorks;
        // A fixed option that leads past the banner, so that the facts and the start result alone
        // decide the outcome.
        const std::vector<std::string> args{"/debug"};
        EXPECT_EQ(CLauncherApp(facts, host).Run(args), c.expected) << c.name;
        EXPECT_EQ(host.m_messages, c.expectedMessages) << c.name;
        // A failed start was still attempted, so "wizard missing" expects one recorded start,
        // while a missing prerequisite must stop the run before the host is asked and expects
        // none.
        const bool bTriedStart = c.expected == LauncherOutcome::WizardEnded || c.expected == LauncherOutcome::StartFailed;
        EXPECT_EQ(host.m_starts.size(), bTriedStart ? 1u : 0u) << c.name;
        EXPECT_EQ(host.m_nBanners, 0) << c.name;
    }
}

// The return value is false even though the wizard was started, so it can't be used to tell
// success from failure.
TEST(LauncherApp, InitInstanceTakesTheArgumentsAfterTheProgramNameAndReturnsFalse) {
    CFixedSystemFacts facts;
    CRecordingHost host;
    // The count passed below is 3 and leaves out the closing null pointer. Dropping the program
    // name leaves two arguments, and "two words" must stay one argument despite its space.
    const char* argv[] = {"kvrrunwiz", "/debug", "two words", nullptr};
    EXPECT_FALSE(CLauncherApp(facts, host).InitInstance(3, argv));
    ASSERT_EQ(host.m_starts.size(), 1u);
    EXPECT_EQ(host.m_starts[0], (std::vector<std::string>{"/debug", "two words"}));
}

// Inputs for the display decision. A null pointer stands for a value that isn't set, which is
// distinct from an empty string, though both count as no display.
struct DisplayCase {
    const char* name;
    const char* display;
    const char* wayland;
    const char* qpa;
    bool bExpected;
};

// A named platform outranks the display values: "offscreen" gives false even with display ":0".
// Options after the colon don't change that, and in a list the first entry decides, so
// "wayland;offscreen" counts as visible.
TEST(LauncherMessages, BoxOnlyOnAVisibleDisplay) {
    const DisplayCase cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, false},
        {"empty values", "", "", "", false},
        {"x11", ":0", nullptr, nullptr, true},
        {"wayland", nullptr, "wayland-0", nullptr, true},
        {"platform named", nullptr, nullptr, "xcb", true},
        {"offscreen", ":0", nullptr, "offscreen", false},
        {"offscreen with options", nullptr, nullptr, "offscreen:fontengine=freetype", false},
        {"minimal", nullptr, nullptr, "minimal", false},
        {"list starting with a screen", nullptr, nullptr, "wayland;offscreen", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasVisibleDisplay(c.display, c.wayland, c.qpa), c.bExpected) << c.name;
    }
}

// Compares the full text, so the caption, the separator and the single closing newline are all
// part of what callers can rely on.
TEST(LauncherMessages, ConsoleTextCarriesCaptionAndMessage) {
    EXPECT_EQ(FormatLauncherMessageForConsole(IDS_START_FAILED),
              "KVR Device Setup Wizard Launcher: Failed to start application!\n");
    EXPECT_EQ(FormatLauncherMessageForConsole(IDS_ADMINISTRATOR_REQUIRED),
              "KVR Device Setup Wizard Launcher: This application requires that you are logged on to your system as "
              "Administrator.\n");
}

}  // namespace
}  // namespace kvr
