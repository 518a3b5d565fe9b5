// The summary page: the report of every device rebuilt on each activation,
// the debug listing, saving the report through the link (CR LF lines, read
// back byte for byte), the failures of creating and of writing the file,
// saving the configuration as a profile that kvrctl reads back, Next and
// Back.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <QAccessible>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "core/config/config_report.h"
#include "core/config/device_data.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/profile.h"
#include "tests/integration/kvrctl_process.h"
#include "tests/ui/page_test_support.h"
#include "ui/framework/dialog.h"
#include "ui/framework/file_dialog.h"
#include "ui/pages/config_summary_page.h"
#include "ui/pages/save_config_page.h"

using namespace kvr;
using namespace kvrtest;

namespace {

// Puts a real summary page into a wizard sheet, works it with clicks and keys, and checks what it
// shows and what it writes to disk. SummaryFixture owns the devices and the sheet, enters the
// summary by a Next click on CBeforePage, and records message boxes; CFileAnswer stands in for the
// file dialog. A test builds the fixture, then the answer, clicks a link, and looks at the file,
// the recorded boxes and the active page. Both helpers install hooks that point back at themselves
// and remove them when they go out of scope. Expected reports and command lines are built from the
// same devices instead of being stored as text.
std::unique_ptr<CDeviceData> Device(int nPorts, const std::string& mac, const std::string& product) {
    auto d = std::make_unique<CDeviceData>(nPorts);
    d->m_strProductName = product;
    CDiscoveredDevice record;
    record.m_mac = CMacAddress(mac);
    record.m_ip = *CIpAddress::FromString("127.0.0.21");
    record.m_subnetMask = *CIpAddress::FromString("255.0.0.0");
    d->m_network.SetFromRecord(record);
    d->m_network.m_bDhcp = false;
    d->m_network.m_strHostName = "lab1";
    for (CPortData& p : d->m_ports) {
        p.m_nScenario = SCENARIO_TCP_SERVER;
        p.m_nState = PORT_STATE_CONFIGURED;
    }
    return d;
}

// Stands for the page before the summary (port settings or port selection).
class CBeforePage : public CWizardPage {
    Q_OBJECT
public:
    CBeforePage() : CWizardPage(116) {}
    // Hands on both the stored page and this page's device, so SetDevice and SetNext have to be
    // called before Next is clicked.
    LRESULT OnWizardNext() override { return WizardNextTo(m_pNextPage, m_pDevice); }
    // Takes ownership; a caller that still needs the page must keep a raw pointer from before the
    // call, as SummaryFixture does.
    void SetNext(std::unique_ptr<CWizardPage> page) { m_pNextPage = std::move(page); }
};

// The sheet works on `devices` by pointer, so the list is declared first and outlives it. The hook
// set in the constructor holds `this`; the unique_ptr member and the declared destructor keep the
// struct from being copied or moved, so that pointer stays good.
struct SummaryFixture {
    CDeviceList devices;
    // Not owned: the page belongs to the wizard, so the pointer is good only while `sheet` lives.
    CConfigSummaryPage* page = nullptr;
    std::unique_ptr<CWizardSheet> sheet;
    // Requests in the order they came. An empty vector is how the tests state that no message was
    // shown.
    std::vector<MessageBoxRequest> boxes;

    // `first` replaces only the first device. Each `nDevices` above 1 gives the same two-device
    // list, a one-port device followed by a four-port one.
    explicit SummaryFixture(int nDevices = 1, bool bDebug = false, std::unique_ptr<CDeviceData> first = nullptr) {
        devices.push_back(first ? std::move(first) : Device(1, "00:80:C2:00:00:A1", "KVR-1"));
        if (nDevices > 1) devices.push_back(Device(4, "00:80:C2:00:00:B2", "KVR-4"));
        // Every box is answered with OK at once, so a message cannot stop the test waiting for a
        // user.
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        auto summary = std::make_unique<CConfigSummaryPage>();
        // Read before the unique_ptr is moved into the page in front; afterwards `summary` is
        // null.
        page = summary.get();
        auto before = std::make_unique<CBeforePage>();
        // The page works on the first device, while the sheet gets the whole list. This is why the
        // report can cover two devices although only one is being set up.
        before->SetDevice(devices.front().get());
        before->SetNext(std::move(summary));
        sheet = SheetStartingWith(std::move(before), &devices);
        // Must come before the Next click: the report is built when the summary becomes active,
        // and Expected() asks the sheet for the same flag.
        sheet->SetDebug(bDebug);
        ClickSheetButton(*sheet, ID_WIZNEXT);
    }
    ~SummaryFixture() {
        // The sheet goes first, while the hook and `boxes` still exist. Left to member order,
        // `boxes` would be destroyed before the sheet, and a message raised during closing would
        // be stored in a dead vector.
        sheet.reset();
        SetMessageBoxHook({});
    }
    std::string Shown() const {
        // Line breaks at the end are cut here and in Expected(), so the comparison does not depend
        // on how many of them the edit field keeps.
        auto* edit = qobject_cast<QPlainTextEdit*>(page->GetDlgItem(IDC_SUMMARY_REPORT));
        std::string text = edit->toPlainText().toStdString();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The report as the display shows it (one line break per line).
    std::string Expected() const {
        // Built anew from the devices at each call, so a test that changes a device gets the
        // changed text as its expectation.
        std::string text = BuildConfigReport(devices, sheet->IsDebug());
        std::string out;
        // Drops a CR only when an LF follows it: "a\r\nb\r\n" becomes "a\nb\n", and the loop after
        // it leaves "a\nb". A lone CR stays in and would show up as a difference.
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened gives an empty string,
// the same as an empty file, so callers compare with text that is not empty.
std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers the file-save dialog with a path ("" = cancelled) and counts the
// requests; the page's request is kept for checks.
struct CFileAnswer {
    int nAsked = 0;
    // Holds the latest request only, and means something only once `nAsked` is above 0.
    CFileDialogRequest last;
    explicit CFileAnswer(std::string path) {
        // The path is copied into the hook, but the counter and the request are reached through
        // `this`, so the object must stay where it was built until its destructor removes the
        // hook.
        SetFileDialogHook([this, path](const CFileDialogRequest& request) {
            ++nAsked;
            last = request;
            return path;
        });
    }
    ~CFileAnswer() { SetFileDialogHook({}); }
};

// A 4-port device as the wizard leaves it: an incoming TCP server with a
// description, an outgoing TCP connection, UDP to two destinations and
// COM-port redirection.
std::unique_ptr<CDeviceData> FourPortDevice() {
    // Starts from Device(), so port 1 keeps the TCP server scenario and all four ports count as
    // configured. Only the differences are set below.
    auto d = Device(4, "00:80:C2:00:00:C4", "KVR-4");
    d->m_network.m_ip = *CIpAddress::FromString("127.0.0.44");
    d->m_network.m_gateway = *CIpAddress::FromString("127.0.0.1");
    d->m_network.m_dns = *CIpAddress::FromString("127.0.0.53");
    d->m_network.m_strDomain = "line.example";
    CPortData& p1 = d->m_ports[0];
    p1.m_strDescription = "Scale A";
    p1.m_nBaudRate = 19200;
    p1.m_nParity = PARITY_EVEN;
    CPortData& p2 = d->m_ports[1];
    p2.m_nScenario = SCENARIO_TCP_CLIENT;
    p2.m_tcpClient.m_destination = CDestinationData("MES", "mes-01.line", 4000);
    p2.m_tcpClient.m_nService = SERVICE_TELNET;
    p2.m_tcpClient.m_nConnectMode = CONNECT_ON_DATA;
    p2.m_nDataBits = 7;
    CPortData& p3 = d->m_ports[2];
    p3.m_nScenario = SCENARIO_UDP_CLIENT;
    // The order of adding is the index in a profile's fault texts: "Log" is udpDestinations[0] and
    // "collector" is [1], so a destination added by a test becomes [2].
    p3.m_udpClient.Add(CDestinationData("Log", "127.0.0.9", 5000));
    // The empty description is deliberate: a profile has to accept it, as profileLinkSavesAProfile
    // saves and loads this device without a fault.
    p3.m_udpClient.Add(CDestinationData("", "collector", 5001));
    d->m_ports[3].m_nScenario = SCENARIO_COMSHADE;
    return d;
}

// A real click on "click here" (`nLinkId`: the report's or the profile's).
void ClickLink(SummaryFixture& f, int nLinkId = IDC_SUMMARY_SAVE_LINK) {
    QWidget* link = f.page->GetDlgItem(nLinkId);
    // A failed QVERIFY returns from this helper only, not from the calling test. The test goes on,
    // and its check of `nAsked` then fails as well.
    QVERIFY(link && link->isVisible());
    // Aims three pixels in from the left edge, at half height, so the click lands on the text even
    // when the label is wider than its words.
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, link->height() / 2));
    Settle();
}

}  // namespace

class SummaryPageTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheReport_data() {
        QTest::addColumn<int>("devices");
        QTest::addColumn<bool>("debug");
        QTest::newRow("one device") << 1 << false;
        QTest::newRow("two devices") << 2 << false;
        QTest::newRow("two devices, /debug") << 2 << true;
    }
    void showsTheReport() {
        QFETCH(int, devices);
        QFETCH(bool, debug);
        SummaryFixture f(devices, debug);
        // The fixture's constructor has already clicked Next, so the summary is the active page
        // here.
        QCOMPARE(f.sheet->GetActivePage(), f.page);
        QCOMPARE(f.page->GetStep(), 3);
        QCOMPARE(f.page->GetDlgItemText(IDC_PAGE_TITLE), std::string("Verify Configuration"));
        QCOMPARE(f.page->GetDlgItemText(IDC_PAGE_FOOTER), std::string("To save these settings to the device, click Next."));
        QVERIFY(f.page->GetDlgItem(IDC_PAGE_FOOTER)->font().bold());
        QCOMPARE(f.page->GetDlgItemText(IDC_SUMMARY_SAVE_LINK), std::string("click here"));
        auto* edit = qobject_cast<QPlainTextEdit*>(f.page->GetDlgItem(IDC_SUMMARY_REPORT));
        QVERIFY(edit->isReadOnly());
        QCOMPARE(QString::fromStdString(f.Shown()), QString::fromStdString(f.Expected()));
        QVERIFY(f.Shown().find("The KVR-1 with MAC address 00:80:C2:00:00:A1 will be configured") == 0);
        // The row of 73 '=' appears only in the debug listing, and the row of 100 '-' only between
        // devices. Comparing with the flag checks presence and absence in one line: a single
        // device must show no dashes.
        QCOMPARE(f.Shown().find(std::string(73, '=')) != std::string::npos, debug);
        QCOMPARE(f.Shown().find(std::string(100, '-')) != std::string::npos, devices > 1);
        // The link follows its sentence on the same line, without overlap.
        QWidget* text = f.page->GetDlgItem(IDC_SUMMARY_SAVE_TEXT);
        QWidget* link = f.page->GetDlgItem(IDC_SUMMARY_SAVE_LINK);
        QCOMPARE(link->y(), text->y());
        // Measures the sentence itself instead of the label, whose box may be wider than its text.
        QVERIFY(link->x() >= text->x() + text->fontMetrics().horizontalAdvance(
                                             QString::fromStdString(f.page->GetDlgItemText(IDC_SUMMARY_SAVE_TEXT))));
        QVERIFY(link->geometry().right() <= f.page->GetSafeHwnd()->width());
    }

    void rebuiltOnEveryActivation() {
        SummaryFixture f;
        const std::string before = f.Shown();
        QVERIFY(before.find("Host Name: lab1") != std::string::npos);
        ClickSheetButton(*f.sheet, ID_WIZBACK);
        QCOMPARE(f.devices.front()->m_ports[0].m_nState, PORT_STATE_SELECTED);  // single port: selected again
        // Changed while the summary is not showing. A page that kept its first text would still
        // say lab1 after Next.
        f.devices.front()->m_network.m_strHostName = "lab2";
        ClickSheetButton(*f.sheet, ID_WIZNEXT);
        QCOMPARE(f.sheet->GetActivePage(), f.page);
        QVERIFY(f.Shown().find("Host Name: lab1") == std::string::npos);
        QVERIFY(f.Shown().find("Host Name: lab2") != std::string::npos);
        QCOMPARE(QString::fromStdString(f.Shown()), QString::fromStdString(f.Expected()));
    }

    void linkSavesTheReport_data() {
        QTest::addColumn<bool>("debug");
        QTest::newRow("report") << false;
        QTest::newRow("report with /debug listing") << true;
    }
    void linkSavesTheReport() {
        QFETCH(bool, debug);
        SummaryFixture f(2, debug);
        QTemporaryDir dir;
        const QString path = dir.filePath("report.txt");
        CFileAnswer answer(path.toStdString());
        ClickLink(f);
        QCOMPARE(answer.nAsked, 1);
        QCOMPARE(answer.last.strDefaultExt, std::string("txt"));  // "report" becomes "report.txt"
        QVERIFY(answer.last.bOverwritePrompt);
        QVERIFY(f.boxes.empty());
        // Byte for byte what the report is: CR LF lines, no byte-order mark.
        const std::string written = ReadFile(path);
        // The listing flag has to match the sheet's: with /debug the saved file carries the
        // listing too, not only the display.
        QCOMPARE(written, BuildConfigReport(f.devices, debug));
        QVERIFY(written.find("\r\n") != std::string::npos);
        // The search is tied to position 0, so a byte-order mark or anything else ahead of the
        // first sentence fails.
        QVERIFY(written.rfind("The KVR-1 with MAC address", 0) == 0);
        QCOMPARE(f.sheet->GetActivePage(), f.page);  // the page stays as it was
    }

    void cancellingTheDialogWritesNothing() {
        SummaryFixture f;
        QTemporaryDir dir;
        CFileAnswer answer("");
        ClickLink(f);
        QCOMPARE(answer.nAsked, 1);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
        QVERIFY(f.boxes.empty());
    }

    void failuresToSave_data() {
        QTest::addColumn<bool>("diskFull");
        // The file cannot be created; the file takes no data (a full disk:
        // /dev/full itself, written in place as any device named on purpose).
        QTest::newRow("folder missing") << false;
        QTest::newRow("disk full") << true;
    }
    void failuresToSave() {
        QFETCH(bool, diskFull);
        SummaryFixture f;
        QTemporaryDir dir;
        QString path = "/nonexistent-kvr-folder/report.txt";
        // /dev/full can be opened but refuses each write with "no space left", so this case passes
        // the creating step and fails only when data goes out. The user must see the same message
        // in both cases.
        if (diskFull) path = "/dev/full";
        CFileAnswer answer(path.toStdString());
        ClickLink(f);
        QCOMPARE(answer.nAsked, 1);
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].strText, "Failed to save " + path.toStdString() + ".");
        QCOMPARE(f.boxes[0].strCaption, std::string("KVR Device Setup Wizard"));
        QVERIFY(f.boxes[0].icon == MessageIcon::Warning);
        QCOMPARE(f.sheet->GetActivePage(), f.page);
    }

    // The profile link: a file that the profile reader and kvrctl take, and
    // that gives another device of the kind the same command lines.
    void profileLinkSavesAProfile() {
        SummaryFixture f(1, false, FourPortDevice());
        QTemporaryDir dir;
        const QString path = dir.filePath("line.json");
        CFileAnswer answer(path.toStdString());
        ClickLink(f, IDC_SUMMARY_PROFILE_LINK);
        QCOMPARE(answer.nAsked, 1);
        QCOMPARE(answer.last.strDefaultExt, std::string("json"));
        QVERIFY(answer.last.bOverwritePrompt);
        QVERIFY(answer.last.strFilter.find("*.json") != std::string::npos);
        QVERIFY(f.boxes.empty());
        QCOMPARE(f.sheet->GetActivePage(), f.page);

        const fleet::ProfileLoad load = fleet::LoadProfile(path.toStdString());
        // On failure the first fault's text becomes the test's message, which tells what in the
        // file was refused.
        QVERIFY2(load.profile, load.faults.empty() ? "" : load.faults[0].Text().c_str());
        const std::string text = ReadFile(path);
        QVERIFY(text.find("lab1") == std::string::npos);        // the host name is the device's own
        QVERIFY(text.find("127.0.0.44") == std::string::npos);  // so is its address
        QCOMPARE(load.profile->strProduct, std::string("KVR-4"));

        // Another device of the kind, with its own identity from a table row.
        CDeviceData& wizard = *f.devices.front();
        // Starts with another MAC address and another IP address than the wizard's device. The row
        // then supplies the wizard's address and host name; all other values have to come from the
        // profile.
        CDiscoveredDevice other;
        other.m_mac = CMacAddress("00:80:C2:00:00:C5");
        other.m_ip = *CIpAddress::FromString("127.0.0.21");
        other.m_subnetMask = *CIpAddress::FromString("255.0.0.0");
        other.m_strProductName = "KVR-4";
        other.m_nPortCount = 4;
        fleet::DeviceRow row;
        row.mac = other.m_mac;
        row.ip = wizard.m_network.m_ip;
        row.strHostName = wizard.m_network.m_strHostName;
        auto applied = fleet::BuildDeviceData(*load.profile, row, other, "pw");
        std::vector<std::string> wizardCommands, appliedCommands;
        wizard.BuildCommands(wizardCommands);
        applied->BuildCommands(appliedCommands);
        // Equal although the MAC addresses end in C4 and C5, so any setting lost on the way
        // through the file shows as a differing line.
        QCOMPARE(appliedCommands, wizardCommands);
        // Two empty lists would compare equal too; this makes sure that there was something to
        // compare.
        QVERIFY(wizardCommands.size() > 20);

        // kvrctl takes the file and shows the report of a device of its kind.
        kvr::test::CKvrctl ctl(dir.path().toStdString(), "");
        // Runs the program itself on the saved file. The description comes from port 1 and the
        // host from port 2, so the output must reach beyond the first port.
        const kvr::test::CtlResult shown =
            ctl.Run({"profile", "show", path.toStdString(), "--mac", "00:80:C2:00:00:C5", "--commands"});
        QVERIFY2(shown.nExit == 0, shown.err.c_str());
        QVERIFY2(shown.out.find("Scale A") != std::string::npos, shown.out.c_str());
        QVERIFY2(shown.out.find("mes-01.line") != std::string::npos, shown.out.c_str());

        // Saving again replaces the file as a whole and keeps its permissions.
        QVERIFY(::chmod(path.toLocal8Bit().constData(), 0600) == 0);
        // One value changes between the two saves, so the second file can be told from the first.
        // The mode is narrowed before saving: a new file put in place with default permissions
        // would fail the check below.
        f.devices.front()->m_ports[0].m_strDescription = "Scale B";
        ClickLink(f, IDC_SUMMARY_PROFILE_LINK);
        QCOMPARE(answer.nAsked, 2);
        QVERIFY(f.boxes.empty());
        const fleet::ProfileLoad again = fleet::LoadProfile(path.toStdString());
        QVERIFY(again.profile);
        QCOMPARE(again.profile->ports[0].m_strDescription, std::string("Scale B"));
        struct stat st {};
        QVERIFY(::stat(path.toLocal8Bit().constData(), &st) == 0);
        // The mask leaves only the permission bits; st_mode also holds the file type.
        QCOMPARE(st.st_mode & 0777, 0600u);
        // Looks for a leftover work file. Its name would start with a dot, which is why hidden
        // files are listed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".line.json").size(), 0);
    }

    // Space on the focused link saves too; cancelling writes nothing.
    void profileLinkByKeyboardAndCancel() {
        SummaryFixture f(1, false, FourPortDevice());
        QTemporaryDir dir;
        {
            // The block ends this answer, and with it its hook, before the next answer installs
            // its own.
            CFileAnswer answer("");
            ClickLink(f, IDC_SUMMARY_PROFILE_LINK);
            QCOMPARE(answer.nAsked, 1);
            QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
            QVERIFY(f.boxes.empty());
        }
        const QString path = dir.filePath("keyboard.json");
        CFileAnswer answer(path.toStdString());
        QWidget* link = f.page->GetDlgItem(IDC_SUMMARY_PROFILE_LINK);
        // The link must be reachable with Tab, otherwise Space could never get to it without a
        // mouse.
        QVERIFY(link->focusPolicy() & Qt::TabFocus);
        link->setFocus(Qt::TabFocusReason);
        QTest::keyClick(link, Qt::Key_Space);
        Settle();
        QCOMPARE(answer.nAsked, 1);
        QVERIFY(fleet::LoadProfile(path.toStdString()).profile);
    }

    // A path that cannot be written: a clear message naming the path and the
    // reason; the page, its report and whatever is at the path stay.
    void profileFailures_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("folder missing") << 0;
        QTest::newRow("a folder at the path") << 1;
        QTest::newRow("values a profile cannot hold") << 2;
    }
    void profileFailures() {
        QFETCH(int, kind);
        auto device = FourPortDevice();
        // Added before the fixture takes the device, so the configuration is already unfit when
        // the link is clicked.
        if (kind == 2) device->m_ports[2].m_udpClient.Add(CDestinationData("Bad_Name", "127.0.0.10", 5002));
        SummaryFixture f(1, false, std::move(device));
        // Kept from before the click, to show at the end that a failed save leaves the report as
        // it was.
        const std::string shown = f.Shown();
        QTemporaryDir dir;
        QString path = "/nonexistent-kvr-folder/line.json";
        if (kind == 1) {
            path = dir.filePath("taken");
            QVERIFY(QDir(dir.path()).mkdir("taken"));
            // The folder is given content, so the test can show that the failed save neither
            // replaced it nor emptied it.
            std::ofstream(dir.filePath("taken/keep.txt").toStdString()) << "kept\n";
        }
        CFileAnswer answer(path.toStdString());
        ClickLink(f, IDC_SUMMARY_PROFILE_LINK);
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].strCaption, std::string("KVR Device Setup Wizard"));
        QVERIFY(f.boxes[0].icon == MessageIcon::Warning);
        const std::string& text = f.boxes[0].strText;
        if (kind == 2) {
            QCOMPARE(answer.nAsked, 0);  // refused before a file is asked for
            QVERIFY2(text.rfind("The configuration cannot be saved as a profile:", 0) == 0, text.c_str());
            // Fault paths count from 0: m_ports[2] is the third port, and the bad entry follows
            // the two that FourPortDevice() added.
            QVERIFY2(text.find("ports[2].udpDestinations[2].description") != std::string::npos, text.c_str());
        } else {
            QCOMPARE(answer.nAsked, 1);
            QVERIFY2(text.rfind("Failed to save " + path.toStdString() + ".\n\n", 0) == 0, text.c_str());
            // Some text must follow the blank line. Its wording is left open; only the part up to
            // the path is fixed.
            QVERIFY2(text.size() > ("Failed to save " + path.toStdString() + ".\n\n").size(), text.c_str());
        }
        if (kind == 1) {
            QVERIFY(QFileInfo(path).isDir());
            QCOMPARE(ReadFile(dir.filePath("taken/keep.txt")), std::string("kept\n"));
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);  // no temporary file left
        }
        QCOMPARE(f.sheet->GetActivePage(), f.page);
        QCOMPARE(f.Shown(), shown);
    }

    // Both links tell screen readers what they do; the profile sentence and
    // its link fit between the report line and the bottom line (also at 2x:
    // the test runs a second time with QT_SCALE_FACTOR=2).
    void profileLinkLayoutAndName() {
        SummaryFixture f(2);
        QWidget* wnd = f.page->GetSafeHwnd();
        QWidget* reportText = f.page->GetDlgItem(IDC_SUMMARY_SAVE_TEXT);
        QWidget* reportLink = f.page->GetDlgItem(IDC_SUMMARY_SAVE_LINK);
        auto* text = qobject_cast<QLabel*>(f.page->GetDlgItem(IDC_SUMMARY_PROFILE_TEXT));
        auto* link = qobject_cast<QLabel*>(f.page->GetDlgItem(IDC_SUMMARY_PROFILE_LINK));
        QWidget* footer = f.page->GetDlgItem(IDC_PAGE_FOOTER);
        QVERIFY(text && link && footer && text->isVisible() && link->isVisible());
        QCOMPARE(f.page->GetDlgItemText(IDC_SUMMARY_PROFILE_LINK), std::string("click here"));
        QCOMPARE(text->text(), QString("To save the configuration as a profile for other devices, "));
        QCOMPARE(link->y(), text->y());
        QVERIFY(link->x() >= text->x() + text->fontMetrics().horizontalAdvance(text->text()));
        for (QWidget* w : {static_cast<QWidget*>(text), static_cast<QWidget*>(link)}) {
            // The control's id is the failure message, so a failing run tells which of the two
            // labels lies outside the page.
            QVERIFY2(wnd->rect().contains(w->geometry()), qPrintable(QString::number(GetDlgCtrlID(w))));
            QVERIFY(!w->geometry().intersects(reportText->geometry()));
            QVERIFY(!w->geometry().intersects(reportLink->geometry()));
            QVERIFY(!w->geometry().intersects(footer->geometry()));
            QVERIFY(!w->geometry().intersects(f.page->GetDlgItem(IDC_SUMMARY_REPORT)->geometry()));
        }
        // A label narrower than its size hint would cut the sentence. The height check allows one
        // pixel for rounding.
        QVERIFY(text->sizeHint().width() <= text->width());
        QVERIFY(link->sizeHint().width() <= link->width());
        QVERIFY(text->sizeHint().height() <= text->height() + 1);
        QVERIFY(reportText->y() < text->y() && text->y() < footer->y());

        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(link);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), QString("Save the configuration as a profile"));
        // The sentence ends with a space to set it off from the link; the description for screen
        // readers must come without it.
        QCOMPARE(a->text(QAccessible::Description), text->text().trimmed());
        QAccessibleInterface* r = QAccessible::queryAccessibleInterface(reportLink);
        QVERIFY(r);
        QCOMPARE(r->text(QAccessible::Name), QString("Save the configuration report"));
    }

    void backOfAMultiPortDeviceWithoutPortSelectionStays() {
        SummaryFixture f(2);
        // Puts the four-port device on the page directly. This wizard has no port selection page
        // to return to, so Back has to stay, and the port keeps its configured state. For the
        // single-port device above, Back selects the port again.
        f.page->SetDevice(f.devices[1].get());
        ClickSheetButton(*f.sheet, ID_WIZBACK);
        QCOMPARE(f.sheet->GetActivePage(), f.page);
        QCOMPARE(f.devices[1]->m_ports[0].m_nState, PORT_STATE_CONFIGURED);
    }
};

QTEST_MAIN(SummaryPageTest)
#include "summary_page_test.moc"
