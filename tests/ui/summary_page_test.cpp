// The summary page: the report of every device rebuilt on each activation,
// the debug listing, saving the report through the link (CR LF lines, read
// back byte for byte), the failures of creating and of writing the file,
// Next and Back.
#include <fstream>
#include <sstream>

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

#include "config/config_report.h"
#include "config/device_data.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "save/config_summary_page.h"
#include "save/save_config_page.h"
#include "tests/ui/page_test_support.h"

using namespace kvr;
using namespace kvrtest;

namespace {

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
    LRESULT OnWizardNext() override { return WizardNextTo(m_pNextPage, m_pDevice); }
    void SetNext(std::unique_ptr<CWizardPage> page) { m_pNextPage = std::move(page); }
};

struct SummaryFixture {
    CDeviceList devices;
    CConfigSummaryPage* page = nullptr;
    std::unique_ptr<CWizardSheet> sheet;
    std::vector<MessageBoxRequest> boxes;

    explicit SummaryFixture(int nDevices = 1, bool bDebug = false) {
        devices.push_back(Device(1, "00:80:C2:00:00:A1", "KVR-1"));
        if (nDevices > 1) devices.push_back(Device(4, "00:80:C2:00:00:B2", "KVR-4"));
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        auto summary = std::make_unique<CConfigSummaryPage>();
        page = summary.get();
        auto before = std::make_unique<CBeforePage>();
        before->SetDevice(devices.front().get());
        before->SetNext(std::move(summary));
        sheet = SheetStartingWith(std::move(before), &devices);
        sheet->SetDebug(bDebug);
        ClickSheetButton(*sheet, ID_WIZNEXT);
    }
    ~SummaryFixture() {
        sheet.reset();
        SetMessageBoxHook({});
    }
    std::string Shown() const {
        auto* edit = qobject_cast<QPlainTextEdit*>(page->GetDlgItem(IDC_SUMMARY_REPORT));
        std::string text = edit->toPlainText().toStdString();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The report as the display shows it (one line break per line).
    std::string Expected() const {
        std::string text = BuildConfigReport(devices, sheet->IsDebug());
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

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
    CFileDialogRequest last;
    explicit CFileAnswer(std::string path) {
        SetFileDialogHook([this, path](const CFileDialogRequest& request) {
            ++nAsked;
            last = request;
            return path;
        });
    }
    ~CFileAnswer() { SetFileDialogHook({}); }
};

// A real click on "click here".
void ClickLink(SummaryFixture& f) {
    QWidget* link = f.page->GetDlgItem(IDC_SUMMARY_SAVE_LINK);
    QVERIFY(link && link->isVisible());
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
        QCOMPARE(f.Shown().find(std::string(73, '=')) != std::string::npos, debug);
        QCOMPARE(f.Shown().find(std::string(100, '-')) != std::string::npos, devices > 1);
        // The link follows its sentence on the same line, without overlap.
        QWidget* text = f.page->GetDlgItem(IDC_SUMMARY_SAVE_TEXT);
        QWidget* link = f.page->GetDlgItem(IDC_SUMMARY_SAVE_LINK);
        QCOMPARE(link->y(), text->y());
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
        QCOMPARE(written, BuildConfigReport(f.devices, debug));
        QVERIFY(written.find("\r\n") != std::string::npos);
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
        // a name that leads to /dev/full).
        QTest::newRow("folder missing") << false;
        QTest::newRow("disk full") << true;
    }
    void failuresToSave() {
        QFETCH(bool, diskFull);
        SummaryFixture f;
        QTemporaryDir dir;
        QString path = "/nonexistent-kvr-folder/report.txt";
        if (diskFull) {
            path = dir.filePath("full.txt");
            QVERIFY(QFile::link("/dev/full", path));
        }
        CFileAnswer answer(path.toStdString());
        ClickLink(f);
        QCOMPARE(answer.nAsked, 1);
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].strText, "Failed to save " + path.toStdString() + ".");
        QCOMPARE(f.boxes[0].strCaption, std::string("KVR Device Setup Wizard"));
        QVERIFY(f.boxes[0].icon == MessageIcon::Warning);
        QCOMPARE(f.sheet->GetActivePage(), f.page);
    }

    void backOfAMultiPortDeviceWithoutPortSelectionStays() {
        SummaryFixture f(2);
        f.page->SetDevice(f.devices[1].get());
        ClickSheetButton(*f.sheet, ID_WIZBACK);
        QCOMPARE(f.sheet->GetActivePage(), f.page);
        QCOMPARE(f.devices[1]->m_ports[0].m_nState, PORT_STATE_CONFIGURED);
    }
};

QTEST_MAIN(SummaryPageTest)
#include "summary_page_test.moc"
