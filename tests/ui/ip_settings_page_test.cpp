// The IP settings page, reached through the discovery page from simulated
// devices on loopback: the device's values in the fields, every message of
// the settings check with its focus (typed with real keys), the mask
// suggestion, the length limits, what Next stores and where it leads, the
// bridge branch, and what a screen reader reads.
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "core/common/string_table.h"
#include "programs/kvrwiz/page_factory.h"
#include "tests/ui/page_sim_rig.h"
#include "ui/framework/dialog.h"
#include "ui/framework/ip_address_ctrl.h"
#include "ui/framework/list_ctrl.h"
#include "ui/pages/discovery_page.h"
#include "ui/pages/ip_settings_page.h"
#include "ui/shell/help_viewer.h"
#include "ui/shell/wizard_sheet.h"

using namespace kvr;
using kvrtest::SimDevice;

namespace {

constexpr unsigned short kQlnxPort = 23662;
constexpr int kWaitMs = 20000;

const char* const kMacSolo = "00:20:4A:00:02:01";
const char* const kMacHub = "00:20:4A:00:02:02";
const char* const kMacBlank = "00:20:4A:00:02:03";
const char* const kMacBadName = "00:20:4A:00:02:04";

std::vector<sim::SimDeviceSpec> Devices() {
    auto solo = SimDevice(kMacSolo, "127.0.0.21", "Zarn Solo A", "zulu");
    solo.network.gateway = CIpAddress(127, 0, 0, 1);
    solo.network.dns = CIpAddress(127, 0, 0, 53);
    solo.network.strDomain = " ";
    auto hub = SimDevice(kMacHub, "127.0.0.22", "Zarn Hub 4", "hub", 4);
    hub.network.strDomain = "lab.example";
    auto blank = SimDevice(kMacBlank, "", "Zarn Solo B");
    auto badName = SimDevice(kMacBadName, "127.0.0.24", "Zarn Solo C", "lab_1");
    return {solo, hub, blank, badName};
}

// Pages after the IP settings page that the program may not have yet.
class CNextStubPage : public CWizardPage {
    Q_OBJECT
public:
    CNextStubPage() : CWizardPage(116) {}
};

std::unique_ptr<CWizardPage> FactoryWithStubs(int nType, CDeviceData* pDevice) {
    if (auto page = CreateWizardPage(nType, pDevice)) return page;
    return std::make_unique<CNextStubPage>();
}

void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Types `text` with real key presses into whatever has the focus.
void TypeKeys(const QString& text) {
    for (const QChar c : text) {
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target != nullptr);
        QTest::keyClick(target, c.toLatin1());
    }
    Settle();
}

}  // namespace

class IpSettingsPageTest : public QObject {
    Q_OBJECT

    std::vector<MessageBoxRequest> m_boxes;
    CDeviceList m_devices;
    std::unique_ptr<kvrtest::CPageSimRig> m_rig;
    std::unique_ptr<CWizardSheet> m_sheet;

    QAbstractButton* Button(int id) const { return m_sheet->GetButton(id); }
    CIpSettingsPage* Page() const { return qobject_cast<CIpSettingsPage*>(m_sheet->GetActivePage()); }
    CIpAddressCtrl* Field(int id) const { return Page()->GetAddressCtrl(id); }
    QLineEdit* Edit(int id) const { return GetDlgItemAs<QLineEdit>(Page()->GetSafeHwnd(), id); }

    void Click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }

    // Starts the devices and a sheet; `factory` may replace the program's.
    void Open(PageFactory factory = &FactoryWithStubs) {
        m_rig = std::make_unique<kvrtest::CPageSimRig>(Devices(), kQlnxPort);
        m_sheet = std::make_unique<CWizardSheet>(10, nullptr, &m_devices, std::move(factory));
        m_sheet->ShowFirstPage();
        m_sheet->show();
        m_sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_sheet.get()));
        Click(Button(ID_WIZNEXT));
    }

    // On the discovery page: picks the device with this MAC and goes on.
    void PickDevice(const char* mac) {
        auto* discovery = qobject_cast<CDiscoveryPage*>(m_sheet->GetActivePage());
        QVERIFY(discovery != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(discovery->IsSearchDone(), kWaitMs);
        Settle();
        int row = -1;
        for (int i = 0; i < discovery->GetRowCount(); ++i)
            if (discovery->GetRowText(i, DISCOVERY_COL_MAC) == mac) row = i;
        QVERIFY(row >= 0);
        CListCtrl* list = discovery->GetList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->GetSubItemRect(row, 0).center());
        Click(Button(ID_WIZNEXT));
        QVERIFY(Page() != nullptr);
        QTRY_VERIFY(Field(IDC_IP_ADDRESS)->isAncestorOf(QApplication::focusWidget()));
    }

    // Puts the focus into a field the way a user does: a click.
    void FocusByClick(QWidget* w) {
        if (auto* ip = qobject_cast<CIpAddressCtrl*>(w)) w = ip->Field(0);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, w->height() / 2));
        Settle();
    }

    // Replaces an address field's content by typed text ("" leaves it blank).
    // Entering the mask field may fill it with a suggestion: the field is
    // cleared once more after the focus is in it.
    void TypeAddress(int id, const QString& text) {
        Field(id)->ClearAddress();
        if (text.isEmpty()) return;
        Field(id)->SetFieldFocus(0);
        Settle();
        Field(id)->ClearAddress();
        Field(id)->SetFieldFocus(0);
        TypeKeys(text);
    }

    void ClearAddresses() {
        for (int id : {IDC_IP_ADDRESS, IDC_IP_SUBNET_MASK, IDC_IP_GATEWAY, IDC_IP_DNS}) Field(id)->ClearAddress();
    }

    // What the settings check said on the last Next: message text and focus id.
    std::pair<std::string, int> NextOutcome() {
        m_boxes.clear();
        Click(Button(ID_WIZNEXT));
        if (m_boxes.empty()) return {{}, 0};
        QWidget* focus = QApplication::focusWidget();
        int id = 0;
        for (int candidate : {1033, 1034, 1035, 1036, 1037, 1038})
            if (QWidget* w = Page()->GetDlgItem(candidate); w && (w == focus || w->isAncestorOf(focus))) id = candidate;
        return {m_boxes.back().strText, id};
    }

private slots:
    void init() {
        m_boxes.clear();
        SetHelpHook([](int) { return true; });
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
        SetMessageBoxHook({});
    }

    // The device's values fill the fields; a domain of one space shows
    // empty; the product name goes into the subtitle; the IP field has the
    // focus.
    void showsTheDevicesValues() {
        Open();
        PickDevice(kMacSolo);
        QCOMPARE(Page()->GetStep(), 3);
        QCOMPARE(Page()->GetDlgItemText(IDC_PAGE_TITLE), std::string("Configure Network Settings"));
        QCOMPARE(Page()->GetDlgItemText(IDC_PAGE_SUBTITLE),
                 std::string("Enter the following settings to configure the Zarn Solo A for your network."));
        QCOMPARE(Field(IDC_IP_ADDRESS)->GetText(), std::string("127.0.0.21"));
        QCOMPARE(Field(IDC_IP_SUBNET_MASK)->GetText(), std::string("255.0.0.0"));
        QCOMPARE(Field(IDC_IP_GATEWAY)->GetText(), std::string("127.0.0.1"));
        QCOMPARE(Field(IDC_IP_DNS)->GetText(), std::string("127.0.0.53"));
        QCOMPARE(Edit(IDC_IP_HOST_NAME)->text(), QStringLiteral("zulu"));
        QCOMPARE(Edit(IDC_IP_DOMAIN)->text(), QString());
        QCOMPARE(Page()->GetIpMode(), 1);
        QCOMPARE(Page()->GetMac().Format(), std::string(kMacSolo));
        QVERIFY(!Page()->GetDlgItem(IDC_IP_MODE_DHCP)->isVisible());
        QVERIFY(!Page()->GetDlgItem(IDC_IP_MODE_STATIC)->isVisible());

        // Another device: a real domain, and no address at all.
        Click(Button(ID_WIZBACK));
        PickDevice(kMacHub);
        QCOMPARE(Edit(IDC_IP_DOMAIN)->text(), QStringLiteral("lab.example"));
        Click(Button(ID_WIZBACK));
        PickDevice(kMacBlank);
        for (int id : {IDC_IP_ADDRESS, IDC_IP_SUBNET_MASK, IDC_IP_GATEWAY, IDC_IP_DNS}) QVERIFY(Field(id)->IsBlank());
        QCOMPARE(NextOutcome(), std::make_pair(std::string("Missing or incomplete IP address."), int(IDC_IP_ADDRESS)));
    }

    // Every rule of the settings check, typed into the real fields: the
    // message, its caption and icon, and the field that gets the focus.
    void checkMessages() {
        struct Case {
            const char* ip;
            const char* mask;
            const char* gateway;
            const char* dns;
            const char* message;
            int focus;
        };
        const Case cases[] = {
            {"", "255.255.255.0", "", "", "Missing or incomplete IP address.", IDC_IP_ADDRESS},
            {"192.168.1", "255.255.255.0", "", "", "Missing or incomplete IP address.", IDC_IP_ADDRESS},
            {"192.168.1.5", "", "", "", "Missing or incomplete subnet mask.", IDC_IP_SUBNET_MASK},
            {"192.168.1.5", "255.255", "", "", "Missing or incomplete subnet mask.", IDC_IP_SUBNET_MASK},
            {"192.168.1.5", "255.255.255.0", "192.168", "", "Incomplete gateway address.", IDC_IP_GATEWAY},
            {"0.0.0.0", "255.255.255.0", "", "", "Invalid IP address.", IDC_IP_ADDRESS},
            {"192.168.1.5", "0.0.0.0", "", "", "Invalid subnet mask.", IDC_IP_SUBNET_MASK},
            {"192.168.1.5", "255.255.255.255", "", "", "Invalid subnet mask.", IDC_IP_SUBNET_MASK},
            // A mask with a gap is named as such, not blamed on the gateway.
            {"192.168.1.5", "255.0.255.0", "192.168.1.1", "",
             "Invalid subnet mask (its one bits must be contiguous from the left, as in 255.255.255.0 or "
             "255.255.252.0).",
             IDC_IP_SUBNET_MASK},
            {"224.0.0.1", "255.255.255.0", "", "", "Invalid IP address (class D network).", IDC_IP_ADDRESS},
            {"240.0.0.1", "255.255.255.0", "", "", "Invalid IP address (class E network).", IDC_IP_ADDRESS},
            {"192.168.1.0", "255.255.255.0", "", "",
             "Invalid network configuration (network or host portion is invalid).", IDC_IP_ADDRESS},
            {"0.0.0.5", "255.255.255.0", "", "",
             "Invalid network configuration (network or host portion is invalid).", IDC_IP_ADDRESS},
            {"192.168.1.255", "255.255.255.0", "", "", "Invalid IP address (broadcast address).", IDC_IP_ADDRESS},
            {"192.168.1.5", "255.255.255.0", "192.168.2.1", "",
             "Invalid network configuration (no route from host to gateway).", IDC_IP_GATEWAY},
            {"192.168.1.5", "255.255.255.0", "192.168.1.1", "192.168.1", "Incomplete DNS address.", IDC_IP_DNS},
        };
        Open();
        PickDevice(kMacSolo);
        for (const Case& c : cases) {
            ClearAddresses();
            TypeAddress(IDC_IP_SUBNET_MASK, QString::fromLatin1(c.mask));
            TypeAddress(IDC_IP_ADDRESS, QString::fromLatin1(c.ip));
            TypeAddress(IDC_IP_GATEWAY, QString::fromLatin1(c.gateway));
            TypeAddress(IDC_IP_DNS, QString::fromLatin1(c.dns));
            const auto [message, focus] = NextOutcome();
            const QByteArray context = QByteArray(c.ip) + " / " + c.mask + " / " + c.gateway + " / " + c.dns;
            QVERIFY2(message == c.message, context + ": " + message.c_str());
            QVERIFY2(focus == c.focus, context + ": focus " + QByteArray::number(focus));
            QCOMPARE(m_boxes.back().strCaption, std::string("KVR Device Setup Wizard"));
            QVERIFY(m_boxes.back().icon == MessageIcon::Warning);
            QVERIFY(Page() != nullptr);  // still here
        }
    }

    // A host name the device reported with a character the field does not
    // take is refused on Next, with the focus on the field.
    void invalidReportedHostName() {
        Open();
        PickDevice(kMacBadName);
        QCOMPARE(Edit(IDC_IP_HOST_NAME)->text(), QStringLiteral("lab_1"));
        QCOMPARE(NextOutcome(), std::make_pair(std::string("Invalid host name. The host name you have entered contains "
                                                           "invalid characters."),
                                               int(IDC_IP_HOST_NAME)));
        // Typing fixes it: the underscore goes, the page moves on.
        FocusByClick(Edit(IDC_IP_HOST_NAME));
        Edit(IDC_IP_HOST_NAME)->selectAll();
        TypeKeys("lab-1");
        QCOMPARE(NextOutcome().first, std::string());
        QVERIFY(Page() == nullptr);
        QCOMPARE(m_devices.front()->m_network.m_strHostName, std::string("lab-1"));
    }

    // Entering the mask field suggests the mask of the address class, only
    // when the mask is blank and the address complete.
    void maskSuggestion_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("maskBefore");
        QTest::addColumn<QString>("maskAfter");
        QTest::newRow("class A") << "10.1.2.3" << "" << "255.0.0.0";
        QTest::newRow("class B") << "172.16.0.9" << "" << "255.255.0.0";
        QTest::newRow("class C") << "192.168.0.9" << "" << "255.255.255.0";
        QTest::newRow("class D") << "224.1.2.3" << "" << "";
        QTest::newRow("class E") << "250.1.2.3" << "" << "";
        QTest::newRow("incomplete address") << "10.1.2" << "" << "";
        QTest::newRow("mask begun") << "10.1.2.3" << "255" << "255...";
    }
    void maskSuggestion() {
        QFETCH(QString, ip);
        QFETCH(QString, maskBefore);
        QFETCH(QString, maskAfter);
        Open();
        PickDevice(kMacBlank);
        TypeAddress(IDC_IP_SUBNET_MASK, maskBefore);
        TypeAddress(IDC_IP_ADDRESS, ip);
        // Tab from the address field into the mask field.
        while (Field(IDC_IP_ADDRESS)->isAncestorOf(QApplication::focusWidget())) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Settle();
        }
        QVERIFY(Field(IDC_IP_SUBNET_MASK)->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(QString::fromStdString(Field(IDC_IP_SUBNET_MASK)->GetText()), maskAfter);
    }

    // The name fields take at most 16 and 63 characters, and only the
    // allowed ones.
    void nameFieldLimits() {
        Open();
        PickDevice(kMacBlank);
        FocusByClick(Edit(IDC_IP_HOST_NAME));
        TypeKeys("abcdefghij_klmnopqrstuvwxyz");
        QCOMPARE(Edit(IDC_IP_HOST_NAME)->text(), QStringLiteral("abcdefghijklmnop"));
        FocusByClick(Edit(IDC_IP_DOMAIN));
        TypeKeys(QString(70, QLatin1Char('d')) + "!");
        QCOMPARE(Edit(IDC_IP_DOMAIN)->text(), QString(63, QLatin1Char('d')));
    }

    // Next stores the values (blank gateway and DNS as 0.0.0.0, static),
    // selects port 1 with the TCP server scenario and goes to the port
    // settings page; Back keeps what was typed; a second Next reuses the page.
    void nextStoresAndMovesOn() {
        Open();
        PickDevice(kMacHub);
        TypeAddress(IDC_IP_ADDRESS, "10.1.2.3");
        TypeAddress(IDC_IP_SUBNET_MASK, "255.0.0.0");
        TypeAddress(IDC_IP_GATEWAY, "");
        TypeAddress(IDC_IP_DNS, "");
        FocusByClick(Edit(IDC_IP_HOST_NAME));
        Edit(IDC_IP_HOST_NAME)->selectAll();
        TypeKeys("lab1");
        CIpSettingsPage* page = Page();
        QCOMPARE(NextOutcome().first, std::string());
        QVERIFY(m_sheet->GetActivePage() != page);
        CDeviceData* device = m_devices.front().get();
        const CNetworkData& network = device->m_network;
        QCOMPARE(network.m_ip.Format(), std::string("10.1.2.3"));
        QCOMPARE(network.m_subnetMask.Format(), std::string("255.0.0.0"));
        QVERIFY(network.m_gateway.IsZero());
        QVERIFY(network.m_dns.IsZero());
        QCOMPARE(network.m_strHostName, std::string("lab1"));
        QCOMPARE(network.m_strDomain, std::string("lab.example"));
        QVERIFY(!network.m_bDhcp);
        QCOMPARE(device->m_ports[0].m_nState, int(PORT_STATE_SELECTED));
        QCOMPARE(device->m_ports[0].m_nScenario, int(SCENARIO_TCP_SERVER));
        QCOMPARE(device->m_ports[1].m_nState, int(PORT_STATE_UNCONFIGURED));
        QCOMPARE(page->GetNextPageType(), int(PAGE_PORT_SETTINGS));
        CWizardPage* next = m_sheet->GetActivePage();
        QCOMPARE(next->GetScenario(), int(SCENARIO_TCP_SERVER));
        QCOMPARE(next->GetDevice(), device);

        Click(Button(ID_WIZBACK));
        QCOMPARE(Page(), page);
        QCOMPARE(Field(IDC_IP_ADDRESS)->GetText(), std::string("10.1.2.3"));
        QCOMPARE(Edit(IDC_IP_HOST_NAME)->text(), QStringLiteral("lab1"));
        QCOMPARE(NextOutcome().first, std::string());
        QCOMPARE(m_sheet->GetActivePage(), next);
    }

    // On the peer device of a serial bridge Next pairs the two devices and
    // goes to the page the pairing names, for the first device.
    void bridgeNext() {
        auto first = std::make_unique<CDeviceData>(4);
        first->m_strProductName = "Zarn Hub 4";
        first->m_network.m_mac = CMacAddress(kMacHub);
        first->m_network.m_ip = CIpAddress(10, 0, 0, 2);
        first->m_ports[2].m_nState = PORT_STATE_SELECTED;
        first->m_ports[2].m_nScenario = SCENARIO_SERIAL_BRIDGE;
        m_devices.push_back(std::move(first));
        // The page before the discovery page works under the serial bridge
        // scenario, which the next pages take over.
        Open([](int nType, CDeviceData* pDevice) {
            auto page = FactoryWithStubs(nType, pDevice);
            if (nType == PAGE_WELCOME) page->ApplyScenario(nullptr, SCENARIO_SERIAL_BRIDGE);
            return page;
        });
        PickDevice(kMacSolo);
        QCOMPARE(Page()->GetScenario(), int(SCENARIO_SERIAL_BRIDGE));
        TypeAddress(IDC_IP_ADDRESS, "10.0.0.3");
        TypeAddress(IDC_IP_SUBNET_MASK, "255.0.0.0");
        TypeAddress(IDC_IP_GATEWAY, "");
        TypeAddress(IDC_IP_DNS, "");
        CIpSettingsPage* page = Page();
        QCOMPARE(NextOutcome().first, std::string());
        QCOMPARE(m_devices.size(), size_t(2));
        CDeviceData* hub = m_devices[0].get();
        CDeviceData* peer = m_devices[1].get();
        QCOMPARE(page->GetNextPageType(), int(PAGE_PORT_SELECTION));
        QCOMPARE(m_sheet->GetActivePage()->GetDevice(), hub);
        QCOMPARE(hub->m_ports[2].m_nState, int(PORT_STATE_CONFIGURED));
        QCOMPARE(peer->m_ports[0].m_nState, int(PORT_STATE_CONFIGURED));
        QCOMPARE(peer->m_ports[0].m_nScenario, int(SCENARIO_SERIAL_BRIDGE));
        QCOMPARE(peer->m_network.m_ip.Format(), std::string("10.0.0.3"));
    }

    // A screen reader reads each field by its label, the address fields with
    // the dotted address as value.
    void accessibleFields() {
        Open();
        PickDevice(kMacSolo);
        const struct {
            int id;
            const char* name;
            const char* value;
        } fields[] = {
            {IDC_IP_ADDRESS, "IP Address:", "127.0.0.21"},
            {IDC_IP_SUBNET_MASK, "Subnet Mask:", "255.0.0.0"},
            {IDC_IP_GATEWAY, "Default Gateway:", "127.0.0.1"},
            {IDC_IP_DNS, "DNS Server:", "127.0.0.53"},
        };
        for (const auto& f : fields) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Page()->GetDlgItem(f.id));
            QVERIFY(a != nullptr);
            QCOMPARE(a->text(QAccessible::Name), QString::fromLatin1(f.name));
            QCOMPARE(a->text(QAccessible::Value), QString::fromLatin1(f.value));
        }
        for (const auto& [id, name] : {std::pair{IDC_IP_DOMAIN, "Domain:"}, std::pair{IDC_IP_HOST_NAME, "Host Name:"}}) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Page()->GetDlgItem(id));
            QVERIFY(a != nullptr);
            QCOMPARE(a->text(QAccessible::Name), QString::fromLatin1(name));
        }
    }
};

QTEST_MAIN(IpSettingsPageTest)
#include "ip_settings_page_test.moc"
