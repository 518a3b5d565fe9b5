// The whole main path of the wizard with the real pages, the real QLNX
// engine and web client, against simulated devices on loopback: from Next
// on the welcome page to the save page's last screen, then what the
// simulated device recorded, line by line.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include "config/address_values.h"
#include "platform/system/app_settings.h"
#include "platform/system/browser.h"
#include "platform/ui/dialog.h"
#include "save/save_config_page.h"
#include "shell/about_dlg.h"
#include "shell/help_viewer.h"
#include "shell/welcome_page.h"
#include "tests/integration/save_sim_rig.h"
#include "tests/ui/page_test_support.h"
#include "tools/wizard_driver.h"

using namespace kvr;
using namespace kvrtest;

namespace {

constexpr int kWaitMs = 120000;  // generous: the machine may be loaded
constexpr int IDC_HOST_NAME = ipcheck::kCtrlHostName;
constexpr int IDC_IP_ADDRESS_FIELD = ipcheck::kCtrlIpAddress;

const std::string kSolo = "00:80:C2:00:01:01";
const std::string kBlank = "00:80:C2:00:01:02";
const std::string kOther = "00:80:C2:00:04:01";

struct PathFixture {
    SaveRig rig;
    CDeviceList devices;
    std::unique_ptr<CWizardSheet> sheet;
    std::vector<MessageBoxRequest> boxes;

    explicit PathFixture(std::vector<kvr::sim::SimDeviceSpec> specs) : rig(std::move(specs)) {
        CSettings settings = rig.settings;
        settings.raw["timing.wait_for_device_s"] = "3";
        SetAppSettings(settings);
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        SetHelpHook([](int) { return true; });
        sheet = std::make_unique<CWizardSheet>(10, nullptr, &devices);
        sheet->ShowFirstPage();
        sheet->show();
        Settle();
    }
    ~PathFixture() {
        sheet.reset();
        SetMessageBoxHook({});
        SetHelpHook({});
        SetAppSettings(CSettings{});
    }
    CWizardPage* Page() const { return sheet->GetActivePage(); }

    // Welcome -> discovery -> the device's row -> IP settings.
    void ToIpSettings(const std::string& mac) {
        QVERIFY(qobject_cast<CWelcomePage*>(Page()));
        QVERIFY(kvrdrive::NextTo(*sheet, 118, kWaitMs));
        QVERIFY2(kvrdrive::ChooseDeviceRow(*sheet, mac, kWaitMs), mac.c_str());
        QVERIFY(kvrdrive::NextTo(*sheet, 120, kWaitMs));
    }
    // Port settings -> summary -> save, then waits for its last screen.
    CSaveConfigPage* ThroughSummaryToSave() {
        if (!kvrdrive::NextTo(*sheet, 124, kWaitMs)) return nullptr;
        if (!kvrdrive::NextTo(*sheet, 122, kWaitMs)) return nullptr;
        auto* save = qobject_cast<CSaveConfigPage*>(Page());
        if (save && !kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs)) return nullptr;
        Settle();
        return save;
    }
    std::string Headline() const { return Page()->GetDlgItemText(IDC_SAVE_HEADLINE); }
};

void TypeInto(QWidget* field, const QString& text) {
    QVERIFY(field);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

kvr::sim::SimDeviceSpec Solo(const std::string& mac, const std::string& ip) {
    auto spec = RigDevice(mac, ip, 1);
    spec.network.strHostName = "solo";
    return spec;
}

}  // namespace

class WizardPathTest : public QObject {
    Q_OBJECT
private slots:
    void singlePortDeviceToSaved() {
        PathFixture f({Solo(kSolo, "127.0.0.21"), RigDevice(kOther, "127.0.0.24", 4)});
        f.ToIpSettings(kSolo);
        // A new host name; everything else as the device has it.
        TypeInto(f.Page()->GetDlgItem(IDC_HOST_NAME), "press-1");
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1071, "19200"));
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1055, "Even"));
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1057, "None"));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 124, kWaitMs));
        const std::string report =
            qobject_cast<QPlainTextEdit*>(f.Page()->GetDlgItem(1000))->toPlainText().toStdString();
        QVERIFY(report.find("Host Name: press-1") != std::string::npos);
        QVERIFY(report.find("    Baud Rate: 19200") != std::string::npos);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 122, kWaitMs));
        auto* save = qobject_cast<CSaveConfigPage*>(f.Page());
        QVERIFY(kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs));
        Settle();
        QCOMPARE(f.Headline(), std::string("Saved configuration successfully."));
        QVERIFY2(save->IsSuccess(), save->GetLog().c_str());
        QCOMPARE(f.devices.size(), size_t(1));

        // What the device received, in order.
        const std::vector<std::string> http = {
            "revert all=factory",
            "set config myname=\"press-1\"",
            "set profiles range=1 profile=tcpsockets",
            "set port range=1 dev=prn",
            "set line range=1 baud=19200 csize=8 parity=E stopb=1",
            "set flow range=1 ixon=off ixoff=off forcedcd=off",
            "set flow range=1 rts=off cts=off",
        };
        QCOMPARE(f.rig.Commands(kSolo, "http"), http);
        QCOMPARE(f.rig.Commands(kSolo, "qlnx"), std::vector<std::string>{"reboot"});
        QVERIFY(f.rig.Commands(kOther, "http").empty());
        QCOMPARE(f.rig.State(kSolo)["network"]["hostname"].get<std::string>(), std::string("press-1"));
        QCOMPARE(save->GetLog(), std::string("Saving device settings...SUCCESS!\r\nRebooting device...SUCCESS!\r\n"
                                             "Waiting for device...SUCCESS!\r\n"));
    }

    void unconfiguredDeviceGetsItsAddressOverQlnxFirst() {
        PathFixture f({RigDevice(kBlank, "", 1), Solo(kSolo, "127.0.0.21")});
        f.ToIpSettings(kBlank);
        QWidget* address = f.Page()->GetDlgItem(IDC_IP_ADDRESS_FIELD);
        QVERIFY(address);
        QWidget* first = address->findChild<QLineEdit*>();
        QVERIFY(first);
        first->setFocus();
        QTest::keyClicks(first, "127.0.0.35");
        // The mask field suggests the class-A mask when it gets the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Settle();
        CSaveConfigPage* save = nullptr;
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        save = f.ThroughSummaryToSave();
        QVERIFY(save);
        QVERIFY2(save->IsSuccess(), save->GetLog().c_str());
        QCOMPARE(save->GetProgressTotal(), 50);
        const auto qlnx = f.rig.Commands(kBlank, "qlnx");
        QVERIFY(!qlnx.empty());
        QCOMPARE(qlnx.front(), std::string("set-ip ip=127.0.0.35 mask=255.0.0.0 gateway=0.0.0.0"));
        QCOMPARE(qlnx.back(), std::string("reboot"));
        const auto http = f.rig.Commands(kBlank, "http");
        QVERIFY(!http.empty());
        QCOMPARE(http.front(), std::string("revert all=factory"));
        QCOMPARE(f.rig.State(kBlank)["network"]["ip"].get<std::string>(), std::string("127.0.0.35"));
        QVERIFY(save->GetLog().rfind("Saving IP settings...SUCCESS!\r\nWaiting for device...SUCCESS!\r\n"
                                     "Saving device settings...SUCCESS!",
                                     0) == 0);
    }

    void wrongPasswordAnsweredInTheLoginDialog() {
        auto spec = Solo(kSolo, "127.0.0.21");
        spec.strWebPassword = spec.strQlnxPassword = "s3cret";
        PathFixture f({spec});
        std::vector<std::string> typed = {"guess", "s3cret"};
        int nAsked = 0;
        CModalAnswer<CConnectDlg> answer([&](CConnectDlg* dialog) {
            auto* password = qobject_cast<QLineEdit*>(dialog->GetDlgItem(1044));
            QTest::keyClicks(password, QString::fromStdString(typed[size_t(std::min(nAsked++, 1))]));
            QTest::keyClick(password, Qt::Key_Return);
        });
        answer.Repeat();
        f.ToIpSettings(kSolo);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        CSaveConfigPage* save = f.ThroughSummaryToSave();
        QVERIFY(save);
        QVERIFY2(save->IsSuccess(), save->GetMessage().c_str());
        QCOMPARE(nAsked, 2);
        const auto http = f.rig.Commands(kSolo, "http", true);
        QVERIFY(http.size() >= 3);
        QCOMPARE(http[0], std::string("revert all=factory=401"));
        QCOMPARE(http[1], std::string("revert all=factory=200"));
        QCOMPARE(f.rig.Commands(kSolo, "qlnx", true), std::vector<std::string>{"reboot=0"});
    }

    void deviceNeverBackThenBackAndSecondRun() {
        auto spec = Solo(kSolo, "127.0.0.21");
        spec.faults.bRebootNever = true;
        PathFixture f({spec});
        f.ToIpSettings(kSolo);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        CSaveConfigPage* save = f.ThroughSummaryToSave();
        QVERIFY(save);
        QVERIFY(!save->IsSuccess());
        QCOMPARE(f.Headline(), std::string("Failed to save configuration."));
        QCOMPARE(f.Page()->GetDlgItemText(IDC_SAVE_MESSAGE),
                 "Unable to discover the device with MAC address " + kSolo +
                     " after reboot.\r\nNo response from the device.\r\n");
        const std::string log = save->GetLog();
        QCOMPARE(log, "Saving device settings...SUCCESS!\r\nRebooting device...SUCCESS!\r\n"
                      "Waiting for device...FAILED!\r\nUnable to discover the device with MAC address " +
                          kSolo + " after reboot.\r\nNo response from the device.\r\n");
        std::string shown;
        CModalAnswer<CErrorReportDlg> report([&](CErrorReportDlg* dialog) {
            shown = qobject_cast<QPlainTextEdit*>(dialog->GetDlgItem(1000))->toPlainText().toStdString();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QTest::mouseClick(qobject_cast<QPushButton*>(f.Page()->GetDlgItem(IDC_SAVE_VIEW_REPORT)), Qt::LeftButton);
        QCOMPARE(report.Answered(), 1);
        QVERIFY(shown.find("Waiting for device...FAILED!") != std::string::npos);

        // Back to the summary, Next: the whole run again from an empty log.
        QVERIFY(kvrdrive::ClickButton(*f.sheet, ID_WIZBACK));
        QCOMPARE(f.Page()->TemplateId(), 124);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 122, kWaitMs));
        QVERIFY(kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs));
        QCOMPARE(save->GetLog(), log);
        // Twice the factory reset: once per run.
        int nResets = 0;
        for (const auto& c : f.rig.Commands(kSolo, "http")) nResets += c == "revert all=factory";
        QCOMPARE(nResets, 2);
    }

    void secondRunAfterAServerError() {
        auto spec = Solo(kSolo, "127.0.0.21");
        spec.faults.nHttp500OnCommand = 2;  // the first configuration line
        PathFixture f({spec});
        f.ToIpSettings(kSolo);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        CSaveConfigPage* save = f.ThroughSummaryToSave();
        QVERIFY(save && !save->IsSuccess());
        QVERIFY(save->GetMessage().rfind("Unable to save configuration settings.\r\n", 0) == 0);
        QVERIFY(kvrdrive::ClickButton(*f.sheet, ID_WIZBACK));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 122, kWaitMs));
        QVERIFY(kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs));
        Settle();
        QVERIFY2(save->IsSuccess(), save->GetMessage().c_str());
        QCOMPARE(f.Headline(), std::string("Saved configuration successfully."));
        // Start: the welcome page again, with an empty device list.
        QVERIFY(kvrdrive::ClickButton(*f.sheet, IDC_WIZARD_START));
        QVERIFY(qobject_cast<CWelcomePage*>(f.Page()));
        QVERIFY(f.devices.empty());
    }
};

QTEST_MAIN(WizardPathTest)
#include "wizard_path_test.moc"
