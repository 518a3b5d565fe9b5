// kvrwiz: the device setup wizard.
#include <chrono>
#include <string>
#include <vector>

#include <QApplication>

#include "shell/wizard_app.h"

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

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvrwiz"));
    // Lets the desktop match the window with the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KVR_APP_ID));
    QApplication::setStyle(QStringLiteral("Fusion"));
    app.InitInstance(static_cast<int>(original.size()), originalArgv.data(), started);
    return 0;
}
