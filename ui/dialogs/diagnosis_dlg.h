#pragma once
// "Why Nothing Answered" (template 190): the whole network diagnosis of a
// search that found no device, with its commands, in a read-only text that
// can be selected with the mouse or the keyboard and copied ("Copy All"
// puts all of it on the clipboard). Opened by the discovery page's
// "Details..." button; Escape or "Close" ends it.
#include <string>

#include "ui/controls/edit_controls.h"
#include "ui/framework/dialog.h"

namespace kvr {

// Control ids of template 190.
inline constexpr int IDC_DIAGNOSIS_LABEL = 1010;
inline constexpr int IDC_DIAGNOSIS_TEXT = 1000;
inline constexpr int IDC_DIAGNOSIS_COPY = 1011;

class CDiagnosisDlg : public CDialog {
    Q_OBJECT
public:
    explicit CDiagnosisDlg(QWidget* pParent = nullptr);

    // The diagnosis, lines ending in '\n'; set before the dialog is shown.
    void SetText(const std::string& text) { m_strText = text; }
    const std::string& GetText() const { return m_strText; }

    CReadOnlyEdit m_edit;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    void OnCommand(int nId) override;

private:
    std::string m_strText;
};

}  // namespace kvr
