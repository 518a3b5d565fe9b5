/*
 * Takes the launcher from process arguments to an outcome. The options decide between banner and
 * start, then the prerequisite checks run on the facts, and only when they pass is the host asked
 * to start the wizard. The first stage that stops the run ends it, so at most one message is
 * shown. Facts and host are held by reference and must outlive the app.
 */
#include "core/launcher/launcher_app.h"

#include <string_view>

#include "core/common/options.h"
#include "core/common/string_table.h"
#include "core/launcher/launcher_checks.h"

namespace kvr {

bool LauncherOptionsAllowStart(std::span<const std::string> args) {
    std::vector<const char*> argv{"kvrrunwiz"};
    for (const std::string& strArg : args)
        argv.push_back(strArg.c_str());
    argv.push_back(nullptr);

    COptionParser parser;
    const int nOptions = parser.Parse(static_cast<int>(argv.size() - 1), argv.data());
    // With options present only "/?" stops the start; without them a single plain argument is
    // enough to stop it.
    if (nOptions > 0)
        return !parser.HasOption("/?");
    return args.empty();
}

bool CLauncherApp::InitInstance(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        args.emplace_back(argv[i]);
    Run(args);
    return false;
}

LauncherOutcome CLauncherApp::Run(std::span<const std::string> args) {
    if (!LauncherOptionsAllowStart(args)) {
        m_host.PrintBanner();
        return LauncherOutcome::Banner;
    }
    if (const int nMessage = CheckPrerequisites(m_facts); nMessage != 0) {
        m_host.ShowLauncherMessage(nMessage);
        return LauncherOutcome::MissingPrerequisite;
    }
    if (!m_host.StartWizard(args)) {
        m_host.ShowLauncherMessage(IDS_START_FAILED);
        return LauncherOutcome::StartFailed;
    }
    return LauncherOutcome::WizardEnded;
}

bool HasVisibleDisplay(const char* pszDisplay, const char* pszWaylandDisplay, const char* pszQpaPlatform) {
    auto isSet = [](const char* psz) { return psz != nullptr && *psz != '\0'; };
    // A set platform name decides alone: "xcb" gives true even when both display variables are
    // unset.
    if (isSet(pszQpaPlatform)) {
        // "name:options" or a list "first;second": the first name decides.
        std::string_view platform(pszQpaPlatform);
        // Without a separator find_first_of gives npos and substr keeps the whole name.
        platform = platform.substr(0, platform.find_first_of(":;"));
        return platform != "offscreen" && platform != "minimal";
    }
    return isSet(pszDisplay) || isSet(pszWaylandDisplay);
}

std::string FormatLauncherMessageForConsole(int nStringId) {
    return LoadString(IDS_LAUNCHER_CAPTION, StringTableId::Launcher) + ": " +
           LoadString(nStringId, StringTableId::Launcher) + "\n";
}

}  // namespace kvr
