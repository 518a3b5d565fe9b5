#include "core/launcher/message_box.h"

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace kvr {

bool ShowWarningMessageBox(const std::string& strCaption, const std::string& strText) {
    std::unique_ptr<QApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        // A display that cannot be reached must not end the launcher: let
        // Qt fall back to a platform without a screen, and notice that.
        if (std::getenv("QT_QPA_PLATFORM") == nullptr)
            ::setenv("QT_QPA_PLATFORM", std::getenv("WAYLAND_DISPLAY") != nullptr ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
        static int argc = 1;
        static char name[] = "kvrrunwiz";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(strCaption), QString::fromStdString(strText),
                    QMessageBox::Ok);
    box.exec();
    return true;
}

}  // namespace kvr
