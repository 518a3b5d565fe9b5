#pragma once
// Modal dialogs built from a dialog template.
#include <functional>
#include <string>

#include <QDialog>
#include <QFont>

#include "ui/framework/control_notify.h"
#include "ui/framework/dialog_template.h"
#include "ui/framework/window_message.h"

namespace kvr {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class CDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDialog(int nTemplateId, QWidget* pParent = nullptr);
    ~CDialog() override;

    // Builds the window from the template and runs OnInitDialog (once);
    // false when the template is missing.
    bool Create();
    // Create, then run modally; IDOK, IDCANCEL or the EndDialog code.
    int DoModal();
    void EndDialog(int nResult);

    int TemplateId() const { return m_nTemplateId; }
    QWidget* GetDlgItem(int nId) const { return kvr::GetDlgItem(this, nId); }
    const QFont& DialogFontOf() const { return m_font; }

    // Transfers between members and controls; bSave = controls to members.
    bool UpdateData(bool bSaveAndValidate = true);

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(bool bSaveAndValidate);
    virtual void OnOK();
    virtual void OnCancel();
    // Clicks of other buttons.
    virtual void OnCommand(int nId);
    // Other notifications of the dialog's controls (control_notify.h).
    virtual LRESULT OnNotify(const CNotify& notify);
    // Window messages sent or posted to the dialog.
    virtual LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam);

    bool event(QEvent* pEvent) override;
    void reject() override;

private:
    int m_nTemplateId;
    bool m_bCreated = false;
    QFont m_font;
};

// Tests answer a modal dialog before it is shown: the hook gets the dialog,
// built and initialised (its controls can be typed into), and returns the
// result DoModal returns; IDOK first takes the controls into the members as
// OK does. kShowDialog lets the dialog run as usual. An empty function
// restores the real dialogs.
inline constexpr int kShowDialog = -2;
using DialogHook = std::function<int(CDialog&)>;
void SetDialogHook(DialogHook hook);

// Message boxes -------------------------------------------------------------
enum class MessageIcon { None, Information, Warning, Error, Question };
inline constexpr unsigned MB_OK = 0, MB_OKCANCEL = 1, MB_YESNO = 4;
inline constexpr int IDYES = 6, IDNO = 7;

struct MessageBoxRequest {
    std::string strText;
    std::string strCaption;
    MessageIcon icon = MessageIcon::None;
    unsigned nButtons = MB_OK;
};

// Shows a modal message box; returns IDOK, IDCANCEL, IDYES or IDNO.
int MessageBox(QWidget* pParent, const MessageBoxRequest& request);

// Tests replace the message box with a function that records the request
// and answers it; pass an empty function to restore the real box.
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace kvr
