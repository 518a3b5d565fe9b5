/*
 * Edits the UDP destinations shared by the selected ports of a device. The ports own the data and
 * the list control shows a text copy of it: OnSetActive rebuilds the rows from the first selected
 * port, while OnAdd and OnRemove change the rows and the ports together. Rows carry no pointer to
 * their destination, so removal finds it by comparing the three texts. Each change ends in
 * UpdateButtons, which derives from the row count what the user may do next. Sorting touches the
 * rows alone.
 */
#include "ui/pages/outgoing_udp_page.h"

#include <cstdlib>

#include <QLineEdit>

#include "core/config/device_data.h"
#include "ui/framework/image_list.h"
#include "ui/framework/list_ctrl.h"
#include "ui/pages/outgoing_tcp_page.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

namespace {

// Used as column indexes of the list and, in OnColumnClick and SortRows, as sort keys; COLUMN_PORT
// must stay the highest for the range check there.
enum { COLUMN_DESCRIPTION = 0, COLUMN_ADDRESS = 1, COLUMN_PORT = 2 };

// The selected ports of a device.
template <class F>
void ForEachSelectedPort(CDeviceData* pDevice, F&& f) {
    // Without a device the function is not called at all.
    if (pDevice == nullptr) return;
    // Both limits are needed, since the port count and the size of the vector are separate values.
    for (int i = 0; i < pDevice->GetPortCount() && size_t(i) < pDevice->m_ports.size(); ++i)
        if (pDevice->m_ports[size_t(i)].m_nState == PORT_STATE_SELECTED) f(pDevice->m_ports[size_t(i)]);
}

// The texts written here must match the stored values exactly, because OnRemove compares them with
// the ports' data.
void AddDestinationRow(CListCtrl& list, const CDestinationData& destination) {
    const int nItem = list.InsertItem(list.GetItemCount(), destination.m_strDescription, 0);
    list.SetItemText(nItem, COLUMN_ADDRESS, destination.m_strAddress);
    list.SetItemText(nItem, COLUMN_PORT, std::to_string(destination.m_nPort));
}

}  // namespace

CScenarioOutgoingUdpPage::CScenarioOutgoingUdpPage() : CWizardPage(153) {
    // Description: letters, digits, ".", "-" and space; destination:
    // letters, digits and "."; port: digits.
    for (CFilterEdit* edit : {&m_editDescription, &m_editDestination}) {
        edit->AddAllowedRange('0', '9');
        edit->AddAllowedRange('a', 'z');
        edit->AddAllowedRange('A', 'Z');
        edit->AddAllowedChar('.');
    }
    m_editDescription.AddAllowedChar('-');
    m_editDescription.AddAllowedChar(' ');
    m_editPort.AddAllowedRange('0', '9');
}

// The cast gives null when the control is missing or of another type, and callers test for that.
CListCtrl* CScenarioOutgoingUdpPage::GetList() const { return qobject_cast<CListCtrl*>(GetDlgItem(IDC_UDP_LIST)); }

bool CScenarioOutgoingUdpPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    if (CListCtrl* list = GetList()) {
        CImageList images;
        images.Create(16, 16);
        images.AddIcon("icon141");
        list->SetImageList(&images);
        list->InsertColumn(COLUMN_DESCRIPTION, "Description", 94);
        list->InsertColumn(COLUMN_ADDRESS, "IP Address or Host Name", 160);
        list->InsertColumn(COLUMN_PORT, "UDP Port", 86);
        // The indicator takes "ascending", the opposite of the stored flag. The sort column and
        // direction are members and so carry over to a new window.
        list->SetSortIndicator(m_nSortColumn, !m_bSortDescending);
    }
    // Limits and the information icon come with the template.
    m_editDescription.SubclassDlgItem(IDC_UDP_DESCRIPTION, GetSafeHwnd());
    m_editDestination.SubclassDlgItem(IDC_UDP_DESTINATION, GetSafeHwnd());
    m_editPort.SubclassDlgItem(IDC_UDP_PORT, GetSafeHwnd());
    // There are no rows yet; UpdateButtons enables the button once OnSetActive has filled the
    // list.
    EnableDlgItem(GetSafeHwnd(), IDC_UDP_REMOVE, false);
    return true;
}

bool CScenarioOutgoingUdpPage::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    SetStep(3);
    if (QWidget* footer = GetDlgItem(IDC_PAGE_FOOTER)) footer->setFont(GetHeaderFont());
    if (CListCtrl* list = GetList()) {
        // Emptied first, or each return to the page would add the same rows again. This also picks
        // up changes in the port selection made in between.
        list->DeleteAllItems();
        // Every selected port holds the same list; the first stands for all.
        bool bFirst = true;
        // The visitor has no way to stop early, so the flag makes it skip the ports after the
        // first.
        ForEachSelectedPort(m_pDevice, [&](CPortData& port) {
            if (!bFirst) return;
            bFirst = false;
            for (const auto& destination : port.m_udpClient.m_destinations) AddDestinationRow(*list, *destination);
        });
        SortRows();
    }
    // Runs after the rows are in place because it counts them.
    UpdateButtons();
    return bResult;
}

// Add is open below 64 rows and Remove from one row up. The wizard's own buttons are changed only
// while this page is the active one, and with an empty list Next is not offered.
void CScenarioOutgoingUdpPage::UpdateButtons() {
    CListCtrl* list = GetList();
    const int nRows = list ? list->GetItemCount() : 0;
    EnableDlgItem(GetSafeHwnd(), IDC_UDP_ADD, nRows < MAX_UDP_DESTINATIONS);
    EnableDlgItem(GetSafeHwnd(), IDC_UDP_REMOVE, nRows > 0);
    if (m_pSheet && m_pSheet->GetActivePage() == this) {
        if (nRows > 0) ShowBackNext();
        else ShowBackOnly();
    }
}

void CScenarioOutgoingUdpPage::OnCommand(int nId) {
    if (nId == IDC_UDP_ADD) OnAdd();
    else if (nId == IDC_UDP_REMOVE) OnRemove();
}

// Handles the list's notifications itself and does not pass them to the base class.
LRESULT CScenarioOutgoingUdpPage::OnNotify(const CNotify& notify) {
    if (notify.nId != IDC_UDP_LIST) return 0;
    if (notify.code == NotifyCode::ColumnClick) {
        OnColumnClick(notify.nSubItem);
    } else if (notify.code == NotifyCode::SetFocus) {
        // Gives keyboard users a selected row when they enter a list that has none.
        if (CListCtrl* list = GetList(); list && list->GetSelectedItem() < 0 && list->GetItemCount() > 0)
            list->SelectItem(0);
    }
    return 0;
}

// The texts are copied out before the checks, so the caller's strings change even on failure; use
// them only when the result is true. Failure warns and focuses the first wrong field.
bool CScenarioOutgoingUdpPage::CheckInput(std::string& description, std::string& destination, int& nPort) {
    std::string port;
    m_editDescription.GetText(description);
    m_editDestination.GetText(destination);
    m_editPort.GetText(port);
    auto fail = [this](int nField) {
        if (QWidget* field = GetDlgItem(nField)) field->setFocus(Qt::OtherFocusReason);
        return false;
    };
    if (!m_editDescription.IsValidText(description)) {
        ShowWarning(5061);
        return fail(IDC_UDP_DESCRIPTION);
    }
    if (destination.empty() || !m_editDestination.IsValidText(destination)) {
        ShowWarning(5062);
        return fail(IDC_UDP_DESTINATION);
    }
    // Parsed by the same rules as the TCP port: 1 to 65535, with 0 for anything else.
    nPort = ParseDestinationPort(port);
    if (nPort == 0) {
        ShowWarning(5063, "UDP");
        return fail(IDC_UDP_PORT);
    }
    return true;
}

// Adds one destination to the list and to each selected port. Invalid input leaves both unchanged
// and keeps the typed text.
void CScenarioOutgoingUdpPage::OnAdd() {
    CListCtrl* list = GetList();
    // The limit is tested here too, not just through the state of the Add button.
    if (list == nullptr || list->GetItemCount() >= MAX_UDP_DESTINATIONS) return;
    std::string description, destination;
    int nPort = 0;
    if (!CheckInput(description, destination, nPort)) return;
    // The new row goes at the end (no re-sort); the port is shown as the
    // number that is stored, so that Remove finds it again.
    const CDestinationData added(description, destination, nPort);
    // The row shows the parsed number: "0123" is typed, 123 is stored and shown.
    AddDestinationRow(*list, added);
    ForEachSelectedPort(m_pDevice, [&](CPortData& port) { port.m_udpClient.Add(added); });
    // Cleared, with the focus back on the description, ready for the next entry.
    for (int id : {IDC_UDP_DESCRIPTION, IDC_UDP_DESTINATION, IDC_UDP_PORT}) SetDlgItemText(id, "");
    if (QWidget* field = GetDlgItem(IDC_UDP_DESCRIPTION)) field->setFocus(Qt::OtherFocusReason);
    UpdateButtons();
}

// Removes the selected row and, in each selected port, the first destination with the same
// description, address and port. Of two identical entries one goes and the other stays.
void CScenarioOutgoingUdpPage::OnRemove() {
    CListCtrl* list = GetList();
    const int nItem = list ? list->GetSelectedItem() : -1;
    if (nItem < 0) {
        UpdateButtons();
        return;
    }
    // The texts are read before DeleteItem, after which the index would mean another row.
    const std::string description = list->GetItemText(nItem, COLUMN_DESCRIPTION);
    const std::string address = list->GetItemText(nItem, COLUMN_ADDRESS);
    const std::string port = list->GetItemText(nItem, COLUMN_PORT);
    ForEachSelectedPort(m_pDevice, [&](CPortData& data) {
        for (const auto& destination : data.m_udpClient.m_destinations) {
            if (destination->m_strDescription == description && destination->m_strAddress == address &&
                std::to_string(destination->m_nPort) == port) {
                data.m_udpClient.Remove(destination.get());
                // Leaving the loop right after Remove is necessary, because Remove changes the
                // container the loop walks over.
                break;
            }
        }
    });
    list->DeleteItem(nItem);
    // The first row becomes the selected one, so Remove can be used repeatedly; -1 stands for no
    // row.
    list->SelectItem(list->GetItemCount() > 0 ? 0 : -1);
    UpdateButtons();
}

// A second click on the same column reverses the direction, and a click on another column starts
// ascending. The indicator and the rows are then updated together.
void CScenarioOutgoingUdpPage::OnColumnClick(int nColumn) {
    if (nColumn < 0 || nColumn > COLUMN_PORT) return;
    if (nColumn == m_nSortColumn) {
        m_bSortDescending = !m_bSortDescending;
    } else {
        m_nSortColumn = nColumn;
        m_bSortDescending = false;
    }
    if (CListCtrl* list = GetList()) list->SetSortIndicator(m_nSortColumn, !m_bSortDescending);
    SortRows();
}

void CScenarioOutgoingUdpPage::SortRows() {
    CListCtrl* list = GetList();
    if (list == nullptr) return;
    const int nColumn = m_nSortColumn;
    const bool bDescending = m_bSortDescending;
    // The callback receives row indexes, not item data, and reads the texts from the list.
    list->SortItemsEx([list, nColumn, bDescending](int nItem1, int nItem2) {
        const std::string a = list->GetItemText(nItem1, nColumn);
        const std::string b = list->GetItemText(nItem2, nColumn);
        int result;
        // Ports are compared as numbers: 80 comes before 443, while as text "443" would come
        // first.
        if (nColumn == COLUMN_PORT) {
            const long pa = std::strtol(a.c_str(), nullptr, 10), pb = std::strtol(b.c_str(), nullptr, 10);
            result = pa < pb ? -1 : pa > pb ? 1 : 0;
        } else {
            // Byte by byte as unsigned values, a shorter prefix first.
            result = a.compare(b);
        }
        // Reversing the sign turns the order around, and equal rows still compare as 0.
        return bDescending ? -result : result;
    });
    // Sorting can move the selected row out of sight, so it is scrolled back into view.
    if (const int nSelected = list->GetSelectedItem(); nSelected >= 0) list->EnsureVisible(nSelected);
}

// Nothing is stored here, because OnAdd and OnRemove have already updated the ports.
LRESULT CScenarioOutgoingUdpPage::OnWizardNext() {
    // Text typed but not added is dropped.
    for (int id : {IDC_UDP_DESCRIPTION, IDC_UDP_DESTINATION, IDC_UDP_PORT}) SetDlgItemText(id, "");
    if (!m_pNextPage) m_pNextPage = CreatePage(PAGE_PORT_SETTINGS);
    return WizardNextTo(m_pNextPage, m_pDevice);
}

}  // namespace kvr
