/*
 * Shows the wizard's opening page, whose title passes between m_strHeader and its control through
 * DoDataExchange, and leads on to the discovery page.
 */
#include "ui/pages/welcome_page.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>

#include "core/common/string_table.h"
#include "ui/framework/image_resources.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

namespace {
constexpr int IDC_WELCOME_ICON = 1058;
}

CWelcomePage::CWelcomePage() : CWizardPage(116) { m_strHeader = FormatString(20, std::string(Str<10>())); }

void CWelcomePage::DoDataExchange(bool bSaveAndValidate) {
    CWizardPage::DoDataExchange(bSaveAndValidate);
    if (bSaveAndValidate)
        m_strHeader = GetDlgItemText(IDC_PAGE_TITLE);
    else
        SetDlgItemText(IDC_PAGE_TITLE, m_strHeader);
}

bool CWelcomePage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(IDC_WELCOME_ICON))) {
        // The smaller side keeps the square icon inside the control: a 32x48 control gets a 32x32
        // icon.
        const int side = std::min(icon->width(), icon->height());
        icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
    }
    if (m_pSheet) m_pSheet->setWindowIcon(LoadResourceIcon(IconName(1)));
    return true;
}

bool CWelcomePage::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    SetStep(1);
    // Replaces the Back and Next buttons set by the base class, since this page offers no way
    // back.
    if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_NEXT);
    if (QWidget* footer = GetDlgItem(IDC_PAGE_FOOTER)) footer->setFont(GetHeaderFont());
    return bResult;
}

LRESULT CWelcomePage::OnWizardNext() {
    // Built once and kept, so returning here and pressing Next again reuses the same page.
    if (!m_pNextPage) m_pNextPage = CreatePage(PAGE_DISCOVERY);
    return WizardNextTo(m_pNextPage);
}

}  // namespace kvr
