#pragma once
// "Select Serial Ports": the user ticks the ports that get one common
// scenario next and may describe each of them. A fresh instance of the page
// follows every finished scenario while ports are left unconfigured; Skip
// ends the cycle at the configuration summary.
#include "ui/shell/wizard_page.h"

namespace kvr {

class CPortListCtrl;

inline constexpr int IDC_PORT_LIST = 1099;
inline constexpr int IDC_PORT_SELECT_ALL = 1097;
inline constexpr int IDC_PORT_CLEAR_ALL = 1060;

class CPortSelectionPage : public CWizardPage {
    Q_OBJECT
public:
    CPortSelectionPage();

    CPortListCtrl* GetPortList() const;

    bool OnInitDialog() override;
    bool OnSetActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;
    LRESULT OnWizardSkip() override;
    void OnCommand(int nId) override;
    LRESULT OnNotify(const CNotify& notify) override;

    // Back, Skip and, while a row is ticked, Next.
    void UpdateButtons();

private:
    void FillList();
    void RefreshRows();
    void ApplySinglePortRule();
    // Row images into the port states; ports not kept as configured are
    // reset. With bTakeTicked the ticked ones become selected, with the
    // row's description.
    void TransferRows(bool bTakeTicked);
    void SetAllRows(int nImage);
};

}  // namespace kvr
