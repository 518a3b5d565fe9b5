#include "ui/pages/config_summary_page.h"

#include "ui/framework/file_dialog.h"

#include <string_view>
#include <utility>

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>

#include "core/common/string_table.h"
#include "core/config/config_report.h"
#include "core/fleet/profile.h"
#include "core/save/report_file.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

namespace {

// Texts of the profile link (the sentence before it is in the template).
constexpr const char* kProfileDialogTitle = "Save Configuration as Profile";
constexpr const char* kProfileLinkName = "Save the configuration as a profile";
constexpr const char* kReportLinkName = "Save the configuration report";
constexpr const char* kProfileFaultsText =
    "The configuration cannot be saved as a profile:";

}  // namespace

CConfigSummaryPage::CConfigSummaryPage() : CWizardPage(124) {}

void CConfigSummaryPage::DoDataExchange(bool bSaveAndValidate) {
    CWizardPage::DoDataExchange(bSaveAndValidate);
    if (m_linkSave.GetWidget() != GetDlgItem(IDC_SUMMARY_SAVE_LINK)) m_linkSave.SubclassDlgItem(IDC_SUMMARY_SAVE_LINK, GetSafeHwnd());
    if (m_linkProfile.GetWidget() != GetDlgItem(IDC_SUMMARY_PROFILE_LINK))
        m_linkProfile.SubclassDlgItem(IDC_SUMMARY_PROFILE_LINK, GetSafeHwnd());
    if (m_editReport.GetWidget() != GetDlgItem(IDC_SUMMARY_REPORT)) m_editReport.SubclassDlgItem(IDC_SUMMARY_REPORT, GetSafeHwnd());
}

bool CConfigSummaryPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_linkSave.SetNotifyParent(true);
    m_linkProfile.SetNotifyParent(true);
    // Both links read "click here"; screen readers get what each one does,
    // with its sentence as the description.
    const std::pair<int, const char*> links[] = {{IDC_SUMMARY_SAVE_LINK, kReportLinkName},
                                                 {IDC_SUMMARY_PROFILE_LINK, kProfileLinkName}};
    for (const auto& [nId, name] : links) {
        if (QWidget* link = GetDlgItem(nId)) {
            link->setAccessibleName(QString::fromUtf8(name));
            link->setAccessibleDescription(QString::fromStdString(GetDlgItemText(nId - 1)).trimmed());
        }
    }
    return true;
}

void CConfigSummaryPage::PlaceLink(int nTextId, int nLinkId) {
    // The link follows its sentence directly, whatever width the desktop's
    // font gives the sentence.
    auto* text = qobject_cast<QLabel*>(GetDlgItem(nTextId));
    auto* link = qobject_cast<QLabel*>(GetDlgItem(nLinkId));
    if (text == nullptr || link == nullptr) return;
    const int textWidth = QFontMetrics(text->font()).horizontalAdvance(text->text());
    const int linkWidth = QFontMetrics(link->font()).horizontalAdvance(link->text()) + 4;
    text->resize(textWidth + 1, text->height());
    link->setGeometry(text->x() + textWidth, link->y(), linkWidth, link->height());
}

bool CConfigSummaryPage::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    SetStep(3);
    if (QWidget* footer = GetDlgItem(IDC_PAGE_FOOTER)) footer->setFont(GetHeaderFont());
    m_linkSave.SetLinkText(LoadString(5107));
    m_linkProfile.SetLinkText(LoadString(5107));
    PlaceLink(IDC_SUMMARY_SAVE_TEXT, IDC_SUMMARY_SAVE_LINK);
    PlaceLink(IDC_SUMMARY_PROFILE_TEXT, IDC_SUMMARY_PROFILE_LINK);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_SUMMARY_REPORT))) {
        edit->selectAll();
        edit->clear();
        edit->setPlainText(QString::fromStdString(BuildReport()));
    }
    return bResult;
}

std::string CConfigSummaryPage::BuildReport() const {
    if (m_pSheet == nullptr) return {};
    return BuildConfigReport(m_pSheet->GetDeviceList(), m_pSheet->IsDebug());
}

LRESULT CConfigSummaryPage::WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == WM_HYPERLINK_CLICKED) {
        if (wParam == WPARAM(IDC_SUMMARY_SAVE_LINK)) SaveReport();
        else if (wParam == WPARAM(IDC_SUMMARY_PROFILE_LINK)) SaveProfile();
        return 0;
    }
    return CWizardPage::WindowProc(nMessage, wParam, lParam);
}

void CConfigSummaryPage::SaveReport() {
    // No initial name; the overwrite question comes from the dialog.
    CFileDialogRequest request;
    request.strDefaultExt = "txt";
    request.strFilter = "Report Files (*.txt)|*.txt|All Files (*)|*||";
    const std::string path =
        GetSaveFileName(m_pSheet ? static_cast<QWidget*>(m_pSheet) : GetSafeHwnd(), request);
    if (path.empty()) return;
    // Creating, writing, flushing and closing must all succeed: a full disk
    // is a failure, not a short report.
    if (!WriteReportFile(path, BuildReport())) ShowWarning(5069, path);
}

void CConfigSummaryPage::SaveProfile() {
    if (m_pSheet == nullptr || m_pSheet->GetDeviceList().empty() || !m_pSheet->GetDeviceList().front()) return;
    // The device chosen first; a bridge's peer is the far end of its ports.
    const CDeviceData& device = *m_pSheet->GetDeviceList().front();
    const fleet::CProfile profile = fleet::ProfileFromDevice(device);
    const std::string text = fleet::ProfileText(profile);
    // A profile that kvrctl would refuse is not written: the reasons are
    // shown instead (values the pages take but a profile cannot hold).
    const fleet::ProfileLoad check = fleet::ParseProfile(text, "profile");
    if (!check.profile) {
        std::string message = kProfileFaultsText;
        for (const fleet::InputFault& f : check.faults) message += "\n" + f.Text();
        ShowWarning(message);
        return;
    }
    CFileDialogRequest request;
    request.strTitle = kProfileDialogTitle;
    request.strDefaultExt = "json";
    request.strFilter = "Profiles (*.json)|*.json|All Files (*)|*||";
    const std::string path =
        GetSaveFileName(m_pSheet ? static_cast<QWidget*>(m_pSheet) : GetSafeHwnd(), request);
    if (path.empty()) return;
    // Through a temporary file and a rename: a failure leaves an existing
    // file as it was.
    std::string strError;
    if (!fleet::SaveProfile(profile, path, strError)) ShowWarning(FormatString(5069, path) + "\n\n" + strError);
}

LRESULT CConfigSummaryPage::OnWizardNext() {
    if (!m_pNextPage) m_pNextPage = CreatePage(PAGE_SAVE_CONFIG);
    return WizardNextTo(m_pNextPage, m_pDevice);
}

LRESULT CConfigSummaryPage::OnWizardBack() {
    if (m_pDevice == nullptr || !m_pDevice->IsSinglePort()) {
        // Back to the latest port selection page of the path; without one
        // the wizard stays here.
        const QMetaObject* pClass = nullptr;
        if (m_pSheet) {
            const auto& path = m_pSheet->GetPath();
            for (auto it = path.rbegin(); it != path.rend() && pClass == nullptr; ++it)
                if (std::string_view((*it)->metaObject()->className()) == "kvr::CPortSelectionPage")
                    pClass = (*it)->metaObject();
        }
        if (pClass == nullptr) return -1;
        return WizardBackTo(pClass);
    }
    m_pDevice->m_ports[0].m_nState = PORT_STATE_SELECTED;
    return CWizardPage::OnWizardBack();
}

}  // namespace kvr
