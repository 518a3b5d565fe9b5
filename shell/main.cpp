// kvrwiz: the device setup wizard.
#include <chrono>

#include <QApplication>

#include "shell/wizard_app.h"

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvrwiz"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    kvr::CSetupWizardApp app;
    app.InitInstance(argc, argv, started);
    return 0;
}
