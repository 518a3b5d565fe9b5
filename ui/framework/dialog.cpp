/*
 * Builds a modal window from a dialog template and routes what happens on it to virtual methods.
 * Button clicks arrive through one callback, which splits OK and Cancel from OnCommand, while
 * window messages pass through event, WindowProc and OnNotify. DoModal calls Create itself, then
 * asks the program-wide dialog hook for an answer before it enters the real modal loop. Message
 * boxes work the same way with a hook of their own.
 */
#include "ui/framework/dialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace kvr {

CDialog::CDialog(int nTemplateId, QWidget* pParent) : QDialog(pParent), m_nTemplateId(nTemplateId) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

CDialog::~CDialog() = default;

bool CDialog::Create() {
    if (m_bCreated) return true;
    const CDialogTemplate* tmpl = FindDialogTemplate(m_nTemplateId);
    if (tmpl == nullptr) return false;
    // Set before the controls exist, so that a Create call made from OnInitDialog returns at once
    // instead of building the window twice.
    m_bCreated = true;
    m_font = DialogFont(tmpl->strFont, tmpl->nPointSize);
    setFont(m_font);
    setWindowTitle(QString::fromStdString(tmpl->strCaption));
    CreateTemplateControls(this, *tmpl, m_font, [this](int id) {
        if (id == IDOK) OnOK();
        else if (id == IDCANCEL) OnCancel();
        else OnCommand(id);
    });
    const CDialogUnits units(m_font);
    setFixedSize(units.ToPixelsX(tmpl->cx), units.ToPixelsY(tmpl->cy));
    // Runs last because overrides expect the controls to exist. Its result is not looked at:
    // Create reports success either way.
    OnInitDialog();
    return true;
}

namespace {
DialogHook& TheDialogHook() {
    static DialogHook hook;
    return hook;
}
}  // namespace

void SetDialogHook(DialogHook hook) { TheDialogHook() = std::move(hook); }

int CDialog::DoModal() {
    if (!Create()) return -1;
    if (TheDialogHook()) {
        const int result = TheDialogHook()(*this);
        if (result != kShowDialog) {
            // Only the data transfer of OK happens here; an OnOK override is not called.
            if (result == IDOK) UpdateData(true);
            setResult(result);
            return result;
        }
    }
    return exec();
}

void CDialog::EndDialog(int nResult) { done(nResult); }

bool CDialog::UpdateData(bool bSaveAndValidate) {
    DoDataExchange(bSaveAndValidate);
    return true;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(bool) {}

void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnCommand(int) {}

LRESULT CDialog::OnNotify(const CNotify&) { return 0; }

LRESULT CDialog::WindowProc(unsigned nMessage, WPARAM, LPARAM lParam) {
    if (const CNotify* notify = NotifyOf(nMessage, lParam)) return OnNotify(*notify);
    return 0;
}

bool CDialog::event(QEvent* pEvent) {
    if (const CWindowMessage* msg = CWindowMessage::From(pEvent)) {
        SetMessageResult(pEvent, WindowProc(msg->Message(), msg->WParam(), msg->LParam()));
        return true;
    }
    return QDialog::event(pEvent);
}

// Escape and the window's close button end up in QDialog::reject, so they take the same path as
// the Cancel button. OnCancel finishes through done, which does not call reject again.
void CDialog::reject() { OnCancel(); }

namespace {
MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}
}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) { Hook() = std::move(hook); }

int MessageBox(QWidget* pParent, const MessageBoxRequest& request) {
    if (Hook()) return Hook()(request);
    QMessageBox box(pParent);
    box.setWindowTitle(QString::fromStdString(request.strCaption));
    box.setText(QString::fromStdString(request.strText));
    switch (request.icon) {
        case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
        case MessageIcon::None: break;
    }
    if (request.nButtons == MB_OKCANCEL) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    } else if (request.nButtons == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    } else {
        // MB_OK and unknown button sets get a single OK button.
        box.setStandardButtons(QMessageBox::Ok);
    }
    switch (box.exec()) {
        case QMessageBox::Ok: return IDOK;
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        default: return IDCANCEL;
    }
}

}  // namespace kvr
