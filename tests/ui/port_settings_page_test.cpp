// The port settings page: lists and their mapping, the source port, Next
// storing into every selected port and choosing the following page, Back
// storing nothing.
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include "core/config/device_data.h"
#include "tests/ui/page_test_support.h"
#include "ui/pages/port_settings_page.h"

using namespace kvr;
using namespace kvrtest;

namespace {

// Stands for the pages that follow the port settings page.
class CFollowingPage : public CWizardPage {
    Q_OBJECT
public:
    // Keeps the requested page type, so a test can tell by it which page the settings page asked
    // for.
    explicit CFollowingPage(int nType) : CWizardPage(116), m_nType(nType) {}
    int m_nType;
};

// The page before: hands its device and scenario to the port settings page
// it caches, as the pages of the wizard do.
class CLeadPage : public CWizardPage {
    Q_OBJECT
public:
    CLeadPage() : CWizardPage(116) {}
    // Next passes on the stored page and this page's own device. Because the page stays in
    // m_pNextPage, going Back to this page and pressing Next again opens the same settings page
    // object with the choices it kept.
    LRESULT OnWizardNext() override { return WizardNextTo(m_pNextPage, m_pDevice); }
    // Takes ownership. It has to be called before the first Next, or there is no page to go to.
    void SetNext(std::unique_ptr<CWizardPage> page) { m_pNextPage = std::move(page); }
};

// Builds a device, puts the settings page behind a lead page in a sheet and presses Next once, so
// a test starts with the settings page open. Members are destroyed in reverse order, so the sheet
// goes before the devices its pages point to. The page factory captures this, so a fixture must
// stay where it was constructed.
struct PortFixture {
    CDeviceList devices;
    // Not owned: the lead page holds the settings page, and this pointer stays valid as long as
    // that page lives.
    CPortSettingsPage* page = nullptr;
    std::vector<int> created;  // page types the page asked for
    std::unique_ptr<CWizardSheet> sheet;

    // Port numbers in selected count from 1. The prepare callback runs after the selection and
    // before the page exists, so it can set values the page must open with and can also override
    // the states.
    PortFixture(int nPorts, std::vector<int> selected, int nScenario = SCENARIO_TCP_SERVER,
                std::function<void(CDeviceData&)> prepare = {}) {
        auto device = std::make_unique<CDeviceData>(nPorts);
        device->m_strProductName = "KVR-" + std::to_string(nPorts);
        // Port 2 is m_ports[1]; a number below 1 or above nPorts would index outside the vector.
        for (int port : selected) device->m_ports[size_t(port - 1)].m_nState = PORT_STATE_SELECTED;
        if (prepare) prepare(*device);
        devices.push_back(std::move(device));
        auto settings = std::make_unique<CPortSettingsPage>();
        // Taken before the unique_ptr is moved into the lead page; afterwards settings is empty.
        page = settings.get();
        settings->ApplyScenario(devices.front().get(), nScenario);
        auto lead = std::make_unique<CLeadPage>();
        lead->SetDevice(devices.front().get());
        lead->SetNext(std::move(settings));
        // Called when a page asks for a following page by type. Logging the type lets a test see
        // both which page was wanted and whether an existing one was reused, since reuse adds no
        // entry.
        sheet = SheetStartingWith(std::move(lead), &devices, [this](int nType, CDeviceData*) {
            created.push_back(nType);
            return std::make_unique<CFollowingPage>(nType);
        });
        // Leaves the lead page, which makes the settings page the active one.
        ClickSheetButton(*sheet, ID_WIZNEXT);
    }
    CDeviceData& Device() { return *devices.front(); }
    QComboBox* Combo(int nId) const { return qobject_cast<QComboBox*>(page->GetDlgItem(nId)); }
    // The texts come in the order baud rate, data bits, parity, stop bits, flow control. A list
    // without a selection gives an empty string.
    QStringList Shown() const {
        QStringList out;
        for (int id : {IDC_PORT_BAUD_RATE, IDC_PORT_DATA_BITS, IDC_PORT_PARITY, IDC_PORT_STOP_BITS, IDC_PORT_FLOW_CONTROL})
            out << Combo(id)->currentText();
        return out;
    }
    // Chooses an item the way a user does with the keyboard: focus, then
    // Home and Down until the item.
    void Choose(int nId, const QString& text) {
        // A failed check in here marks the test as failed but returns from Choose alone; the
        // calling test goes on.
        QComboBox* combo = Combo(nId);
        const int index = combo->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        combo->setFocus();
        // Home makes the start independent of the current item, so the number of Down presses
        // equals the index: "115200" is item 18 and takes 18 presses.
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < index; ++i) QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentText(), text);
    }
    CWizardPage* Active() const { return sheet->GetActivePage(); }
};

// Keeps the order of the list, so comparing the result checks the sequence as well as the texts.
QStringList Items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

}  // namespace

// Each test builds its own PortFixture, so no device, sheet or page carries over from one test or
// data row to the next.
class PortSettingsPageTest : public QObject {
    Q_OBJECT
private slots:
    void listsAndTexts() {
        PortFixture f(1, {1});
        QCOMPARE(f.page->GetStep(), 3);
        QCOMPARE(f.page->GetDlgItemText(IDC_PAGE_TITLE), std::string("Configure Serial Settings"));
        QCOMPARE(f.page->GetDlgItemText(IDC_PAGE_SUBTITLE),
                 std::string("Configure the port settings of the KVR-1 to match the port settings of your serial device."));
        QVERIFY(f.page->GetDlgItem(IDC_PAGE_FOOTER)->font().bold());
        QComboBox* baud = f.Combo(IDC_PORT_BAUD_RATE);
        // Checked first because the loop uses the same index for kBaudRates.
        QCOMPARE(baud->count(), 20);
        for (int i = 0; i < baud->count(); ++i) {
            QCOMPARE(baud->itemText(i), QString::number(kBaudRates[size_t(i)]));
            QCOMPARE(baud->itemData(i).toInt(), kBaudRates[size_t(i)]);
        }
        QCOMPARE(Items(f.Combo(IDC_PORT_DATA_BITS)), QStringList({"5", "6", "7", "8"}));
        QCOMPARE(Items(f.Combo(IDC_PORT_PARITY)), QStringList({"None", "Even", "Odd", "Mark", "Space"}));
        QCOMPARE(Items(f.Combo(IDC_PORT_STOP_BITS)), QStringList({"1", "2"}));
        QCOMPARE(Items(f.Combo(IDC_PORT_FLOW_CONTROL)), QStringList({"None", "Hardware", "Software"}));
        QWidget* edit = f.page->GetDlgItem(IDC_PORT_BAUD_EDIT);
        QVERIFY(edit && !edit->isVisible() && !edit->isEnabled());
        auto* icon = qobject_cast<QLabel*>(f.page->GetDlgItem(IDC_PORT_INFO_ICON));
        QVERIFY(icon && !icon->pixmap().isNull());
        // The port defaults.
        QCOMPARE(f.Shown(), QStringList({"9600", "8", "None", "1", "Software"}));
    }

    void opensWithTheSourcePort_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("shown");
        // Port 1: 115200 7 Even 2 Hardware; port 3: 300 5 Space 1 None; port 4: 1200 6 Mark 2 None.
        QTest::newRow("first selected port") << QList<int>{3, 4} << QStringList({"300", "5", "Space", "1", "None"});
        QTest::newRow("port 1 selected") << QList<int>{1} << QStringList({"115200", "7", "Even", "2", "Hardware"});
        // With nothing selected the page falls back to port 4, not port 1, whose values differ in
        // all but the stop bits.
        QTest::newRow("none selected: the last port") << QList<int>{} << QStringList({"1200", "6", "Mark", "2", "None"});
    }
    void opensWithTheSourcePort() {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, shown);
        PortFixture f(4, std::vector<int>(selected.begin(), selected.end()), SCENARIO_TCP_SERVER, [](CDeviceData& d) {
            // Here n counts from 1. Port 2 is not set and keeps its defaults, so showing it by
            // mistake would fail the comparison.
            auto set = [&d](int n, int baud, int data, int parity, int stop, int flow) {
                CPortData& p = d.m_ports[size_t(n - 1)];
                p.m_nBaudRate = baud;
                p.m_nDataBits = data;
                p.m_nParity = parity;
                p.m_nStopBits = stop;
                p.m_nFlowControl = flow;
            };
            set(1, 115200, 7, PARITY_EVEN, 2, FLOW_HARDWARE);
            set(3, 300, 5, PARITY_SPACE, 1, FLOW_NONE);
            set(4, 1200, 6, PARITY_MARK, 2, FLOW_NONE);
        });
        QCOMPARE(f.Shown(), shown);
    }

    // The search compares the beginning of the item text with the digits of the rate and takes the
    // first hit, so a number that is no rate can still find an item.
    void baudRateItemFollowsTheListSearch() {
        QCOMPARE(BaudRateItemFor(9600), 12);
        QCOMPARE(BaudRateItemFor(230400), 19);
        QCOMPARE(BaudRateItemFor(115), 18);  // first item beginning with "115"
        QCOMPARE(BaudRateItemFor(1), 2);     // "110"
        // No item begins with "99", which is why the fixture below uses this rate to get an empty
        // selection.
        QCOMPARE(BaudRateItemFor(99), -1);
        // A rate the list does not have selects nothing; codes out of range
        // leave their list without a selection too.
        PortFixture f(1, {1}, SCENARIO_TCP_SERVER, [](CDeviceData& d) {
            d.m_ports[0].m_nBaudRate = 99;
            d.m_ports[0].m_nParity = 0;
            d.m_ports[0].m_nFlowControl = 7;
        });
        QCOMPARE(f.Combo(IDC_PORT_BAUD_RATE)->currentIndex(), -1);
        QCOMPARE(f.Combo(IDC_PORT_PARITY)->currentIndex(), -1);
        QCOMPARE(f.Combo(IDC_PORT_FLOW_CONTROL)->currentIndex(), -1);
        // The valid data bits are still shown: a bad value in one list does not disturb the
        // others.
        QCOMPARE(f.Combo(IDC_PORT_DATA_BITS)->currentText(), QString("8"));
    }

    void nextStoresIntoEverySelectedPort() {
        // Ports 2 and 4 selected; port 3 is left: a new port selection page follows.
        PortFixture f(4, {2, 4});
        // Port 1 is marked as done after the page has opened, so once ports 2 and 4 are stored,
        // port 3 is the one still unconfigured.
        f.Device().m_ports[0].m_nState = PORT_STATE_CONFIGURED;
        f.Choose(IDC_PORT_BAUD_RATE, "115200");
        f.Choose(IDC_PORT_DATA_BITS, "8");
        f.Choose(IDC_PORT_PARITY, "None");
        f.Choose(IDC_PORT_STOP_BITS, "1");
        f.Choose(IDC_PORT_FLOW_CONTROL, "Hardware");
        ClickSheetButton(*f.sheet, ID_WIZNEXT);
        for (int n : {2, 4}) {
            const CPortData& p = f.Device().m_ports[size_t(n - 1)];
            QCOMPARE(p.m_nBaudRate, 115200);
            QCOMPARE(p.m_nDataBits, 8);
            QCOMPARE(p.m_nParity, PARITY_NONE);
            QCOMPARE(p.m_nStopBits, 1);
            QCOMPARE(p.m_nFlowControl, FLOW_HARDWARE);
            QCOMPARE(p.m_nState, PORT_STATE_CONFIGURED);
        }
        // Port 3 was not selected, so it must still have the port defaults.
        const CPortData& untouched = f.Device().m_ports[2];
        QCOMPARE(untouched.m_nState, PORT_STATE_UNCONFIGURED);
        QCOMPARE(untouched.m_nBaudRate, 9600);
        QCOMPARE(untouched.m_nFlowControl, FLOW_SOFTWARE);
        QCOMPARE(f.created, std::vector<int>{PAGE_PORT_SELECTION});
        auto* next = qobject_cast<CFollowingPage*>(f.Active());
        QVERIFY(next);
        QCOMPARE(next->GetDevice(), &f.Device());
        QCOMPARE(next->GetScenario(), SCENARIO_TCP_SERVER);
    }

    void followingPage_data() {
        QTest::addColumn<int>("ports");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("scenario");
        QTest::addColumn<int>("nextType");
        QTest::addColumn<int>("stateAfter");
        QTest::addColumn<bool>("withDevice");
        QTest::newRow("single port: summary") << 1 << QList<int>{1} << SCENARIO_TCP_SERVER << int(PAGE_CONFIG_SUMMARY)
                                              << PORT_STATE_CONFIGURED << true;
        QTest::newRow("last ports: summary") << 4 << QList<int>{1, 2, 3, 4} << SCENARIO_UDP_SERVER
                                             << int(PAGE_CONFIG_SUMMARY) << PORT_STATE_CONFIGURED << true;
        QTest::newRow("ports left: port selection") << 4 << QList<int>{1} << SCENARIO_TELNET_SERVER
                                                    << int(PAGE_PORT_SELECTION) << PORT_STATE_CONFIGURED << true;
        // For the bridge the ports stay selected after Next, and the discovery page gets no
        // device, though it still gets the scenario.
        QTest::newRow("bridge: peer discovery, ports stay selected")
            << 4 << QList<int>{3} << SCENARIO_SERIAL_BRIDGE << int(PAGE_DISCOVERY) << PORT_STATE_SELECTED << false;
    }
    void followingPage() {
        QFETCH(int, ports);
        QFETCH(QList<int>, selected);
        QFETCH(int, scenario);
        QFETCH(int, nextType);
        QFETCH(int, stateAfter);
        QFETCH(bool, withDevice);
        PortFixture f(ports, std::vector<int>(selected.begin(), selected.end()), scenario);
        // Differs from the default of 1, so finding 2 in the port proves that Next stored it, also
        // in the bridge case where the state does not change.
        f.Choose(IDC_PORT_STOP_BITS, "2");
        ClickSheetButton(*f.sheet, ID_WIZNEXT);
        QCOMPARE(f.created, std::vector<int>{nextType});
        for (int n : selected) {
            QCOMPARE(f.Device().m_ports[size_t(n - 1)].m_nState, stateAfter);
            QCOMPARE(f.Device().m_ports[size_t(n - 1)].m_nStopBits, 2);
        }
        auto* next = qobject_cast<CFollowingPage*>(f.Active());
        QVERIFY(next);
        QCOMPARE(next->GetDevice(), withDevice ? &f.Device() : nullptr);
        QCOMPARE(next->GetScenario(), scenario);
    }

    void backStoresNothingAndComingBackKeepsTheChoice() {
        PortFixture f(1, {1});
        // Next once (to have a page to come back from), then Back.
        ClickSheetButton(*f.sheet, ID_WIZNEXT);
        QCOMPARE(f.Device().m_ports[0].m_nState, PORT_STATE_CONFIGURED);
        // Kept to check later that the second Next returns to this very object.
        CWizardPage* summary = f.Active();
        ClickSheetButton(*f.sheet, ID_WIZBACK);
        QCOMPARE(f.Active(), f.page);
        // The summary page selects port 1 again on its Back; here the port
        // is completed: Next changes no port and reuses the same page.
        f.Choose(IDC_PORT_BAUD_RATE, "57600");
        ClickSheetButton(*f.sheet, ID_WIZNEXT);
        // The port is configured, no longer selected, so the chosen 57600 does not reach it.
        QCOMPARE(f.Device().m_ports[0].m_nBaudRate, 9600);
        QCOMPARE(f.Active(), summary);
        QCOMPARE(f.created.size(), size_t(1));

        // Back from the page itself stores nothing; its next window shows
        // what the user left.
        ClickSheetButton(*f.sheet, ID_WIZBACK);
        QCOMPARE(f.Active(), f.page);
        // Selected again, so that a Back that did store would show: the data bits would become 7.
        f.Device().m_ports[0].m_nState = PORT_STATE_SELECTED;
        f.Choose(IDC_PORT_DATA_BITS, "7");
        ClickSheetButton(*f.sheet, ID_WIZBACK);
        // Back destroys the window, while the page object lives on in the lead page.
        QVERIFY(!f.page->HasWindow());
        QCOMPARE(f.Device().m_ports[0].m_nDataBits, 8);
        QCOMPARE(f.Device().m_ports[0].m_nState, PORT_STATE_SELECTED);
        ClickSheetButton(*f.sheet, ID_WIZNEXT);
        QCOMPARE(f.Active(), f.page);
        // The page shows 57600 and 7 although the port still holds 9600 and 8, so the values come
        // from the user's last choice and not from the device.
        QCOMPARE(f.Shown(), QStringList({"57600", "7", "None", "1", "Software"}));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT classes are defined in this source file.
QTEST_MAIN(PortSettingsPageTest)
#include "port_settings_page_test.moc"
