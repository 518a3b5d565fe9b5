// The discovery page on the virtual LAN (lab_network.h) with a hostile host
// behind the same switch as a simulated device:
//
//   PC (this process) card1 198.51.100.1/25 ── switch ── "a": kvrsim, device 198.51.100.17
//                                                    └── "m": the hostile host 198.51.100.3
//
// The hostile host answers the discovery request for the device's MAC with
// its own address. The real page with the real engine shows the row in
// conflict (the warning icon and the second address); Next names both
// addresses in a message box and stays; nothing reaches the stranger, and
// nothing reaches the device either. Once only the device answers, Refresh
// lists it plainly and Next goes on.
//
// The lab is built before the application starts any thread (the PC's
// namespace is the main thread's). Without the rights to make namespaces
// the cases skip.
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "core/common/settings.h"
#include "core/config/address_values.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_packets.h"
#include "ui/pages/discovery_page.h"
#include "lab_hostile_host.h"
#include "lab_network.h"
#include "programs/kvrwiz/page_factory.h"
#include "ui/framework/dialog.h"
#include "ui/framework/list_ctrl.h"
#include "ui/shell/help_viewer.h"
#include "ui/shell/wizard_sheet.h"
#include "ui/system/app_settings.h"
#include "ui/system/browser.h"
#include "sim_process.h"

using namespace kvr;
using kvr::test::CHostileHost;
using kvr::test::CLabNetwork;
using kvr::test::CSimProcess;
using kvr::test::CStandardLab;

namespace {

constexpr const char* kMac = "00:20:4A:22:00:01";
constexpr const char* kDeviceIp = "198.51.100.17";
constexpr const char* kHostileIp = "198.51.100.3";
// A sweep lasts a few silences; generous for a loaded machine.
constexpr int kWaitMs = 60000;

void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void ClickButton(QAbstractButton* button) {
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
}

}  // namespace

class LabDiscoveryPageTest : public QObject {
    Q_OBJECT
public:
    LabDiscoveryPageTest(CLabNetwork& lab, bool bLabBuilt) : m_lab(lab), m_bLabBuilt(bLabBuilt) {}

private:
    CLabNetwork& m_lab;
    const bool m_bLabBuilt;
    CSimProcess m_sim;
    std::unique_ptr<CHostileHost> m_hostile;
    std::vector<MessageBoxRequest> m_boxes;
    std::vector<std::string> m_urls;
    CDeviceList m_devices;
    std::unique_ptr<CWizardSheet> m_sheet;

    CDiscoveryPage* Page() const { return qobject_cast<CDiscoveryPage*>(m_sheet->GetActivePage()); }
    QAbstractButton* Button(int id) const { return m_sheet->GetButton(id); }
    QAbstractButton* Refresh() const {
        return GetDlgItemAs<QPushButton>(Page()->GetSafeHwnd(), IDC_DISCOVERY_REFRESH);
    }
    int RowOf(const char* mac) const {
        for (int i = 0; i < Page()->GetRowCount(); ++i)
            if (Page()->GetRowRecord(i) && Page()->GetRowText(i, DISCOVERY_COL_MAC) == mac) return i;
        return -1;
    }
    void WaitForTheSweep() {
        QTRY_VERIFY_WITH_TIMEOUT(Refresh()->isEnabled(), kWaitMs);
        Settle();
    }
    void ClickRow(int row) {
        QTreeWidget* list = Page()->GetList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(row)).center());
        Settle();
    }
    // What the device received, one "channel text" per command.
    std::vector<std::string> DeviceCommands() const {
        std::vector<std::string> out;
        const auto state = m_sim.ReadState(CMacAddress(kMac));
        if (!state.is_object()) return out;
        for (const auto& c : state["commands"])
            out.push_back(c["channel"].get<std::string>() + " " + c["text"].get<std::string>());
        return out;
    }

private slots:
    void initTestCase() {
        if (!m_bLabBuilt) {
            if (m_lab.Error().find("cannot create a network namespace") == 0) QSKIP(m_lab.Error().c_str());
            QFAIL(m_lab.Error().c_str());
        }
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        m_sim.SetCommandPrefix(m_lab.Enter("a"));
        QVERIFY2(m_sim.Start({"--interface", "eth0", "--allow-non-loopback", "--device",
                              std::string("mac=") + kMac + ",ip=" + kDeviceIp +
                                  ",mask=255.255.255.128,answer=unicast,ports=1,product=Zarn Solo A,"
                                  "level=network,web_password=qhmwk47"},
                             QLNX_PORT, 80),
                 m_sim.Error().c_str());
        m_hostile = std::make_unique<CHostileHost>(kMac, kHostileIp);
        QVERIFY2(m_hostile->Start(m_lab.HolderPid("m")), "the hostile host could not start");
        // The wizard's settings: the lab's card, protocol times shortened
        // (the defaults are a second of silence and more).
        CSettings settings;
        settings.interfaces = {"198.51.100.1"};
        settings.nSilenceMs = 1500;
        settings.nReplyWaitMs = 5000;
        settings.nPauseMs = 100;
        settings.nPassLimitMs = 10000;
        settings.nHttpConnectTimeoutMs = 3000;
        settings.nHttpTransferTimeoutMs = 5000;
        SetAppSettings(settings);
    }
    void init() {
        m_boxes.clear();
        m_urls.clear();
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r);
            return IDOK;
        });
        SetShellOpenHook([this](const std::string& url) {
            m_urls.push_back(url);
            return true;
        });
        SetHelpHook([](int) { return true; });
    }
    void cleanup() {
        m_sheet.reset();
        m_devices.clear();
        SetMessageBoxHook({});
        SetShellOpenHook({});
        SetHelpHook({});
    }
    void cleanupTestCase() {
        m_hostile.reset();
        m_sim.Stop();
    }

    // The stranger claims the device's MAC: the row shows the conflict, Next
    // names both addresses and stays (with the mouse and with the keyboard),
    // and nothing goes to either host. When only the device answers again,
    // Refresh lists it plainly and Next takes it.
    void aStrangerClaimingTheDeviceIsShownAndRefused() {
        m_sheet = std::make_unique<CWizardSheet>(10, nullptr, &m_devices, &CreateWizardPage);
        m_sheet->ShowFirstPage();
        m_sheet->show();
        Settle();
        ClickButton(Button(ID_WIZNEXT));
        CDiscoveryPage* page = Page();
        QVERIFY(page != nullptr);
        WaitForTheSweep();
        QVERIFY(m_hostile->Claims() > 0);

        const int row = RowOf(kMac);
        QVERIFY2(row >= 0, "the device is listed");
        const CDiscoveredDevice* record = page->GetRowRecord(row);
        QVERIFY(record->IsInConflict());
        // The row: the address of the newest answer, then the other one.
        const std::string shown = page->GetRowText(row, DISCOVERY_COL_IP);
        const std::string device = kDeviceIp, stranger = kHostileIp;
        QVERIFY2(shown.rfind(device + " (also ", 0) == 0 || shown.rfind(stranger + " (also ", 0) == 0,
                 shown.c_str());
        QVERIFY2(shown.find(device) != std::string::npos && shown.find(stranger) != std::string::npos, shown.c_str());
        QCOMPARE(page->GetList()->GetItemImage(row), int(DISCOVERY_ICON_CONFLICT));
        QCOMPARE(page->GetList()->GetItemTextColor(row), QColor(255, 0, 0));
        // A screen reader reads the same text in the cell.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page->GetList());
        QVERIFY(list != nullptr && list->tableInterface() != nullptr);
        QCOMPARE(list->tableInterface()->cellAt(row, 0)->text(QAccessible::Name), QString::fromStdString(shown));

        // Next with the mouse: a message box naming the MAC and both
        // addresses; the page stays and no configuration is made.
        ClickRow(row);
        ClickButton(Button(ID_WIZNEXT));
        QCOMPARE(m_sheet->GetActivePage(), page);
        QVERIFY(m_devices.empty());
        QCOMPARE(m_boxes.size(), size_t(1));
        const std::string text = m_boxes.front().strText;
        QVERIFY2(text.find(kMac) != std::string::npos, text.c_str());
        QVERIFY2(text.find(device) != std::string::npos, text.c_str());
        QVERIFY2(text.find(stranger) != std::string::npos, text.c_str());
        QCOMPARE(m_boxes.front().icon, MessageIcon::Warning);
        // Enter on the row does the same.
        page->GetList()->setFocus();
        QTest::keyClick(page->GetList(), Qt::Key_Return);
        Settle();
        QCOMPARE(m_sheet->GetActivePage(), page);
        QVERIFY(m_devices.empty());
        QCOMPARE(m_boxes.size(), size_t(2));

        // Nothing with a password went anywhere: no QLNX command, no HTTP
        // connection, no credentials at the stranger; nothing at the device.
        QCOMPARE(m_hostile->Commands(), 0);
        QCOMPARE(m_hostile->WebConnections(), 0);
        QVERIFY(m_hostile->Credentials().empty());
        QVERIFY(DeviceCommands().empty());
        QVERIFY(m_urls.empty());

        // The stranger goes quiet: Refresh lists the device as it is, with
        // its own address, and Next goes on to its IP settings.
        m_hostile->bClaimDevice = false;
        ClickButton(Refresh());
        WaitForTheSweep();
        const int again = RowOf(kMac);
        QVERIFY(again >= 0);
        QVERIFY(!page->GetRowRecord(again)->IsInConflict());
        QCOMPARE(page->GetRowText(again, DISCOVERY_COL_IP), device);
        QCOMPARE(page->GetList()->GetItemImage(again), int(DISCOVERY_ICON_CONFIGURED));
        QCOMPARE(page->GetSelectedRow(), again);  // the device stays selected
        ClickButton(Button(ID_WIZNEXT));
        QVERIFY(m_sheet->GetActivePage() != page);
        QCOMPARE(m_devices.size(), size_t(1));
        QCOMPARE(m_devices.front()->m_network.m_ip.Format(), device);
        QCOMPARE(m_boxes.size(), size_t(2));
        m_hostile->bClaimDevice = true;
    }
};

int main(int argc, char** argv) {
    // The PC's namespace is this thread's: it is made before Qt (or anything
    // else) starts a thread, so that every later thread is in it too.
    CLabNetwork lab;
    const bool bBuilt = CStandardLab::Build(lab);
    QApplication app(argc, argv);
    LabDiscoveryPageTest test(lab, bBuilt);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "lab_discovery_page_test.moc"
