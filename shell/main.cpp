// kvrwiz: the device setup wizard.
#include <QApplication>

#include "shell/wizard_app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvrwiz"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    kvr::CSetupWizardApp app;
    app.InitInstance(argc, argv);
    return 0;
}
