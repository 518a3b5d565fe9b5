// The outgoing TCP page: the values it starts from, the checks on Next
// with their messages and focus, and what it stores into the selected ports.
#include <QComboBox>
#include <QLineEdit>

#include "ui/pages/outgoing_tcp_page.h"
#include "port_pages_rig.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// Each test builds its own CPortPagesRig of two to four ports, sets the port states and any
// starting data, and only then calls Start and fetches the page with ActiveAs. From there it works
// the controls through the id lookups below, with key events, clicks or plain setText, and
// compares the widgets, the active page and the port data with what is expected. Message boxes
// never open: a hook gathers them in m_boxes, which is emptied before each test. Two of the tests
// run once per row of a table, the others walk through one longer sequence.
QLineEdit* Edit(CWizardPage* page, int nId) { return qobject_cast<QLineEdit*>(page->GetDlgItem(nId)); }
QComboBox* Combo(CWizardPage* page, int nId) { return qobject_cast<QComboBox*>(page->GetDlgItem(nId)); }
QAbstractButton* Button(CWizardPage* page, int nId) { return qobject_cast<QAbstractButton*>(page->GetDlgItem(nId)); }

// Types into a field with real key events (the field's filter applies).
void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // With everything selected, the single Delete empties the field, cue text included. Without
    // this the new text would mix with what was already there.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // One press and release is sent per character, so the filter decides on each character
    // separately and the accepted ones still arrive.
    QTest::keyClicks(edit, text);
}

// Lets a test check that stored values also come out in the device commands, not just that the
// fields were set.
std::vector<std::string> Commands(CPortData& port) {
    std::vector<std::string> lines;
    port.BuildCommands(lines);
    return lines;
}

// Compares whole lines, so spacing counts, while the position of the line and any other lines
// around it do not.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// Qt Test calls init before and cleanup after each test slot, and for table-driven slots around
// each row. A slot named with _data fills the table for the slot of the same name.
class OutgoingTcpPageTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_boxes.clear();
        // Answering IDOK at once keeps a test from blocking on a modal box that nobody would
        // close.
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r);
            return IDOK;
        });
    }
    // Runs even when a failed check has left the test early, so the hook, which holds this, does
    // not stay behind.
    void cleanup() { SetMessageBoxHook({}); }

    // The page starts from port 1's connection values, whatever is selected.
    void startsFromPortOne_data() {
        QTest::addColumn<int>("service");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("serviceItem");
        QTest::addColumn<int>("checkedRadio");
        QTest::addColumn<QString>("portText");
        // Port 0 stands for "no destination": the test then leaves description and address empty
        // too, and the port field must be blank rather than show "0".
        QTest::newRow("defaults") << SERVICE_RAW << CONNECT_ALWAYS << 0 << 0 << IDC_TCP_CONNECT_ALWAYS << "";
        // The serviceItem column is the position in the list (Raw 0, Rlogin 1, Telnet 2, or -1 for
        // none), not the SERVICE_ value.
        QTest::newRow("telnet, on DCD") << SERVICE_TELNET << CONNECT_ON_DCD << 4000 << 2 << IDC_TCP_CONNECT_ON_DCD
                                        << "4000";
        QTest::newRow("rlogin, on data") << SERVICE_RLOGIN << CONNECT_ON_DATA << 23 << 1 << IDC_TCP_CONNECT_ON_DATA
                                         << "23";
        // SERVICE_DEFAULT has no entry in the list, so nothing is selected there. Mode 7 matches
        // no radio button and falls back to "always".
        QTest::newRow("no service, odd mode") << SERVICE_DEFAULT << 7 << 65535 << -1 << IDC_TCP_CONNECT_ALWAYS
                                              << "65535";
    }
    void startsFromPortOne() {
        QFETCH(int, service);
        QFETCH(int, mode);
        QFETCH(int, port);
        QFETCH(int, serviceItem);
        QFETCH(int, checkedRadio);
        QFETCH(QString, portText);
        CPortPagesRig rig(3, {PAGE_SCENARIO_OUTGOING_TCP});
        // Port 1 is configured but not selected, while ports 2 and 3 are selected, so values that
        // show up can't have come from the selection.
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED, PORT_STATE_SELECTED});
        CTcpClientData& client = rig.Device().m_ports[0].m_tcpClient;
        client.m_destination = CDestinationData(port ? "Host A" : "", port ? "host-a.example" : "", port);
        client.m_nService = service;
        client.m_nConnectMode = mode;
        // A decoy in the first selected port: a page that read from the selection would show this
        // address.
        rig.Device().m_ports[1].m_tcpClient.m_destination.m_strAddress = "not.this.one";
        rig.Start(PAGE_SCENARIO_OUTGOING_TCP, SCENARIO_TCP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingTcpPage>();
        QVERIFY(page);
        QCOMPARE(Edit(page, IDC_TCP_DESCRIPTION)->text(), port ? QStringLiteral("Host A") : QString());
        // The cue is the field's real text, not a Qt placeholder, so text() returns it and Next
        // has to tell it apart from an address.
        QCOMPARE(Edit(page, IDC_TCP_DESTINATION)->text(),
                 port ? QStringLiteral("host-a.example") : QStringLiteral("Enter IP address or host name"));
        QCOMPARE(Edit(page, IDC_TCP_PORT)->text(), portText);
        QCOMPARE(Combo(page, IDC_TCP_SERVICE)->currentIndex(), serviceItem);
        QStringList items;
        for (int i = 0; i < Combo(page, IDC_TCP_SERVICE)->count(); ++i) items << Combo(page, IDC_TCP_SERVICE)->itemText(i);
        QCOMPARE(items, QStringList({"Raw", "Rlogin", "Telnet"}));
        // Going through all three buttons proves that the expected one is checked and the other
        // two are not.
        for (int id : {IDC_TCP_CONNECT_ALWAYS, IDC_TCP_CONNECT_ON_DATA, IDC_TCP_CONNECT_ON_DCD})
            QCOMPARE(Button(page, id)->isChecked(), id == checkedRadio);
        // Next is enabled even with an empty destination, because the input is checked on the
        // click and not while typing.
        QVERIFY(rig.NextEnabled());
        QVERIFY(rig.BackEnabled());
        // Field limits.
        QCOMPARE(Edit(page, IDC_TCP_DESCRIPTION)->maxLength(), 16);
        // QLineEdit also cuts text set by code to this length; the cue text, at 29 characters,
        // still fits.
        QCOMPARE(Edit(page, IDC_TCP_DESTINATION)->maxLength(), 32);
        QCOMPARE(Edit(page, IDC_TCP_PORT)->maxLength(), 5);
    }

    // The checks of Next in their order: message, field with the focus, and
    // nothing stored; good input goes on to the port settings page.
    void checksOnNext_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("destination");  // "<cue>": left showing the cue text
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");  // empty: accepted
        // Accepted rows leave focus at 0 and rejected rows leave storedPort at 0; neither value is
        // read in those cases.
        QTest::addColumn<int>("focus");
        QTest::addColumn<int>("storedPort");
        const QString bad1 = "Invalid description. The description you have entered contains invalid characters.";
        const QString bad2 = "Missing or invalid IP address/host name.";
        const QString bad3 = "Missing or invalid TCP port.";
        QTest::newRow("all good") << "Line printer" << "printer-1.example" << "9100" << "" << 0 << 9100;
        QTest::newRow("empty description") << "" << "10.0.0.5" << "23" << "" << 0 << 23;
        // The text is read as a decimal number, so "00080" fills all five places and is stored as
        // 80.
        QTest::newRow("leading zeros") << "" << "10.0.0.5" << "00080" << "" << 0 << 80;
        QTest::newRow("highest port") << "" << "h" << "65535" << "" << 0 << 65535;
        QTest::newRow("pasted quote in description") << "a\"b" << "h" << "1" << bad1 << IDC_TCP_DESCRIPTION << 0;
        // The port is empty as well, yet only the description message may appear, which pins down
        // the order of the checks.
        QTest::newRow("description checked first") << "a_b" << "" << "" << bad1 << IDC_TCP_DESCRIPTION << 0;
        QTest::newRow("cue text left") << "" << "<cue>" << "80" << bad2 << IDC_TCP_DESTINATION << 0;
        QTest::newRow("cue text typed, other case") << "" << "ENTER IP ADDRESS OR HOST NAME" << "80" << bad2
                                                    << IDC_TCP_DESTINATION << 0;
        QTest::newRow("space in destination") << "" << "my host" << "80" << bad2 << IDC_TCP_DESTINATION << 0;
        QTest::newRow("port empty") << "" << "h" << "" << bad3 << IDC_TCP_PORT << 0;
        QTest::newRow("port zero") << "" << "h" << "0" << bad3 << IDC_TCP_PORT << 0;
        // Five digits pass the length limit, so only the range check can refuse this one; the
        // accepted range is 1 to 65535.
        QTest::newRow("port above 65535") << "" << "h" << "65536" << bad3 << IDC_TCP_PORT << 0;
        // The last character is the letter o. The whole text is refused rather than read as 8 up
        // to the letter.
        QTest::newRow("pasted letters in port") << "" << "h" << "8o" << bad3 << IDC_TCP_PORT << 0;
    }
    void checksOnNext() {
        QFETCH(QString, description);
        QFETCH(QString, destination);
        QFETCH(QString, port);
        QFETCH(QString, message);
        QFETCH(int, focus);
        QFETCH(int, storedPort);
        CPortPagesRig rig(2, {PAGE_SCENARIO_OUTGOING_TCP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED});
        rig.Start(PAGE_SCENARIO_OUTGOING_TCP, SCENARIO_TCP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingTcpPage>();
        QVERIFY(page);
        // Text set as a paste would (the filter only stops typed keys).
        Edit(page, IDC_TCP_DESCRIPTION)->setText(description);
        // Skipping setText leaves the field as the page filled it from port 1, which has no
        // destination here.
        if (destination != "<cue>") Edit(page, IDC_TCP_DESTINATION)->setText(destination);
        Edit(page, IDC_TCP_PORT)->setText(port);
        rig.ClickNext();
        if (message.isEmpty()) {
            QVERIFY(m_boxes.empty());
            QCOMPARE(rig.ActiveStubType(), int(PAGE_PORT_SETTINGS));
            QCOMPARE(rig.Active()->GetScenario(), SCENARIO_TCP_CLIENT);
            const CDestinationData& stored = rig.Device().m_ports[1].m_tcpClient.m_destination;
            QCOMPARE(QString::fromStdString(stored.m_strDescription), description);
            QCOMPARE(QString::fromStdString(stored.m_strAddress), destination);
            QCOMPARE(stored.m_nPort, storedPort);
            // An accepted row ends here; what follows applies to refused input only.
            return;
        }
        // Exactly one box means that checking stops at the first fault. It also guards the access
        // to m_boxes[0] below.
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(QString::fromStdString(m_boxes[0].strText), message);
        QCOMPARE(QString::fromStdString(m_boxes[0].strCaption), QStringLiteral("KVR Device Setup Wizard"));
        QCOMPARE(m_boxes[0].icon, MessageIcon::Warning);
        QCOMPARE(rig.Active(), page);
        QVERIFY(page->GetDlgItem(focus)->hasFocus());
        // Nothing reached the ports.
        QCOMPARE(rig.Device().m_ports[1].m_tcpClient.m_destination, CDestinationData());
    }

    // Typed characters outside a field's set never reach it.
    void typingFilters() {
        CPortPagesRig rig(2, {PAGE_SCENARIO_OUTGOING_TCP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED});
        rig.Start(PAGE_SCENARIO_OUTGOING_TCP, SCENARIO_TCP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingTcpPage>();
        rig.Sheet().activateWindow();
        // The quotes and the underscore are dropped, while the space, dot and hyphen stay.
        Type(Edit(page, IDC_TCP_DESCRIPTION), "My \"Host\"_1.a-b");
        QCOMPARE(Edit(page, IDC_TCP_DESCRIPTION)->text(), QStringLiteral("My Host1.a-b"));
        // Here the space is dropped too, along with the slash, since a host name can't hold
        // either.
        Type(Edit(page, IDC_TCP_DESTINATION), "my host-2.example/x");
        QCOMPARE(Edit(page, IDC_TCP_DESTINATION)->text(), QStringLiteral("myhost-2.examplex"));
        // Only digits get through: 8, 0, 8 and 0 remain, giving "8080".
        Type(Edit(page, IDC_TCP_PORT), "8a0-8 0x");
        QCOMPARE(Edit(page, IDC_TCP_PORT)->text(), QStringLiteral("8080"));
    }

    // Every selected port gets the values, with the service and connect
    // mode of the mapping; an unselected port keeps its own.
    void storesIntoEverySelectedPort() {
        CPortPagesRig rig(4, {PAGE_SCENARIO_OUTGOING_TCP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED, PORT_STATE_UNCONFIGURED, PORT_STATE_SELECTED});
        // Port 3 gets the same scenario as the others, so if it stays untouched, that is due to
        // its state alone.
        for (auto& port : rig.Device().m_ports) port.m_nScenario = SCENARIO_TCP_CLIENT;
        rig.Start(PAGE_SCENARIO_OUTGOING_TCP, SCENARIO_TCP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingTcpPage>();
        rig.Sheet().activateWindow();
        Type(Edit(page, IDC_TCP_DESCRIPTION), "Scale");
        Type(Edit(page, IDC_TCP_DESTINATION), "10.0.0.5");
        Type(Edit(page, IDC_TCP_PORT), "4000");
        // An empty selection is stored as SERVICE_DEFAULT and comes out as autoservice=default,
        // the reverse of how the page shows that value at the start.
        Combo(page, IDC_TCP_SERVICE)->setCurrentIndex(-1);  // no service chosen
        QTest::mouseClick(Button(page, IDC_TCP_CONNECT_ON_DATA), Qt::LeftButton);
        rig.ClickNext();
        QCOMPARE(rig.ActiveStubType(), int(PAGE_PORT_SETTINGS));
        // Port numbers count from 1 but m_ports from 0, so port 4 is m_ports[3].
        for (int n : {2, 4}) {
            CPortData& port = rig.Device().m_ports[size_t(n - 1)];
            QCOMPARE(port.m_tcpClient.m_destination, CDestinationData("Scale", "10.0.0.5", 4000));
            QCOMPARE(port.m_tcpClient.m_nService, SERVICE_DEFAULT);
            QCOMPARE(port.m_tcpClient.m_nConnectMode, CONNECT_ON_DATA);
            const auto lines = Commands(port);
            const std::string p = std::to_string(n);
            // Connecting on data gives dev=term; after the switch to DCD further down, the same
            // port must give dev=min.
            QVERIFY(Contains(lines, "set port range=" + p + " dev=term"));
            QVERIFY(Contains(lines, "set port range=" + p + "  auto=on uid=1 group=none dport=4000 dest=10.0.0.5"));
            QVERIFY(Contains(lines, "set port range=" + p + " autoservice=default"));
            QVERIFY(Contains(lines, "set flow range=" + p + " ixon=on ixoff=on forcedcd=off"));
        }
        QCOMPARE(rig.Device().m_ports[2].m_tcpClient.m_destination, CDestinationData());

        // Back, change service and mode, Next: the same port settings page,
        // the ports updated; the page kept what was typed.
        QPointer<CWizardPage> settings = rig.Active();
        rig.ClickBack();
        page = rig.ActiveAs<CScenarioOutgoingTcpPage>();
        QVERIFY(page);
        QCOMPARE(Edit(page, IDC_TCP_DESTINATION)->text(), QStringLiteral("10.0.0.5"));
        QVERIFY(Button(page, IDC_TCP_CONNECT_ON_DATA)->isChecked());
        Combo(page, IDC_TCP_SERVICE)->setCurrentIndex(2);
        QTest::mouseClick(Button(page, IDC_TCP_CONNECT_ON_DCD), Qt::LeftButton);
        rig.ClickNext();
        QCOMPARE(rig.Active(), settings.data());
        QCOMPARE(rig.Device().m_ports[3].m_tcpClient.m_nService, SERVICE_TELNET);
        QCOMPARE(rig.Device().m_ports[3].m_tcpClient.m_nConnectMode, CONNECT_ON_DCD);
        const auto lines = Commands(rig.Device().m_ports[3]);
        QVERIFY(Contains(lines, "set port range=4 dev=min"));
        QVERIFY(Contains(lines, "set port range=4 autoservice=telnet"));
    }

    // With the keyboard alone: Tab through the fields, the list and the
    // radio buttons, Enter for Next.
    void keyboardOnly() {
        CPortPagesRig rig(2, {PAGE_SCENARIO_OUTGOING_TCP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED});
        rig.Start(PAGE_SCENARIO_OUTGOING_TCP, SCENARIO_TCP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingTcpPage>();
        rig.Sheet().activateWindow();
        Edit(page, IDC_TCP_DESCRIPTION)->setFocus();
        // From here on keys go to whichever widget has the focus, so a wrong tab order fails the
        // test.
        QTest::keyClicks(QApplication::focusWidget(), "Gate");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Edit(page, IDC_TCP_DESTINATION));
        // No Delete is needed: QLineEdit selects its text when Tab brings the focus, so the first
        // key replaces the cue.
        QTest::keyClicks(QApplication::focusWidget(), "gate.example");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Combo(page, IDC_TCP_SERVICE));
        // One step down from Raw selects Rlogin, which is the service expected at the end.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Edit(page, IDC_TCP_PORT));
        QTest::keyClicks(QApplication::focusWidget(), "2101");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Button(page, IDC_TCP_CONNECT_ALWAYS));
        // The arrow keys move through the radio group.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        // The first Down moved from "always" to "on data", and this one reaches "on DCD".
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), Button(page, IDC_TCP_CONNECT_ON_DCD));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(Button(page, IDC_TCP_CONNECT_ON_DCD)->isChecked());
        // Enter is pressed on the radio button, not on Next, so it must work as Next from within
        // the page.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        Settle();
        QCOMPARE(rig.ActiveStubType(), int(PAGE_PORT_SETTINGS));
        const CTcpClientData& stored = rig.Device().m_ports[1].m_tcpClient;
        QCOMPARE(stored.m_destination, CDestinationData("Gate", "gate.example", 2101));
        QCOMPARE(stored.m_nService, SERVICE_RLOGIN);
        QCOMPARE(stored.m_nConnectMode, CONNECT_ON_DCD);
    }

private:
    // Boxes in the order they were shown, added by the hook that init sets.
    std::vector<MessageBoxRequest> m_boxes;
};

// Supplies main with the QApplication that widgets need. The moc file is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(OutgoingTcpPageTest)
#include "outgoing_tcp_page_test.moc"
