#pragma once
// "Verify Configuration" (template 124): the configuration report of every
// device before anything is written, rebuilt on every activation, and the
// "click here" link that saves it to a file.
#include <string>

#include "shell/controls/edit_controls.h"
#include "shell/controls/hyperlink.h"
#include "shell/wizard_page.h"

namespace kvr {

inline constexpr int IDC_SUMMARY_REPORT = 1000;
inline constexpr int IDC_SUMMARY_SAVE_TEXT = 1076;
inline constexpr int IDC_SUMMARY_SAVE_LINK = 1077;

class CConfigSummaryPage : public CWizardPage {
    Q_OBJECT
public:
    CConfigSummaryPage();

    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    bool OnSetActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;
    LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) override;

    // The report as shown and saved: every device of the list, with the
    // command listing when the wizard runs with /debug.
    std::string BuildReport() const;
    // The link's action: asks for a file and writes the report into it.
    void SaveReport();

    CHyperLink m_linkSave;
    CReadOnlyEdit m_editReport;

private:
    void PlaceLink();
};

}  // namespace kvr
