#include "ui/pages/discovery_page.h"

#include <algorithm>
#include <cstring>

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QPushButton>

#include "core/common/string_table.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_discovery.h"
#include "ui/dialogs/diagnosis_dlg.h"
#include "ui/framework/control_notify.h"
#include "ui/framework/image_resources.h"
#include "ui/framework/list_ctrl.h"
#include "ui/shell/app_services.h"
#include "ui/shell/wizard_sheet.h"
#include "ui/system/app_settings.h"
#include "ui/system/browser.h"

namespace kvr {

namespace {

// Column headings and widths (pixels at the standard dialog font; scaled
// with the font so that larger fonts are not cut off).
struct ColumnInfo {
    const char* heading;
    int nWidth;
};
constexpr ColumnInfo kColumns[] = {
    {"IP Address", 116},
    {"MAC Address", 109},
    {"Host Name", 95},
    {"Product Name", 124},
};
constexpr int kStandardBaseX = 6;  // average character width of the standard dialog font

// The row icons in image-list order.
constexpr int kIconIds[] = {141, 142, 144, 143};

const CDiscoveredDevice* RecordOf(std::uintptr_t data) { return reinterpret_cast<const CDiscoveredDevice*>(data); }

// How long the wait cursor stays after the browser was asked to open a page.
constexpr int kBrowserWaitMs = 5000;

const QColor kFlaggedRowColor(255, 0, 0);

int CompareText(const std::string& a, const std::string& b) {
    const int c = std::strcmp(a.c_str(), b.c_str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

unsigned FinishedDiscoveryMessage() {
    static const unsigned number = RegisterWindowMessage("FinishedDiscovery");
    return number;
}

bool IsFlaggedDevice(const CDiscoveredDevice& device) { return !device.HasIpAddress() || device.IsMisconfigured(); }

std::string ConflictRowText(const CDiscoveredDevice& device, const std::string& strFirst) {
    // The addresses other than the one the row shows: the stranger's, or
    // the device's own when the stranger's answer came last.
    std::string others;
    for (const CIpAddress& a : device.m_conflictAddresses) {
        if (a == device.m_ip) continue;
        if (!others.empty()) others += ", ";
        others += a.Format();
    }
    if (others.empty()) others = device.ConflictAddressesText();
    return FormatString(5166, strFirst, others);
}

int CompareDiscoveredDevices(const CDiscoveredDevice& a, const CDiscoveredDevice& b, int nColumn, bool bDescending) {
    // Devices without an address or with a misconfiguration come first, in
    // either direction.
    const bool bFlaggedA = IsFlaggedDevice(a), bFlaggedB = IsFlaggedDevice(b);
    if (bFlaggedA != bFlaggedB) return bFlaggedA ? -1 : 1;
    int c = 0;
    switch (nColumn) {
        case DISCOVERY_COL_IP: c = a.m_ip.Compare(b.m_ip); break;
        case DISCOVERY_COL_MAC: c = a.m_mac.Compare(b.m_mac); break;
        case DISCOVERY_COL_HOST: c = CompareText(a.m_strHostName, b.m_strHostName); break;
        case DISCOVERY_COL_PRODUCT: c = CompareText(a.m_strProductName, b.m_strProductName); break;
        default: return 0;
    }
    return bDescending ? -c : c;
}

CDiscoveryPage::CDiscoveryPage() : CWizardPage(118) {
    FinishedDiscoveryMessage();
    m_images.Create(16, 16);
    for (int id : kIconIds) m_images.AddIcon(IconName(id));
    // Two hosts answer for one MAC: the style's warning sign.
    m_images.Add(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16).toImage());
}

CDiscoveryPage::~CDiscoveryPage() {
    // The sweep ends (without a message) before the page goes away.
    m_pEngine.reset();
}

bool CDiscoveryPage::IsPeerMode() const { return m_nScenario == SCENARIO_SERIAL_BRIDGE; }

CDeviceList* CDiscoveryPage::DeviceList() const { return m_pSheet ? &m_pSheet->GetDeviceList() : nullptr; }

CListCtrl* CDiscoveryPage::GetList() const { return GetDlgItemAs<CListCtrl>(GetSafeHwnd(), IDC_DEVICE_LIST); }

bool CDiscoveryPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    if (m_pSheet) {
        // Start over deletes every configuration: the page's own is gone then.
        connect(m_pSheet, &CWizardSheet::startedOver, this, &CDiscoveryPage::OnStartedOver, Qt::UniqueConnection);
    }
    SetDlgItemText(IDC_PAGE_TITLE, LoadString(IsPeerMode() ? 5058 : 5057));
    SetDlgItemText(IDC_PAGE_SUBTITLE, LoadString(IsPeerMode() ? 5060 : 5059));
    FormatItemWithDeviceWord(IDC_PAGE_SUBTITLE);
    SetupList();
    if (QWidget* details = GetDlgItem(IDC_DISCOVERY_DETAILS)) {
        SetDlgItemText(IDC_DISCOVERY_DETAILS, LoadString(5250));
        details->setAccessibleDescription(QString::fromStdString(LoadString(5251)));
    }
    if (!m_pEngine) {
        m_pEngine = std::make_unique<CQlnxDiscovery>(
            [this] { PostMessage(this, FinishedDiscoveryMessage()); }, AppSettings());
        m_pEngine->EnableDiagnosis(m_diagnosisProbes);
    }
    StartSearch();
    return true;
}

void CDiscoveryPage::OnStartedOver() { m_pDevice = nullptr; }

void CDiscoveryPage::SetupList() {
    CListCtrl* list = GetList();
    if (list == nullptr) return;
    const CDialogUnits units(GetPageFont());
    list->SetImageList(&m_images);
    for (int i = 0; i < 4; ++i)
        list->InsertColumn(i, kColumns[i].heading, kColumns[i].nWidth * units.BaseX() / kStandardBaseX, LVCFMT_LEFT);
    ShowSortIndicator();
}

bool CDiscoveryPage::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    if (QWidget* footer = GetDlgItem(IDC_PAGE_FOOTER)) footer->setFont(GetHeaderFont());
    SetStep(IsPeerMode() ? 3 : 2);
    if (m_bSearchDone) ShowBackNext();
    else ShowBackOnly();
    return bResult;
}

void CDiscoveryPage::StartSearch() {
    ShowSearching();
    // A sweep of this engine that still runs (the page left and came back
    // meanwhile) reports to the page when it ends.
    if (m_pEngine && !m_pEngine->IsDiscovering()) m_pEngine->Discover();
}

void CDiscoveryPage::ShowSearching() {
    const int selected = GetSelectedRow();
    if (selected >= 0 && m_bSearchDone) {
        m_nRememberedRow = selected;
        // The device itself is kept when it answers again, wherever its row
        // lands; the index is for the rows without a device.
        m_rememberedMac.reset();
        if (GetRowRecord(selected) != nullptr) {
            CMacAddress mac;
            if (mac.Parse(GetRowText(selected, DISCOVERY_COL_MAC))) m_rememberedMac = mac;
        }
    }
    m_bSearchDone = false;
    ShowBackOnly();
    EnableDlgItem(GetSafeHwnd(), IDC_DISCOVERY_REFRESH, false);
    SetSingleRow(5065, DISCOVERY_ICON_SEARCHING);
    ShowDiagnosis(nullptr);
}

void CDiscoveryPage::ShowDiagnosis(const NetworkDiagnosis* pDiagnosis) {
    auto* label = qobject_cast<QLabel*>(GetDlgItem(IDC_DISCOVERY_DIAGNOSIS));
    if (label == nullptr) return;
    // The button beside the line, while there is a line.
    ShowDlgItem(GetSafeHwnd(), IDC_DISCOVERY_DETAILS, pDiagnosis != nullptr);
    if (pDiagnosis == nullptr) {
        m_strDiagnosisText.clear();
        label->clear();
        label->setToolTip({});
        label->setAccessibleDescription({});
        label->hide();
        return;
    }
    m_strDiagnosisText = pDiagnosis->Text();
    label->setText(QString::fromStdString(pDiagnosis->Summary()));
    const QString details = QString::fromStdString(pDiagnosis->Text()).trimmed();
    label->setToolTip(details);
    label->setAccessibleName(QStringLiteral("Why nothing answered"));
    label->setAccessibleDescription(details);
    // Reachable from the keyboard, and its text can be selected and copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::TabFocus);
    label->show();
}

void CDiscoveryPage::OnCommand(int nId) {
    if (nId == IDC_DISCOVERY_REFRESH) StartSearch();
    else if (nId == IDC_DISCOVERY_DETAILS) OnDiagnosisDetails();
}

void CDiscoveryPage::OnDiagnosisDetails() {
    if (m_strDiagnosisText.empty()) return;
    CDiagnosisDlg dialog(m_pSheet ? static_cast<QWidget*>(m_pSheet) : GetSafeHwnd());
    dialog.SetText(m_strDiagnosisText);
    dialog.DoModal();
    // Back where the user was.
    if (QWidget* details = GetDlgItem(IDC_DISCOVERY_DETAILS); details && details->isVisible()) details->setFocus();
}

LRESULT CDiscoveryPage::OnNotify(const CNotify& notify) {
    if (notify.nId != IDC_DEVICE_LIST) return CWizardPage::OnNotify(notify);
    switch (notify.code) {
        case NotifyCode::SetFocus: OnListFocus(); break;
        case NotifyCode::ColumnClick: OnColumnClick(notify.nSubItem); break;
        case NotifyCode::DblClick: OnDoubleClick(notify.nItem); break;
        case NotifyCode::RClick: OnRightClick(notify.nItem); break;
        default: break;
    }
    return 0;
}

LRESULT CDiscoveryPage::WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == FinishedDiscoveryMessage()) {
        OnFinishedDiscovery();
        return 0;
    }
    return CWizardPage::WindowProc(nMessage, wParam, lParam);
}

void CDiscoveryPage::OnFinishedDiscovery() {
    // A message from an earlier sweep that arrives while a new one runs is
    // not this page's answer; the new sweep sends its own.
    if (!m_pEngine || m_pEngine->IsDiscovering() || !HasWindow()) return;
    m_pSelected = nullptr;
    m_pDevices = m_pEngine->GetDevices();
    if (!m_pDevices || m_pDevices->IsEmpty()) {
        SetSingleRow(5066, DISCOVERY_ICON_NONE_FOUND);
        const std::shared_ptr<const NetworkDiagnosis> diagnosis = m_pEngine->GetDiagnosis();
        ShowDiagnosis(diagnosis.get());
    } else {
        FillList();
        m_bSearchDone = true;
        if (m_pSheet && m_pSheet->GetActivePage() == this) ShowBackNext();
    }
    EnableDlgItem(GetSafeHwnd(), IDC_DISCOVERY_REFRESH, true);
}

void CDiscoveryPage::SetSingleRow(int nStringId, int nIcon) {
    CListCtrl* list = GetList();
    if (list == nullptr) return;
    list->DeleteAllItems();
    AppendRow({LoadString(nStringId)}, nIcon, nullptr);
}

void CDiscoveryPage::AppendRow(const std::vector<std::string>& texts, int nIcon, const CDiscoveredDevice* pRecord) {
    CListCtrl* list = GetList();
    if (list == nullptr || texts.empty()) return;
    const int row = list->InsertItem(list->GetItemCount(), texts.front(), nIcon);
    if (row < 0) return;
    for (size_t i = 1; i < texts.size() && i < 4; ++i) list->SetItemText(row, int(i), texts[i]);
    list->SetItemData(row, reinterpret_cast<std::uintptr_t>(pRecord));
    if (pRecord != nullptr && (IsFlaggedDevice(*pRecord) || pRecord->IsInConflict()))
        list->SetItemTextColor(row, kFlaggedRowColor);
}

void CDiscoveryPage::FillList() {
    CListCtrl* list = GetList();
    if (list == nullptr) return;
    int remembered = GetSelectedRow();
    if (remembered < 0) remembered = m_nRememberedRow;
    if (remembered < 0) remembered = 0;
    list->setUpdatesEnabled(false);
    list->DeleteAllItems();

    // Devices configured earlier in this run (the first device, in peer
    // mode) are not offered again; the page's own configuration is.
    std::vector<CMacAddress> taken;
    if (IsPeerMode())
        if (CDeviceList* devices = DeviceList())
            for (const auto& d : *devices)
                if (d && d.get() != m_pDevice) taken.push_back(d->m_network.m_mac);

    const std::string unconfigured = LoadString(5067), misconfigured = LoadString(5068);
    for (const auto& [mac, record] : *m_pDevices) {
        if (!record) continue;
        if (IsPeerMode()) {
            if (record->IsMultiPort()) continue;
            if (std::find(taken.begin(), taken.end(), record->m_mac) != taken.end()) continue;
        }
        if (record->m_nInfoLevel == 0) continue;
        std::string first;
        int icon = DISCOVERY_ICON_CONFIGURED;
        if (!record->HasIpAddress()) {
            first = unconfigured;
            icon = DISCOVERY_ICON_UNCONFIGURED;
        } else if (record->IsMisconfigured()) {
            first = misconfigured;
            icon = DISCOVERY_ICON_UNCONFIGURED;
        } else {
            first = record->m_ip.Format();
        }
        if (record->IsInConflict()) {
            first = ConflictRowText(*record, first);
            icon = DISCOVERY_ICON_CONFLICT;
        }
        AppendRow({first, record->m_mac.Format(), record->m_strHostName, record->m_strProductName}, icon,
                  record.get());
    }
    SortRows();
    AppendRow({LoadString(5064)}, DISCOVERY_ICON_UNCONFIGURED, nullptr);
    // The device selected before a Refresh stays selected while it is
    // listed; otherwise the row index is kept.
    if (m_rememberedMac) {
        for (int row = 0; row < list->GetItemCount(); ++row) {
            const CDiscoveredDevice* record = GetRowRecord(row);
            if (record != nullptr && record->m_mac == *m_rememberedMac) {
                remembered = row;
                break;
            }
        }
        m_rememberedMac.reset();
    }
    SelectRow(std::min(remembered, list->GetItemCount() - 1));
    list->SetColumnWidth(DISCOVERY_COL_PRODUCT, LVSCW_AUTOSIZE_USEHEADER);
    // The first column keeps its width unless the desktop's font needs more
    // for its texts ("<Device not listed>" must not be cut off).
    const int nFirstWidth = list->GetColumnWidth(0);
    list->SetColumnWidth(0, LVSCW_AUTOSIZE);
    if (list->GetColumnWidth(0) < nFirstWidth) list->SetColumnWidth(0, nFirstWidth);
    list->setUpdatesEnabled(true);
}

void CDiscoveryPage::SortRows() {
    CListCtrl* list = GetList();
    if (list == nullptr) return;
    // Rows without a record ("<Device not listed>") stay at the end.
    const int column = m_nSortColumn;
    const bool descending = m_bSortDescending;
    list->SortItems([column, descending](std::uintptr_t a, std::uintptr_t b) {
        if (a == 0 || b == 0) return a == b ? 0 : a == 0 ? 1 : -1;
        return CompareDiscoveredDevices(*RecordOf(a), *RecordOf(b), column, descending);
    });
}

void CDiscoveryPage::ShowSortIndicator() {
    if (CListCtrl* list = GetList()) list->SetSortIndicator(m_nSortColumn, !m_bSortDescending);
}

void CDiscoveryPage::OnColumnClick(int nColumn) {
    if (nColumn < 0 || nColumn > DISCOVERY_COL_PRODUCT) return;
    if (nColumn == m_nSortColumn) {
        m_bSortDescending = !m_bSortDescending;
    } else {
        m_bSortDescending = false;
        m_nSortColumn = nColumn;
    }
    ShowSortIndicator();
    SortRows();
    if (CListCtrl* list = GetList()) list->EnsureVisible(list->GetSelectedItem());
}

void CDiscoveryPage::SelectRow(int nRow) {
    CListCtrl* list = GetList();
    if (list == nullptr || nRow < 0 || nRow >= list->GetItemCount()) return;
    list->SelectItem(nRow);
}

int CDiscoveryPage::GetRowCount() const {
    CListCtrl* list = GetList();
    return list ? list->GetItemCount() : 0;
}

int CDiscoveryPage::GetSelectedRow() const {
    CListCtrl* list = GetList();
    return list ? list->GetSelectedItem() : -1;
}

std::string CDiscoveryPage::GetRowText(int nRow, int nColumn) const {
    CListCtrl* list = GetList();
    return list ? list->GetItemText(nRow, nColumn) : std::string();
}

const CDiscoveredDevice* CDiscoveryPage::GetRowRecord(int nRow) const {
    CListCtrl* list = GetList();
    if (list == nullptr || nRow < 0 || nRow >= list->GetItemCount()) return nullptr;
    return RecordOf(list->GetItemData(nRow));
}

const CDiscoveredDevice* CDiscoveryPage::LookUpRowRecord(int nRow) const {
    // The record of a row is found again by the MAC address text it shows.
    if (!m_pDevices || GetRowRecord(nRow) == nullptr) return nullptr;
    CMacAddress mac;
    if (!mac.Parse(GetRowText(nRow, DISCOVERY_COL_MAC))) return nullptr;
    return m_pDevices->Lookup(mac);
}

void CDiscoveryPage::OnListFocus() {
    if (GetSelectedRow() < 0) SelectRow(0);
}

void CDiscoveryPage::OnDoubleClick(int nRow) {
    if (nRow < 0 || nRow >= GetRowCount()) return;
    if (GetRowRecord(nRow) != nullptr) {
        OnWizardNext();
    } else if (m_pSheet) {
        m_pSheet->WinHelp(HELP_DEVICE_NOT_LISTED, HELP_CONTEXT);
    }
}

void CDiscoveryPage::OnRightClick(int nRow) {
    (void)nRow;
    const int selected = GetSelectedRow();
    const CDiscoveredDevice* record = LookUpRowRecord(selected);
    if (record == nullptr) return;
    m_pSelected = record;
    // The web interface needs the device's address.
    if (!record->HasIpAddress()) return;
    const std::string url = "http://" + record->m_ip.Format();
    if (IWizardAppServices* app = GetWizardAppServices()) app->OpenUrl(url);
    else OpenUrl(url, kBrowserWaitMs);
}

void CDiscoveryPage::DetachDevice() {
    CDeviceList* devices = DeviceList();
    if (devices == nullptr || m_pDevice == nullptr) return;
    // A peer that goes takes its bridge with it: the first device's ports
    // wait for the next peer.
    if (IsPeerMode() && !devices->empty() && devices->front() && devices->front().get() != m_pDevice)
        ReleaseBridge(*devices->front(), m_pDevice->m_network.m_mac);
    for (auto it = devices->begin(); it != devices->end(); ++it) {
        if (it->get() == m_pDevice) {
            m_detached.push_back(std::move(*it));
            devices->erase(it);
            return;
        }
    }
}

LRESULT CDiscoveryPage::OnWizardBack() {
    DetachDevice();
    if (m_pSheet) m_pSheet->GoBack();
    return -1;
}

LRESULT CDiscoveryPage::OnWizardNext() {
    UpdateData(true);
    const int row = GetSelectedRow();
    if (row < 0) return -1;
    if (GetRowRecord(row) == nullptr) {
        if (m_pSheet) m_pSheet->WinHelp(HELP_DEVICE_NOT_LISTED, HELP_CONTEXT);
        if (QWidget* list = GetList()) list->setFocus();
        return -1;
    }
    const CDiscoveredDevice* record = LookUpRowRecord(row);
    CDeviceList* devices = DeviceList();
    if (record == nullptr || devices == nullptr) return -1;
    if (record->IsInConflict()) {
        // Settings and passwords could reach a stranger: not this device.
        ShowWarning(FormatString(5167, record->m_mac.Format(), record->ConflictAddressesText()));
        if (QWidget* list = GetList()) list->setFocus();
        return -1;
    }
    m_pSelected = record;

    CDeviceData* device = FindDeviceByMac(*devices, record->m_mac);
    bool bCreated = false;
    if (device == nullptr) {
        auto created = std::make_unique<CDeviceData>(record->GetPortCount());
        if (IsPeerMode()) ApplyScenario(created.get(), SCENARIO_SERIAL_BRIDGE);
        DetachDevice();
        device = created.get();
        m_pDevice = device;
        devices->push_back(std::move(created));
        bCreated = true;
    }
    device->m_strProductName = record->m_strProductName;
    device->m_network.SetFromRecord(*record);

    if (!m_pNextPage || m_nPageKind != PAGE_IP_SETTINGS || bCreated) {
        std::unique_ptr<CWizardPage> next = CreatePage(PAGE_IP_SETTINGS, device);
        if (!next) return -1;
        // The old chain of following pages goes (each page takes its own
        // successors with it).
        if (m_pNextPage && m_pSheet) m_pSheet->RemovePathPage(m_pNextPage.get());
        m_pNextPage = std::move(next);
        m_nPageKind = PAGE_IP_SETTINGS;
    }
    return WizardNextTo(m_pNextPage, device);
}

}  // namespace kvr
