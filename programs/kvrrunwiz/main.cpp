// kvrrunwiz: checks the computer, then starts the wizard and waits for it.
#include <cstdio>
#include <cstdlib>

#include "core/common/options.h"
#include "core/common/string_table.h"
#include "core/launcher/launcher_app.h"
#include "core/launcher/launcher_checks.h"
#include "core/launcher/message_box.h"
#include "core/launcher/system_facts.h"
#include "core/launcher/wizard_process.h"

namespace {

// Connects the launcher's decisions to the real process: the app given this host calls it to
// print, to show a message or to start the wizard.
class CProcessLauncherHost : public kvr::CLauncherHost {
public:
    void PrintBanner() override { kvr::PrintBanner(); }

    void ShowLauncherMessage(int nStringId) override {
        // A message box is tried only when the three display variables indicate a visible display.
        // If there is none, or the box reports failure, control falls through to stderr, so the
        // text still has somewhere to go.
        const bool bDisplay = kvr::HasVisibleDisplay(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                                     std::getenv("QT_QPA_PLATFORM"));
        if (bDisplay &&
            kvr::ShowWarningMessageBox(kvr::LoadString(kvr::IDS_LAUNCHER_CAPTION, kvr::StringTableId::Launcher),
                                       kvr::LoadString(nStringId, kvr::StringTableId::Launcher)))
            return;
        const std::string strText = kvr::FormatLauncherMessageForConsole(nStringId);
        std::fputs(strText.c_str(), stderr);
        std::fflush(stderr);
    }

    bool StartWizard(std::span<const std::string> args) override { return kvr::StartWizard(args); }
};

}  // namespace

int main(int argc, char** argv) {
    // Facts and host are declared before the app built from them, so they are destroyed after it.
    kvr::CLinuxSystemFacts facts;
    CProcessLauncherHost host;
    kvr::CLauncherApp app(facts, host);
    app.InitInstance(argc, argv);
    return 0;
}
