/*
 * Shows the port services of one device as a list with a tick box per row, and beneath it the
 * command line that would run each ticked one. Ticks drive ShowCommands, which rewrites the
 * command text and enables Start; Start launches the ticked services as systemd user services, and
 * a timer then polls their states into the list. A row number is also the index into m_services
 * and m_started, so rows must keep the order in which OnInitDialog inserts them.
 */
#include "ui/dialogs/port_use_dlg.h"

#include <QPlainTextEdit>
#include <QTimerEvent>
#include <QTreeWidget>

#include "core/common/string_table.h"
#include "core/config/device_data.h"
#include "ui/framework/dialog_template.h"
#include "ui/framework/list_ctrl.h"

namespace kvr {

namespace {

// The order also fixes the widths and the caption ids in OnInitDialog, 5352 for the first column
// to 5355 for the last.
enum Column { kColPort, kColService, kColLink, kColState, kColCount };

CListCtrl* ListOf(const QWidget* dialog) { return GetDlgItemAs<CListCtrl>(dialog, IDC_PORT_USE_LIST); }

// systemd's ActiveState in the dialog's words.
std::string StateText(const std::string& state) {
    // A service that reloads is still running, and one that is deactivating already counts as
    // stopped. A state not named here is shown as systemd spells it.
    if (state == "active" || state == "reloading") return LoadString(5360);
    if (state == "activating") return LoadString(5359);
    if (state == "failed") return FormatString(5362, "the service ended; see journalctl --user");
    if (state == "inactive" || state == "deactivating") return LoadString(5361);
    return state;
}

}  // namespace

// m_started takes its size from m_services, so the class must declare m_services before it. An
// empty strKvrtty means the program is looked up with FindKvrtty.
CPortUseDlg::CPortUseDlg(const CDeviceData& device, QWidget* pParent, std::string strKvrtty)
    : CDialog(IDD_PORT_USE, pParent),
      m_services(serial::PortServices(device)),
      m_started(m_services.size(), false),
      m_strKvrtty(strKvrtty.empty() ? serial::FindKvrtty() : std::move(strKvrtty)) {}

CPortUseDlg::~CPortUseDlg() = default;

bool CPortUseDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    const QString caption = QString::fromStdString(LoadString(5351));
    setWindowTitle(caption);
    setAccessibleName(caption);
    if (CListCtrl* list = ListOf(this)) {
        const CDialogUnits du(DialogFontOf());
        const int widths[kColCount] = {40, 110, 160, 70};
        for (int c = 0; c < kColCount; ++c) list->InsertColumn(c, LoadString(5352 + c), du.ToPixelsX(widths[c]));
        m_bFilling = true;
        for (std::size_t i = 0; i < m_services.size(); ++i) {
            const serial::PortService& s = m_services[i];
            const int n = list->InsertItem(static_cast<int>(i), std::to_string(s.nPort));
            list->SetItemText(n, kColService, FormatString(s.bTelnet ? 5356 : 5357, static_cast<int>(s.nTcpPort)));
            const std::string path = serial::LinkPath(s.strLink);
            // A link without a path is shown by its bare name.
            list->SetItemText(n, kColLink, path.empty() ? s.strLink : path);
            list->SetItemText(n, kColState, LoadString(5358));
            if (QTreeWidgetItem* item = list->topLevelItem(n)) {
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(kColPort, Qt::Checked);
            }
        }
        m_bFilling = false;
        // itemChanged also reports changed texts, so a new state in a row comes through here too.
        // ShowCommands writes to the edit and the button but not to the list, so this cannot loop.
        connect(list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) {
            if (!m_bFilling) ShowCommands();
        });
        if (list->GetItemCount() > 0) list->SelectItem(0);
        list->setFocus();
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_PORT_USE_COMMANDS))) {
        // Read-only, yet selectable and copyable from the keyboard.
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        edit->setTabChangesFocus(true);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    SetDlgItemText(this, IDC_PORT_USE_NOTE, LoadString(5364));
    // The rows were ticked before the signal was connected, so the first command text and button
    // state have to be set here.
    ShowCommands();
    return false;
}

// A missing list or row counts as unticked.
bool CPortUseDlg::IsChecked(int nRow) const {
    const CListCtrl* list = ListOf(this);
    const QTreeWidgetItem* item = list ? list->topLevelItem(nRow) : nullptr;
    return item && item->checkState(kColPort) == Qt::Checked;
}

std::string CPortUseDlg::CommandText() const {
    std::string text;
    for (std::size_t i = 0; i < m_services.size(); ++i)
        if (IsChecked(static_cast<int>(i))) text += serial::UserServiceCommandLine(m_strKvrtty, m_services[i]) + "\n";
    return text;
}

void CPortUseDlg::ShowCommands() {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_PORT_USE_COMMANDS)))
        edit->setPlainText(QString::fromStdString(CommandText()));
    bool bAny = false;
    // Started rows keep their command in the text but no longer count for the button: with ports 1
    // and 2 ticked and 1 started, both commands show and port 2 alone keeps Start enabled.
    for (std::size_t i = 0; i < m_services.size(); ++i) bAny |= IsChecked(static_cast<int>(i)) && !m_started[i];
    if (QWidget* start = GetDlgItem(IDC_PORT_USE_START)) start->setEnabled(bAny);
}

void CPortUseDlg::SetState(int nRow, const std::string& text) {
    if (CListCtrl* list = ListOf(this)) list->SetItemText(nRow, kColState, text);
}

void CPortUseDlg::StartChecked() {
    std::string error;
    if (!m_userServices.Open(error)) {
        SetDlgItemText(this, IDC_PORT_USE_NOTE, FormatString(5365, error));
        return;
    }
    for (std::size_t i = 0; i < m_services.size(); ++i) {
        const int nRow = static_cast<int>(i);
        if (!IsChecked(nRow) || m_started[i]) continue;
        const serial::PortService& s = m_services[i];
        std::string why;
        // The unit name is derived from the link, and UpdateStates must derive it the same way to
        // find the service. After a failure m_started stays false, so the row can be tried again.
        if (m_userServices.Start(serial::UnitName(s.strLink), "kvrtty " + s.strLink,
                                 serial::KvrttyArguments(m_strKvrtty, s), why)) {
            m_started[i] = true;
            SetState(nRow, LoadString(5359));
        } else {
            SetState(nRow, FormatString(5362, why));
        }
    }
    ShowCommands();
    // Starting an active timer again would restart its interval, so a further Start leaves it
    // alone.
    if (!m_timer.isActive()) m_timer.start(1000, this);
}

void CPortUseDlg::UpdateStates() {
    for (std::size_t i = 0; i < m_services.size(); ++i) {
        if (!m_started[i]) continue;
        const std::string state = m_userServices.ActiveState(serial::UnitName(m_services[i].strLink));
        // With no state to report, the row keeps its last text.
        if (!state.empty()) SetState(static_cast<int>(i), StateText(state));
    }
}

void CPortUseDlg::timerEvent(QTimerEvent* pEvent) {
    if (pEvent->timerId() == m_timer.timerId()) {
        UpdateStates();
        return;
    }
    CDialog::timerEvent(pEvent);
}

void CPortUseDlg::OnCommand(int nId) {
    if (nId == IDC_PORT_USE_START) StartChecked();
}

LRESULT CPortUseDlg::OnNotify(const CNotify& notify) {
    // Space without modifiers flips the tick of the row; the change signal then refreshes commands
    // and button.
    if (notify.nId == IDC_PORT_USE_LIST && notify.code == NotifyCode::KeyDown && notify.nKey == Qt::Key_Space &&
        notify.modifiers == Qt::NoModifier) {
        if (CListCtrl* list = ListOf(this); list && notify.nItem >= 0) {
            if (QTreeWidgetItem* item = list->topLevelItem(notify.nItem))
                item->setCheckState(kColPort, item->checkState(kColPort) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
        return 1;
    }
    return CDialog::OnNotify(notify);
}

}  // namespace kvr
