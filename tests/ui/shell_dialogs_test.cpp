// The About box, the password dialog and the save log dialog.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/common/options.h"
#include "core/discovery/discovered_device.h"
#include "programs/kvrwiz/wizard_app.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/system/app_settings.h"
#include "ui/system/browser.h"

using namespace kvr;

// Drives the dialogs through their control IDs: a test sets the input, calls Create() to build the
// window, then types or clicks and reads texts and result(). The remaining tests cover the
// reporting of settings problems, a second start of the program and the lookup of a device by MAC.
// The settings, the KVR_CONFIG variable and the two hooks are shared by the whole process, so a
// test that changes one puts it back at its end; otherwise the next test would start from altered
// state.
class ShellDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void aboutBox() {
        std::vector<std::string> opened;
        // The hook stands in for opening a browser and records the address. It holds a reference
        // to a local vector, so it has to be cleared before this method returns.
        SetShellOpenHook([&opened](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        CAboutDlg about;
        QVERIFY(about.Create());
        QCOMPARE(about.windowTitle(), QString("About KVR Device Setup Wizard"));
        QCOMPARE(GetDlgItemText(&about, 179), std::string("KVR Device Setup Wizard"));
        QVERIFY(about.GetDlgItem(179)->font().bold());
        QCOMPARE(GetDlgItemText(&about, 1076), std::string("Version 1.0.2.0"));
        // Together with the literal above, this ties the label and GetVersionText() to the same
        // string.
        QCOMPARE(GetDlgItemText(&about, 1076), GetVersionText());
        QCOMPARE(GetDlgItemText(&about, 180), std::string("Copyright (C) 2002-2003 KVR Systems. All rights reserved."));
        QCOMPARE(GetDlgItemText(&about, 181), std::string("Visit us at"));
        QCOMPARE(GetDlgItemText(&about, 182), AppSettings().strWebSite);
        QVERIFY(about.m_link.GetNotifyParent());
        // The link does not cover its label.
        QVERIFY(about.GetDlgItem(182)->x() >= about.GetDlgItem(181)->x() + 10);
        about.show();
        QTest::mouseClick(about.GetDlgItem(182), Qt::LeftButton, {}, QPoint(3, 3));
        // Comparing the whole vector also catches a link that opens its address twice for one
        // click.
        QCOMPARE(opened, std::vector<std::string>{AppSettings().strWebSite});
        QVERIFY(about.isVisible());  // the box stays open
        QTest::mouseClick(qobject_cast<QPushButton*>(about.GetDlgItem(1)), Qt::LeftButton);
        QCOMPARE(about.result(), IDOK);
        SetShellOpenHook({});
    }

    // A settings path the wizard cannot read is shown in a message box (and
    // the defaults are used); a FIFO does not freeze it.
    void settingsProblemsAreShown() {
        const QString dir = QDir::tempPath() + "/kvr_wizard_settings_" + QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(dir);
        const std::string fifo = (dir + "/kvrwiz.conf").toStdString();
        ::unlink(fifo.c_str());
        // mkfifo() fails if the path exists, hence the unlink before it.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        // A null array means the variable was not set at all, which differs from set but empty.
        // The end of the test needs that difference to choose between unsetting and restoring.
        const QByteArray saved = qgetenv("KVR_CONFIG");
        qputenv("KVR_CONFIG", QByteArray::fromStdString(fifo));
        std::vector<MessageBoxRequest> shown;
        SetMessageBoxHook([&shown](const MessageBoxRequest& request) {
            shown.push_back(request);
            return IDOK;
        });
        ReloadAppSettings();
        ReportSettingsProblems(nullptr);
        QCOMPARE(shown.size(), size_t(1));
        QVERIFY2(shown[0].strText.find(fifo + ": is a FIFO") != std::string::npos, shown[0].strText.c_str());
        QCOMPARE(shown[0].strCaption, std::string("KVR Device Setup Wizard"));
        QCOMPARE(AppSettings().strWebDefaultPassword, std::string("wxkq"));
        // A good file: no box.
        ::unlink(fifo.c_str());
        // The FIFO has to be gone first, as opening it for writing would block until a reader
        // came. The temporary stream closes at the end of this statement, so the text is in the
        // file before the reload reads it.
        std::ofstream(fifo) << "[web]\ndefault_password = other\n";
        ReloadAppSettings();
        ReportSettingsProblems(nullptr);
        // The vector is not cleared in between, so a count that is still 1 means the second report
        // added nothing.
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(AppSettings().strWebDefaultPassword, std::string("other"));
        SetMessageBoxHook({});
        if (saved.isNull()) qunsetenv("KVR_CONFIG");
        else qputenv("KVR_CONFIG", saved);
        // Has to follow the restored variable, so that later tests get the settings that belong to
        // it.
        ReloadAppSettings();
        QDir(dir).removeRecursively();
    }

    void aboutBoxWithoutWebSite() {
        const CSettings saved = AppSettings();
        CSettings settings = saved;
        settings.strWebSite.clear();
        // The empty address has to be in place before the box is built; label and link are then
        // both disabled.
        SetAppSettings(settings);
        CAboutDlg about;
        about.Create();
        QVERIFY(!about.GetDlgItem(181)->isEnabled());
        QVERIFY(!about.GetDlgItem(182)->isEnabled());
        SetAppSettings(saved);
    }

    void connectDialog_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("caption");
        QTest::newRow("with an address") << "10.1.2.3" << "Connect to 10.1.2.3";
        QTest::newRow("no address: the MAC") << "0.0.0.0" << "Connect to 00:50:C2:0A:0B:0C";
    }
    void connectDialog() {
        QFETCH(QString, ip);
        QFETCH(QString, caption);
        CDiscoveredDevice record;
        record.m_mac = CMacAddress(0x00, 0x50, 0xC2, 0x0A, 0x0B, 0x0C);
        record.m_ip = *CIpAddress::FromString(ip.toStdString());
        CConnectDlg dialog;
        // The record goes in before Create(), after which the caption must already name the
        // device. The dialog gets a pointer, and the record is declared first so that it outlives
        // the dialog.
        dialog.SetRecord(&record);
        QVERIFY(dialog.Create());
        QCOMPARE(dialog.windowTitle(), caption);
        auto* user = qobject_cast<QLineEdit*>(dialog.GetDlgItem(1037));
        auto* password = qobject_cast<QLineEdit*>(dialog.GetDlgItem(1044));
        QVERIFY(user && password);
        QCOMPARE(user->text(), QString("root"));
        QVERIFY(user->isReadOnly());
        QCOMPARE(password->text(), QString());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        dialog.show();
        // hasFocus() is true only in the active window, so the focus check has to wait for the
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QVERIFY(password->hasFocus());
        QTest::keyClicks(password, "s3cret");
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog.GetDlgItem(1)), Qt::LeftButton);
        QCOMPARE(dialog.result(), IDOK);
        QCOMPARE(dialog.GetPassword(), std::string("s3cret"));
        QCOMPARE(dialog.m_strUser, std::string("root"));
    }

    void connectDialogCancel() {
        CConnectDlg dialog;
        QVERIFY(dialog.Create());
        // No record was set, so the caption names no device.
        QCOMPARE(dialog.windowTitle(), QString("Connect to Device"));
        qobject_cast<QLineEdit*>(dialog.GetDlgItem(1044))->setText("typed");
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog.GetDlgItem(2)), Qt::LeftButton);
        QCOMPARE(dialog.result(), IDCANCEL);
        // The edit held "typed", but Cancel does not hand it over: the password stays empty.
        QCOMPARE(dialog.GetPassword(), std::string());
    }

    void errorReport() {
        std::string log;
        for (int i = 0; i < 200; ++i) log += "line " + std::to_string(i) + "\r\n";
        CErrorReportDlg dialog;
        dialog.SetText(log);
        QVERIFY(dialog.Create());
        QCOMPARE(dialog.windowTitle(), QString("Error Report"));
        auto* edit = qobject_cast<QPlainTextEdit*>(dialog.GetDlgItem(1000));
        QVERIFY(edit);
        QVERIFY(edit->isReadOnly());
        QVERIFY(edit->toPlainText().startsWith("line 0"));
        dialog.show();
        // The scroll range comes from the layout, so it is read after show().
        QVERIFY(edit->verticalScrollBar()->maximum() > 0);  // long logs scroll
        const QString before = edit->toPlainText();
        edit->setFocus();
        QTest::keyClicks(edit, "abc");
        QCOMPARE(edit->toPlainText(), before);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.result(), IDCANCEL);
    }

    void anotherInstanceBringsTheWizardForward() {
        CWinAppEx app;
        QVERIFY(app.OnAnotherInstance(QString()));  // no window yet: nothing to do
        QWidget wizard;
        app.m_pMainWnd = &wizard;
        wizard.showMinimized();
        QVERIFY(wizard.isMinimized());
        // The argument text makes no difference to the result: the minimised window is restored
        // here just as the hidden one is shown below with an empty string.
        QVERIFY(app.OnAnotherInstance(QStringLiteral("notes.txt")));
        QVERIFY(!wizard.isMinimized());
        QVERIFY(wizard.isVisible());
        wizard.hide();
        QVERIFY(app.OnAnotherInstance(QString()));
        QVERIFY(wizard.isVisible());
    }

    void findDeviceByMac() {
        CDeviceList list;
        // The addresses differ in the last byte only, so a comparison that stops early would mix
        // them up.
        const CMacAddress a(0, 1, 2, 3, 4, 5), b(0, 1, 2, 3, 4, 6);
        QVERIFY(FindDeviceByMac(list, a) == nullptr);
        list.push_back(std::make_unique<CDeviceData>(1));
        list.back()->m_network.m_mac = b;
        list.push_back(std::make_unique<CDeviceData>(4));
        list.back()->m_network.m_mac = a;
        list.push_back(std::make_unique<CDeviceData>(2));
        list.back()->m_network.m_mac = a;
        // Entries 1 and 2 both carry address a; the search returns the first in list order, so
        // entry 1.
        QCOMPARE(FindDeviceByMac(list, a), list[1].get());
        QCOMPARE(FindDeviceByMac(list, b), list[0].get());
        QVERIFY(FindDeviceByMac(list, CMacAddress(0, 1, 2, 3, 4, 7)) == nullptr);
    }
};

// The class has Q_OBJECT in a .cpp file, so its generated moc code has to be included here, after
// the class.
QTEST_MAIN(ShellDialogsTest)
#include "shell_dialogs_test.moc"
