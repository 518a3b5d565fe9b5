// kvrwiz: the device setup wizard.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "programs/kvrwiz/wizard_app.h"

namespace {

bool HasDisplay(const std::vector<std::string>& args) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    for (const std::string& arg : args)
        if (arg == "-platform" || arg == "--platform" || arg.rfind("-platform=", 0) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    // QApplication takes its own options ("-platform", "-reverse", ...) out of
    // argv; the wizard's option rules must see the command line as typed.
    std::vector<std::string> original(argv, argv + argc);
    std::vector<char*> originalArgv;
    for (auto& arg : original) originalArgv.push_back(arg.data());
    originalArgv.push_back(nullptr);

    // The single-instance check and the option rules come first and need
    // no display: a second start hands over, "/?" prints the banner, and
    // both end without ever opening one.
    kvr::CSetupWizardApp app;
    if (!app.StartUp(static_cast<int>(original.size()), originalArgv.data())) return 0;

    // Without any display Qt would abort with a platform-plugin error:
    // say what is missing instead.
    if (!HasDisplay(original)) {
        std::fprintf(stderr,
                     "kvrwiz: no display to open the wizard on (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                     "Start it from a desktop session, or set QT_QPA_PLATFORM (for example offscreen).\n");
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvrwiz"));
    // Lets the desktop match the window with the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KVR_APP_ID));
    QApplication::setStyle(QStringLiteral("Fusion"));
    app.InitInstance(static_cast<int>(original.size()), originalArgv.data(), started);
    return 0;
}
