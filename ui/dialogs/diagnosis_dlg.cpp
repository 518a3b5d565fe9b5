#include "ui/dialogs/diagnosis_dlg.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>

#include "core/common/string_table.h"

namespace kvr {

CDiagnosisDlg::CDiagnosisDlg(QWidget* pParent) : CDialog(190, pParent) { setSizeGripEnabled(false); }

void CDiagnosisDlg::DoDataExchange(bool) {
    if (m_edit.GetWidget() != GetDlgItem(IDC_DIAGNOSIS_TEXT)) m_edit.SubclassDlgItem(IDC_DIAGNOSIS_TEXT, this);
}

bool CDiagnosisDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    const QString caption = QString::fromStdString(LoadString(5252));
    setWindowTitle(caption);
    setAccessibleName(caption);
    // The label names the text for screen readers as well.
    SetDlgItemText(this, IDC_DIAGNOSIS_LABEL, LoadString(5253));
    SetDlgItemText(this, IDC_DIAGNOSIS_COPY, LoadString(5254));
    SetDlgItemText(this, IDCANCEL, LoadString(5255));
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_DIAGNOSIS_TEXT))) {
        // The commands are long lines: they wrap rather than hide.
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Read-only, yet the keyboard moves a caret and selects (Shift with
        // the arrows, Ctrl+A) and copies (Ctrl+C); Tab leaves the text.
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        edit->setTabChangesFocus(true);
        edit->setPlainText(QString::fromStdString(m_strText));
        edit->moveCursor(QTextCursor::Start);
        edit->setFocus();
    }
    return true;
}

void CDiagnosisDlg::OnCommand(int nId) {
    if (nId != IDC_DIAGNOSIS_COPY) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdString(m_strText));
}

}  // namespace kvr
