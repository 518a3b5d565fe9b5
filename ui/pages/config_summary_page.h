#pragma once
// "Verify Configuration" (template 124): the configuration report of every
// device before anything is written, rebuilt on every activation, the
// "click here" link that saves it to a file, and a second link that saves
// the configuration as a profile (core/fleet/profile.h) for kvrctl plan and apply.
#include <string>

#include "ui/controls/edit_controls.h"
#include "ui/controls/hyperlink.h"
#include "ui/shell/wizard_page.h"

namespace kvr {

inline constexpr int IDC_SUMMARY_REPORT = 1000;
inline constexpr int IDC_SUMMARY_SAVE_TEXT = 1076;
inline constexpr int IDC_SUMMARY_SAVE_LINK = 1077;
inline constexpr int IDC_SUMMARY_PROFILE_TEXT = 1078;
inline constexpr int IDC_SUMMARY_PROFILE_LINK = 1079;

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
    // The profile link's action: asks for a file and writes the first
    // device's configuration into it as a profile. Nothing is written when
    // the profile would not read back; every failure gets a message and
    // leaves an existing file as it was.
    void SaveProfile();

    CHyperLink m_linkSave;
    CHyperLink m_linkProfile;
    CReadOnlyEdit m_editReport;

private:
    void PlaceLink(int nTextId, int nLinkId);
};

}  // namespace kvr
