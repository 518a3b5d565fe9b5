// The save page on the core's save run against simulated devices on
// loopback: progress, the login dialog at the worker's request, the success
// and failure screens, Back and a second run, Start, the web interface and
// help after a successful save.
#include <chrono>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>
#include <QtTest>

#include "core/common/string_table.h"
#include "tests/integration/save_sim_rig.h"
#include "tests/ui/page_test_support.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/pages/config_summary_page.h"
#include "ui/pages/save_config_page.h"
#include "ui/pages/welcome_page.h"
#include "ui/shell/help_viewer.h"
#include "ui/system/app_settings.h"
#include "ui/system/browser.h"

using namespace kvr;
using namespace kvrtest;

namespace {

const std::string kMacA = "00:80:C2:00:00:A1";
const std::string kIpA = "127.0.0.21";
constexpr int kWaitMs = 120000;  // generous: the machine may be loaded

std::string Text(CWizardPage* page, int nId) { return page->GetDlgItemText(nId); }
bool Shown(CWizardPage* page, int nId) {
    QWidget* w = page->GetDlgItem(nId);
    return w && w->isVisible();
}

// The summary page with a device made ready by the rig, as the first page
// of a sheet; Next leads to the real save page.
struct SaveFixture {
    SaveRig rig;
    CDeviceList devices;
    std::unique_ptr<CWizardSheet> sheet;
    std::vector<int> help;
    std::vector<std::string> opened;

    explicit SaveFixture(std::vector<kvr::sim::SimDeviceSpec> specs, int nScenario = SCENARIO_TCP_SERVER)
        : rig(std::move(specs)) {
        CSettings settings = rig.settings;
        settings.raw["timing.wait_for_device_s"] = "2";
        SetAppSettings(settings);
        SetHelpHook([this](int topic) {
            help.push_back(topic);
            return true;
        });
        SetShellOpenHook([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        devices.push_back(rig.MakeDevice(kMacA, kIpA));
        auto summary = std::make_unique<CConfigSummaryPage>();
        summary->SetDevice(devices.front().get());
        summary->ApplyScenario(nullptr, nScenario);
        sheet = SheetStartingWith(std::move(summary), &devices);
    }
    ~SaveFixture() {
        sheet.reset();
        SetHelpHook({});
        SetShellOpenHook({});
        SetAppSettings(CSettings{});
    }

    CSaveConfigPage* Page() const { return qobject_cast<CSaveConfigPage*>(sheet->GetActivePage()); }
    // Next on the summary page: the save page starts its run.
    CSaveConfigPage* StartSave() {
        ClickSheetButton(*sheet, ID_WIZNEXT);
        return Page();
    }
    bool WaitDone(CSaveConfigPage* page) {
        return QTest::qWaitFor([page] { return !page->IsSaving(); }, kWaitMs);
    }
};

}  // namespace

class SavePageTest : public QObject {
    Q_OBJECT
private slots:
    void successWithEveryState() {
        // The device wants a password of its own: the run waits in the login
        // dialog, which holds the page in its saving state for the checks.
        auto spec = RigDevice(kMacA, kIpA, 1);
        spec.strWebPassword = spec.strQlnxPassword = "s3cret";
        SaveFixture f({spec});
        CSaveConfigPage* page = nullptr;
        CModalAnswer<CConnectDlg> answer([&](CConnectDlg* dialog) {
            // The dialog may open before the click that started the run has
            // returned: take the page from the sheet.
            page = f.Page();
            QVERIFY(page && page->IsSaving());
            // Saving: step 4, body, bar and step line; Finish shown
            // disabled, no Back, no Next, Cancel disabled and refused.
            QCOMPARE(page->GetStep(), 4);
            QCOMPARE(Text(page, IDC_PAGE_TITLE), std::string("Save Settings"));
            QCOMPARE(Text(page, IDC_PAGE_SUBTITLE), std::string("The configuration is being saved to your KVR-1."));
            QCOMPARE(Text(page, IDC_SAVE_BODY),
                     std::string("Saving the configuration may take a while. During this time your KVR-1 will be "
                                 "rebooted to apply the new settings. Do not cancel this operation."));
            QCOMPARE(Text(page, IDC_PAGE_FOOTER),
                     std::string("Please wait while the configuration is saved to the device."));
            QCOMPARE(Text(page, IDC_SAVE_PROGRESS_TEXT), std::string("KVR-1: Saving device settings..."));
            QCOMPARE(page->GetProgressTotal(), 40);
            QCOMPARE(qobject_cast<QProgressBar*>(page->GetDlgItem(IDC_SAVE_PROGRESS_BAR))->maximum(), 40);
            for (int id : {IDC_SAVE_BODY, IDC_SAVE_PROGRESS_BAR, IDC_SAVE_PROGRESS_TEXT}) QVERIFY(Shown(page, id));
            for (int id : {IDC_SAVE_HEADLINE, IDC_SAVE_MESSAGE, IDC_SAVE_ICON, IDC_SAVE_VIEW_REPORT, IDC_SAVE_LOGGED,
                           IDC_SAVE_WEB_LOGON, IDC_SAVE_SPARE_CHECK})
                QVERIFY(!Shown(page, id));
            QVERIFY(!f.sheet->GetButton(ID_WIZBACK)->isEnabled());
            QVERIFY(!f.sheet->GetButton(ID_WIZNEXT)->isVisible());
            QVERIFY(f.sheet->GetButton(ID_WIZFINISH)->isVisible());
            QVERIFY(!f.sheet->GetButton(ID_WIZFINISH)->isEnabled());
            QVERIFY(!f.sheet->GetButton(IDC_SHEET_CANCEL)->isEnabled());
            QVERIFY(!page->OnQueryCancel());
            static_cast<QDialog*>(f.sheet.get())->reject();  // the close box and Escape end here
            QVERIFY(f.sheet->isVisible());
            auto* password = qobject_cast<QLineEdit*>(dialog->GetDlgItem(1044));
            QTest::keyClicks(password, "s3cret");
            QTest::keyClick(password, Qt::Key_Return);
        });
        page = f.StartSave();
        QVERIFY(page);
        QVERIFY(f.WaitDone(page));
        QCOMPARE(answer.Answered(), 1);
        Settle();
        QVERIFY(page->IsSuccess());
        QCOMPARE(page->GetStep(), 5);
        QCOMPARE(qobject_cast<QProgressBar*>(page->GetDlgItem(IDC_SAVE_PROGRESS_BAR))->value(), 40);
        QCOMPARE(Text(page, IDC_PAGE_TITLE), std::string("Congratulations!"));
        QCOMPARE(Text(page, IDC_PAGE_SUBTITLE), std::string("You have successfully completed the KVR Device Setup Wizard."));
        QCOMPARE(Text(page, IDC_SAVE_HEADLINE), std::string("Saved configuration successfully."));
        QCOMPARE(Text(page, IDC_SAVE_MESSAGE), std::string("Congratulations you have successfully configured your KVR-1.\r\n"));
        QCOMPARE(Text(page, IDC_PAGE_FOOTER), std::string("To close this wizard, click Finish."));
        for (int id : {IDC_SAVE_HEADLINE, IDC_SAVE_MESSAGE, IDC_SAVE_ICON}) QVERIFY(Shown(page, id));
        for (int id : {IDC_SAVE_BODY, IDC_SAVE_PROGRESS_BAR, IDC_SAVE_PROGRESS_TEXT, IDC_SAVE_VIEW_REPORT,
                       IDC_SAVE_LOGGED, IDC_SAVE_WEB_LOGON})
            QVERIFY(!Shown(page, id));
        QVERIFY(!qobject_cast<QLabel*>(page->GetDlgItem(IDC_SAVE_ICON))->pixmap().isNull());
        QVERIFY(SheetButtonEnabled(*f.sheet, ID_WIZFINISH));
        QVERIFY(SheetButtonEnabled(*f.sheet, IDC_WIZARD_START));
        QVERIFY(!SheetButtonEnabled(*f.sheet, ID_WIZBACK));
        QVERIFY(f.sheet->GetButton(IDC_SHEET_CANCEL)->isEnabled());
        QVERIFY(page->OnQueryCancel());
        QVERIFY(f.help.empty());  // no help for this scenario
        // What the device received over HTTP, line by line: the reset with
        // the factory password (refused), again with the typed one, then the
        // configuration.
        std::vector<std::string> lines;
        f.devices.front()->BuildCommands(lines);
        std::vector<std::string> expected = {"revert all=factory=401", "revert all=factory=200"};
        for (const auto& line : lines) expected.push_back(line + "=200");
        QCOMPARE(f.rig.Commands(kMacA, "http", true), expected);
        QCOMPARE(f.rig.Commands(kMacA, "qlnx"), std::vector<std::string>{"reboot"});

        // Start: the sheet's first page (here the summary page stands in for
        // the welcome page; the whole-path tests see the real one), with an
        // empty device list.
        ClickSheetButton(*f.sheet, IDC_WIZARD_START);
        QCOMPARE(f.sheet->GetPath().size(), size_t(1));
        QVERIFY(qobject_cast<CConfigSummaryPage*>(f.sheet->GetActivePage()));
        QVERIFY(f.devices.empty());
    }

    void progressIsATimeEstimate() {
        // One step a second, stopping one short of the end until the run ends.
        SaveFixture f({RigDevice(kMacA, kIpA, 1)});
        CSaveConfigPage* page = f.StartSave();
        QVERIFY(f.WaitDone(page));
        auto* bar = qobject_cast<QProgressBar*>(page->GetDlgItem(IDC_SAVE_PROGRESS_BAR));
        QCOMPARE(page->GetProgressTotal(), 40);
        QVERIFY(!page->IsTimerRunning());
        bar->setValue(0);
        int ticks = 1;
        while (page->OnTimer()) ++ticks;
        QCOMPARE(ticks, 39);
        QCOMPARE(bar->value(), 39);
    }

    void passwordAskedOnTheUiThreadUntilRight() {
        // The web server wants another password: the first answer is wrong,
        // the second right; the timer stands while the dialog is open.
        auto spec = RigDevice(kMacA, kIpA, 1);
        spec.strWebPassword = spec.strQlnxPassword = "s3cret";
        SaveFixture f({spec});
        std::vector<std::string> captions;
        std::vector<bool> timerRan;
        const std::vector<std::string> typed = {"wrong", "s3cret"};
        CModalAnswer<CConnectDlg> answer([&](CConnectDlg* dialog) {
            QVERIFY(QThread::currentThread() == qApp->thread());
            captions.push_back(dialog->windowTitle().toStdString());
            timerRan.push_back(qobject_cast<CSaveConfigPage*>(f.sheet->GetActivePage())->IsTimerRunning());
            auto* user = qobject_cast<QLineEdit*>(dialog->GetDlgItem(1037));
            auto* password = qobject_cast<QLineEdit*>(dialog->GetDlgItem(1044));
            QCOMPARE(user->text(), QString("root"));
            // The password field takes the focus once the dialog's window is
            // active (asynchronous on some platforms).
            QTRY_VERIFY_WITH_TIMEOUT(password->hasFocus(), 5000);
            QTest::keyClicks(password, QString::fromStdString(typed[std::min(captions.size(), typed.size()) - 1]));
            QTest::keyClick(password, Qt::Key_Return);
        });
        answer.Repeat();
        CSaveConfigPage* page = f.StartSave();
        QVERIFY(f.WaitDone(page));
        QVERIFY2(page->IsSuccess(), page->GetMessage().c_str());
        QCOMPARE(captions, (std::vector<std::string>{"Connect to 127.0.0.21", "Connect to 127.0.0.21"}));
        QCOMPARE(timerRan, (std::vector<bool>{false, false}));
        const auto http = f.rig.Commands(kMacA, "http");
        QVERIFY(!http.empty());
        QCOMPARE(http.front(), std::string("revert all=factory"));
    }

    void cancelledLoginFails() {
        auto spec = RigDevice(kMacA, kIpA, 1);
        spec.strWebPassword = "s3cret";
        SaveFixture f({spec});
        CModalAnswer<CConnectDlg> answer([](CConnectDlg* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        CSaveConfigPage* page = f.StartSave();
        QVERIFY(f.WaitDone(page));
        Settle();
        QVERIFY(!page->IsSuccess());
        QCOMPARE(answer.Answered(), 1);
        QCOMPARE(Text(page, IDC_SAVE_MESSAGE),
                 std::string("The specified username or password is incorrect. Please check the username and password "
                             "and try again.\r\nAccess denied.\r\n"));
    }

    // The wizard closes while the run searches for the device after its
    // reboot (a device that never comes back, a search of a minute): the
    // close box is still refused while saving, but the sheet ending and
    // going away (as the program ends it) ends the search within the
    // second, and nothing is reported to the page that went.
    void closingTheWizardWhileWaitingEndsTheSearch() {
        auto spec = RigDevice(kMacA, kIpA, 1);
        spec.faults.bRebootNever = true;
        SaveFixture f({spec});
        CSettings settings = f.rig.settings;
        settings.raw["timing.wait_for_device_s"] = "60";
        SetAppSettings(settings);
        CSaveConfigPage* page = f.StartSave();
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(Text(page, IDC_SAVE_PROGRESS_TEXT), std::string("KVR-1: Waiting for device..."),
                                  kWaitMs);
        QCOMPARE(f.rig.Commands(kMacA, "qlnx"), std::vector<std::string>{"reboot"});
        QVERIFY(page->IsSaving());
        QVERIFY(!f.sheet->close());
        QVERIFY(f.sheet->isVisible());

        f.sheet->done(QDialog::Rejected);
        const auto start = std::chrono::steady_clock::now();
        f.sheet.reset();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        qInfo("closing the wizard during the search took %.3f s", seconds);
        // The second the search may take to end, and room for a loaded
        // machine; a search left to its limit takes a minute.
        QVERIFY2(seconds < 1.5, QByteArray::number(seconds).constData());
        Settle();
        // The device rebooted and was left alone.
        QCOMPARE(f.rig.Commands(kMacA, "qlnx"), std::vector<std::string>{"reboot"});
    }

    void failureShowsLogThenBackRunsAgain() {
        // A device that never comes back from its reboot.
        auto spec = RigDevice(kMacA, kIpA, 1);
        spec.faults.bRebootNever = true;
        SaveFixture f({spec});
        CSaveConfigPage* page = f.StartSave();
        QVERIFY(f.WaitDone(page));
        Settle();
        QVERIFY(!page->IsSuccess());
        QCOMPARE(page->GetStep(), 4);
        QCOMPARE(Text(page, IDC_SAVE_HEADLINE), std::string("Failed to save configuration."));
        QCOMPARE(Text(page, IDC_SAVE_MESSAGE), "Unable to discover the device with MAC address " + kMacA +
                                                    " after reboot.\r\nNo response from the device.\r\n");
        QCOMPARE(Text(page, IDC_PAGE_FOOTER), std::string("To retry, click Back."));
        QCOMPARE(Text(page, IDC_PAGE_TITLE), std::string("Save Settings"));
        for (int id : {IDC_SAVE_HEADLINE, IDC_SAVE_MESSAGE, IDC_SAVE_ICON, IDC_SAVE_VIEW_REPORT, IDC_SAVE_LOGGED})
            QVERIFY(Shown(page, id));
        QVERIFY(!Shown(page, IDC_SAVE_WEB_LOGON));
        QCOMPARE(Text(page, IDC_SAVE_LOGGED), std::string("Additional information has been logged."));
        QVERIFY(SheetButtonEnabled(*f.sheet, ID_WIZBACK));
        QVERIFY(!f.sheet->GetButton(ID_WIZFINISH)->isEnabled());
        QVERIFY(!SheetButtonEnabled(*f.sheet, IDC_WIZARD_START));
        QVERIFY(page->IsHelpForFailedSave());
        const std::string log = page->GetLog();
        QCOMPARE(log, "Saving device settings...SUCCESS!\r\nRebooting device...SUCCESS!\r\nWaiting for device...FAILED!\r\n"
                      "Unable to discover the device with MAC address " + kMacA +
                      " after reboot.\r\nNo response from the device.\r\n");

        // "View Report..." shows the log, read-only; Escape closes it.
        std::string shown;
        bool bReadOnly = false;
        CModalAnswer<CErrorReportDlg> report([&](CErrorReportDlg* dialog) {
            auto* edit = qobject_cast<QPlainTextEdit*>(dialog->GetDlgItem(1000));
            shown = edit->toPlainText().toStdString();
            bReadOnly = edit->isReadOnly();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QTest::mouseClick(qobject_cast<QPushButton*>(page->GetDlgItem(IDC_SAVE_VIEW_REPORT)), Qt::LeftButton);
        QCOMPARE(report.Answered(), 1);
        QVERIFY(bReadOnly);
        QVERIFY(shown.find("Waiting for device...FAILED!") != std::string::npos);

        // Back, then Next: the whole run again, from an empty log. The
        // device is still gone, so this run ends at its first step.
        ClickSheetButton(*f.sheet, ID_WIZBACK);
        QVERIFY(qobject_cast<CConfigSummaryPage*>(f.sheet->GetActivePage()));
        QVERIFY(f.sheet->GetButton(IDC_SHEET_CANCEL)->isEnabled());
        CSaveConfigPage* again = f.StartSave();
        QCOMPARE(again, page);
        QVERIFY(f.WaitDone(again));
        QVERIFY(!again->IsSuccess());
        QCOMPARE(again->GetLog(), std::string("Saving device settings...FAILED!\r\n"
                                              "Unable to reset configuration to factory defaults.\r\n"
                                              "Couldn't connect to server\r\n"));
    }

    void retryAfterFailureSucceeds() {
        // The factory reset of the first run gets a server error; the retry
        // after Back goes through.
        auto spec = RigDevice(kMacA, kIpA, 1);
        spec.faults.nHttp500OnCommand = 1;
        SaveFixture f({spec});
        CSaveConfigPage* page = f.StartSave();
        QVERIFY(f.WaitDone(page));
        QVERIFY(!page->IsSuccess());
        QVERIFY(page->GetMessage().rfind("Unable to reset configuration to factory defaults.\r\n", 0) == 0);
        ClickSheetButton(*f.sheet, ID_WIZBACK);
        page = f.StartSave();
        QVERIFY(f.WaitDone(page));
        Settle();
        QVERIFY2(page->IsSuccess(), page->GetMessage().c_str());
        QCOMPARE(page->GetStep(), 5);
        QVERIFY(page->GetLog().rfind("Saving device settings...SUCCESS!", 0) == 0);
        QCOMPARE(Text(page, IDC_SAVE_HEADLINE), std::string("Saved configuration successfully."));
    }

    void comshadeOpensTheLinuxHelp() {
        SaveFixture f({RigDevice(kMacA, kIpA, 1)}, SCENARIO_COMSHADE);
        f.devices.front()->m_ports[0].m_nScenario = SCENARIO_COMSHADE;
        CSaveConfigPage* page = f.StartSave();
        QVERIFY(f.WaitDone(page));
        QVERIFY(page->IsSuccess());
        QCOMPARE(f.help, std::vector<int>{2500});
        QVERIFY(HasHelpTopic(2500));
        QVERIFY(!Shown(page, IDC_SAVE_WEB_LOGON));
        // F1 on the page after the save asks for the same topic.
        ClickSheetButton(*f.sheet, IDC_SHEET_HELP);
        QCOMPARE(f.help, (std::vector<int>{2500, 2500}));
    }

    void customScenarioOffersTheWebInterface_data() {
        QTest::addColumn<bool>("tick");
        QTest::newRow("ticked: opened on Finish") << true;
        QTest::newRow("not ticked: nothing opened") << false;
    }
    void customScenarioOffersTheWebInterface() {
        QFETCH(bool, tick);
        SaveFixture f({RigDevice(kMacA, kIpA, 1)}, SCENARIO_CUSTOM);
        f.devices.front()->m_ports[0].m_nScenario = SCENARIO_CUSTOM;
        CSaveConfigPage* page = f.StartSave();
        QVERIFY(f.WaitDone(page));
        Settle();
        QVERIFY(page->IsSuccess());
        QVERIFY(Text(page, IDC_SAVE_MESSAGE).find("http://127.0.0.21.") != std::string::npos);
        auto* check = qobject_cast<QCheckBox*>(page->GetDlgItem(IDC_SAVE_WEB_LOGON));
        QVERIFY(check && check->isVisible());
        QCOMPARE(check->text(), QString("Log on to web interface"));
        QVERIFY(!check->isChecked());
        if (tick) {
            check->setFocus();
            QTest::keyClick(check, Qt::Key_Space);
            QVERIFY(check->isChecked());
        }
        ClickSheetButton(*f.sheet, ID_WIZFINISH);
        QCOMPARE(f.sheet->result(), int(QDialog::Accepted));
        QCOMPARE(f.opened, tick ? std::vector<std::string>{"http://127.0.0.21"} : std::vector<std::string>{});
    }
};

QTEST_MAIN(SavePageTest)
#include "save_page_test.moc"
