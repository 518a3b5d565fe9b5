// The controls a page is built from and the one way their notifications
// take to the page: IP address control, list control, image lists, combo
// boxes, radio groups, link clicks, accessible names. Everything is driven
// through a real sheet with real key and mouse events, on a test template
// (tests/ui/templates/9001.json).
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "programs/kvrwiz/page_factory.h"
#include "ui/controls/hyperlink.h"
#include "ui/framework/control_notify.h"
#include "ui/framework/dialog_template.h"
#include "ui/framework/image_list.h"
#include "ui/framework/ip_address_ctrl.h"
#include "ui/framework/list_ctrl.h"
#include "ui/pages/welcome_page.h"
#include "ui/shell/wizard_sheet.h"

using namespace kvr;

namespace {

constexpr int kTemplate = 9001;
constexpr int IDC_IP = 1033, IDC_MASK = 1034, IDC_DESCRIPTION = 1037, IDC_SERVICE = 1059, IDC_LIST = 112,
              IDC_USER = 1040, IDC_LINK = 1077;

struct Seen {
    int nId;
    NotifyCode code;
    int nItem;
    int nSubItem;
    int nKey;
    bool operator==(const Seen& o) const {
        return nId == o.nId && code == o.code && nItem == o.nItem && nSubItem == o.nSubItem && nKey == o.nKey;
    }
};

// A page that records what reaches it and answers "taken" for the codes it
// is told to.
class CNotifyPage : public CWizardPage {
    Q_OBJECT
public:
    CNotifyPage() : CWizardPage(kTemplate) {}

    bool OnInitDialog() override {
        CWizardPage::OnInitDialog();
        ++m_nInits;
        m_link.SubclassDlgItem(IDC_LINK, GetSafeHwnd());
        m_link.SetNotifyParent(true);
        if (auto* list = List()) {
            list->InsertColumn(0, "IP Address", 116);
            list->InsertColumn(1, "MAC Address", 109);
            list->InsertColumn(2, "Host Name", 95);
            static const char* rows[][3] = {{"198.51.100.3", "00:0B:28:00:00:03", "gamma"},
                                            {"198.51.100.1", "00:0B:28:00:00:01", "alpha"},
                                            {"198.51.100.2", "00:0B:28:00:00:02", "beta"}};
            for (int i = 0; i < 3; ++i) {
                const int row = list->InsertItem(i, rows[i][0], 0);
                list->SetItemText(row, 1, rows[i][1]);
                list->SetItemText(row, 2, rows[i][2]);
                list->SetItemData(row, std::uintptr_t(i == 0 ? 3 : i));
            }
        }
        return true;
    }
    CListCtrl* List() const { return qobject_cast<CListCtrl*>(GetDlgItem(IDC_LIST)); }
    CIpAddressCtrl* Ip(int nId) const { return qobject_cast<CIpAddressCtrl*>(GetDlgItem(nId)); }

    LRESULT OnNotify(const CNotify& n) override {
        m_seen.push_back({n.nId, n.code, n.nItem, n.nSubItem, n.nKey});
        if (n.code == NotifyCode::BeginLabelEdit && m_bEmptyCellOnEdit) {
            // The port list's way: the cell is emptied while its editor is open.
            List()->SetItemText(n.nItem, n.nSubItem, "");
        }
        if (n.code == NotifyCode::EndLabelEdit) {
            m_strEditText = n.strText;
            m_bEditCancelled = n.bCancelled;
            if (m_bOwnEndEdit) {
                List()->SetItemText(n.nItem, n.nSubItem, n.bCancelled ? "page's old" : "page: " + n.strText);
                return 1;
            }
        }
        if (n.code == NotifyCode::Click && m_bTakeClicks) return 1;
        if (n.code == NotifyCode::KeyDown && n.nKey == Qt::Key_Space) {
            // Space toggles the row's image and goes no further.
            List()->SetItemImage(n.nItem, List()->GetItemImage(n.nItem) == 2 ? 1 : 2);
            return 1;
        }
        return 0;
    }
    LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) override {
        if (nMessage == WM_HYPERLINK_CLICKED) m_links.push_back(int(wParam));
        return CWizardPage::WindowProc(nMessage, wParam, lParam);
    }

    std::vector<Seen> Take(NotifyCode code) {
        std::vector<Seen> out;
        for (const Seen& s : m_seen)
            if (s.code == code) out.push_back(s);
        return out;
    }

    CHyperLink m_link;
    std::vector<Seen> m_seen;
    std::vector<int> m_links;
    int m_nInits = 0;
    bool m_bTakeClicks = false;
    bool m_bEmptyCellOnEdit = false;
    bool m_bOwnEndEdit = false;
    std::string m_strEditText;
    bool m_bEditCancelled = false;
};

// Welcome page first (as always), the test page second.
struct CFixture {
    CFixture() : sheet(10, nullptr, nullptr, [](int nType, CDeviceData*) -> std::unique_ptr<CWizardPage> {
                       if (nType == PAGE_WELCOME) return std::make_unique<CWelcomePage>();
                       return std::make_unique<CNotifyPage>();
                   }) {
        sheet.ShowFirstPage();
        sheet.show();
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        Next();
        page = qobject_cast<CNotifyPage*>(sheet.GetActivePage());
        QVERIFY(page);
    }
    void Settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    void Next() {
        sheet.GetButton(ID_WIZNEXT)->click();
        Settle();
    }
    void Back() {
        sheet.GetButton(ID_WIZBACK)->click();
        Settle();
    }
    CWizardSheet sheet{10, nullptr, nullptr, &CreateWizardPage};
    CNotifyPage* page = nullptr;
};

// Types `keys` into the focus widget: "\b" Backspace, "<" Left, ">" Right,
// any other character as typed.
void Type(const QString& keys) {
    for (QChar c : keys) {
        QWidget* w = QApplication::focusWidget();
        QVERIFY(w);
        if (c == u'\b') QTest::keyClick(w, Qt::Key_Backspace);
        else if (c == u'<') QTest::keyClick(w, Qt::Key_Left);
        else if (c == u'>') QTest::keyClick(w, Qt::Key_Right);
        else QTest::keyClick(w, c.toLatin1());
    }
}

QString AccessibleText(QObject* o, QAccessible::Text t) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
    return iface ? iface->text(t) : QString("<none>");
}

QPoint CellCentre(CListCtrl* list, int row, int col) { return list->GetSubItemRect(row, col).center(); }

}  // namespace

class FrameControlsTest : public QObject {
    Q_OBJECT
private slots:
    // --- IP address control ---------------------------------------------------
    void ipAddressTyping_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("filled");
        QTest::addColumn<int>("focusField");
        QTest::newRow("dots move on") << "10.1.2.3" << "10.1.2.3" << 4 << 3;
        QTest::newRow("third digit moves on") << "192168001" << "192.168.1." << 3 << 3;
        QTest::newRow("above 255 refused") << "300" << "30..." << 1 << 0;
        QTest::newRow("256 refused, 255 taken") << "256.255" << "25.255.." << 2 << 2;
        QTest::newRow("dot in an empty octet stays") << ".5..7" << "5.7.." << 2 << 1;
        QTest::newRow("letters refused") << "1a2b" << "12..." << 1 << 0;
        QTest::newRow("backspace in an empty octet goes back") << "12.3\b\b\b" << "1..." << 1 << 0;
        QTest::newRow("left at the start goes back") << "7.8<<9" << "79.8.." << 2 << 0;
        QTest::newRow("right at the end goes on") << "7>8" << "7.8.." << 2 << 1;
        QTest::newRow("last octet keeps its third digit") << "1.2.3.254" << "1.2.3.254" << 4 << 3;
    }
    void ipAddressTyping() {
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(int, filled);
        QFETCH(int, focusField);
        CFixture f;
        CIpAddressCtrl* ip = f.page->Ip(IDC_IP);
        QVERIFY(ip);
        ip->SetFieldFocus(0);
        QTRY_VERIFY(ip->Field(0)->hasFocus());
        Type(keys);
        QCOMPARE(QString::fromStdString(ip->GetText()), text);
        QCOMPARE(ip->GetFilledCount(), filled);
        QCOMPARE(ip->GetFocusField(), focusField);
    }

    void ipAddressValues() {
        CFixture f;
        CIpAddressCtrl* ip = f.page->Ip(IDC_IP);
        QVERIFY(ip->IsBlank());
        QCOMPARE(ip->GetText(), std::string());
        ip->SetAddress(0xC0A80009u);
        uint32_t value = 0;
        QCOMPARE(ip->GetAddress(value), 4);
        QCOMPARE(value, 0xC0A80009u);
        QCOMPARE(ip->GetText(), std::string("192.168.0.9"));
        ip->SetField(2, -1);
        QCOMPARE(ip->GetAddress(value), 3);
        QCOMPARE(value, 0xC0A80009u & 0xFFFF00FFu);  // a blank octet reads 0
        QCOMPARE(ip->GetText(), std::string("192.168..9"));
        uint8_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
        QCOMPARE(ip->GetAddress(b0, b1, b2, b3), 3);
        QCOMPARE(int(b0), 192);
        QCOMPARE(int(b3), 9);
        ip->ClearAddress();
        QVERIFY(ip->IsBlank());
        QCOMPARE(ip->GetAddress(value), 0);
        QCOMPARE(value, 0u);
        // Pasted text above 255 or with letters is refused as typing is.
        ip->SetFieldFocus(1);
        QApplication::clipboard()->setText("999");
        QTest::keyClick(ip->Field(1), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(ip->GetField(1), -1);
        QApplication::clipboard()->setText("42");
        QTest::keyClick(ip->Field(1), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(ip->GetField(1), 42);
        // Focus to a given octet.
        ip->SetFieldFocus(3);
        QTRY_COMPARE(ip->GetFocusField(), 3);
    }

    void ipAddressTellsThePageAboutFocus() {
        CFixture f;
        CIpAddressCtrl* ip = f.page->Ip(IDC_IP);
        CIpAddressCtrl* mask = f.page->Ip(IDC_MASK);
        QWidget* description = f.page->GetDlgItem(IDC_DESCRIPTION);
        description->setFocus();
        QTRY_VERIFY(description->hasFocus());
        f.page->m_seen.clear();
        ip->SetFieldFocus(0);
        QTRY_VERIFY(ip->Field(0)->hasFocus());
        Type("10.1.2.3");  // moving between its own octets is no focus change
        QCOMPARE(f.page->Take(NotifyCode::SetFocus), (std::vector<Seen>{{IDC_IP, NotifyCode::SetFocus, -1, -1, 0}}));
        QCOMPARE(int(f.page->Take(NotifyCode::EditChange).size()), 5);  // one per digit
        // Tab from the last octet leaves the control for the mask.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(mask->GetFocusField(), 0);
        QCOMPARE(f.page->Take(NotifyCode::KillFocus).back(), (Seen{IDC_IP, NotifyCode::KillFocus, -1, -1, 0}));
        QCOMPARE(f.page->Take(NotifyCode::SetFocus).back(), (Seen{IDC_MASK, NotifyCode::SetFocus, -1, -1, 0}));
        // Shift+Tab from a later octet of the mask goes back to the IP
        // control, not to the mask's first octet.
        mask->SetFieldFocus(2);
        QTest::keyClick(mask->Field(2), Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(ip->GetFocusField() >= 0);
        // A mouse click into the mask's third octet comes in from outside too.
        f.page->m_seen.clear();
        QTest::mouseClick(mask->Field(2), Qt::LeftButton);
        QTRY_COMPARE(mask->GetFocusField(), 2);
        QCOMPARE(f.page->Take(NotifyCode::SetFocus), (std::vector<Seen>{{IDC_MASK, NotifyCode::SetFocus, -1, -1, 0}}));
    }

    // --- one route from every control to its page -------------------------------
    void controlsReachTheirPage() {
        CFixture f;
        // Combo box items from the template, chosen with the keyboard.
        auto* combo = qobject_cast<QComboBox*>(f.page->GetDlgItem(IDC_SERVICE));
        QVERIFY(combo);
        QCOMPARE(ComboGetCount(f.page->GetSafeHwnd(), IDC_SERVICE), 3);
        QCOMPARE(ComboGetItemText(f.page->GetSafeHwnd(), IDC_SERVICE, 2), std::string("Telnet"));
        QCOMPARE(ComboGetCurSel(f.page->GetSafeHwnd(), IDC_SERVICE), -1);
        QVERIFY(ComboSetItemData(f.page->GetSafeHwnd(), IDC_SERVICE, 1, 2));
        QCOMPARE(ComboGetItemData(f.page->GetSafeHwnd(), IDC_SERVICE, 1), std::uintptr_t(2));
        combo->setFocus();
        QTRY_VERIFY(combo->hasFocus());
        QTest::keyClick(combo, Qt::Key_Down);
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(f.page->Take(NotifyCode::SelChange),
                 (std::vector<Seen>{{IDC_SERVICE, NotifyCode::SelChange, 0, -1, 0}, {IDC_SERVICE, NotifyCode::SelChange, 1, -1, 0}}));
        // Edit: the template's length limit, changes reported.
        auto* edit = qobject_cast<QLineEdit*>(f.page->GetDlgItem(IDC_DESCRIPTION));
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        f.page->m_seen.clear();
        QTest::keyClicks(edit, "abcdefghijklmnopqrstu");
        QCOMPARE(edit->text(), QString("abcdefghijklmnop"));
        QCOMPARE(int(f.page->Take(NotifyCode::EditChange).size()), 16);
        // The link in notify mode: its click is the page's, by mouse and by
        // the space key.
        QWidget* link = f.page->GetDlgItem(IDC_LINK);
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, 3));
        link->setFocus();
        QTest::keyClick(link, Qt::Key_Space);
        QCOMPARE(f.page->m_links, (std::vector<int>{IDC_LINK, IDC_LINK}));

        // The page's window is made anew when the page comes back: the
        // controls report to the page again, without the page doing anything.
        f.Back();
        QVERIFY(!f.page->HasWindow());
        f.Next();
        QCOMPARE(f.sheet.GetActivePage(), static_cast<CWizardPage*>(f.page));
        QCOMPARE(f.page->m_nInits, 2);
        f.page->m_seen.clear();
        f.page->m_links.clear();
        QTest::mouseClick(f.page->GetDlgItem(IDC_LINK), Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(f.page->m_links, (std::vector<int>{IDC_LINK}));
        f.page->Ip(IDC_MASK)->SetFieldFocus(0);
        QTRY_COMPARE(int(f.page->Take(NotifyCode::SetFocus).size()), 1);
    }

    // --- list control -------------------------------------------------------------
    void listColumnsRowsAndData() {
        CFixture f;
        CListCtrl* list = f.page->List();
        QVERIFY(list);
        QCOMPARE(list->GetColumnCount(), 3);
        QCOMPARE(list->GetColumnHeading(1), std::string("MAC Address"));
        QCOMPARE(list->GetColumnWidth(0), 116);
        QCOMPARE(list->GetColumnWidth(2), 95);
        QCOMPARE(list->GetItemCount(), 3);
        QCOMPARE(list->GetItemText(1, 2), std::string("alpha"));
        QCOMPARE(list->FindItemByData(1), 1);
        // A column put in between moves the cells right of it along.
        QCOMPARE(list->InsertColumn(1, "Port", 40, LVCFMT_RIGHT), 1);
        QCOMPARE(list->GetItemText(1, 2), std::string("00:0B:28:00:00:01"));
        QCOMPARE(list->GetItemText(1, 3), std::string("alpha"));
        QCOMPARE(list->GetItemText(1, 1), std::string());
        // Auto-size: the widest cell, or at least the heading.
        list->SetItemText(0, 1, "65535 65535 65535");
        QVERIFY(list->SetColumnWidth(1, LVSCW_AUTOSIZE));
        QVERIFY(list->GetColumnWidth(1) >= list->fontMetrics().horizontalAdvance("65535 65535 65535"));
        list->SetItemText(0, 1, "");
        QVERIFY(list->SetColumnWidth(1, LVSCW_AUTOSIZE_USEHEADER));
        QVERIFY(list->GetColumnWidth(1) >= list->header()->fontMetrics().horizontalAdvance("Port"));
        // Text colour per row, back to the window text colour.
        QVERIFY(list->SetItemTextColor(2, QColor(255, 0, 0)));
        QCOMPARE(list->GetItemTextColor(2), QColor(255, 0, 0));
        QVERIFY(list->SetItemTextColor(2, QColor()));
        QVERIFY(!list->GetItemTextColor(2).isValid());
        // Rows out of range are refused, not crashed on.
        QVERIFY(!list->SetItemText(7, 0, "x"));
        QCOMPARE(list->GetItemText(-1, 0), std::string());
        QCOMPARE(list->GetItemData(9), std::uintptr_t(0));
        QVERIFY(!list->DeleteItem(5));
        QCOMPARE(list->InsertItem(99, "appended"), 3);
        QVERIFY(list->DeleteItem(3));
        list->DeleteAllItems();
        QCOMPARE(list->GetItemCount(), 0);
        QCOMPARE(list->GetSelectedItem(), -1);
    }

    void listMouseAndKeysReachThePage() {
        CFixture f;
        CListCtrl* list = f.page->List();
        f.page->m_seen.clear();
        // A click on a row: the page hears it first, then the list selects.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCentre(list, 2, 1));
        QCOMPARE(f.page->Take(NotifyCode::Click), (std::vector<Seen>{{IDC_LIST, NotifyCode::Click, 2, 1, 0}}));
        QCOMPARE(list->GetSelectedItem(), 2);
        QCOMPARE(f.page->Take(NotifyCode::ItemChanged).back(), (Seen{IDC_LIST, NotifyCode::ItemChanged, 2, 0, 0}));
        QVERIFY(!f.page->Take(NotifyCode::SetFocus).empty());
        // A click the page takes is all the page's: the selection stays.
        f.page->m_bTakeClicks = true;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCentre(list, 0, 0));
        QCOMPARE(list->GetSelectedItem(), 2);
        f.page->m_bTakeClicks = false;
        // Below the last row: no row.
        f.page->m_seen.clear();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
        QCOMPARE(f.page->Take(NotifyCode::Click).front().nItem, -1);
        // Double click, right click (the row under the pointer is selected
        // first).
        f.page->m_seen.clear();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, CellCentre(list, 1, 2));
        QCOMPARE(f.page->Take(NotifyCode::DblClick), (std::vector<Seen>{{IDC_LIST, NotifyCode::DblClick, 1, 2, 0}}));
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, CellCentre(list, 0, 0));
        QCOMPARE(f.page->Take(NotifyCode::RClick), (std::vector<Seen>{{IDC_LIST, NotifyCode::RClick, 0, 0, 0}}));
        QCOMPARE(list->GetSelectedItem(), 0);
        // Keys: the page hears each; Down moves the selection, Space is
        // taken by the page (it ticks the row) and goes no further.
        f.page->m_seen.clear();
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->GetSelectedItem(), 1);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(list->GetSelectedItem(), 1);
        QCOMPARE(list->GetItemImage(1), 2);
        const auto keys = f.page->Take(NotifyCode::KeyDown);
        QCOMPARE(int(keys.size()), 2);
        QCOMPARE(keys[0].nKey, int(Qt::Key_Down));
        QCOMPARE(keys[1].nKey, int(Qt::Key_Space));
        QCOMPARE(f.page->Take(NotifyCode::ItemChanged).back(), (Seen{IDC_LIST, NotifyCode::ItemChanged, 1, 0, 0}));
        // A heading click.
        QHeaderView* header = list->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(2) + 10, header->height() / 2));
        QCOMPARE(f.page->Take(NotifyCode::ColumnClick), (std::vector<Seen>{{IDC_LIST, NotifyCode::ColumnClick, -1, 2, 0}}));
        // The right click did not open the sheet's window menu.
        QVERIFY(!f.sheet.GetSystemMenu()->isVisible());
    }

    void listSortsWithThePagesComparison() {
        CFixture f;
        CListCtrl* list = f.page->List();
        list->SelectItem(0);  // "gamma", data 3
        const std::uintptr_t selectedData = list->GetItemData(0);
        f.page->m_seen.clear();
        list->SortItems([](std::uintptr_t a, std::uintptr_t b) { return int(a) - int(b); });
        QCOMPARE(list->GetItemText(0, 2), std::string("alpha"));
        QCOMPARE(list->GetItemText(2, 2), std::string("gamma"));
        // The selected row stays selected where it went; no change reported.
        QCOMPARE(list->GetItemData(list->GetSelectedItem()), selectedData);
        QVERIFY(f.page->Take(NotifyCode::ItemChanged).empty());
        // By row, descending on column 2 (the indexes are those before the sort).
        std::vector<std::string> hosts;
        for (int i = 0; i < list->GetItemCount(); ++i) hosts.push_back(list->GetItemText(i, 2));
        list->SortItemsEx([&hosts](int a, int b) { return hosts[size_t(b)].compare(hosts[size_t(a)]); });
        QCOMPARE(list->GetItemText(0, 2), std::string("gamma"));
        QCOMPARE(list->GetItemText(2, 2), std::string("alpha"));
        // Equal rows keep their order.
        list->SortItemsEx([](int, int) { return 0; });
        QCOMPARE(list->GetItemText(0, 2), std::string("gamma"));
        // The sort indicator: on one heading at a time.
        list->SetSortIndicator(2, false);
        QCOMPARE(list->GetSortIndicatorColumn(), 2);
        QVERIFY(!list->IsSortIndicatorAscending());
        list->SetSortIndicator(0, true);
        QCOMPARE(list->GetSortIndicatorColumn(), 0);
        QVERIFY(list->IsSortIndicatorAscending());
        list->ClearSortIndicator();
        QCOMPARE(list->GetSortIndicatorColumn(), -1);
    }

    void listInPlaceEditing_data() {
        QTest::addColumn<bool>("emptyCell");  // the page empties the cell while editing
        QTest::addColumn<bool>("pageEnds");   // the page puts the text into the cell itself
        QTest::newRow("list keeps the cell") << false << false;
        QTest::newRow("page empties the cell") << true << false;
        QTest::newRow("page ends the edit") << true << true;
    }
    void listInPlaceEditing() {
        QFETCH(bool, emptyCell);
        QFETCH(bool, pageEnds);
        CFixture f;
        CListCtrl* list = f.page->List();
        f.page->m_bEmptyCellOnEdit = emptyCell;
        f.page->m_bOwnEndEdit = pageEnds;
        list->SetEditorWidth(184);
        list->SetEditorInset(6);
        list->SetEditLimit(8);
        // Escape restores the old text.
        QLineEdit* editor = list->EditLabel(1, 2);
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasFocus());
        QCOMPARE(editor->text(), QString("alpha"));
        const QRect cell = list->GetSubItemRect(1, 2);
        QCOMPARE(editor->geometry().left(), cell.left() + 6);
        QCOMPARE(editor->width(), 184);
        QCOMPARE(list->GetEditItem(), 1);
        QCOMPARE(list->GetEditSubItem(), 2);
        QTest::keyClicks(editor, "XYZ");
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!list->IsEditing());
        QVERIFY(f.page->m_bEditCancelled);
        QCOMPARE(list->GetItemText(1, 2), std::string(pageEnds ? "page's old" : "alpha"));
        // Enter confirms; the editor takes at most 8 characters.
        editor = list->EditLabel(1, 2);
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "renamed-host");
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!list->IsEditing());
        QVERIFY(!f.page->m_bEditCancelled);
        QCOMPARE(f.page->m_strEditText, std::string("renamed-"));
        QCOMPARE(list->GetItemText(1, 2), std::string(pageEnds ? "page: renamed-" : "renamed-"));
        QCOMPARE(f.page->Take(NotifyCode::BeginLabelEdit).size(), size_t(2));
        // A cell that does not exist opens nothing.
        QVERIFY(list->EditLabel(7, 0) == nullptr);
        QVERIFY(list->EditLabel(0, 9) == nullptr);
    }

    void imageListFromAStrip_data() {
        QTest::addColumn<qreal>("dpr");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }
    void imageListFromAStrip() {
        QFETCH(qreal, dpr);
        // Three 16 x 16 images side by side on magenta, each with a square
        // of its own colour.
        const int s = int(16 * dpr);
        QImage strip(3 * s, s, QImage::Format_RGB32);
        strip.fill(qRgb(255, 0, 255));
        const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 255)};
        for (int i = 0; i < 3; ++i)
            for (int y = s / 4; y < 3 * s / 4; ++y)
                for (int x = s / 4; x < 3 * s / 4; ++x) strip.setPixel(i * s + x, y, colours[i]);
        strip.setDevicePixelRatio(dpr);
        CImageList images;
        QVERIFY(images.CreateFromStrip(strip, 16));
        QCOMPARE(images.GetImageCount(), 3);
        QCOMPARE(images.GetImageSize(), QSize(16, 16));
        for (int i = 0; i < 3; ++i) {
            const QImage image = images.GetImage(i);
            QCOMPARE(image.size(), QSize(s, s));
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);  // the key colour is transparent
            QCOMPARE(image.pixel(s / 2, s / 2), colours[i]);
        }
        QVERIFY(images.GetIcon(3).isNull());
        QVERIFY(!CImageList().CreateFromStrip(QImage(), 16));
        // A single image of another size is scaled to the list's size.
        CImageList one;
        one.Create(16, 16);
        QCOMPARE(one.Add(QImage(32, 32, QImage::Format_ARGB32)), 0);
        QCOMPARE(one.GetImage(0).size(), QSize(16, 16));

        // In the list: row images by index, also after the list was given
        // another image list.
        CFixture f;
        CListCtrl* list = f.page->List();
        list->SetImageList(&images);
        QVERIFY(list->SetItemImage(0, 2));
        QCOMPARE(list->GetItemImage(0), 2);
        QCOMPARE(list->iconSize(), QSize(16, 16));
        QVERIFY(!list->topLevelItem(0)->icon(0).isNull());
        list->SetItemImage(1, 7);  // no such image: the row shows none
        QVERIFY(list->topLevelItem(1)->icon(0).isNull());
    }

    // --- radio groups, read-only fields, icons -----------------------------------------
    void radioGroupsRunToTheNextGroupStart() {
        CFixture f;
        QWidget* wnd = f.page->GetSafeHwnd();
        // 101 starts a group that holds 115 and 1049 (a static between them
        // does not end it); the edit field and 1041 end it.
        QCOMPARE(GetRadioGroupIds(wnd, 115), (std::vector<int>{101, 115, 1049}));
        QCOMPARE(GetRadioGroupIds(wnd, 1042), (std::vector<int>{1041, 1042}));
        QCOMPARE(GetCheckedRadioIndex(wnd, 101), -1);
        CheckRadioIndex(wnd, 101, 2);
        QVERIFY(IsDlgButtonChecked(wnd, 1049));
        QCOMPARE(GetCheckedRadioIndex(wnd, 115), 2);
        QTest::mouseClick(GetDlgItemAs<QAbstractButton>(wnd, 115), Qt::LeftButton, {}, QPoint(6, 6));
        QCOMPARE(GetCheckedRadioIndex(wnd, 101), 1);
        QVERIFY(!IsDlgButtonChecked(wnd, 1049));
        CheckRadioIndex(wnd, 1041, 0);
        QCOMPARE(GetCheckedRadioIndex(wnd, 101), 1);  // another group
        // Arrow keys move within the group.
        GetDlgItem(wnd, 115)->setFocus();
        QTest::keyClick(GetDlgItem(wnd, 115), Qt::Key_Down);
        QCOMPARE(GetCheckedRadioIndex(wnd, 101), 2);
        CheckRadioIndex(wnd, 101, -1);
        QCOMPARE(GetCheckedRadioIndex(wnd, 101), -1);
        QCOMPARE(GetCheckedRadioIndex(wnd, 4711), -1);
    }

    void readOnlyFieldsLookReadOnly_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void readOnlyFieldsLookReadOnly() {
        QFETCH(bool, dark);
        const QPalette saved = QApplication::palette();
        if (dark) {
            QPalette p = saved;
            p.setColor(QPalette::Window, QColor(40, 40, 40));
            p.setColor(QPalette::Base, QColor(20, 20, 20));
            p.setColor(QPalette::Text, QColor(230, 230, 230));
            p.setColor(QPalette::WindowText, QColor(230, 230, 230));
            QApplication::setPalette(p);
        }
        {
            CFixture f;
            auto* user = qobject_cast<QLineEdit*>(f.page->GetDlgItem(IDC_USER));
            auto* edit = qobject_cast<QLineEdit*>(f.page->GetDlgItem(IDC_DESCRIPTION));
            const QPalette app = QApplication::palette();
            QCOMPARE(user->palette().color(QPalette::Base), app.color(QPalette::Window));
            QCOMPARE(edit->palette().color(QPalette::Base), app.color(QPalette::Base));
            QCOMPARE(user->palette().color(QPalette::Text), app.color(QPalette::Text));
            // Painted as it says: the field's middle shows the window colour.
            const QImage shot = user->grab().toImage();
            QCOMPARE(QColor(shot.pixel(shot.width() - 4, shot.height() / 2)), app.color(QPalette::Window));
            // Editable again: the field colour comes back.
            user->setReadOnly(false);
            QCOMPARE(user->palette().color(QPalette::Base), app.color(QPalette::Base));
            // The IP address control in read-only mode does the same.
            f.page->Ip(IDC_IP)->SetReadOnly(true);
            QCOMPARE(f.page->Ip(IDC_IP)->Field(0)->palette().color(QPalette::Base), app.color(QPalette::Window));
            // The system icon of the template.
            auto* icon = qobject_cast<QLabel*>(f.page->GetDlgItem(1058));
            QVERIFY(!icon->pixmap().isNull());
            QVERIFY(!LoadSystemIcon(SystemIcon::Error).isNull());
        }
        QApplication::setPalette(saved);
    }

    // --- accessibility ----------------------------------------------------------------
    void controlsCarryTheirLabels() {
        CFixture f;
        QWidget* wnd = f.page->GetSafeHwnd();
        struct Expect {
            int nId;
            const char* name;
        };
        // Input controls take the static before them; buttons their text.
        for (const Expect& e : {Expect{IDC_IP, "IP Address:"}, Expect{IDC_MASK, "Subnet Mask:"},
                                Expect{IDC_DESCRIPTION, "Description:"}, Expect{IDC_LIST, "Found Devices:"},
                                Expect{IDC_USER, "User name:"}, Expect{1039, "Progress:"}, Expect{101, "Always"}})
            QCOMPARE(AccessibleText(GetDlgItem(wnd, e.nId), QAccessible::Name), QString(e.name));
        // The label is the control's buddy (labelled-by for screen readers).
        auto* label = wnd->findChildren<QLabel*>().at(0);
        for (QLabel* l : wnd->findChildren<QLabel*>())
            if (l->text() == "Subnet Mask:") label = l;
        QCOMPARE(label->buddy(), GetDlgItem(wnd, IDC_MASK));
        // A label changed at run time renames its control.
        SetWindowText(label, "Netmask:");
        QCOMPARE(AccessibleText(GetDlgItem(wnd, IDC_MASK), QAccessible::Name), QString("Netmask:"));
        // The IP address control: label as name, dotted address as value;
        // its octets are named after it.
        CIpAddressCtrl* ip = f.page->Ip(IDC_IP);
        ip->SetAddress(10, 1, 2, 3);
        QCOMPARE(AccessibleText(ip, QAccessible::Value), QString("10.1.2.3"));
        ip->SetField(1, -1);
        QCOMPARE(AccessibleText(ip, QAccessible::Value), QString("10..2.3"));
        QCOMPARE(AccessibleText(ip->Field(1), QAccessible::Name), QString("IP Address: octet 2 of 4"));
        // List rows and cells expose their texts.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.page->List());
        QVERIFY(list && list->tableInterface());
        QAccessibleInterface* cell = list->tableInterface()->cellAt(1, 2);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QString("alpha"));
        // Title and subtitle are readable texts.
        QCOMPARE(AccessibleText(f.page->GetDlgItem(IDC_PAGE_TITLE), QAccessible::Name), QString("Frame Test"));
        QCOMPARE(AccessibleText(f.page->GetDlgItem(IDC_PAGE_SUBTITLE), QAccessible::Name),
                 QString("Controls of the page frame."));
    }
};

QTEST_MAIN(FrameControlsTest)
#include "frame_controls_test.moc"
