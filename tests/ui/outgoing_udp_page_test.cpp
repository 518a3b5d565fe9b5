// The outgoing UDP page: Add and Remove on every selected port at once, the
// checks of Add, the 64-row limit, the buttons, sorting by the headings
// without touching the order of the udpdest lines, and Next.
#include <QHeaderView>
#include <QLineEdit>

#include "ui/framework/list_ctrl.h"
#include "ui/pages/outgoing_udp_page.h"
#include "port_pages_rig.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// The cast gives null for an id that is missing or of another class, and callers use the result
// unchecked, so pass only ids of line edits.
QLineEdit* Edit(CWizardPage* page, int nId) { return qobject_cast<QLineEdit*>(page->GetDlgItem(nId)); }
QAbstractButton* Button(CWizardPage* page, int nId) { return qobject_cast<QAbstractButton*>(page->GetDlgItem(nId)); }

// Replaces the text by key events, so the field's typing filter sees each character, which
// setText() would bypass.
void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    // Needed when text is empty: keyClicks() then sends nothing, and the selected old text would
    // stay.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Adds a destination the way a user does, through the three fields and the Add button. An empty
// string leaves its field empty. Settle() lets queued events run, so callers can check rows,
// buttons and focus right away.
void Add(CScenarioOutgoingUdpPage* page, const QString& description, const QString& destination, const QString& port) {
    Type(Edit(page, IDC_UDP_DESCRIPTION), description);
    Type(Edit(page, IDC_UDP_DESTINATION), destination);
    Type(Edit(page, IDC_UDP_PORT), port);
    QTest::mouseClick(Button(page, IDC_UDP_ADD), Qt::LeftButton);
    Settle();
}

// The texts come in the order the rows are shown, so the result reveals how the list is sorted.
std::vector<std::string> RowTexts(CListCtrl* list, int nColumn) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->GetItemCount(); ++i) texts.push_back(list->GetItemText(i, nColumn));
    return texts;
}

// Copies the destinations out from behind the port's pointers, so that comparisons look at
// contents and not at addresses. The order is that of the port's list, whatever the rows on the
// page show.
std::vector<CDestinationData> Destinations(const CPortData& port) {
    std::vector<CDestinationData> list;
    for (const auto& d : port.m_udpClient.m_destinations) list.push_back(*d);
    return list;
}

// Keeps only the udpdest lines of everything BuildCommands() puts out; rfind() with position 0
// matches at the start of the line alone.
std::vector<std::string> UdpDestLines(CPortData& port) {
    std::vector<std::string> lines, out;
    port.BuildCommands(lines);
    for (const auto& line : lines)
        if (line.rfind("set udpdest", 0) == 0) out.push_back(line);
    return out;
}

// Clicks the middle of the section, away from the edges where a drag would resize the column. The
// event goes to the viewport because a header view is a scroll area and gets its mouse input
// there.
void ClickHeader(CListCtrl* list, int nColumn) {
    QHeaderView* header = list->header();
    const QPoint at(header->sectionViewportPosition(nColumn) + header->sectionSize(nColumn) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    Settle();
}

}  // namespace

class OutgoingUdpPageTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and again for every data row, so m_boxes holds only the
    // messages of the current case. The hook answers IDOK at once, and no case has to close a box.
    void init() {
        m_boxes.clear();
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r);
            return IDOK;
        });
    }
    // The hook captures this, so it is taken out again after each case.
    void cleanup() { SetMessageBoxHook({}); }

    // Opening state: columns, empty list, Remove off, only Back.
    void opens() {
        CPortPagesRig rig(3, {PAGE_SCENARIO_OUTGOING_UDP});
        // States go to the ports in order from port 1: here port 1 is configured, ports 2 and 3
        // are selected.
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED, PORT_STATE_SELECTED});
        rig.Start(PAGE_SCENARIO_OUTGOING_UDP, SCENARIO_UDP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        QVERIFY(page);
        CListCtrl* list = page->GetList();
        QCOMPARE(list->GetColumnCount(), 3);
        QCOMPARE(list->GetColumnHeading(0), std::string("Description"));
        QCOMPARE(list->GetColumnHeading(1), std::string("IP Address or Host Name"));
        QCOMPARE(list->GetColumnHeading(2), std::string("UDP Port"));
        QCOMPARE(list->GetColumnWidth(1), 160);
        // The heading shows column 0 ascending from the start, although rows added later are not
        // sorted until a heading is clicked.
        QCOMPARE(list->GetSortIndicatorColumn(), 0);
        QVERIFY(list->IsSortIndicatorAscending());
        QCOMPARE(list->GetItemCount(), 0);
        QVERIFY(Button(page, IDC_UDP_ADD)->isEnabled());
        QVERIFY(!Button(page, IDC_UDP_REMOVE)->isEnabled());
        QVERIFY(!rig.NextEnabled());
        QVERIFY(rig.BackEnabled());
        QCOMPARE(Edit(page, IDC_UDP_DESCRIPTION)->maxLength(), 16);
        QCOMPARE(Edit(page, IDC_UDP_DESTINATION)->maxLength(), 32);
        QCOMPARE(Edit(page, IDC_UDP_PORT)->maxLength(), 5);
        QVERIFY(Edit(page, IDC_UDP_DESTINATION)->text().isEmpty());  // no cue text here
    }

    // Add and Remove change every selected port's list; the rows follow.
    void addAndRemoveOnEverySelectedPort() {
        CPortPagesRig rig(4, {PAGE_SCENARIO_OUTGOING_UDP});
        // Ports 2 and 4 are selected; ports 1 and 3 are in two other states.
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED, PORT_STATE_UNCONFIGURED, PORT_STATE_SELECTED});
        // All four ports get the same scenario, so port 3 staying empty below comes down to its
        // state alone.
        for (auto& port : rig.Device().m_ports) port.m_nScenario = SCENARIO_UDP_CLIENT;
        rig.Start(PAGE_SCENARIO_OUTGOING_UDP, SCENARIO_UDP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        CListCtrl* list = page->GetList();
        // A widget has the keyboard focus only in the active window, and the hasFocus() check
        // below depends on that.
        rig.Sheet().activateWindow();
        Add(page, "Log", "10.0.0.9", "5000");
        QVERIFY(m_boxes.empty());
        // Fields emptied, focus back to the description, buttons on.
        for (int id : {IDC_UDP_DESCRIPTION, IDC_UDP_DESTINATION, IDC_UDP_PORT}) QVERIFY(Edit(page, id)->text().isEmpty());
        QVERIFY(Edit(page, IDC_UDP_DESCRIPTION)->hasFocus());
        QVERIFY(rig.NextEnabled());
        QVERIFY(Button(page, IDC_UDP_REMOVE)->isEnabled());
        Add(page, "", "collector.example", "05001");  // leading zero: stored and shown as 5001
        Add(page, "Spare", "10.0.0.7", "7");
        // In the order of adding. The second entry shows that a description may be empty.
        const std::vector<CDestinationData> three = {
            {"Log", "10.0.0.9", 5000}, {"", "collector.example", 5001}, {"Spare", "10.0.0.7", 7}};
        // Port n sits at index n - 1, so this reads indexes 1 and 3.
        for (int n : {2, 4}) QCOMPARE(Destinations(rig.Device().m_ports[size_t(n - 1)]), three);
        QVERIFY(rig.Device().m_ports[2].m_udpClient.m_destinations.empty());
        // Each port owns its own copies.
        QVERIFY(rig.Device().m_ports[1].m_udpClient.m_destinations[0].get() !=
                rig.Device().m_ports[3].m_udpClient.m_destinations[0].get());
        QCOMPARE(RowTexts(list, 2), (std::vector<std::string>{"5000", "5001", "7"}));

        // Remove the row of the second destination: gone from both ports.
        list->setFocus();
        // Row 1 is collector.example, the entry between the two that must stay.
        list->SelectItem(1);
        QTest::mouseClick(Button(page, IDC_UDP_REMOVE), Qt::LeftButton);
        Settle();
        const std::vector<CDestinationData> two = {{"Log", "10.0.0.9", 5000}, {"Spare", "10.0.0.7", 7}};
        for (int n : {2, 4}) QCOMPARE(Destinations(rig.Device().m_ports[size_t(n - 1)]), two);
        QCOMPARE(RowTexts(list, 0), (std::vector<std::string>{"Log", "Spare"}));
        // A row stays selected after a removal, which the two Remove clicks further down build on.
        QCOMPARE(list->GetSelectedItem(), 0);
        // The udpdest lines number the destinations in list order.
        QCOMPARE(UdpDestLines(rig.Device().m_ports[3]),
                 (std::vector<std::string>{
                     "set udpdest port=4 range=1 ipaddr=10.0.0.9 ipport=5000 description=\"Log\"",
                     "set udpdest port=4 range=2 ipaddr=10.0.0.7 ipport=7 description=\"Spare\""}));
        // Remove everything: only Back again.
        QTest::mouseClick(Button(page, IDC_UDP_REMOVE), Qt::LeftButton);
        // No row is picked between the clicks: this one empties the list only if the first left
        // the remaining row selected.
        QTest::mouseClick(Button(page, IDC_UDP_REMOVE), Qt::LeftButton);
        Settle();
        QCOMPARE(list->GetItemCount(), 0);
        QVERIFY(!Button(page, IDC_UDP_REMOVE)->isEnabled());
        QVERIFY(!rig.NextEnabled());
        QVERIFY(rig.Device().m_ports[1].m_udpClient.m_destinations.empty());
    }

    // The checks of Add: message, focus, nothing added.
    void addChecks_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        // The id of the control that must have the focus after the message, which is the field to
        // correct.
        QTest::addColumn<int>("focus");
        // In each row just one field is wrong, so message and focus can be tied to a single check.
        QTest::newRow("bad description") << "a_b" << "h" << "1"
                                         << "Invalid description. The description you have entered contains invalid characters."
                                         << IDC_UDP_DESCRIPTION;
        QTest::newRow("empty destination") << "" << "" << "1" << "Missing or invalid IP address/host name."
                                           << IDC_UDP_DESTINATION;
        // Typing drops the hyphen, but pasted text can contain one, so Add has to refuse it as
        // well.
        QTest::newRow("hyphen in destination") << "" << "my-host" << "1" << "Missing or invalid IP address/host name."
                                               << IDC_UDP_DESTINATION;
        QTest::newRow("port empty") << "" << "h" << "" << "Missing or invalid UDP port." << IDC_UDP_PORT;
        // Five zeros fill the field but have the value 0, so a check for empty text alone would
        // let them through.
        QTest::newRow("port zero") << "" << "h" << "00000" << "Missing or invalid UDP port." << IDC_UDP_PORT;
        // Fits the five characters of the field, yet lies above 65535, the highest UDP port.
        QTest::newRow("port too big") << "" << "h" << "99999" << "Missing or invalid UDP port." << IDC_UDP_PORT;
    }
    void addChecks() {
        QFETCH(QString, description);
        QFETCH(QString, destination);
        QFETCH(QString, port);
        QFETCH(QString, message);
        QFETCH(int, focus);
        CPortPagesRig rig(2, {PAGE_SCENARIO_OUTGOING_UDP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED});
        rig.Start(PAGE_SCENARIO_OUTGOING_UDP, SCENARIO_UDP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        rig.Sheet().activateWindow();
        // As pasted: the typing filter is not what is tested here.
        Edit(page, IDC_UDP_DESCRIPTION)->setText(description);
        Edit(page, IDC_UDP_DESTINATION)->setText(destination);
        Edit(page, IDC_UDP_PORT)->setText(port);
        QTest::mouseClick(Button(page, IDC_UDP_ADD), Qt::LeftButton);
        Settle();
        // Exactly one message: Add stops at the first failed check, and init() has cleared the
        // boxes of the row before.
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(QString::fromStdString(m_boxes[0].strText), message);
        QCOMPARE(m_boxes[0].icon, MessageIcon::Warning);
        QVERIFY(page->GetDlgItem(focus)->hasFocus());
        QCOMPARE(page->GetList()->GetItemCount(), 0);
        QVERIFY(rig.Device().m_ports[1].m_udpClient.m_destinations.empty());
        // The fields keep the text for correcting.
        QCOMPARE(Edit(page, IDC_UDP_PORT)->text(), port);
    }

    // A hyphen cannot be typed into the destination.
    void typingFilter() {
        CPortPagesRig rig(2, {PAGE_SCENARIO_OUTGOING_UDP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED});
        rig.Start(PAGE_SCENARIO_OUTGOING_UDP, SCENARIO_UDP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        rig.Sheet().activateWindow();
        // The filter drops the single character and keeps what is typed after it.
        Type(Edit(page, IDC_UDP_DESTINATION), "my-host.example");
        QCOMPARE(Edit(page, IDC_UDP_DESTINATION)->text(), QStringLiteral("myhost.example"));
        // The description has its own set of characters: hyphen, space and dot pass, the
        // underscore is dropped.
        Type(Edit(page, IDC_UDP_DESCRIPTION), "a-b c.d_e");
        QCOMPARE(Edit(page, IDC_UDP_DESCRIPTION)->text(), QStringLiteral("a-b c.de"));
    }

    // 64 rows at most: the 64th Add turns Add off, a Remove turns it on.
    void limitOf64() {
        CPortPagesRig rig(2, {PAGE_SCENARIO_OUTGOING_UDP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED});
        // Put straight into the port's list before Start(), so the page opens one row below the
        // limit. The UDP ports 1 to 63 keep the entries distinct.
        for (int i = 1; i <= 63; ++i) rig.Device().m_ports[1].m_udpClient.Add(CDestinationData("", "h", i));
        rig.Start(PAGE_SCENARIO_OUTGOING_UDP, SCENARIO_UDP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        CListCtrl* list = page->GetList();
        QCOMPARE(list->GetItemCount(), 63);
        QVERIFY(Button(page, IDC_UDP_ADD)->isEnabled());
        rig.Sheet().activateWindow();
        Add(page, "last", "h", "64");
        QCOMPARE(list->GetItemCount(), 64);
        QVERIFY(!Button(page, IDC_UDP_ADD)->isEnabled());
        QVERIFY(Button(page, IDC_UDP_REMOVE)->isEnabled());
        // The 64th entry itself is still stored; only a further Add is blocked.
        QCOMPARE(rig.Device().m_ports[1].m_udpClient.GetCount(), size_t(64));
        list->SelectItem(10);
        QTest::mouseClick(Button(page, IDC_UDP_REMOVE), Qt::LeftButton);
        Settle();
        QVERIFY(Button(page, IDC_UDP_ADD)->isEnabled());
        QCOMPARE(rig.Device().m_ports[1].m_udpClient.GetCount(), size_t(63));
    }

    // Heading clicks sort the rows; the ports' lists keep the order of adding.
    void sortingByHeadings() {
        CPortPagesRig rig(2, {PAGE_SCENARIO_OUTGOING_UDP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED});
        rig.Device().m_ports[1].m_nScenario = SCENARIO_UDP_CLIENT;
        rig.Start(PAGE_SCENARIO_OUTGOING_UDP, SCENARIO_UDP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        CListCtrl* list = page->GetList();
        rig.Sheet().activateWindow();
        // The values tell the sort rules apart. Column 0 has b and B, which differ only in case;
        // column 1 has one capitalised name; the ports sort as 80, 900, 1000 by number but as
        // 1000, 80, 900 by text.
        Add(page, "b", "zeta", "900");
        Add(page, "B", "alpha", "80");
        Add(page, "a", "Mid", "1000");
        // Taken before the first heading click and compared after the last one, to show that
        // sorting leaves the port's list alone.
        const auto linesBefore = UdpDestLines(rig.Device().m_ports[1]);
        QCOMPARE(RowTexts(list, 0), (std::vector<std::string>{"b", "B", "a"}));  // added rows are not sorted
        ClickHeader(list, 2);
        QCOMPARE(page->GetSortColumn(), 2);
        QVERIFY(!page->IsSortDescending());
        QCOMPARE(RowTexts(list, 2), (std::vector<std::string>{"80", "900", "1000"}));  // numbers, not text
        QCOMPARE(list->GetSortIndicatorColumn(), 2);
        QVERIFY(list->IsSortIndicatorAscending());
        // A second click on the same heading turns the direction round.
        ClickHeader(list, 2);
        QVERIFY(page->IsSortDescending());
        QCOMPARE(RowTexts(list, 2), (std::vector<std::string>{"1000", "900", "80"}));
        QVERIFY(!list->IsSortIndicatorAscending());
        ClickHeader(list, 0);  // another column: ascending, byte order
        // Capitals come before small letters in byte order: B is 0x42, a is 0x61, b is 0x62.
        QCOMPARE(RowTexts(list, 0), (std::vector<std::string>{"B", "a", "b"}));
        QCOMPARE(list->GetSortIndicatorColumn(), 0);
        ClickHeader(list, 1);
        QCOMPARE(RowTexts(list, 1), (std::vector<std::string>{"Mid", "alpha", "zeta"}));
        QCOMPARE(UdpDestLines(rig.Device().m_ports[1]), linesBefore);
        QCOMPARE(linesBefore.size(), size_t(3));
        QCOMPARE(linesBefore.front(), std::string("set udpdest port=2 range=1 ipaddr=zeta ipport=900 description=\"b\""));

        // Remove works on the sorted row; shown again, the page sorts the
        // rebuilt rows by the same column.
        list->SelectItem(0);  // "Mid"
        // "Mid" is shown in row 0 but was added third. Using the row number as an index into the
        // port's list would remove "zeta" instead.
        QTest::mouseClick(Button(page, IDC_UDP_REMOVE), Qt::LeftButton);
        Settle();
        QCOMPARE(Destinations(rig.Device().m_ports[1]),
                 (std::vector<CDestinationData>{{"b", "zeta", 900}, {"B", "alpha", 80}}));
        rig.ClickNext();
        rig.ClickBack();
        page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        // The port's list holds zeta before alpha, so this order can only come from sorting the
        // rebuilt rows.
        QCOMPARE(RowTexts(page->GetList(), 1), (std::vector<std::string>{"alpha", "zeta"}));
        QCOMPARE(page->GetList()->GetSortIndicatorColumn(), 1);
    }

    // Next drops text typed but not added and goes to the port settings
    // page, created once.
    void nextDropsTypedText() {
        CPortPagesRig rig(2, {PAGE_SCENARIO_OUTGOING_UDP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED});
        rig.Start(PAGE_SCENARIO_OUTGOING_UDP, SCENARIO_UDP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        rig.Sheet().activateWindow();
        Add(page, "Log", "h", "1");
        Type(Edit(page, IDC_UDP_DESTINATION), "forgotten");
        rig.ClickNext();
        // The settings page is not among the rig's real types, so it appears as a stub that
        // reports the type it was asked for.
        QCOMPARE(rig.ActiveStubType(), int(PAGE_PORT_SETTINGS));
        QCOMPARE(rig.Active()->GetScenario(), SCENARIO_UDP_CLIENT);
        QCOMPARE(rig.Device().m_ports[1].m_udpClient.GetCount(), size_t(1));
        // A QPointer turns null when its page is deleted, so the last comparison fails if the page
        // was destroyed and made anew.
        QPointer<CWizardPage> settings = rig.Active();
        rig.ClickBack();
        page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        // The forgotten text is gone from the field too, not just left out of the port's list.
        QVERIFY(Edit(page, IDC_UDP_DESTINATION)->text().isEmpty());
        rig.ClickNext();
        QCOMPARE(rig.Active(), settings.data());
    }

    // Keyboard alone: the fields, Add, the list and Remove.
    void keyboardOnly() {
        CPortPagesRig rig(2, {PAGE_SCENARIO_OUTGOING_UDP});
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED});
        rig.Start(PAGE_SCENARIO_OUTGOING_UDP, SCENARIO_UDP_CLIENT);
        auto* page = rig.ActiveAs<CScenarioOutgoingUdpPage>();
        rig.Sheet().activateWindow();
        Edit(page, IDC_UDP_DESCRIPTION)->setFocus();
        // Keys go to whichever widget has the focus, so a wrong tab order puts text in the wrong
        // place and fails the case.
        auto type = [](const char* text) { QTest::keyClicks(QApplication::focusWidget(), text); };
        auto tab = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
        for (const char* port : {"10", "20"}) {
            type("Host");
            tab();
            type("h");
            tab();
            type(port);
            tab();
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Button(page, IDC_UDP_ADD)));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            Settle();
            // The next round starts typing without moving the focus, so Add must have returned it
            // to the description.
            QCOMPARE(QApplication::focusWidget(), Edit(page, IDC_UDP_DESCRIPTION));
        }
        QCOMPARE(page->GetList()->GetItemCount(), 2);
        // To the list: the first row gets selected when it takes the focus.
        page->GetList()->SelectItem(-1);
        // Limited to six tabs, so a list that cannot be reached fails the check below and does not
        // loop forever.
        for (int i = 0; i < 6 && QApplication::focusWidget() != page->GetList(); ++i) tab();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(page->GetList()));
        Settle();
        QCOMPARE(page->GetList()->GetSelectedItem(), 0);
        // Moves from row 0 to row 1, the entry with port 20; Remove then leaves the one with port
        // 10.
        QTest::keyClick(page->GetList(), Qt::Key_Down);
        tab();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Button(page, IDC_UDP_REMOVE)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        Settle();
        QCOMPARE(Destinations(rig.Device().m_ports[1]), (std::vector<CDestinationData>{{"Host", "h", 10}}));
    }

private:
    // Messages shown during the current case, oldest first.
    std::vector<MessageBoxRequest> m_boxes;
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// it.
QTEST_MAIN(OutgoingUdpPageTest)
#include "outgoing_udp_page_test.moc"
