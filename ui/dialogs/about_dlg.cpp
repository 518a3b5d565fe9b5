/*
 * Three small dialogs: an about box with a link to a web site, a password prompt for one device
 * and a window that shows a text. Each overrides OnInitDialog to fill its controls after the base
 * class has set up, and DoDataExchange to move values between controls and members, where true
 * means from the controls. The link of the about box does not open anything itself; its click
 * comes back as a message to WindowProc.
 */
#include "ui/dialogs/about_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>

#include "core/common/options.h"
#include "core/common/safe_files.h"
#include "core/common/string_table.h"
#include "core/discovery/discovered_device.h"
#include "ui/framework/image_resources.h"
#include "ui/system/app_settings.h"
#include "ui/system/browser.h"

namespace kvr {

// --- CAboutDlg ------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* pParent) : CDialog(178, pParent) {}

void CAboutDlg::DoDataExchange(bool bSaveAndValidate) {
    // This method runs more than once, so the link is attached only while it does not yet hold
    // control 182.
    if (m_link.GetWidget() != GetDlgItem(182)) m_link.SubclassDlgItem(182, this);
    if (bSaveAndValidate)
        m_strVersion = GetDlgItemText(this, 1076);
    else
        SetDlgItemText(this, 1076, m_strVersion);
}

bool CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (QWidget* title = GetDlgItem(179)) {
        m_fontTitle = title->font();
        m_fontTitle.setBold(true);
        title->setFont(m_fontTitle);
    }
    SetDlgItemText(this, 179, Str<10>());
    setWindowTitle(QString::fromStdString(FormatString(5131, std::string(Str<10>()))));
    // Only the member is set here; UpdateData at the end writes it to control 1076.
    m_strVersion = GetVersionText();
    SetDlgItemText(this, 180, Str<13>());
    // The maker's web site: a setting whose default is the product's.
    const std::string site = AppSettings().strWebSite;
    if (!site.empty()) {
        m_link.SetLinkText(site);
        SetDlgItemText(this, 181, Str<5132>());
        m_link.SetNotifyParent(true);
        // The link follows the label's text, whatever the font's width.
        QWidget* label = GetDlgItem(181);
        QWidget* link = GetDlgItem(182);
        if (label && link) {
            const int right = label->x() + label->fontMetrics().horizontalAdvance(label->property("text").toString()) +
                              label->fontMetrics().horizontalAdvance(QLatin1Char(' '));
            // The link starts one space after the label's text and is widened up to a right margin
            // equal to the label's left one. With a label at 10, a text of 60 and a space of 4 it
            // starts at 74; in a dialog 300 wide it gets 300 - 74 - 10 = 216, unless it was wider
            // already.
            link->setGeometry(right, link->y(), std::max(link->width(), width() - right - label->x()), link->height());
        }
    } else {
        EnableDlgItem(this, 182, false);
        EnableDlgItem(this, 181, false);
    }
    UpdateData(false);
    return true;
}

LRESULT CAboutDlg::WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == WM_HYPERLINK_CLICKED) {
        // The setting is read again at the click, and an empty one opens nothing.
        const std::string site = AppSettings().strWebSite;
        if (!site.empty()) ShellOpen(site);
        return 0;
    }
    return CDialog::WindowProc(nMessage, wParam, lParam);
}

// --- CConnectDlg ----------------------------------------------------------

CConnectDlg::CConnectDlg(QWidget* pParent) : CDialog(155, pParent) {}

void CConnectDlg::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        m_strPassword = GetDlgItemText(this, 1044);
        m_strUser = GetDlgItemText(this, 1037);
    } else {
        SetDlgItemText(this, 1044, m_strPassword);
        SetDlgItemText(this, 1037, m_strUser);
    }
}

bool CConnectDlg::OnInitDialog() {
    // A password is typed here and kept in the device's record afterwards.
    KeepSecretsOutOfDumps();
    CDialog::OnInitDialog();
    if (m_pRecord != nullptr) {
        // A device without an IP address yet is named by its MAC address.
        const std::string name = m_pRecord->m_ip.IsZero() ? m_pRecord->m_mac.Format() : m_pRecord->m_ip.Format();
        setWindowTitle(QString::fromStdString(FormatString(54, name)));
    }
    if (QWidget* password = GetDlgItem(1044)) password->setFocus();
    // False keeps the focus on the password field, where it was just put.
    return false;
}

// --- CErrorReportDlg ------------------------------------------------------

CErrorReportDlg::CErrorReportDlg(QWidget* pParent) : CDialog(148, pParent) {
    setSizeGripEnabled(false);
}

void CErrorReportDlg::DoDataExchange(bool) {
    // Nothing is read back from the report, so the direction is ignored and only the attachment is
    // made, once.
    if (m_edit.GetWidget() != GetDlgItem(1000)) m_edit.SubclassDlgItem(1000, this);
}

bool CErrorReportDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(1000))) {
        edit->selectAll();
        edit->ensureCursorVisible();
        QTextCursor cursor = edit->textCursor();
        cursor.clearSelection();
        edit->setTextCursor(cursor);
        // The text is copied into the field here, so SetText has to be called before the dialog is
        // shown.
        edit->setPlainText(QString::fromStdString(m_strText));
    }
    return true;
}

}  // namespace kvr
