/*
 * Puts the ports of m_pDevice into a tickable list and turns the ticks back into port states when
 * the user moves on. FillList builds the rows once the port list is in place, RefreshRows reloads
 * them from the ports at each activation, and TransferRows writes the row images into the ports on
 * Next and Skip. Rows and ports are matched by index, so row i has to stay port i throughout.
 * OnNotify keeps the Next button in step with the ticks, and both ways forward build a new
 * following page.
 */
#include "ui/pages/port_selection_page.h"

#include <cstring>

#include "core/config/device_data.h"
#include "ui/framework/image_list.h"
#include "ui/pages/port_list_ctrl.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

namespace {

// The page Back returns to: the most recent network settings page.
const QMetaObject* IpSettingsPageClass(const CWizardSheet* pSheet) {
    if (pSheet == nullptr) return nullptr;
    // Searched from the newest entry back, so of several such pages the last one in the path wins.
    // The class is matched by its name as text: renaming it still compiles but makes the result
    // null.
    const auto& path = pSheet->GetPath();
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if (std::strcmp((*it)->metaObject()->className(), "kvr::CIpSettingsPage") == 0) return (*it)->metaObject();
    return nullptr;
}

}  // namespace

CPortSelectionPage::CPortSelectionPage() : CWizardPage(158) {}

// Null while the dialog item is missing or still the template's plain list, which is why the
// callers test the result.
CPortListCtrl* CPortSelectionPage::GetPortList() const { return qobject_cast<CPortListCtrl*>(GetDlgItem(IDC_PORT_LIST)); }

bool CPortSelectionPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    // The template's list becomes the port list (same place, id and name).
    if (QWidget* plain = GetDlgItem(IDC_PORT_LIST); plain && !qobject_cast<CPortListCtrl*>(plain)) {
        const QString name = plain->accessibleName();
        auto* list = new CPortListCtrl;
        if (ReplaceDlgItem(GetSafeHwnd(), IDC_PORT_LIST, list) != nullptr) {
            list->setAccessibleName(name);
            WireControlNotifications(list);
        }
    }
    // Has to follow the swap: before it GetPortList finds no CPortListCtrl, and FillList would
    // return without adding a row.
    FillList();
    return true;
}

void CPortSelectionPage::FillList() {
    CPortListCtrl* list = GetPortList();
    if (list == nullptr) return;
    CImageList images;
    images.CreateFromBitmap("bmp177", 16);
    list->SetImageList(&images);
    // Filling again keeps the columns, so they are inserted only into a list that has none.
    if (list->GetColumnCount() == 0) {
        list->InsertColumn(PORT_COLUMN_CHECK, "", 25);
        list->InsertColumn(PORT_COLUMN_NAME, "Port Number", 80);
        list->InsertColumn(PORT_COLUMN_DESCRIPTION, "Port Description", 190);
    }
    const int nSelected = list->GetSelectedItem();
    list->setUpdatesEnabled(false);
    list->DeleteAllItems();
    if (m_pDevice != nullptr) {
        for (size_t i = 0; i < m_pDevice->m_ports.size(); ++i) {
            CPortData& port = m_pDevice->m_ports[i];
            const int nItem = list->InsertItem(int(i), "", port.m_nState);
            list->SetItemText(nItem, PORT_COLUMN_NAME, "Serial Port " + std::to_string(port.m_nPort));
            list->SetItemText(nItem, PORT_COLUMN_DESCRIPTION, port.m_strDescription);
            // The row keeps the port's address, so adding or removing ports in m_ports can leave
            // it dangling until the list is filled again.
            list->SetItemData(nItem, reinterpret_cast<std::uintptr_t>(&port));
            list->SetRowImage(nItem, port.m_nState);
        }
    }
    list->SelectItem(nSelected >= 0 && nSelected < list->GetItemCount() ? nSelected : 0);
    list->SetColumnWidth(PORT_COLUMN_CHECK, LVSCW_AUTOSIZE_USEHEADER);
    // The port names keep their width unless the desktop's font needs more
    // ("Serial Port 16" must not be cut off).
    const int nNameWidth = list->GetColumnWidth(PORT_COLUMN_NAME);
    list->SetColumnWidth(PORT_COLUMN_NAME, LVSCW_AUTOSIZE);
    // With a column of 80, an autosized 65 is put back to 80, while an autosized 95 stays.
    if (list->GetColumnWidth(PORT_COLUMN_NAME) < nNameWidth) list->SetColumnWidth(PORT_COLUMN_NAME, nNameWidth);
    ApplySinglePortRule();
    list->setUpdatesEnabled(true);
}

// A single-port device leaves nothing to choose, so its port is ticked in advance. One configured
// earlier keeps its state.
void CPortSelectionPage::ApplySinglePortRule() {
    if (m_pDevice == nullptr || !m_pDevice->IsSinglePort() || m_pDevice->m_ports.empty()) return;
    CPortData& port = m_pDevice->m_ports.front();
    if (port.m_nState == PORT_STATE_CONFIGURED) return;
    port.m_nState = PORT_STATE_SELECTED;
    // The row shows what the port now proposes.
    if (CPortListCtrl* list = GetPortList(); list && list->GetItemCount() > 0)
        list->SetRowImage(0, PORT_IMAGE_TICKED);
}

// With states 3, 3, 1 the third row gets selected and scrolled into view; when all ports are
// configured the selection is left alone.
void CPortSelectionPage::RefreshRows() {
    CPortListCtrl* list = GetPortList();
    if (list == nullptr || m_pDevice == nullptr) return;
    int nFirstOpen = -1;
    for (int i = 0; i < list->GetItemCount() && size_t(i) < m_pDevice->m_ports.size(); ++i) {
        const CPortData& port = m_pDevice->m_ports[size_t(i)];
        list->SetRowImage(i, port.m_nState);
        list->SetItemText(i, PORT_COLUMN_DESCRIPTION, port.m_strDescription);
        if (nFirstOpen < 0 && port.m_nState != PORT_STATE_CONFIGURED) nFirstOpen = i;
    }
    if (nFirstOpen >= 0) {
        list->SelectItem(nFirstOpen);
        list->EnsureVisible(nFirstOpen);
    }
}

bool CPortSelectionPage::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    SetStep(3);
    UpdateButtons();
    RefreshRows();
    ApplySinglePortRule();
    if (QWidget* footer = GetDlgItem(IDC_PAGE_FOOTER)) footer->setFont(GetHeaderFont());
    FormatItemWithProductName(IDC_PAGE_SUBTITLE);
    // The first call ran before the rows were reloaded; this one sees the final images, including
    // a tick set by ApplySinglePortRule.
    UpdateButtons();
    return bResult;
}

void CPortSelectionPage::UpdateButtons() {
    // Only the active page owns the sheet's buttons (the list reports its
    // rows while the page is being built, before it is shown).
    if (m_pSheet == nullptr || m_pSheet->GetActivePage() != this) return;
    bool bTicked = false;
    if (CPortListCtrl* list = GetPortList())
        for (int i = 0; i < list->GetItemCount() && !bTicked; ++i) bTicked = list->GetItemImage(i) == PORT_IMAGE_TICKED;
    m_pSheet->SetWizardButtons(bTicked ? PSWIZB_BACK | PSWIZB_NEXT | WIZB_SKIP : PSWIZB_BACK | WIZB_SKIP);
}

// Rows configured earlier are changed too. They lose image 3, so TransferRows no longer skips
// their ports and resets them.
void CPortSelectionPage::SetAllRows(int nImage) {
    CPortListCtrl* list = GetPortList();
    if (list == nullptr) return;
    for (int i = 0; i < list->GetItemCount(); ++i) list->SetRowImage(i, nImage);
    list->setFocus(Qt::OtherFocusReason);
    UpdateButtons();
}

void CPortSelectionPage::OnCommand(int nId) {
    if (nId == IDC_PORT_SELECT_ALL) SetAllRows(PORT_IMAGE_TICKED);
    else if (nId == IDC_PORT_CLEAR_ALL) SetAllRows(PORT_IMAGE_UNTICKED);
}

LRESULT CPortSelectionPage::OnNotify(const CNotify& notify) {
    if (notify.nId != IDC_PORT_LIST) return 0;
    CPortListCtrl* list = GetPortList();
    if (list == nullptr) return 0;
    switch (notify.code) {
        case NotifyCode::ItemChanged: UpdateButtons(); return 0;
        case NotifyCode::BeginLabelEdit: return list->OnBeginLabelEdit(notify);
        case NotifyCode::EndLabelEdit: return list->OnEndLabelEdit(notify);
        default: return 0;
    }
}

// With images 3, 2, 1 and bTakeTicked set, the first port keeps its settings, the second is reset
// and then selected with the row's text, and the third is just reset. Without bTakeTicked the
// second is handled like the third.
void CPortSelectionPage::TransferRows(bool bTakeTicked) {
    CPortListCtrl* list = GetPortList();
    if (list == nullptr || m_pDevice == nullptr) return;
    for (int i = 0; i < list->GetItemCount() && size_t(i) < m_pDevice->m_ports.size(); ++i) {
        CPortData& port = m_pDevice->m_ports[size_t(i)];
        const int nImage = list->GetItemImage(i);
        port.m_nState = nImage;
        if (nImage == PORT_IMAGE_CONFIGURED) continue;
        // Comes before the selected state and the description are set, so that it cannot undo
        // them.
        port.Reset();
        if (bTakeTicked && nImage == PORT_IMAGE_TICKED) {
            port.m_nState = PORT_STATE_SELECTED;
            port.m_strDescription = list->GetItemText(i, PORT_COLUMN_DESCRIPTION);
        }
    }
}

LRESULT CPortSelectionPage::OnWizardNext() {
    TransferRows(true);
    // The pages after this one were built for an earlier choice.
    m_pNextPage.reset();
    m_pNextPage = CreatePage(PAGE_SCENARIO);
    return WizardNextTo(m_pNextPage, m_pDevice);
}

LRESULT CPortSelectionPage::OnWizardSkip() {
    TransferRows(false);
    m_pNextPage.reset();
    m_pNextPage = CreatePage(PAGE_CONFIG_SUMMARY);
    return WizardNextTo(m_pNextPage, m_pDevice);
}

LRESULT CPortSelectionPage::OnWizardBack() { return WizardBackTo(IpSettingsPageClass(m_pSheet)); }

}  // namespace kvr
