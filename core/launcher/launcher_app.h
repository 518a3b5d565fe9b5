#pragma once
// The launcher's start-up: options, prerequisite checks, start of the wizard.
#include <span>
#include <string>
#include <vector>

#include "core/launcher/system_facts.h"

namespace kvr {

// What the start-up does to the outside world.
class CLauncherHost {
public:
    virtual ~CLauncherHost() = default;
    // Writes the wizard's banner to standard output.
    virtual void PrintBanner() = 0;
    // Tells the user launcher text `nStringId` (caption: launcher string 1).
    virtual void ShowLauncherMessage(int nStringId) = 0;
    // Starts the wizard with the launcher's arguments and waits for its end;
    // false when it could not be started.
    virtual bool StartWizard(std::span<const std::string> args) = 0;
};

enum class LauncherOutcome {
    Banner,               // "/?" or only non-option arguments: banner, nothing else
    MissingPrerequisite,  // a check failed and its message was shown
    StartFailed,          // the wizard could not be started; message shown
    WizardEnded,          // the wizard ran and has ended
};

// Whether the launcher's options let it go on (false: print the banner and
// end). `args` are the arguments after the program name.
bool LauncherOptionsAllowStart(std::span<const std::string> args);

class CLauncherApp {
public:
    CLauncherApp(const CSystemFacts& facts, CLauncherHost& host) : m_facts(facts), m_host(host) {}

    // The whole start-up on the process arguments (program name at index 0).
    // Always false: the launcher has no message loop; its exit code is 0.
    bool InitInstance(int argc, const char* const* argv);

    // The start-up on the arguments after the program name.
    LauncherOutcome Run(std::span<const std::string> args);

private:
    const CSystemFacts& m_facts;
    CLauncherHost& m_host;
};

// Whether a graphical display can show a message box, from the values of
// DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM (null = unset). A platform
// nobody can see ("offscreen", "minimal") counts as no display.
bool HasVisibleDisplay(const char* pszDisplay, const char* pszWaylandDisplay, const char* pszQpaPlatform);

// The text written to standard error in place of a message box.
std::string FormatLauncherMessageForConsole(int nStringId);

}  // namespace kvr
