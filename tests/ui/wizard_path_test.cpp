// The whole main path of the wizard with the real pages, the real QLNX
// engine and web client, against simulated devices on loopback: from Next
// on the welcome page to the save page's last screen, then what the
// simulated device recorded, line by line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include "core/config/address_values.h"
#include "tests/integration/save_sim_rig.h"
#include "tests/ui/page_test_support.h"
#include "tools/wizard_tour/wizard_driver.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/pages/outgoing_tcp_page.h"
#include "ui/pages/outgoing_udp_page.h"
#include "ui/pages/port_list_ctrl.h"
#include "ui/pages/port_selection_page.h"
#include "ui/pages/save_config_page.h"
#include "ui/pages/scenario_pages.h"
#include "ui/pages/welcome_page.h"
#include "ui/shell/help_viewer.h"
#include "ui/system/app_settings.h"
#include "ui/system/browser.h"

using namespace kvr;
using namespace kvrtest;

extern char** environ;

namespace {

// An upper limit for each waiting step, not a delay: a wait ends as soon as its condition holds.
constexpr int kWaitMs = 120000;  // generous: the machine may be loaded
constexpr int IDC_HOST_NAME = ipcheck::kCtrlHostName;
constexpr int IDC_IP_ADDRESS_FIELD = ipcheck::kCtrlIpAddress;

// These addresses are the keys for choosing rows and for asking the rig what a device received.
// With dashes they also name the simulated serial ports.
const std::string kSolo = "00:80:C2:00:01:01";
const std::string kBlank = "00:80:C2:00:01:02";
const std::string kOther = "00:80:C2:00:04:01";

// The rig and the device list are declared ahead of the sheet, so they are still there while the
// sheet is taken down.
struct PathFixture {
    SaveRig rig;
    CDeviceList devices;
    std::unique_ptr<CWizardSheet> sheet;
    std::vector<MessageBoxRequest> boxes;

    explicit PathFixture(std::vector<kvr::sim::SimDeviceSpec> specs, const std::string& strSerialDir = {})
        : rig(std::move(specs), 20, 150, strSerialDir) {
        // Works on a copy of the rig's settings. The short wait for a device keeps the test whose
        // device never returns from running for long.
        CSettings settings = rig.settings;
        settings.raw["timing.wait_for_device_s"] = "3";
        // Settings and hooks are in place before the sheet is made, so its pages never run with
        // those of an earlier test.
        SetAppSettings(settings);
        // Answers every message box with OK and keeps it, so an unexpected message does not hold
        // up the run.
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        SetHelpHook([](int) { return true; });
        sheet = std::make_unique<CWizardSheet>(10, nullptr, &devices, &CreateWizardPage);
        sheet->ShowFirstPage();
        sheet->show();
        // Typed keys go to the focus widget of the active window.
        sheet->activateWindow();
        (void)QTest::qWaitForWindowActive(sheet.get(), 5000);
        Settle();
    }
    ~PathFixture() {
        // The sheet is closed while the hooks and settings it used are still set. After that they
        // go back to empty ones, so the next fixture starts from the same state.
        sheet.reset();
        SetMessageBoxHook({});
        SetHelpHook({});
        SetAppSettings(CSettings{});
    }
    // Asks the sheet each time: the active page changes with every Next and Back, so a stored
    // result would soon name the wrong page.
    CWizardPage* Page() const { return sheet->GetActivePage(); }

    // Welcome -> discovery -> the device's row -> IP settings.
    void ToIpSettings(const std::string& mac) {
        // Works only on a fresh sheet, still on the welcome page. A failed check here returns from
        // the helper alone; the test's next NextTo then fails because the sheet is on another
        // page.
        QVERIFY(qobject_cast<CWelcomePage*>(Page()));
        CheckNamed();
        QVERIFY(kvrdrive::NextTo(*sheet, 118, kWaitMs));
        // Waits for the device's row, since the list fills while the discovery is running. On a
        // timeout the MAC address becomes the failure message.
        QVERIFY2(kvrdrive::ChooseDeviceRow(*sheet, mac, kWaitMs), mac.c_str());
        CheckNamed();
        QVERIFY(kvrdrive::NextTo(*sheet, 120, kWaitMs));
        CheckNamed();
    }
    // Port settings -> summary -> save, then waits for its last screen.
    CSaveConfigPage* ThroughSummaryToSave() {
        // Expects the port settings page to be active. A null result means that a page was not
        // reached or that saving did not end in time, so callers check the pointer first.
        if (!kvrdrive::NextTo(*sheet, 124, kWaitMs)) return nullptr;
        return SaveFromSummary();
    }
    // Summary -> save, then waits for its last screen.
    CSaveConfigPage* SaveFromSummary() {
        CheckNamed();
        if (!kvrdrive::NextTo(*sheet, 122, kWaitMs)) return nullptr;
        auto* save = qobject_cast<CSaveConfigPage*>(Page());
        // Waits for the end of the run, whether good or bad. A failed save also returns the page,
        // so the caller still has to look at IsSuccess().
        if (save && !kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs)) return nullptr;
        Settle();
        return save;
    }
    // Reads from the active page, so it has a meaning only while the save page is showing.
    std::string Headline() const { return Page()->GetDlgItemText(IDC_SAVE_HEADLINE); }

    // Every control of the page a screen reader can reach has a name.
    void CheckNamed() const {
        const QStringList unnamed = UnnamedControls(Page()->GetSafeHwnd());
        // The message lists the page number and the controls without a name, so a failure can be
        // placed without running the wizard by hand.
        QVERIFY2(unnamed.isEmpty(), qPrintable(QString("page %1: %2").arg(Page()->TemplateId()).arg(unnamed.join(", "))));
    }

    // On the port selection page: exactly the ports `wanted` (1-based) ticked,
    // by clicks on their check column.
    void TickPorts(const std::set<int>& wanted) {
        auto* page = qobject_cast<CPortSelectionPage*>(Page());
        QVERIFY(page);
        CPortListCtrl* list = page->GetPortList();
        QVERIFY(list && list->isVisible());
        for (int row = 0; row < list->GetItemCount(); ++row) {
            // Ports configured earlier stay as they are unless wanted.
            if (!wanted.count(row + 1) && list->GetItemImage(row) == PORT_IMAGE_CONFIGURED) continue;
            // Rows count from 0 and ports from 1: port 3 is row 2.
            const int want = wanted.count(row + 1) ? PORT_IMAGE_TICKED : PORT_IMAGE_UNTICKED;
            // Clicks only while the row's image is not the wanted one, and at most three times. A
            // row that is already right gets no click, since a click would change it; a row that
            // never gets there fails the comparison below.
            for (int i = 0; i < 3 && list->GetItemImage(row) != want; ++i) {
                // Sent to the viewport, the widget that receives the mouse in a scrolling list and
                // whose coordinates the item's rectangle uses.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->GetSubItemRect(row, PORT_COLUMN_CHECK).center());
                Settle();
            }
            QCOMPARE(list->GetItemImage(row), want);
        }
    }

    // On a scenario page: chooses the radio `nId` with a real click.
    void Choose(int nId) {
        auto* radio = qobject_cast<QAbstractButton*>(Page()->GetDlgItem(nId));
        QVERIFY(radio && radio->isVisible());
        // Near the left edge, where the round button is; the middle of a wide control could lie
        // beyond its text.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
        Settle();
        QVERIFY(radio->isChecked());
    }
};

// Types `text` key by key into whatever has the focus (fields that move the
// focus on, as the octets of an address, get each key where a user's goes).
void TypeKeys(const QString& text) {
    for (const QChar c : text) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        // Only Latin-1 characters get through; others have no value here, so the tests type plain
        // text.
        QTest::keyClick(focus, c.toLatin1());
    }
}

void TypeInto(QWidget* field, const QString& text) {
    QVERIFY(field);
    // Selects and deletes the old content before typing, so the field ends up with exactly `text`.
    // An empty `text` just clears it, which the UDP rows rely on.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    TypeKeys(text);
}

// Makes one text of the lines, for failure messages and for searching a whole report at once.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// Lines of `lines` that start with `prefix`.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    // Keeps the order of the lines. A line that has the prefix further inside does not count.
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// A single-port device with a known host name, so a test can replace the name and see the change
// arrive.
kvr::sim::SimDeviceSpec Solo(const std::string& mac, const std::string& ip) {
    auto spec = RigDevice(mac, ip, 1);
    spec.network.strHostName = "solo";
    return spec;
}

// The instrument end of a simulated port, opened raw; -1 when it is not there.
int OpenInstrument(const std::string& path) {
    // Non-blocking, so neither opening nor a later read can hang. O_NOCTTY keeps the port from
    // becoming the test's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        // Raw mode turns off echo and line handling, which would alter the bytes under test. The
        // speed is read first and written back, so opening the port leaves the rate that the
        // device has set.
        const speed_t speed = cfgetospeed(&t);
        cfmakeraw(&t);
        cfsetspeed(&t, speed);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}


// Reads until `n` bytes came or `nMs` passed.
std::string ReadBytes(int fd, std::size_t n, int nMs = 10000) {
    // May return fewer than `n` bytes when the time is up; the callers see that when they compare
    // the text.
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 50 ms, so the deadline is looked at even when nothing arrives. A
        // timeout and a poll error both just lead to the next round.
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        // Never takes more than is still asked for: with n = 4 and 1 byte read, the next read asks
        // for at most 3. What comes after stays in the descriptor for the next call.
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, n - out.size()));
        if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

int ConnectTcp(const std::string& ip, int nPort) {
    // The caller owns the returned descriptor. If the socket cannot be made, its -1 makes
    // ::connect fail too, so one check covers both.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(nPort));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    // Returns -1 on failure, with the socket closed: the caller tries again until the port
    // listens, and each try would otherwise leave a descriptor open.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Turns 00:80:C2:00:04:01 into 00-80-C2-00-04-01, the form used in the names of the simulated
// serial ports. Takes a copy, so the caller's key stays as it is.
std::string Dashed(std::string mac) {
    std::replace(mac.begin(), mac.end(), ':', '-');
    return mac;
}

}  // namespace

class WizardPathTest : public QObject {
    Q_OBJECT
private slots:
    void singlePortDeviceToSaved() {
        // The second device is never chosen. It is there to show that a save sends nothing to its
        // neighbours.
        PathFixture f({Solo(kSolo, "127.0.0.21"), RigDevice(kOther, "127.0.0.24", 4)});
        f.ToIpSettings(kSolo);
        // A new host name; everything else as the device has it.
        TypeInto(f.Page()->GetDlgItem(IDC_HOST_NAME), "press-1");
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        // These choices come back in the expected lines: baud=19200, parity=E, and with flow
        // control "None" all of ixon, ixoff, rts and cts off.
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1071, "19200"));
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1055, "Even"));
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1057, "None"));
        f.CheckNamed();
        QVERIFY(kvrdrive::NextTo(*f.sheet, 124, kWaitMs));
        f.CheckNamed();
        const std::string report =
            qobject_cast<QPlainTextEdit*>(f.Page()->GetDlgItem(1000))->toPlainText().toStdString();
        QVERIFY(report.find("Host Name: press-1") != std::string::npos);
        QVERIFY(report.find("    Baud Rate: 19200") != std::string::npos);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 122, kWaitMs));
        auto* save = qobject_cast<CSaveConfigPage*>(f.Page());
        // Saving goes on after the page is shown. The log and the headline are final only when
        // IsSaving() turns false.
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
        // Compares the whole list, so a missing, an additional or a misplaced command fails. The
        // reset comes first, since it would wipe whatever was set before it.
        QCOMPARE(f.rig.Commands(kSolo, "http"), http);
        // The reboot goes over QLNX and not through the web client, so it is looked for in the
        // other list.
        QCOMPARE(f.rig.Commands(kSolo, "qlnx"), std::vector<std::string>{"reboot"});
        QVERIFY(f.rig.Commands(kOther, "http").empty());
        QCOMPARE(f.rig.State(kSolo)["network"]["hostname"].get<std::string>(), std::string("press-1"));
        QCOMPARE(save->GetLog(), std::string("Saving device settings...SUCCESS!\r\nRebooting device...SUCCESS!\r\n"
                                             "Waiting for device...SUCCESS!\r\n"));
    }

    void unconfiguredDeviceGetsItsAddressOverQlnxFirst() {
        // The empty address makes this a device that has none yet; the web client cannot reach it
        // until it gets one.
        PathFixture f({RigDevice(kBlank, "", 1), Solo(kSolo, "127.0.0.21")});
        f.ToIpSettings(kBlank);
        QWidget* address = f.Page()->GetDlgItem(IDC_IP_ADDRESS_FIELD);
        QVERIFY(address);
        // The address field is made of several line edits. Without a name, findChild returns the
        // first one, where typing has to begin.
        QWidget* first = address->findChild<QLineEdit*>();
        QVERIFY(first);
        first->setFocus();
        TypeKeys("127.0.0.35");
        // Read back before going on, so a slip in typing is not taken for a fault in saving.
        QCOMPARE(f.Page()->GetDlgItemText(IDC_IP_ADDRESS_FIELD), std::string("127.0.0.35"));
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
        // Only the beginning of the log is compared: setting the address and waiting for the
        // device must come before the ordinary save.
        QVERIFY(save->GetLog().rfind("Saving IP settings...SUCCESS!\r\nWaiting for device...SUCCESS!\r\n"
                                     "Saving device settings...SUCCESS!",
                                     0) == 0);
    }

    void wrongPasswordAnsweredInTheLoginDialog() {
        auto spec = Solo(kSolo, "127.0.0.21");
        // Both ways into the device get the same password, so the one typed for the web client
        // also has to work for the reboot.
        spec.strWebPassword = spec.strQlnxPassword = "s3cret";
        PathFixture f({spec});
        std::vector<std::string> typed = {"guess", "s3cret"};
        int nAsked = 0;
        // Installed before saving starts, because the login dialog is modal and holds up the code
        // that opened it until someone answers.
        CModalAnswer<CConnectDlg> answer([&](CConnectDlg* dialog) {
            auto* password = qobject_cast<QLineEdit*>(dialog->GetDlgItem(1044));
            // The first call uses index 0, the wrong password. Each later one uses index 1, the
            // right one, as min() stops there. `nAsked` counts the dialogs all the same.
            QTest::keyClicks(password, QString::fromStdString(typed[size_t(std::min(nAsked++, 1))]));
            QTest::keyClick(password, Qt::Key_Return);
        });
        // The dialog comes twice in this test, so the answer has to stay in force after its first
        // use.
        answer.Repeat();
        f.ToIpSettings(kSolo);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        CSaveConfigPage* save = f.ThroughSummaryToSave();
        QVERIFY(save);
        QVERIFY2(save->IsSuccess(), save->GetMessage().c_str());
        // Two dialogs for three tries: the first try goes out without asking.
        QCOMPARE(nAsked, 2);
        // With the third argument each command carries its result, as in "=401", so refused tries
        // can be told from the accepted one.
        const auto http = f.rig.Commands(kSolo, "http", true);
        QVERIFY(http.size() >= 3);
        // The default password, the wrong one, the right one.
        QCOMPARE(http[0], std::string("revert all=factory=401"));
        QCOMPARE(http[1], std::string("revert all=factory=401"));
        QCOMPARE(http[2], std::string("revert all=factory=200"));
        // A single entry: the reboot is not sent again and again, and it needs no third dialog.
        QCOMPARE(f.rig.Commands(kSolo, "qlnx", true), std::vector<std::string>{"reboot=0"});
    }

    void deviceNeverBackThenBackAndSecondRun() {
        auto spec = Solo(kSolo, "127.0.0.21");
        // The device takes the reboot command and then stays away, so the run breaks off in its
        // last step, after the settings were stored.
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
        // The steps already done stay in the log as SUCCESS, and the message text follows the
        // failed step.
        QCOMPARE(log, "Saving device settings...SUCCESS!\r\nRebooting device...SUCCESS!\r\n"
                      "Waiting for device...FAILED!\r\nUnable to discover the device with MAC address " +
                          kSolo + " after reboot.\r\nNo response from the device.\r\n");
        std::string shown;
        // Set before the click on the button: the report opens as a modal dialog, and the click
        // returns only after it is closed. Its text is read inside, while the dialog still exists.
        CModalAnswer<CErrorReportDlg> report([&](CErrorReportDlg* dialog) {
            shown = qobject_cast<QPlainTextEdit*>(dialog->GetDlgItem(1000))->toPlainText().toStdString();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QTest::mouseClick(qobject_cast<QPushButton*>(f.Page()->GetDlgItem(IDC_SAVE_VIEW_REPORT)), Qt::LeftButton);
        QCOMPARE(report.Answered(), 1);
        QVERIFY(shown.find("Waiting for device...FAILED!") != std::string::npos);

        // Back to the summary, Next: the whole run again from an empty log;
        // the device is still gone, so it ends at the first step.
        QVERIFY(kvrdrive::ClickButton(*f.sheet, ID_WIZBACK));
        QCOMPARE(f.Page()->TemplateId(), 124);
        // `save` is still used after Back and Next, because the sheet returns to the same page
        // object. The log starting again from nothing is therefore the page's own doing.
        QVERIFY(kvrdrive::NextTo(*f.sheet, 122, kWaitMs));
        QVERIFY(kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs));
        QCOMPARE(save->GetLog(), std::string("Saving device settings...FAILED!\r\n"
                                             "Unable to reset configuration to factory defaults.\r\n"
                                             "Couldn't connect to server\r\n"));
        QCOMPARE(f.Headline(), std::string("Failed to save configuration."));
        int nResets = 0;
        // Adds 1 for each matching line. The count stays at 1 although two runs were started,
        // since the second reset never reached the device.
        for (const auto& c : f.rig.Commands(kSolo, "http")) nResets += c == "revert all=factory";
        QCOMPARE(nResets, 1);
    }

    void secondRunAfterAServerError() {
        auto spec = Solo(kSolo, "127.0.0.21");
        // The count includes the reset: command 1 is "revert all=factory", command 2 the line
        // after it.
        spec.faults.nHttp500OnCommand = 2;  // the first configuration line
        PathFixture f({spec});
        f.ToIpSettings(kSolo);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        CSaveConfigPage* save = f.ThroughSummaryToSave();
        QVERIFY(save && !save->IsSuccess());
        QVERIFY(save->GetMessage().rfind("Unable to save configuration settings.\r\n", 0) == 0);
        QVERIFY(kvrdrive::ClickButton(*f.sheet, ID_WIZBACK));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 122, kWaitMs));
        // The second run sends everything again from the reset on, so the half-finished first run
        // leaves nothing behind that matters.
        QVERIFY(kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs));
        Settle();
        QVERIFY2(save->IsSuccess(), save->GetMessage().c_str());
        QCOMPARE(f.Headline(), std::string("Saved configuration successfully."));
        // Start: the welcome page again, with an empty device list.
        QVERIFY(kvrdrive::ClickButton(*f.sheet, IDC_WIZARD_START));
        QVERIFY(qobject_cast<CWelcomePage*>(f.Page()));
        // Start has to drop the saved device as well, or the next round would save it again.
        QVERIFY(f.devices.empty());
    }

    // A four-port device with one port per scenario family, each through
    // its own round of the port selection page: Comshade on port 1, an
    // incoming TCP server on port 2, an outgoing TCP connection on port 3,
    // outgoing UDP with three destinations on port 4; one save, checked
    // line by line.
    void fourPortDeviceOnePortPerFamily() {
        // The one-port device is only a bystander; the last check makes sure that it received
        // nothing.
        PathFixture f({RigDevice(kOther, "127.0.0.24", 4), Solo(kSolo, "127.0.0.21")});
        f.ToIpSettings(kOther);
        // Port 1 first, as an incoming TCP server (the IP settings page's
        // choice), at 38400 baud.
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1071, "38400"));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        f.CheckNamed();
        // Port 2: Comshade completes the port at once.
        f.TickPorts({2});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.CheckNamed();
        QVERIFY(!f.sheet->GetButton(ID_WIZNEXT)->isEnabled());  // no choice yet
        f.Choose(IDC_SCENARIO_CHOICE_1);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 117, kWaitMs));
        f.CheckNamed();
        f.Choose(IDC_SCENARIO_CHOICE_1);
        // From the Comshade choice straight back to port selection: there is no port settings page
        // on this path, and so the port gets no line or flow commands either.
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        // Port 3: outgoing TCP to a documentation address, port 4001.
        f.TickPorts({3});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_2);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 130, kWaitMs));
        f.CheckNamed();
        QVERIFY(kvrdrive::NextTo(*f.sheet, 152, kWaitMs));  // TCP sockets preselected
        f.CheckNamed();
        TypeInto(f.Page()->GetDlgItem(IDC_TCP_DESCRIPTION), "Host");
        TypeInto(f.Page()->GetDlgItem(IDC_TCP_DESTINATION), "203.0.113.7");
        TypeInto(f.Page()->GetDlgItem(IDC_TCP_PORT), "4001");
        // Goes through port settings without a change, so port 3 is saved with the values the page
        // offers, 9600 baud among them.
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        // Port 4: outgoing UDP, three destinations added with the input row.
        f.TickPorts({4});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_2);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 130, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_2);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 153, kWaitMs));
        QVERIFY(!f.sheet->GetButton(ID_WIZNEXT)->isEnabled());  // no destination yet
        // The middle row has no description on purpose; it must arrive as description="" and not
        // be left out.
        const struct {
            const char* description;
            const char* address;
            const char* port;
        } rows[] = {{"Log", "203.0.113.10", "5000"}, {"", "203.0.113.11", "5001"}, {"Scale", "198.51.100.12", "5002"}};
        for (const auto& row : rows) {
            // The same three fields serve all the rows. TypeInto clears them each time, so nothing
            // of the row before can be left in the next.
            TypeInto(f.Page()->GetDlgItem(IDC_UDP_DESCRIPTION), row.description);
            TypeInto(f.Page()->GetDlgItem(IDC_UDP_DESTINATION), row.address);
            TypeInto(f.Page()->GetDlgItem(IDC_UDP_PORT), row.port);
            QTest::mouseClick(qobject_cast<QAbstractButton*>(f.Page()->GetDlgItem(IDC_UDP_ADD)), Qt::LeftButton);
            Settle();
        }
        f.CheckNamed();
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 124, kWaitMs));  // no port remains
        CSaveConfigPage* save = f.SaveFromSummary();
        QVERIFY(save);
        QVERIFY2(save->IsSuccess(), save->GetLog().c_str());
        const auto http = f.rig.Commands(kOther, "http");
        QVERIFY(!http.empty());
        QCOMPARE(http.front(), std::string("revert all=factory"));
        // Picks out the commands of one port. Most lines name it as "range=N", but a udpdest line
        // names it as "port=N" and uses range for the destination's number. Searching for "range=1
        // " alone would give port 1 the first destination of port 4.
        const auto port = [&http](int n) {
            std::vector<std::string> out;
            const std::string key = "range=" + std::to_string(n) + " ";
            for (const auto& line : http) {
                const bool bUdpDest = line.rfind("set udpdest ", 0) == 0;
                if (bUdpDest ? line.rfind("set udpdest port=" + std::to_string(n) + " ", 0) == 0
                             : line.find(key) != std::string::npos)
                    out.push_back(line);
            }
            return out;
        };
        // The 38400 chosen for port 1 must not spread to the ports set up later, which show 9600
        // in their own lines.
        QVERIFY2(port(1) == (std::vector<std::string>{"set profiles range=1 profile=tcpsockets", "set port range=1 dev=prn",
                                                    "set line range=1 baud=38400 csize=8 parity=N stopb=1",
                                                    "set flow range=1 ixon=on ixoff=on forcedcd=off",
                                                    "set flow range=1 rts=off cts=off"}), Joined(port(1)).c_str());
        // Just two commands: the absence of "set line" and "set flow" is part of what is checked.
        QVERIFY2(port(2) == (std::vector<std::string>{"set profiles range=2 profile=comshade", "set port range=2 dev=cm"}), Joined(port(2)).c_str());
        // The two spaces before "auto=on" belong to the command as sent. An outgoing connection
        // also has dev=min and forcedcd=on, where the server on port 1 has dev=prn and
        // forcedcd=off.
        QVERIFY2(port(3) == (std::vector<std::string>{
                               "set profiles range=3 profile=tcpsockets", "set port range=3 dev=min",
                               "set port range=3  auto=on uid=1 group=none dport=4001 dest=203.0.113.7",
                               "set port range=3 autoservice=raw",
                               "set line range=3 baud=9600 csize=8 parity=N stopb=1",
                               "set flow range=3 ixon=on ixoff=on forcedcd=on", "set flow range=3 rts=off cts=off"}),
                 Joined(port(3)).c_str());
        // Destinations are numbered in the order in which they were added, from 1.
        QVERIFY2(port(4) == (std::vector<std::string>{
                              "set profiles range=4 profile=udpsockets", "set port range=4 dev=prn",
                              "set line range=4 baud=9600 csize=8 parity=N stopb=1",
                              "set flow range=4 ixon=on ixoff=on forcedcd=off", "set flow range=4 rts=off cts=off",
                              "set udpdest port=4 range=1 ipaddr=203.0.113.10 ipport=5000 description=\"Log\"",
                              "set udpdest port=4 range=2 ipaddr=203.0.113.11 ipport=5001 description=\"\"",
                              "set udpdest port=4 range=3 ipaddr=198.51.100.12 ipport=5002 description=\"Scale\""}), Joined(port(4)).c_str());
        QVERIFY(f.rig.Commands(kSolo, "http").empty());
    }

    // A 16-port device in groups: port 1 a TCP server first (the IP
    // settings page's choice), then three rounds of the port selection page:
    // 2-6 TCP servers, 7-12 Telnet, 13-16 custom (which completes them at
    // once and sends no profile for them).
    void sixteenPortDeviceInGroups() {
        PathFixture f({RigDevice(kOther, "127.0.0.24", 16)});
        f.ToIpSettings(kOther);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));  // port 1
        // Port 1 is completed with the values offered, so the port selection page comes up with 15
        // ports to go.
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        f.TickPorts({2, 3, 4, 5, 6});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_1);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 117, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_2);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 129, kWaitMs));
        // The scenario page is left as it comes, unlike in the next round, which chooses Telnet
        // there.
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        f.TickPorts({7, 8, 9, 10, 11, 12});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_1);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 117, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_2);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 129, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_3);  // Telnet
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        // Chosen once for the whole group: all six ticked ports have to get 115200, while ports 1
        // to 6 keep their 9600.
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1071, "115200"));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        f.TickPorts({13, 14, 15, 16});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_4);  // custom
        // Straight to the summary, because the custom choice completes these four ports and none
        // is left to select.
        QVERIFY(kvrdrive::NextTo(*f.sheet, 124, kWaitMs));
        CSaveConfigPage* save = f.SaveFromSummary();
        QVERIFY(save);
        QVERIFY2(save->IsSuccess(), save->GetLog().c_str());
        const auto http = f.rig.Commands(kOther, "http");
        for (int n = 1; n <= 16; ++n) {
            // The space at the end matters: without it, "range=1" would also match the lines of
            // ports 10 to 16.
            const std::string range = "range=" + std::to_string(n) + " ";
            const auto profiles = Starting(http, "set profiles " + range);
            const auto line = Starting(http, "set line " + range);
            if (n <= 6) {
                // Comparing with a list of one also shows that each port is set once, although the
                // ports were configured in groups.
                QCOMPARE(profiles, std::vector<std::string>{"set profiles " + range + "profile=tcpsockets"});
                QCOMPARE(line, std::vector<std::string>{"set line " + range + "baud=9600 csize=8 parity=N stopb=1"});
            } else if (n <= 12) {
                QCOMPARE(profiles, std::vector<std::string>{"set profiles " + range + "profile=console"});
                QCOMPARE(line, std::vector<std::string>{"set line " + range + "baud=115200 csize=8 parity=N stopb=1"});
            } else {
                QVERIFY(profiles.empty());
                QVERIFY(line.empty());
            }
        }
    }

    // Skip on the port selection page goes to the summary and leaves the
    // other ports without a scenario (port 1 was set on the way); the save
    // still resets and reboots the device.
    void skipLeavesThePortsUntouched() {
        PathFixture f({RigDevice(kOther, "127.0.0.24", 4)});
        f.ToIpSettings(kOther);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));  // port 1
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        QVERIFY(kvrdrive::ClickButton(*f.sheet, IDC_WIZARD_SKIP));
        // Skip is not Next, so the arrival at the summary is awaited here instead of through
        // NextTo.
        QVERIFY(kvrdrive::WaitUntil([&] { return kvrdrive::ActiveTemplate(*f.sheet) == 124; }, kWaitMs));
        CSaveConfigPage* save = f.SaveFromSummary();
        QVERIFY(save);
        QVERIFY2(save->IsSuccess(), save->GetLog().c_str());
        const auto http = f.rig.Commands(kOther, "http");
        QVERIFY(!http.empty());
        QCOMPARE(http.front(), std::string("revert all=factory"));
        // Without a port number in the prefix this finds the lines of every port, so the one
        // result shows that ports 2 to 4 got none.
        QCOMPARE(Starting(http, "set profiles"), std::vector<std::string>{"set profiles range=1 profile=tcpsockets"});
        QCOMPARE(Starting(http, "set line").size(), size_t(1));
        QCOMPARE(f.rig.Commands(kOther, "qlnx"), std::vector<std::string>{"reboot"});
    }

    // What the wizard saved carries data. Port 1 a TCP server at 38400
    // 8E1, port 2 Telnet (RFC 2217), port 3 a serial bridge to a
    // single-port peer: a TCP client talks to port 1's instrument end, which
    // runs at 38400 (8E1 in the device's state); kvrtty on port 2 with a
    // program that sets 57600 puts port 2's instrument end at 57600; bytes
    // cross the bridge both ways. The save page offers the ports to this PC.
    void savedPortsCarryData() {
        // The process id in the name keeps test programs running at the same time out of each
        // other's folder.
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kvr-path-data-" + std::to_string(::getpid()));
        // Made before the fixture, whose rig is given the folder for its serial ports at once.
        std::filesystem::create_directories(dir / "serial");
        PathFixture f({RigDevice(kOther, "127.0.0.24", 4), Solo(kSolo, "127.0.0.21")}, (dir / "serial").string());
        f.ToIpSettings(kOther);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));  // port 1: TCP server
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1071, "38400"));
        QVERIFY(kvrdrive::ChooseListItem(*f.Page(), 1055, "Even"));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        f.TickPorts({2});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_1);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 117, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_2);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 129, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_3);  // Telnet
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        f.TickPorts({3});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_3);  // bridging serial devices
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        // The bridge needs a partner, so after the port settings the wizard opens a device list
        // again, now for the peer.
        QVERIFY(kvrdrive::NextTo(*f.sheet, 118, kWaitMs));
        QVERIFY2(kvrdrive::ChooseDeviceRow(*f.sheet, kSolo, kWaitMs), kSolo.c_str());
        QVERIFY(kvrdrive::NextTo(*f.sheet, 120, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        // Port 4 is still free, so the port selection page came back; Skip leaves it unset.
        QVERIFY(kvrdrive::ClickButton(*f.sheet, IDC_WIZARD_SKIP));
        QVERIFY(kvrdrive::WaitUntil([&] { return kvrdrive::ActiveTemplate(*f.sheet) == 124; }, kWaitMs));
        CSaveConfigPage* save = f.SaveFromSummary();
        QVERIFY(save);
        QVERIFY2(save->IsSuccess(), save->GetLog().c_str());
        QVERIFY(save->OffersPortUse());
        QVERIFY(f.Page()->GetDlgItem(IDC_SAVE_PORT_USE_LINK)->isVisible());
        // Ports are named by device and number: port 1 of the first device is
        // serial/00-80-C2-00-04-01-1.
        const std::string serial = (dir / "serial").string() + "/";

        // Port 1: a TCP client and the instrument.
        const std::string port1 = serial + Dashed(kOther) + "-1";
        // Waits for the rate, as the port may take on its new settings a moment after the page
        // reports the end. B38400 is a termios constant, not the number 38400.
        QVERIFY(kvrdrive::WaitUntil([&] { return SpeedOf(port1) == B38400; }, kWaitMs));
        nlohmann::json line1;
        // Fetches the state again in each round. `line1` stays null until an entry with port 1
        // turns up, and entries without a port number count as 0 and are passed over.
        QVERIFY(kvrdrive::WaitUntil([&] {
            const nlohmann::json state = f.rig.State(kOther);
            for (const auto& l : state["lines"])
                if (l.value("port", 0) == 1) line1 = l;
            return !line1.is_null();
        }, kWaitMs));
        QCOMPARE(line1["baud"].get<int>(), 38400);
        QCOMPARE(line1["dataBits"].get<int>(), 8);
        QCOMPARE(line1["parity"].get<std::string>(), std::string("even"));
        QCOMPARE(line1["stopBits"].get<int>(), 1);
        const int instrument1 = OpenInstrument(port1);
        QVERIFY(instrument1 >= 0);
        int client = -1;
        // Tries again until the port listens; `client` keeps the descriptor of the try that
        // worked, as failed ones leave -1 in it.
        QVERIFY(kvrdrive::WaitUntil([&] { return (client = ConnectTcp("127.0.0.24", 2101)) >= 0; }, kWaitMs));
        // One word each way, each read at the opposite end: data has to pass in both directions,
        // not only be accepted.
        QCOMPARE(::write(client, "ping", 4), ssize_t(4));
        QCOMPARE(ReadBytes(instrument1, 4), std::string("ping"));
        QCOMPARE(::write(instrument1, "pong", 4), ssize_t(4));
        QCOMPARE(ReadBytes(client, 4), std::string("pong"));
        ::close(client);
        ::close(instrument1);

        // Port 2: kvrtty, and a program that sets 57600.
        const std::string link = (dir / "tty2").string();
        const std::string kvrtty = std::string(KVR_BINARY_DIR) + "/programs/kvrtty/kvrtty";
        std::vector<std::string> words = {kvrtty, "--telnet", "127.0.0.24:2002", link};
        // posix_spawn wants writable char pointers and a null at the end. They point into `words`,
        // which must not change or go away before the call.
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // Returns an error number instead of setting errno, so 0 is the only good result. kvrtty
        // gets this process's environment.
        QCOMPARE(posix_spawn(&pid, kvrtty.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // Runs on every way out, also when a failed check returns early, so no kvrtty is left
        // running. waitpid then clears away the ended process.
        auto stopKvrtty = qScopeGuard([pid] {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        });
        // The link appears only once kvrtty has set up its terminal; opening it earlier would
        // fail.
        QVERIFY(kvrdrive::WaitUntil([&] { return std::filesystem::exists(link); }, kWaitMs));
        const int program = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(program >= 0);
        termios t{};
        QCOMPARE(::tcgetattr(program, &t), 0);
        cfmakeraw(&t);
        // Sets the rate as an ordinary serial program would, on the local terminal only. That the
        // far port follows shows that kvrtty passed the change on over Telnet.
        cfsetspeed(&t, B57600);
        QCOMPARE(::tcsetattr(program, TCSANOW, &t), 0);
        const std::string port2 = serial + Dashed(kOther) + "-2";
        // The result is kept, so that the terminal is closed before a failed check can leave the
        // function.
        const bool b57600 = kvrdrive::WaitUntil([&] { return SpeedOf(port2) == B57600; }, kWaitMs);
        ::close(program);
        QVERIFY2(b57600, port2.c_str());

        // Port 3 and the peer's port 1: the bridge. Its connection may still
        // be forming: a byte is written again until one crosses.
        const int a = OpenInstrument(serial + Dashed(kOther) + "-3");
        const int b = OpenInstrument(serial + Dashed(kSolo) + "-1");
        QVERIFY(a >= 0 && b >= 0);
        // Closes both ends on each way out. The checks that follow may return at any point.
        auto closeBoth = qScopeGuard([a, b] {
            ::close(a);
            ::close(b);
        });
        // Each round writes one "!" and waits up to 200 ms for a byte at the other end. Several
        // may be sent before the first one crosses, so more can arrive later.
        QVERIFY(kvrdrive::WaitUntil([&] { return ::write(a, "!", 1) == 1 && !ReadBytes(b, 1, 200).empty(); }, kWaitMs));
        QCOMPARE(::write(a, "from A to B", 11), ssize_t(11));
        std::string got;  // "!"s still under way come first
        // Reads byte by byte and stops as soon as the sentence is complete, for at most 400 times
        // 100 ms, which is 40 seconds.
        for (int i = 0; i < 400 && got.find("from A to B") == std::string::npos; ++i) got += ReadBytes(b, 1, 100);
        // Removes the leading marks: "!!from A to B" loses two characters. If only marks came, the
        // text becomes empty and the comparison fails.
        got.erase(0, got.find_first_not_of('!'));
        QCOMPARE(got, std::string("from A to B"));
        QCOMPARE(::write(b, "from B to A", 11), ssize_t(11));
        // Needs no such trimming, since no marks were written in this direction.
        QCOMPARE(ReadBytes(a, 11), std::string("from B to A"));
        std::error_code ec;
        // The form with an error code does not throw, so a folder that cannot be removed does not
        // fail the test.
        std::filesystem::remove_all(dir, ec);
    }

    // Port 3 of a four-port device bridged to a single-port peer found on
    // the second discovery page: both devices saved, in list order, each
    // pointing at the other.
    void serialBridgeToASinglePortPeer() {
        PathFixture f({RigDevice(kOther, "127.0.0.24", 4), Solo(kSolo, "127.0.0.21")});
        f.ToIpSettings(kOther);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));  // port 1
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        f.TickPorts({3});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_3);  // bridging serial devices
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 118, kWaitMs));
        // The same template as the first discovery page, so the number alone would not prove that
        // this is the peer's list; the title does.
        QCOMPARE(f.Page()->GetDlgItemText(IDC_PAGE_TITLE), std::string("Select Peer Device"));
        // Only single-port devices other than the first are offered.
        QVERIFY2(kvrdrive::ChooseDeviceRow(*f.sheet, kSolo, kWaitMs), kSolo.c_str());
        // The peer's row was found above, so the list is known to be filled before the search for
        // the first device in each cell.
        auto* list = f.Page()->GetSafeHwnd()->findChild<QTreeWidget*>();
        QVERIFY(list);
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            for (int col = 0; col < list->columnCount(); ++col)
                QVERIFY(list->topLevelItem(row)->text(col) != QString::fromStdString(kOther));
        f.CheckNamed();
        QVERIFY(kvrdrive::NextTo(*f.sheet, 120, kWaitMs));
        // The peer's IP settings; then back to the first device's ports.
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        QVERIFY(kvrdrive::ClickButton(*f.sheet, IDC_WIZARD_SKIP));
        QVERIFY(kvrdrive::WaitUntil([&] { return kvrdrive::ActiveTemplate(*f.sheet) == 124; }, kWaitMs));
        // Choosing the peer has added it to the list, behind the first device, and that order is
        // also the order of saving.
        QCOMPARE(f.devices.size(), size_t(2));
        CSaveConfigPage* save = f.SaveFromSummary();
        QVERIFY(save);
        QVERIFY2(save->IsSuccess(), save->GetLog().c_str());
        QCOMPARE(f.Headline(), std::string("Saved configuration successfully."));
        // The bridge's closing text, with the web interface offered.
        const std::string message = f.Page()->GetDlgItemText(IDC_SAVE_MESSAGE);
        QVERIFY2(message.rfind("You can use the web interface to manage and monitor your devices.", 0) == 0,
                 message.c_str());
        QVERIFY(f.Page()->GetDlgItem(IDC_SAVE_WEB_LOGON)->isVisible());
        const auto first = f.rig.Commands(kOther, "http");
        const auto peer = f.rig.Commands(kSolo, "http");
        QVERIFY(!first.empty() && !peer.empty());
        QCOMPARE(first.front(), std::string("revert all=factory"));
        QCOMPARE(peer.front(), std::string("revert all=factory"));
        // The bridged port gets the tunneling profile, while port 1, set up before it, stays a TCP
        // server.
        QCOMPARE(Starting(first, "set profiles range=3 "),
                 std::vector<std::string>{"set profiles range=3 profile=tunneling"});
        QCOMPARE(Starting(first, "set profiles range=1 "),
                 std::vector<std::string>{"set profiles range=1 profile=tcpsockets"});
        QCOMPARE(Starting(peer, "set profiles range=1 "),
                 std::vector<std::string>{"set profiles range=1 profile=tunneling"});
        // These prefixes find the outgoing connection, again with two spaces before "auto=on".
        // There must be just one on each side.
        const auto firstOut = Starting(first, "set port range=3  auto=on");
        const auto peerOut = Starting(peer, "set port range=1  auto=on");
        QCOMPARE(firstOut.size(), size_t(1));
        QCOMPARE(peerOut.size(), size_t(1));
        // Checked crosswise: each device has to name the other's address, not its own.
        QVERIFY2(firstOut[0].find("dest=127.0.0.21") != std::string::npos, firstOut[0].c_str());
        QVERIFY2(peerOut[0].find("dest=127.0.0.24") != std::string::npos, peerOut[0].c_str());
        // Saved in list order: the first device is rebooted before the peer
        // is touched (both logs in one, first device's lines first).
        const std::string log = save->GetLog();
        QVERIFY2(log.find("Saving device settings...SUCCESS!") != std::string::npos, log.c_str());
        // One reboot for each device, although both were saved in the same run.
        QCOMPARE(f.rig.Commands(kOther, "qlnx"), std::vector<std::string>{"reboot"});
        QCOMPARE(f.rig.Commands(kSolo, "qlnx"), std::vector<std::string>{"reboot"});
    }

    // The user pairs port 3 with peer A, goes back to "Select Peer Device"
    // and chooses peer B instead: the port is paired with B alone, and both
    // devices' command lines say so; A gets nothing.
    void serialBridgeWithAnotherPeerAfterBack() {
        const std::string kSoloB = "00:80:C2:00:01:03";
        // A and B differ only in their addresses, so an address is enough to tell which of them a
        // line means.
        PathFixture f({RigDevice(kOther, "127.0.0.24", 4), Solo(kSolo, "127.0.0.21"), Solo(kSoloB, "127.0.0.22")});
        f.ToIpSettings(kOther);
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));  // port 1
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        f.TickPorts({3});
        QVERIFY(kvrdrive::NextTo(*f.sheet, 121, kWaitMs));
        f.Choose(IDC_SCENARIO_CHOICE_3);  // bridging serial devices
        QVERIFY(kvrdrive::NextTo(*f.sheet, 128, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 118, kWaitMs));
        QVERIFY2(kvrdrive::ChooseDeviceRow(*f.sheet, kSolo, kWaitMs), kSolo.c_str());
        QVERIFY(kvrdrive::NextTo(*f.sheet, 120, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));  // paired with A

        // Back to the peer's choice, and B this time.
        QVERIFY(kvrdrive::ClickButton(*f.sheet, ID_WIZBACK));
        QVERIFY(kvrdrive::WaitUntil([&] { return kvrdrive::ActiveTemplate(*f.sheet) == 120; }, kWaitMs));
        // Two steps back, first over the peer's IP settings and then to the peer list, because the
        // pairing was already complete.
        QVERIFY(kvrdrive::ClickButton(*f.sheet, ID_WIZBACK));
        QVERIFY(kvrdrive::WaitUntil([&] { return kvrdrive::ActiveTemplate(*f.sheet) == 118; }, kWaitMs));
        QVERIFY2(kvrdrive::ChooseDeviceRow(*f.sheet, kSoloB, kWaitMs), kSoloB.c_str());
        QVERIFY(kvrdrive::NextTo(*f.sheet, 120, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*f.sheet, 158, kWaitMs));
        QVERIFY(kvrdrive::ClickButton(*f.sheet, IDC_WIZARD_SKIP));
        QVERIFY(kvrdrive::WaitUntil([&] { return kvrdrive::ActiveTemplate(*f.sheet) == 124; }, kWaitMs));
        // Two and not three: peer A has to leave the list when B takes its place, or it would be
        // saved as well.
        QCOMPARE(f.devices.size(), size_t(2));
        QCOMPARE(f.devices[1]->m_network.m_mac.Format(), kSoloB);

        // The report names only the new pairing.
        std::string report;
        for (const auto& d : f.devices) {
            std::vector<std::string> lines;
            d->BuildReport(lines);
            report += Joined(lines);
        }
        // A's address may not appear in either device's report. The two checks after it make sure
        // that the new pairing is there from both sides.
        QVERIFY2(report.find("127.0.0.21") == std::string::npos, report.c_str());
        QVERIFY2(report.find("Connect to serial port 3 on remote device") != std::string::npos, report.c_str());
        QVERIFY2(report.find("Connect to serial port 1 on remote device") != std::string::npos, report.c_str());

        CSaveConfigPage* save = f.SaveFromSummary();
        QVERIFY(save);
        QVERIFY2(save->IsSuccess(), save->GetLog().c_str());
        const auto first = f.rig.Commands(kOther, "http");
        const auto peer = f.rig.Commands(kSoloB, "http");
        const auto firstOut = Starting(first, "set port range=3  auto=on");
        const auto peerOut = Starting(peer, "set port range=1  auto=on");
        QCOMPARE(firstOut.size(), size_t(1));
        QCOMPARE(peerOut.size(), size_t(1));
        // The port numbers are 2100 plus the serial port: 2101 leads to port 1 of B, 2103 to port
        // 3 of the first device.
        QVERIFY2(firstOut[0].find("dport=2101 dest=127.0.0.22") != std::string::npos, firstOut[0].c_str());
        QVERIFY2(peerOut[0].find("dport=2103 dest=127.0.0.24") != std::string::npos, peerOut[0].c_str());
        QCOMPARE(Starting(peer, "set profiles range=1 "),
                 std::vector<std::string>{"set profiles range=1 profile=tunneling"});
        // Both channels are checked: a reset would show up in the first list, a reboot or a new
        // address in the second.
        QVERIFY(f.rig.Commands(kSolo, "http").empty());
        QVERIFY(f.rig.Commands(kSolo, "qlnx").empty());
    }
};

QTEST_MAIN(WizardPathTest)
#include "wizard_path_test.moc"
#include "programs/kvrwiz/page_factory.h"
