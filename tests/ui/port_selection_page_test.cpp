// The port selection page: rows and their images, the click and key rules,
// in-place editing of descriptions, Select All and Clear All, and what Next
// and Skip write into the ports.
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QHeaderView>
#include <QLineEdit>

#include "ui/pages/port_list_ctrl.h"
#include "ui/pages/port_selection_page.h"
#include "port_pages_rig.h"

using namespace kvr;
using namespace kvr::test;

namespace {

struct PortRow {
    int nImage;
    std::string strDescription;
    bool operator==(const PortRow&) const = default;
};

// A 4-port device whose ports 1 and 3 were configured in an earlier cycle.
void PrepareDevice(CPortPagesRig& rig) {
    CDeviceData& device = rig.Device();
    rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_UNCONFIGURED, PORT_STATE_CONFIGURED, PORT_STATE_UNCONFIGURED});
    device.m_ports[0].m_strDescription = "Console";
    device.m_ports[0].m_nScenario = SCENARIO_TCP_SERVER;
    device.m_ports[2].m_strDescription = "Scale";
    device.m_ports[2].m_nScenario = SCENARIO_UDP_CLIENT;
    device.m_ports[2].m_nBaudRate = 19200;
    device.m_ports[2].m_udpClient.Add(CDestinationData("Log", "10.0.0.9", 5000));
}

CPortListCtrl* List(CPortPagesRig& rig) {
    auto* page = rig.ActiveAs<CPortSelectionPage>();
    return page ? page->GetPortList() : nullptr;
}

std::vector<PortRow> Rows(CPortListCtrl* list) {
    std::vector<PortRow> rows;
    for (int i = 0; i < list->GetItemCount(); ++i)
        rows.push_back({list->GetItemImage(i), list->GetItemText(i, PORT_COLUMN_DESCRIPTION)});
    return rows;
}

void ClickCell(CPortListCtrl* list, int nItem, int nSubItem) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->GetSubItemRect(nItem, nSubItem).center());
    Settle();
}

void Key(QWidget* w, Qt::Key key) {
    QTest::keyClick(w, key);
    Settle();
}

}  // namespace

class PortSelectionPageTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    }
    void cleanup() { SetMessageBoxHook({}); }

    // Rows, images, colours, columns and buttons when the page opens.
    void opensWithThePorts() {
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        QVERIFY(list);
        QCOMPARE(list->GetColumnCount(), 3);
        QCOMPARE(list->GetColumnHeading(PORT_COLUMN_NAME), std::string("Port Number"));
        QCOMPARE(list->GetColumnHeading(PORT_COLUMN_DESCRIPTION), std::string("Port Description"));
        QCOMPARE(list->GetColumnWidth(PORT_COLUMN_NAME), 80);
        QCOMPARE(list->GetColumnWidth(PORT_COLUMN_DESCRIPTION), 190);
        QCOMPARE(Rows(list), (std::vector<PortRow>{{3, "Console"}, {1, ""}, {3, "Scale"}, {1, ""}}));
        {
            // Two-digit port numbers are not cut off: the name column grows
            // to its content when the font needs more than 80 pixels.
            CPortPagesRig big(16, {PAGE_PORT_SELECTION});
            big.Start(PAGE_PORT_SELECTION);
            CPortListCtrl* wide = List(big);
            QVERIFY(wide);
            QVERIFY(wide->GetColumnWidth(PORT_COLUMN_NAME) >= 80);
            QVERIFY(wide->GetColumnWidth(PORT_COLUMN_NAME) > wide->fontMetrics().horizontalAdvance("Serial Port 16"));
        }
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(list->GetItemText(i, PORT_COLUMN_NAME), "Serial Port " + std::to_string(i + 1));
            QCOMPARE(list->GetPort(i), &rig.Device().m_ports[size_t(i)]);
            QCOMPARE(list->GetItemTextColor(i) == QColor(128, 128, 128), i == 0 || i == 2);
        }
        // The first row still to configure is selected.
        QCOMPARE(list->GetSelectedItem(), 1);
        QVERIFY(!rig.NextEnabled());
        QVERIFY(rig.BackEnabled());
        QVERIFY(rig.SkipEnabled());
        QVERIFY(!rig.Button(IDC_WIZARD_START)->isEnabled());
        QCOMPARE(rig.Active()->GetStep(), 3);
    }

    // Clicks on the check column, the other columns and below the rows.
    void clickRules_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<std::vector<int>>("columns");  // clicked one after another
        QTest::addColumn<std::vector<PortRow>>("after");  // the row after each click
        QTest::addColumn<bool>("nextEnabled");
        QTest::newRow("unticked row: tick, untick") << 1 << std::vector<int>{0, 0}
                                                    << std::vector<PortRow>{{2, ""}, {1, ""}} << false;
        QTest::newRow("greyed row: ticked, unticked, greyed")
            << 2 << std::vector<int>{0, 0, 0} << std::vector<PortRow>{{2, "Scale"}, {1, ""}, {3, "Scale"}} << false;
        QTest::newRow("name column changes nothing") << 1 << std::vector<int>{1} << std::vector<PortRow>{{1, ""}}
                                                     << false;
        QTest::newRow("description of unticked row: no edit") << 3 << std::vector<int>{2}
                                                               << std::vector<PortRow>{{1, ""}} << false;
        QTest::newRow("greyed row ticked enables Next") << 0 << std::vector<int>{0}
                                                        << std::vector<PortRow>{{2, "Console"}} << true;
    }
    void clickRules() {
        QFETCH(int, row);
        QFETCH(std::vector<int>, columns);
        QFETCH(std::vector<PortRow>, after);
        QFETCH(bool, nextEnabled);
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        for (size_t i = 0; i < columns.size(); ++i) {
            ClickCell(list, row, columns[i]);
            QCOMPARE((PortRow{list->GetItemImage(row), list->GetItemText(row, PORT_COLUMN_DESCRIPTION)}), after[i]);
            QCOMPARE(list->GetItemTextColor(row) == QColor(128, 128, 128), after[i].nImage == 3);
            QCOMPARE(list->GetSelectedItem(), row);
            QVERIFY(!list->IsEditing());
        }
        QCOMPARE(rig.NextEnabled(), nextEnabled);
        // A click below the last row changes nothing.
        const auto rows = Rows(list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, list->viewport()->height() - 2));
        Settle();
        QCOMPARE(Rows(list), rows);
        // The ports themselves change only on Next.
        QCOMPARE(rig.PortsIn(PORT_STATE_CONFIGURED), (std::set<int>{1, 3}));
    }

    // Space and F2 on the selected row.
    void keys() {
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        list->setFocus();
        list->SelectItem(2);
        Key(list, Qt::Key_Space);  // greyed -> ticked, description kept
        QCOMPARE(Rows(list)[2], (PortRow{2, "Scale"}));
        QVERIFY(rig.NextEnabled());
        Key(list, Qt::Key_Space);  // ticked -> unticked, description still kept
        QCOMPARE(Rows(list)[2], (PortRow{1, "Scale"}));
        QVERIFY(!rig.NextEnabled());
        Key(list, Qt::Key_F2);  // not ticked: no edit
        QVERIFY(!list->IsEditing());
        Key(list, Qt::Key_Up);  // the list's own keys still move the selection
        QCOMPARE(list->GetSelectedItem(), 1);
        Key(list, Qt::Key_Space);
        Key(list, Qt::Key_F2);
        QVERIFY(list->IsEditing());
        QLineEdit* editor = list->GetEditControl();
        QVERIFY(editor);
        const QRect cell = list->GetSubItemRect(1, PORT_COLUMN_DESCRIPTION);
        QCOMPARE(editor->width(), 184);
        QCOMPARE(editor->geometry().left(), cell.left() + 6);
        QCOMPARE(editor->maxLength(), 32);
    }

    // Editing a description: trimmed, quotes removed, Escape restores, the
    // limit of 32 characters, and the stored text on Next.
    void editing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("cell");
        QTest::newRow("trimmed") << "  Line " << false << "Line";
        QTest::newRow("quotes removed") << "say \"hi\"" << false << "say hi";
        QTest::newRow("escape restores") << "Other" << true << "Modem";
        QTest::newRow("32 characters at most") << QString(40, QLatin1Char('x')) << false << QString(32, QLatin1Char('x'));
        QTest::newRow("only spaces") << "   " << false << "";
    }
    void editing() {
        QFETCH(QString, typed);
        QFETCH(bool, escape);
        QFETCH(QString, cell);
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        ClickCell(list, 3, PORT_COLUMN_CHECK);  // tick port 4
        list->SetItemText(3, PORT_COLUMN_DESCRIPTION, "Modem");
        ClickCell(list, 3, PORT_COLUMN_DESCRIPTION);
        QLineEdit* editor = list->GetEditControl();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("Modem"));
        // The cell under the editor is empty while it is open.
        QCOMPARE(list->GetItemText(3, PORT_COLUMN_DESCRIPTION), std::string());
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, typed);
        QTest::keyClick(editor, escape ? Qt::Key_Escape : Qt::Key_Return);
        Settle();
        QVERIFY(!list->IsEditing());
        QCOMPARE(QString::fromStdString(list->GetItemText(3, PORT_COLUMN_DESCRIPTION)), cell);
        rig.ClickNext();
        QCOMPARE(QString::fromStdString(rig.Device().m_ports[3].m_strDescription), cell);
    }

    // Clicking the description that is being edited leaves the edit open;
    // a click elsewhere ends it with the typed text.
    void editEndsWithClickElsewhere() {
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        ClickCell(list, 1, PORT_COLUMN_CHECK);
        ClickCell(list, 3, PORT_COLUMN_CHECK);
        ClickCell(list, 1, PORT_COLUMN_DESCRIPTION);
        QVERIFY(list->IsEditing());
        QTest::keyClicks(list->GetEditControl(), "Printer");
        ClickCell(list, 3, PORT_COLUMN_DESCRIPTION);  // edits row 4 now
        QCOMPARE(list->GetItemText(1, PORT_COLUMN_DESCRIPTION), std::string("Printer"));
        QVERIFY(list->IsEditing());
        QCOMPARE(list->GetEditItem(), 3);
        QTest::keyClicks(list->GetEditControl(), "Modem");
        ClickCell(list, 0, PORT_COLUMN_NAME);
        QVERIFY(!list->IsEditing());
        QCOMPARE(list->GetItemText(3, PORT_COLUMN_DESCRIPTION), std::string("Modem"));
        QCOMPARE(list->GetSelectedItem(), 0);
    }

    // Select All and Clear All touch every row, configured ones too.
    void selectAllAndClearAll() {
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        auto* page = rig.ActiveAs<CPortSelectionPage>();
        CPortListCtrl* list = List(rig);
        QTest::mouseClick(qobject_cast<QAbstractButton*>(page->GetDlgItem(IDC_PORT_SELECT_ALL)), Qt::LeftButton);
        Settle();
        QCOMPARE(Rows(list), (std::vector<PortRow>{{2, "Console"}, {2, ""}, {2, "Scale"}, {2, ""}}));
        QVERIFY(list->hasFocus());
        QVERIFY(rig.NextEnabled());
        QTest::mouseClick(qobject_cast<QAbstractButton*>(page->GetDlgItem(IDC_PORT_CLEAR_ALL)), Qt::LeftButton);
        Settle();
        QCOMPARE(Rows(list), (std::vector<PortRow>{{1, "Console"}, {1, ""}, {1, "Scale"}, {1, ""}}));
        QVERIFY(list->hasFocus());
        QVERIFY(!rig.NextEnabled());
        QVERIFY(rig.SkipEnabled());
    }

    // Next: ticked ports are reset and selected with their row's text;
    // greyed ones keep everything; a new scenario page follows each time.
    void nextTransfersTheRows() {
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Device().m_ports[0].m_nBaudRate = 115200;
        rig.Device().m_ports[0].m_tcpClient.m_destination.m_strAddress = "old.example";
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        ClickCell(list, 0, PORT_COLUMN_CHECK);  // configured port 1 ticked again
        ClickCell(list, 1, PORT_COLUMN_CHECK);
        ClickCell(list, 1, PORT_COLUMN_DESCRIPTION);
        QTest::keyClicks(list->GetEditControl(), "Barcode");
        QTest::keyClick(list->GetEditControl(), Qt::Key_Return);
        Settle();
        rig.ClickNext();
        QCOMPARE(rig.ActiveStubType(), int(PAGE_SCENARIO));
        QCOMPARE(rig.Active()->GetDevice(), &rig.Device());
        const CDeviceData& device = rig.Device();
        QCOMPARE(rig.PortsIn(PORT_STATE_SELECTED), (std::set<int>{1, 2}));
        QCOMPARE(device.m_ports[0].m_strDescription, std::string("Console"));
        QCOMPARE(device.m_ports[0].m_nBaudRate, 9600);  // reset
        QCOMPARE(device.m_ports[0].m_nScenario, SCENARIO_NONE);
        QVERIFY(device.m_ports[0].m_tcpClient.m_destination.m_strAddress.empty());
        QCOMPARE(device.m_ports[1].m_strDescription, std::string("Barcode"));
        QCOMPARE(device.m_ports[1].m_nPort, 2);
        // Port 3 stays configured with all it had.
        QCOMPARE(device.m_ports[2].m_nState, PORT_STATE_CONFIGURED);
        QCOMPARE(device.m_ports[2].m_nBaudRate, 19200);
        QCOMPARE(device.m_ports[2].m_udpClient.GetCount(), size_t(1));
        QCOMPARE(device.m_ports[3].m_nState, PORT_STATE_UNCONFIGURED);

        // Back and Next again: a new scenario page replaces the old one.
        QPointer<CWizardPage> first = rig.Active();
        rig.ClickBack();
        QVERIFY(rig.ActiveAs<CPortSelectionPage>());
        // The rows show the ports as they are now.
        QCOMPARE(Rows(List(rig)), (std::vector<PortRow>{{2, "Console"}, {2, "Barcode"}, {3, "Scale"}, {1, ""}}));
        rig.ClickNext();
        QVERIFY(first.isNull());
        QCOMPARE(rig.ActiveStubType(), int(PAGE_SCENARIO));
    }

    // A configured row left unticked is reset by Next.
    void untickedConfiguredRowIsReset() {
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        ClickCell(list, 2, PORT_COLUMN_CHECK);  // greyed -> ticked
        ClickCell(list, 2, PORT_COLUMN_CHECK);  // ticked -> unticked
        ClickCell(list, 3, PORT_COLUMN_CHECK);
        rig.ClickNext();
        const CPortData& port3 = rig.Device().m_ports[2];
        QCOMPARE(port3.m_nState, PORT_STATE_UNCONFIGURED);
        QCOMPARE(port3.m_nScenario, SCENARIO_NONE);
        QCOMPARE(port3.m_udpClient.GetCount(), size_t(0));
        QVERIFY(port3.m_strDescription.empty());
        QCOMPARE(port3.m_nPort, 3);
    }

    // Skip: ticked but unconfigured ports return to "not configured" with
    // their typed descriptions dropped; the summary follows.
    void skip() {
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        ClickCell(list, 1, PORT_COLUMN_CHECK);
        ClickCell(list, 1, PORT_COLUMN_DESCRIPTION);
        QTest::keyClicks(list->GetEditControl(), "Typed");
        QTest::keyClick(list->GetEditControl(), Qt::Key_Return);
        Settle();
        rig.Click(IDC_WIZARD_SKIP);
        QCOMPARE(rig.ActiveStubType(), int(PAGE_CONFIG_SUMMARY));
        QCOMPARE(rig.Active()->GetDevice(), &rig.Device());
        QCOMPARE(rig.PortsIn(PORT_STATE_CONFIGURED), (std::set<int>{1, 3}));
        QCOMPARE(rig.PortsIn(PORT_STATE_UNCONFIGURED), (std::set<int>{2, 4}));
        QVERIFY(rig.Device().m_ports[1].m_strDescription.empty());
        QCOMPARE(rig.Device().m_ports[2].m_nBaudRate, 19200);
        QVERIFY(!rig.SkipEnabled());
    }

    // A single-port device shows its port ticked the first time.
    void singlePortIsTicked() {
        CPortPagesRig rig(1, {PAGE_PORT_SELECTION});
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        QCOMPARE(Rows(list), (std::vector<PortRow>{{2, ""}}));
        QCOMPARE(rig.Device().m_ports[0].m_nState, PORT_STATE_SELECTED);
        QVERIFY(rig.NextEnabled());
    }

    // Keyboard alone: arrows, Space, F2, typing, Enter, and Enter for Next.
    void keyboardOnly() {
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        rig.Sheet().activateWindow();
        list->setFocus();
        Key(list, Qt::Key_Down);  // row 1 selected at first -> row 2
        QCOMPARE(list->GetSelectedItem(), 2);
        Key(list, Qt::Key_Down);
        Key(list, Qt::Key_Space);
        Key(list, Qt::Key_F2);
        QVERIFY(list->IsEditing());
        QTest::keyClicks(list->GetEditControl(), "Modem");
        Key(list->GetEditControl(), Qt::Key_Return);
        QVERIFY(list->hasFocus());
        Key(list, Qt::Key_Return);  // the sheet's default button
        QCOMPARE(rig.ActiveStubType(), int(PAGE_SCENARIO));
        QCOMPARE(rig.PortsIn(PORT_STATE_SELECTED), (std::set<int>{4}));
        QCOMPARE(rig.Device().m_ports[3].m_strDescription, std::string("Modem"));
    }

    // Rows, ticks and descriptions can be read through the accessibility
    // interface; a row can be selected through it.
    void accessibility() {
        CPortPagesRig rig(4, {PAGE_PORT_SELECTION});
        PrepareDevice(rig);
        rig.Start(PAGE_PORT_SELECTION);
        CPortListCtrl* list = List(rig);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
        QVERIFY(iface);
        QVERIFY(!iface->text(QAccessible::Name).isEmpty());
        QAccessibleTableInterface* table = iface->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 4);
        auto cellText = [table](int row, int column) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            return cell ? cell->text(QAccessible::Name) : QString();
        };
        QCOMPARE(cellText(0, 0), QStringLiteral("Configured"));
        QCOMPARE(cellText(1, 0), QStringLiteral("Not ticked"));
        QCOMPARE(cellText(2, 1), QStringLiteral("Serial Port 3"));
        QCOMPARE(cellText(2, 2), QStringLiteral("Scale"));
        ClickCell(list, 3, PORT_COLUMN_CHECK);
        QCOMPARE(cellText(3, 0), QStringLiteral("Ticked"));
        QCOMPARE(table->columnDescription(1), QStringLiteral("Port Number"));
    }
};

QTEST_MAIN(PortSelectionPageTest)
#include "port_selection_page_test.moc"
