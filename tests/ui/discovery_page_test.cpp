// The discovery page against simulated devices on loopback: the searching,
// no-devices and listed states, the rows and their colours, sorting by
// every column, Refresh, Next/Back with the device list, double and right
// clicks, help, peer mode, keyboard use and what a screen reader reads.
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionHeader>
#include <QTreeWidget>
#include <QtTest>

#include "core/common/string_table.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/network_diagnosis.h"
#include "core/discovery/qlnx_discovery.h"
#include "programs/kvrwiz/page_factory.h"
#include "tests/integration/qlnx_fake_device.h"
#include "tests/ui/page_sim_rig.h"
#include "tests/ui/page_test_support.h"
#include "ui/dialogs/diagnosis_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/framework/list_ctrl.h"
#include "ui/pages/discovery_page.h"
#include "ui/shell/help_viewer.h"
#include "ui/shell/wizard_sheet.h"
#include "ui/system/browser.h"

using namespace kvr;
using kvrtest::SimDevice;

namespace {

constexpr unsigned short kQlnxPort = 23661;
constexpr int kWaitMs = 20000;

// The devices of most cases: two flagged ones (no address, misconfigured),
// two configured ones, and one that gives only a basic answer.
const char* const kMacA = "00:20:4A:00:00:03";
const char* const kMacB = "00:20:4A:00:00:01";
const char* const kMacC = "00:20:4A:00:00:02";
const char* const kMacD = "00:20:4A:00:00:04";
const char* const kMacE = "00:20:4A:00:00:05";

std::vector<sim::SimDeviceSpec> StandardDevices() {
    auto a = SimDevice(kMacA, "127.0.0.21", "Zarn Solo A", "zulu");
    auto b = SimDevice(kMacB, "", "Zarn Hub 4", "mike");
    auto c = SimDevice(kMacC, "127.0.0.23", "Zarn Solo B", "bravo");
    c.bMisconfigured = true;
    auto d = SimDevice(kMacD, "127.0.0.22", "Zarn Solo C", "basic");
    d.level = sim::InfoLevel::Basic;
    auto e = SimDevice(kMacE, "127.0.0.5", "Zarn Hub 16", "alpha");
    return {a, b, c, d, e};
}

// Records what the header asks its style to draw as sort arrows.
class CArrowRecorder : public QProxyStyle {
public:
    QList<int> arrows;    // QStyleOptionHeader::SortIndicator of every arrow drawn
    QList<int> sections;  // the sections drawn with an arrow
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorHeaderArrow)
            if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option))
                const_cast<CArrowRecorder*>(this)->arrows.push_back(header->sortIndicator);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_Header)
            if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
                header && header->sortIndicator != QStyleOptionHeader::None)
                const_cast<CArrowRecorder*>(this)->sections.push_back(header->section);
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// A stand-in for pages after the discovery page that the program may not
// have yet.
class CNextStubPage : public CWizardPage {
    Q_OBJECT
public:
    CNextStubPage() : CWizardPage(116) {}
};

std::unique_ptr<CWizardPage> FactoryWithStubs(int nType, CDeviceData* pDevice) {
    if (auto page = CreateWizardPage(nType, pDevice)) return page;
    return std::make_unique<CNextStubPage>();
}

// The diagnosis of a machine with one card behind an nftables input chain
// that drops new datagrams (no file of the real machine is read).
DiagnosisProbes FirewalledProbes() {
    DiagnosisProbes probes;
    probes.strRoot = QDir::tempPath().toStdString() + "/kvr-no-such-root";
    probes.strProcRoot = probes.strRoot;
    probes.listInterfaces = [] {
        net::InterfaceInfo card;
        card.strName = "card1";
        card.bUp = card.bRunning = card.bMulticast = true;
        card.addresses = {htonl(0xC6336401)};  // 198.51.100.1
        return std::vector<net::InterfaceInfo>{card};
    };
    probes.bus = NoSystemBusProbe();  // no firewalld, no systemd
    probes.readNftRuleset = [] {
        return std::optional<std::string>(R"({"nftables": [{"chain": {"family": "inet", "table": "filter",
            "name": "input", "type": "filter", "hook": "input", "prio": 0, "policy": "drop"}}]})");
    };
    return probes;
}

std::unique_ptr<CWizardPage> FactoryWithFirewall(int nType, CDeviceData* pDevice) {
    std::unique_ptr<CWizardPage> page = FactoryWithStubs(nType, pDevice);
    if (auto* discovery = qobject_cast<CDiscoveryPage*>(page.get())) discovery->SetDiagnosisProbes(FirewalledProbes());
    return page;
}

void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void ClickButton(QAbstractButton* button) {
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
}

QPoint RowPoint(QTreeWidget* list, int row) {
    return list->visualItemRect(list->topLevelItem(row)).center();
}

void ClickHeading(QTreeWidget* list, int column) {
    QHeaderView* header = list->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    Settle();
}

}  // namespace

class DiscoveryPageTest : public QObject {
    Q_OBJECT

    std::vector<int> m_help;
    std::vector<std::string> m_urls;
    std::vector<MessageBoxRequest> m_boxes;
    CDeviceList m_devices;
    std::unique_ptr<kvrtest::CPageSimRig> m_rig;
    std::unique_ptr<CWizardSheet> m_sheet;

    // Starts the simulator and a sheet on the welcome page.
    void Open(std::vector<sim::SimDeviceSpec> devices, PageFactory factory = &FactoryWithStubs) {
        m_rig = std::make_unique<kvrtest::CPageSimRig>(std::move(devices), kQlnxPort);
        m_sheet = std::make_unique<CWizardSheet>(10, nullptr, &m_devices, std::move(factory));
        m_sheet->ShowFirstPage();
        m_sheet->show();
        Settle();
    }

    CDiscoveryPage* Page() const { return qobject_cast<CDiscoveryPage*>(m_sheet->GetActivePage()); }
    QAbstractButton* Button(int id) const { return m_sheet->GetButton(id); }
    QAbstractButton* Refresh() const { return GetDlgItemAs<QPushButton>(Page()->GetSafeHwnd(), IDC_DISCOVERY_REFRESH); }

    // From the welcome page to the discovery page's listed (or no devices) state.
    void ToListed() {
        ClickButton(Button(ID_WIZNEXT));
        QVERIFY(Page() != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(Refresh()->isEnabled(), kWaitMs);
        Settle();
    }

    // MAC addresses of the device rows, then the special rows' texts.
    std::vector<std::string> RowOrder() const {
        std::vector<std::string> out;
        for (int i = 0; i < Page()->GetRowCount(); ++i)
            out.push_back(Page()->GetRowRecord(i) ? Page()->GetRowText(i, DISCOVERY_COL_MAC)
                                                  : Page()->GetRowText(i, DISCOVERY_COL_IP));
        return out;
    }

    void ClickRow(int row, Qt::MouseButton button = Qt::LeftButton) {
        QTreeWidget* list = Page()->GetList();
        QTest::mouseClick(list->viewport(), button, {}, RowPoint(list, row));
        Settle();
    }

private slots:
    void init() {
        m_help.clear();
        m_urls.clear();
        m_boxes.clear();
        SetHelpHook([this](int topic) {
            m_help.push_back(topic);
            return true;
        });
        SetShellOpenHook([this](const std::string& url) {
            m_urls.push_back(url);
            return true;
        });
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r);
            return IDOK;
        });
    }
    void cleanup() {
        m_sheet.reset();
        m_devices.clear();
        m_rig.reset();
        SetHelpHook({});
        SetShellOpenHook({});
        SetMessageBoxHook({});
    }

    // Searching, then the listed state: flagged rows first and in red, the
    // basic answer left out, "<Device not listed>" last, Next and Refresh on.
    void searchingThenListed() {
        Open(StandardDevices());
        ClickButton(Button(ID_WIZNEXT));
        CDiscoveryPage* page = Page();
        QVERIFY(page != nullptr);
        // The sweep runs for at least the silence time; the page shows it.
        if (!page->IsSearchDone() && !Refresh()->isEnabled()) {
            QCOMPARE(page->GetRowCount(), 1);
            QCOMPARE(page->GetRowText(0, 0), std::string("Searching..."));
            QCOMPARE(page->GetList()->GetItemImage(0), int(DISCOVERY_ICON_SEARCHING));
            QVERIFY(!Button(ID_WIZNEXT)->isEnabled());
            QVERIFY(Button(ID_WIZBACK)->isEnabled());
        }
        QCOMPARE(page->GetDlgItemText(IDC_PAGE_TITLE), std::string("Discover Device"));
        QCOMPARE(page->GetDlgItemText(IDC_PAGE_SUBTITLE), std::string("Locate your KVR device on the network."));
        QCOMPARE(page->GetStep(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(Refresh()->isEnabled(), kWaitMs);
        Settle();
        QVERIFY(page->IsSearchDone());
        QVERIFY(Button(ID_WIZNEXT)->isEnabled());
        const std::vector<std::string> expected = {kMacB, kMacC, kMacE, kMacA, "<Device not listed>"};
        QCOMPARE(RowOrder(), expected);
        QCOMPARE(page->GetRowText(0, DISCOVERY_COL_IP), std::string("<unconfigured>"));
        QCOMPARE(page->GetRowText(1, DISCOVERY_COL_IP), std::string("<misconfigured>"));
        QCOMPARE(page->GetRowText(2, DISCOVERY_COL_IP), std::string("127.0.0.5"));
        QCOMPARE(page->GetRowText(3, DISCOVERY_COL_HOST), std::string("zulu"));
        QCOMPARE(page->GetRowText(3, DISCOVERY_COL_PRODUCT), std::string("Zarn Solo A"));
        CListCtrl* list = page->GetList();
        for (int row = 0; row < 5; ++row) {
            if (row < 2) QCOMPARE(list->GetItemTextColor(row), QColor(255, 0, 0));
            else QVERIFY(!list->GetItemTextColor(row).isValid());
        }
        const int icons[] = {DISCOVERY_ICON_UNCONFIGURED, DISCOVERY_ICON_UNCONFIGURED, DISCOVERY_ICON_CONFIGURED,
                             DISCOVERY_ICON_CONFIGURED, DISCOVERY_ICON_UNCONFIGURED};
        for (int row = 0; row < 5; ++row) QCOMPARE(list->GetItemImage(row), icons[row]);
        // The last row's text is not cut off in the first column (icon, text).
        QVERIFY(list->GetColumnWidth(DISCOVERY_COL_IP) >=
                list->iconSize().width() + list->fontMetrics().horizontalAdvance("<Device not listed>"));
        QCOMPARE(page->GetSelectedRow(), 0);
        QCOMPARE(list->GetSortIndicatorColumn(), 0);
        QVERIFY(list->IsSortIndicatorAscending());
    }

    void sortsByEveryColumn_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("indicator");
        QTest::addColumn<bool>("descending");
        QTest::newRow("ip ascending") << QList<int>{} << QStringList{kMacB, kMacC, kMacE, kMacA} << 0 << false;
        QTest::newRow("ip descending") << QList<int>{0} << QStringList{kMacC, kMacB, kMacA, kMacE} << 0 << true;
        QTest::newRow("mac ascending") << QList<int>{1} << QStringList{kMacB, kMacC, kMacA, kMacE} << 1 << false;
        QTest::newRow("mac descending") << QList<int>{1, 1} << QStringList{kMacC, kMacB, kMacE, kMacA} << 1 << true;
        QTest::newRow("host ascending") << QList<int>{2} << QStringList{kMacC, kMacB, kMacE, kMacA} << 2 << false;
        QTest::newRow("host descending") << QList<int>{2, 2} << QStringList{kMacB, kMacC, kMacA, kMacE} << 2 << true;
        QTest::newRow("product ascending") << QList<int>{3} << QStringList{kMacB, kMacC, kMacE, kMacA} << 3 << false;
        QTest::newRow("product descending") << QList<int>{3, 3} << QStringList{kMacC, kMacB, kMacA, kMacE} << 3 << true;
        QTest::newRow("other column resets direction")
            << QList<int>{2, 2, 1} << QStringList{kMacB, kMacC, kMacA, kMacE} << 1 << false;
    }
    // Heading clicks sort with the page's comparison; the indicator follows;
    // flagged devices stay first and "<Device not listed>" last.
    void sortsByEveryColumn() {
        QFETCH(QList<int>, clicks);
        QFETCH(QStringList, order);
        QFETCH(int, indicator);
        QFETCH(bool, descending);
        Open(StandardDevices());
        ToListed();
        for (int column : clicks) ClickHeading(Page()->GetList(), column);
        std::vector<std::string> expected;
        for (const QString& mac : order) expected.push_back(mac.toStdString());
        expected.push_back("<Device not listed>");
        QCOMPARE(RowOrder(), expected);
        QCOMPARE(Page()->GetSortColumn(), indicator);
        QCOMPARE(Page()->IsSortDescending(), descending);
        QCOMPARE(Page()->GetList()->GetSortIndicatorColumn(), indicator);
        QCOMPARE(Page()->GetList()->IsSortIndicatorAscending(), !descending);
    }

    // Refresh keeps the selected device selected while it is still listed,
    // wherever its row lands; a device that is gone, or a row without a
    // device, leaves the selection at the same row index.
    void refreshKeepsTheSelectedDevice() {
        Open(StandardDevices());
        ToListed();
        ClickRow(2);
        QCOMPARE(Page()->GetSelectedRow(), 2);
        QCOMPARE(Page()->GetRowText(2, DISCOVERY_COL_MAC), std::string(kMacE));
        sim::SimFaults silent;
        silent.bNoDiscoveryAnswer = true;
        QVERIFY(m_rig->sim->SetFaults(CMacAddress(kMacB), silent));
        ClickButton(Refresh());
        QVERIFY(!Page()->IsSearchDone());
        QTRY_VERIFY_WITH_TIMEOUT(Refresh()->isEnabled(), kWaitMs);
        Settle();
        QCOMPARE(RowOrder(), (std::vector<std::string>{kMacC, kMacE, kMacA, "<Device not listed>"}));
        QCOMPARE(Page()->GetSelectedRow(), 1);
        QCOMPARE(Page()->GetRowText(1, DISCOVERY_COL_MAC), std::string(kMacE));
        // Next configures the device the user chose, not its old row's.
        ClickButton(Button(ID_WIZNEXT));
        QCOMPARE(m_devices.size(), size_t(1));
        QCOMPARE(m_devices.front()->m_network.m_mac.Format(), std::string(kMacE));
        ClickButton(Button(ID_WIZBACK));

        // The device goes away: the index stays.
        QVERIFY(m_rig->sim->SetFaults(CMacAddress(kMacE), silent));
        ClickButton(Refresh());
        QTRY_VERIFY_WITH_TIMEOUT(Refresh()->isEnabled(), kWaitMs);
        Settle();
        QCOMPARE(RowOrder(), (std::vector<std::string>{kMacC, kMacA, "<Device not listed>"}));
        QCOMPARE(Page()->GetSelectedRow(), 1);

        // "<Device not listed>" has no device: its index stays too.
        QVERIFY(m_rig->sim->SetFaults(CMacAddress(kMacB), {}));
        ClickRow(2);
        ClickButton(Refresh());
        QTRY_VERIFY_WITH_TIMEOUT(Refresh()->isEnabled(), kWaitMs);
        Settle();
        QCOMPARE(RowOrder(), (std::vector<std::string>{kMacB, kMacC, kMacA, "<Device not listed>"}));
        QCOMPARE(Page()->GetSelectedRow(), 2);
    }

    // What the header draws: an up arrow for ascending, a down arrow for
    // descending, on the sort column; and what a screen reader hears.
    void sortIndicatorIsDrawnAsTheOrder() {
        Open(StandardDevices());
        ToListed();
        CListCtrl* list = Page()->GetList();
        auto* recorder = new CArrowRecorder;
        recorder->setParent(list);
        list->header()->setStyle(recorder);
        const auto drawn = [&] {
            recorder->arrows.clear();
            recorder->sections.clear();
            list->header()->grab();
            return recorder->arrows;
        };
        QCOMPARE(drawn(), (QList<int>{QStyleOptionHeader::SortUp}));
        QCOMPARE(list->header()->accessibleDescription(), QStringLiteral("Sorted by IP Address, ascending"));
        ClickHeading(list, 0);
        QCOMPARE(drawn(), (QList<int>{QStyleOptionHeader::SortDown}));
        QCOMPARE(list->header()->accessibleDescription(), QStringLiteral("Sorted by IP Address, descending"));
        ClickHeading(list, 2);
        QCOMPARE(drawn(), (QList<int>{QStyleOptionHeader::SortUp}));
        QCOMPARE(recorder->sections, (QList<int>{2}));
        QCOMPARE(list->header()->accessibleDescription(), QStringLiteral("Sorted by Host Name, ascending"));
    }

    // A second host answers for device A with its own address: the row
    // shows both addresses with the warning icon, and Next names them and
    // stays, configuring nothing.
    void aSecondAnswerForOneMacIsShownAndRefused() {
        Open({});
        // Scripted peers instead of kvrsim, which keeps the port to itself:
        // the device answers from its own address, the stranger a little
        // later from its own, claiming the device's MAC.
        m_rig->sim->Stop();
        const auto answerAs = [](const char* ip, const char* host) {
            return [ip, host](const test::SeenRequest& r) -> std::vector<std::vector<uint8_t>> {
                if (r.Type() != 1) return {};
                const bool bDevice = std::string(ip) == "127.0.0.21";
                if (!bDevice) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::vector<std::vector<uint8_t>> out = {test::PacketBuilder(2)
                            .Mac(CMacAddress(kMacA))
                            .Ip(0x02, *CIpAddress::FromString(ip))
                            .Ip(0x03, CIpAddress(255, 0, 0, 0))
                            .Text(0x04, host)
                            .Text(0x0D, "Zarn Solo A")
                            .Build()};
                // Another device, which only it answers for.
                if (bDevice)
                    out.push_back(test::PacketBuilder(2)
                                      .Mac(CMacAddress(kMacE))
                                      .Ip(0x02, CIpAddress(127, 0, 0, 5))
                                      .Text(0x04, "alpha")
                                      .Text(0x0D, "Zarn Hub 16")
                                      .Build());
                return out;
            };
        };
        test::FakeQlnxDevice device(kQlnxPort, answerAs("127.0.0.21", "zulu"), "224.0.5.128", "127.0.0.21");
        test::FakeQlnxDevice stranger(kQlnxPort, answerAs("127.0.0.66", "zulu"), "224.0.5.128", "127.0.0.66");
        QVERIFY(device.IsOk());
        QVERIFY(stranger.IsOk());
        ToListed();
        CDiscoveryPage* page = Page();
        int row = -1;
        for (int i = 0; i < page->GetRowCount(); ++i)
            if (page->GetRowRecord(i) && page->GetRowText(i, DISCOVERY_COL_MAC) == kMacA) row = i;
        QVERIFY(row >= 0);
        const std::string shown = page->GetRowText(row, DISCOVERY_COL_IP);
        // The record is the newest answer's; the other address follows it.
        QVERIFY2(shown == "127.0.0.66 (also 127.0.0.21)" || shown == "127.0.0.21 (also 127.0.0.66)", shown.c_str());
        QCOMPARE(page->GetRowRecord(row)->ConflictAddressesText(), std::string("127.0.0.21, 127.0.0.66"));
        QCOMPARE(page->GetList()->GetItemImage(row), int(DISCOVERY_ICON_CONFLICT));
        QCOMPARE(page->GetList()->GetItemTextColor(row), QColor(255, 0, 0));
        // Other devices are as they were.
        for (int i = 0; i < page->GetRowCount(); ++i)
            if (i != row && page->GetRowRecord(i)) QVERIFY(!page->GetRowRecord(i)->IsInConflict());

        ClickRow(row);
        ClickButton(Button(ID_WIZNEXT));
        QCOMPARE(m_sheet->GetActivePage(), page);
        QVERIFY(m_devices.empty());
        QCOMPARE(m_boxes.size(), size_t(1));
        const std::string text = m_boxes.front().strText;
        QVERIFY2(text.find(kMacA) != std::string::npos, text.c_str());
        QVERIFY2(text.find("127.0.0.21") != std::string::npos, text.c_str());
        QVERIFY2(text.find("127.0.0.66") != std::string::npos, text.c_str());
        // A double click is Next as well.
        m_boxes.clear();
        QTest::mouseDClick(page->GetList()->viewport(), Qt::LeftButton, {}, RowPoint(page->GetList(), row));
        Settle();
        QCOMPARE(m_sheet->GetActivePage(), page);
        QVERIFY(m_devices.empty());
        QCOMPARE(m_boxes.size(), size_t(1));
    }

    // Next creates the device's configuration and the IP settings page; Next
    // again on the same device reuses both; another device replaces them;
    // Back takes the configuration out of the list.
    void nextAndBackKeepTheDeviceList() {
        Open(StandardDevices());
        ToListed();
        CDiscoveryPage* page = Page();
        ClickRow(3);  // A
        ClickButton(Button(ID_WIZNEXT));
        QVERIFY(m_sheet->GetActivePage() != page);
        QCOMPARE(m_devices.size(), size_t(1));
        CDeviceData* first = m_devices.front().get();
        QCOMPARE(first->m_network.m_mac.Format(), std::string(kMacA));
        QCOMPARE(first->m_strProductName, std::string("Zarn Solo A"));
        QCOMPARE(first->GetPortCount(), 1);
        QCOMPARE(first->m_network.m_ip.Format(), std::string("127.0.0.21"));
        QCOMPARE(first->m_network.m_strHostName, std::string("zulu"));
        QCOMPARE(page->GetSelectedRecord()->m_mac.Format(), std::string(kMacA));
        CWizardPage* ipPage = m_sheet->GetActivePage();
        QCOMPARE(ipPage->GetDevice(), first);

        ClickButton(Button(ID_WIZBACK));
        QCOMPARE(m_sheet->GetActivePage(), page);
        QCOMPARE(m_devices.size(), size_t(1));
        ClickButton(Button(ID_WIZNEXT));
        QCOMPARE(m_sheet->GetActivePage(), ipPage);
        QCOMPARE(m_devices.front().get(), first);

        ClickButton(Button(ID_WIZBACK));
        ClickRow(2);  // E, a 16-port device
        ClickButton(Button(ID_WIZNEXT));
        QCOMPARE(m_devices.size(), size_t(1));
        QCOMPARE(m_devices.front()->m_network.m_mac.Format(), std::string(kMacE));
        QCOMPARE(m_devices.front()->GetPortCount(), 16);
        QVERIFY(m_sheet->GetActivePage() != page);
        QCOMPARE(m_sheet->GetActivePage()->GetDevice(), m_devices.front().get());

        ClickButton(Button(ID_WIZBACK));
        ClickButton(Button(ID_WIZBACK));
        QCOMPARE(m_sheet->GetCurrentIndex(), 0);
        QVERIFY(m_devices.empty());
    }

    // "<Device not listed>" opens help topic 200 and stays, with Next and
    // with a double click; a double click on a device goes on like Next; F1
    // asks for the page's topic.
    void deviceNotListedAndDoubleClicks() {
        Open(StandardDevices());
        ToListed();
        CDiscoveryPage* page = Page();
        const int last = page->GetRowCount() - 1;
        ClickRow(last);
        ClickButton(Button(ID_WIZNEXT));
        QCOMPARE(m_sheet->GetActivePage(), page);
        QCOMPARE(m_help, std::vector<int>{HELP_DEVICE_NOT_LISTED});
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(page->GetList()));

        QTreeWidget* list = page->GetList();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, last));
        Settle();
        QCOMPARE(m_help, (std::vector<int>{HELP_DEVICE_NOT_LISTED, HELP_DEVICE_NOT_LISTED}));
        QCOMPARE(m_sheet->GetActivePage(), page);

        QTest::keyClick(m_sheet.get(), Qt::Key_F1);
        Settle();
        QCOMPARE(m_help.back(), 200);

        ClickRow(2);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, 2));
        Settle();
        QVERIFY(m_sheet->GetActivePage() != page);
        QCOMPARE(m_devices.size(), size_t(1));
        QCOMPARE(m_devices.front()->m_network.m_mac.Format(), std::string(kMacE));
    }

    // A right click opens the device's web interface when it has an address.
    void rightClickOpensWebInterface() {
        Open(StandardDevices());
        ToListed();
        ClickRow(3, Qt::RightButton);  // A, configured
        QCOMPARE(Page()->GetSelectedRow(), 3);
        QCOMPARE(m_urls, std::vector<std::string>{"http://127.0.0.21"});
        ClickRow(0, Qt::RightButton);  // B, no address
        ClickRow(4, Qt::RightButton);  // "<Device not listed>"
        QCOMPARE(m_urls.size(), size_t(1));
        QCOMPARE(Page()->GetSelectedRecord()->m_mac.Format(), std::string(kMacB));
    }

    // Nothing answers: "No devices found", Next off, Refresh on, and under
    // the list why (the diagnosis: a firewall here); a later Refresh finds a
    // device that came up meanwhile and the line goes.
    void noDevicesFound() {
        auto quiet = SimDevice(kMacA, "127.0.0.21", "Zarn Solo A");
        quiet.faults.bNoDiscoveryAnswer = true;
        Open({quiet}, &FactoryWithFirewall);
        ToListed();
        auto* why = qobject_cast<QLabel*>(Page()->GetDlgItem(IDC_DISCOVERY_DIAGNOSIS));
        QVERIFY(why != nullptr);
        QCOMPARE(Page()->GetRowCount(), 1);
        QCOMPARE(Page()->GetRowText(0, 0), std::string("No devices found"));
        QCOMPARE(Page()->GetList()->GetItemImage(0), int(DISCOVERY_ICON_NONE_FOUND));
        QVERIFY(!Page()->IsSearchDone());
        QVERIFY(!Button(ID_WIZNEXT)->isEnabled());
        QVERIFY(Button(ID_WIZBACK)->isEnabled());

        QVERIFY(why->isVisible());
        QVERIFY(why->text().startsWith(QStringLiteral("The host firewall (nftables) drops the devices' answers.")));
        QVERIFY(why->toolTip().contains(QStringLiteral("sudo nft insert rule inet filter input udp dport 2363 accept")));
        QVERIFY(why->toolTip().contains(QStringLiteral("local_port = 2363")));
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(why);
        QVERIFY(acc != nullptr);
        QCOMPARE(acc->text(QAccessible::Name), QStringLiteral("Why nothing answered"));
        QVERIFY(acc->text(QAccessible::Description).contains(QStringLiteral("card1 198.51.100.1")));
        // It lies under the list, inside the page, clear of the Refresh button.
        QWidget* list = Page()->GetList();
        QVERIFY(why->geometry().top() >= list->geometry().bottom());
        QVERIFY(!why->geometry().intersects(Refresh()->geometry()));
        QVERIFY2(why->heightForWidth(why->width()) <= why->height(), "the summary fits without being cut");
        // Reachable from the keyboard.
        QVERIFY(why->focusPolicy() & Qt::TabFocus);

        QVERIFY(m_rig->sim->SetFaults(CMacAddress(kMacA), {}));
        ClickButton(Refresh());
        QTRY_VERIFY_WITH_TIMEOUT(Refresh()->isEnabled(), kWaitMs);
        Settle();
        QCOMPARE(RowOrder(), (std::vector<std::string>{kMacA, "<Device not listed>"}));
        QVERIFY(Button(ID_WIZNEXT)->isEnabled());
        QVERIFY(!why->isVisible());
        QVERIFY(why->text().isEmpty());
    }

    // "Details..." beside the summary line, only while nothing answered:
    // reached with Tab and pressed with Space, it opens the whole diagnosis
    // with its commands in a read-only window whose text the keyboard
    // selects and copies; Escape closes it and the focus comes back.
    void detailsShowTheWholeDiagnosis() {
        auto quiet = SimDevice(kMacA, "127.0.0.21", "Zarn Solo A");
        quiet.faults.bNoDiscoveryAnswer = true;
        Open({quiet}, &FactoryWithFirewall);
        ClickButton(Button(ID_WIZNEXT));
        auto* details = GetDlgItemAs<QPushButton>(Page()->GetSafeHwnd(), IDC_DISCOVERY_DETAILS);
        QVERIFY(details != nullptr);
        QVERIFY(!details->isVisible());  // searching
        QTRY_VERIFY_WITH_TIMEOUT(Refresh()->isEnabled(), kWaitMs);
        Settle();
        auto* why = qobject_cast<QLabel*>(Page()->GetDlgItem(IDC_DISCOVERY_DIAGNOSIS));
        QVERIFY(why != nullptr && why->isVisible());
        QVERIFY(details->isVisible() && details->isEnabled());
        QCOMPARE(details->text(), QStringLiteral("Details..."));
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(details);
        QVERIFY(acc != nullptr);
        QCOMPARE(acc->text(QAccessible::Name), QStringLiteral("Details..."));
        QVERIFY(acc->text(QAccessible::Description).contains(QStringLiteral("whole diagnosis")));
        // Beside the line, clear of it and of Refresh, inside the page, its
        // text not cut off.
        const QRect line = why->geometry(), button = details->geometry();
        QVERIFY(button.left() > line.right());
        QVERIFY(button.right() < Refresh()->geometry().left());
        QVERIFY(button.top() < line.bottom() && button.bottom() > line.top());
        QVERIFY(Page()->GetSafeHwnd()->rect().contains(button));
        QVERIFY(details->fontMetrics().horizontalAdvance(details->text()) < button.width());
        QVERIFY2(why->heightForWidth(why->width()) <= why->height(), "the summary fits beside the button");
        QCOMPARE(kvrtest::UnnamedControls(Page()->GetSafeHwnd()), QStringList());

        // The keyboard: from the list, Tab reaches the button.
        QTreeWidget* list = Page()->GetList();
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        for (int i = 0; i < 6 && !details->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Settle();
        }
        QVERIFY(details->hasFocus());

        QString shown, copied, copiedAll;
        bool bStillReadOnly = false;
        QPointer<CDiagnosisDlg> opened;
        kvrtest::CModalAnswer<CDiagnosisDlg> answer([&](CDiagnosisDlg* dialog) {
            opened = dialog;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Why Nothing Answered"));
            QAccessibleInterface* window = QAccessible::queryAccessibleInterface(dialog);
            QVERIFY(window != nullptr);
            QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Why Nothing Answered"));
            auto* text = qobject_cast<QPlainTextEdit*>(dialog->GetDlgItem(IDC_DIAGNOSIS_TEXT));
            auto* copy = qobject_cast<QPushButton*>(dialog->GetDlgItem(IDC_DIAGNOSIS_COPY));
            auto* close = qobject_cast<QPushButton*>(dialog->GetDlgItem(IDCANCEL));
            QVERIFY(text != nullptr && copy != nullptr && close != nullptr);
            QVERIFY(text->isReadOnly());
            QCOMPARE(QAccessible::queryAccessibleInterface(text)->text(QAccessible::Name),
                     QStringLiteral("What the search found, and what to do:"));
            QCOMPARE(QAccessible::queryAccessibleInterface(copy)->text(QAccessible::Name), QStringLiteral("Copy All"));
            QCOMPARE(QAccessible::queryAccessibleInterface(close)->text(QAccessible::Name), QStringLiteral("Close"));
            QCOMPARE(kvrtest::UnnamedControls(dialog), QStringList());
            shown = text->toPlainText();
            // The text has the focus; Ctrl+A and Ctrl+C copy all of it.
            QTRY_VERIFY(text->hasFocus());
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
            copied = QGuiApplication::clipboard()->text();
            // Typing changes nothing.
            QTest::keyClicks(text, "x");
            QTest::keyClick(text, Qt::Key_Delete);
            bStillReadOnly = text->toPlainText() == shown;
            // Tab goes on to "Copy All"; Space puts everything on the clipboard.
            QTest::keyClick(text, Qt::Key_Tab);
            QVERIFY(copy->hasFocus());
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(copy, Qt::Key_Space);
            copiedAll = QGuiApplication::clipboard()->text();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        QTest::keyClick(details, Qt::Key_Space);
        Settle();
        QCOMPARE(answer.Answered(), 1);
        QVERIFY(opened.isNull());  // closed and gone
        // The whole diagnosis, with its commands: more than the line shows.
        QCOMPARE(shown.toStdString(), Page()->GetDiagnosisText());
        QCOMPARE(shown.trimmed(), why->toolTip());
        QVERIFY(shown.contains(QStringLiteral("sudo nft insert rule inet filter input udp dport 2363 accept")));
        QVERIFY(shown.contains(QStringLiteral("local_port = 2363")));
        QVERIFY(shown.contains(QStringLiteral("card1 198.51.100.1")));
        QCOMPARE(copied, shown);
        QCOMPARE(copiedAll, shown);
        QVERIFY(bStillReadOnly);
        // The focus of the wizard's window is back on the button.
        QTRY_COMPARE(m_sheet->focusWidget(), static_cast<QWidget*>(details));
        QCOMPARE(m_sheet->GetActivePage(), Page());

        // Once a device answers the button goes with the line.
        QVERIFY(m_rig->sim->SetFaults(CMacAddress(kMacA), {}));
        ClickButton(Refresh());
        QVERIFY(!details->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(Refresh()->isEnabled(), kWaitMs);
        Settle();
        QCOMPARE(Page()->GetRowCount(), 2);
        QVERIFY(!details->isVisible());
        QVERIFY(Page()->GetDiagnosisText().empty());
    }

    // Only basic answers: just "<Device not listed>", and Next is on.
    void onlyBasicAnswers() {
        auto basic = SimDevice(kMacD, "127.0.0.22", "Zarn Solo C");
        basic.level = sim::InfoLevel::Basic;
        Open({basic});
        ToListed();
        QCOMPARE(RowOrder(), std::vector<std::string>{"<Device not listed>"});
        QVERIFY(Button(ID_WIZNEXT)->isEnabled());
    }

    // Peer mode lists single-port devices other than the first device, with
    // its own texts, step and help topic; Next appends the peer.
    void peerMode() {
        auto hub = SimDevice("00:20:4A:00:01:01", "127.0.0.31", "Zarn Hub 4");
        auto first = SimDevice("00:20:4A:00:01:02", "127.0.0.32", "Zarn Solo A");
        auto peer = SimDevice("00:20:4A:00:01:03", "127.0.0.33", "Zarn Solo C");
        auto firstDevice = std::make_unique<CDeviceData>(1);
        firstDevice->m_network.m_mac = CMacAddress("00:20:4A:00:01:02");
        m_devices.push_back(std::move(firstDevice));
        // The page before it works under the serial bridge scenario, which
        // the discovery page takes over.
        Open({hub, first, peer}, [](int nType, CDeviceData* pDevice) {
            auto page = FactoryWithStubs(nType, pDevice);
            if (nType == PAGE_WELCOME) page->ApplyScenario(nullptr, SCENARIO_SERIAL_BRIDGE);
            return page;
        });
        ToListed();
        CDiscoveryPage* page = Page();
        QVERIFY(page->IsPeerMode());
        QCOMPARE(page->GetDlgItemText(IDC_PAGE_TITLE), std::string("Select Peer Device"));
        QCOMPARE(page->GetDlgItemText(IDC_PAGE_SUBTITLE),
                 std::string("Select the second KVR device you would like to connect to."));
        QCOMPARE(page->GetStep(), 3);
        QCOMPARE(RowOrder(), (std::vector<std::string>{"00:20:4A:00:01:03", "<Device not listed>"}));
        QTest::keyClick(m_sheet.get(), Qt::Key_F1);
        Settle();
        QCOMPARE(m_help, std::vector<int>{1000});
        ClickButton(Button(ID_WIZNEXT));
        QCOMPARE(m_devices.size(), size_t(2));
        QCOMPARE(m_devices[1]->m_network.m_mac.Format(), std::string("00:20:4A:00:01:03"));
        QCOMPARE(m_sheet->GetActivePage()->GetDevice(), m_devices[1].get());
        QCOMPARE(m_sheet->GetActivePage()->GetScenario(), int(SCENARIO_SERIAL_BRIDGE));
    }

    // Keyboard only: Tab into the list selects the first row when none is,
    // the arrow keys move, Enter goes on.
    void keyboardOnly() {
        Open(StandardDevices());
        ToListed();
        QTreeWidget* list = Page()->GetList();
        list->clearSelection();
        Refresh()->setFocus();
        QTRY_VERIFY(Refresh()->hasFocus());
        for (int i = 0; i < 8 && !list->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Settle();
        }
        QVERIFY(list->hasFocus());
        QCOMPARE(Page()->GetSelectedRow(), 0);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        Settle();
        QCOMPARE(Page()->GetSelectedRow(), 2);
        QTest::keyClick(list, Qt::Key_Return);
        Settle();
        QCOMPARE(m_devices.size(), size_t(1));
        QCOMPARE(m_devices.front()->m_network.m_mac.Format(), std::string(kMacE));
    }

    // A screen reader reads the rows' cells.
    void accessibleRows() {
        Open(StandardDevices());
        ToListed();
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Page()->GetList());
        QVERIFY(list != nullptr);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Found Devices:"));
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table != nullptr);
        QCOMPARE(table->rowCount(), 5);
        QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("<unconfigured>"));
        QCOMPARE(table->cellAt(3, 1)->text(QAccessible::Name), QString::fromLatin1(kMacA));
        QCOMPARE(table->cellAt(4, 0)->text(QAccessible::Name), QStringLiteral("<Device not listed>"));
        QCOMPARE(table->columnDescription(1), QStringLiteral("MAC Address"));
    }
};

QTEST_MAIN(DiscoveryPageTest)
#include "discovery_page_test.moc"
