#pragma once
// "Outgoing UDP Socket Connection": the list of destinations the selected
// ports send their data to. Add and Remove change the destination list of
// every selected port at once; the list on the page can be sorted by any
// column without changing the order of the ports' lists.
#include <string>

#include "ui/controls/edit_controls.h"
#include "ui/shell/wizard_page.h"

namespace kvr {

class CListCtrl;

inline constexpr int IDC_UDP_DESCRIPTION = 1061;
inline constexpr int IDC_UDP_DESTINATION = 1062;
inline constexpr int IDC_UDP_PORT = 1063;
inline constexpr int IDC_UDP_ADD = 113;
inline constexpr int IDC_UDP_REMOVE = 1060;
inline constexpr int IDC_UDP_LIST = 1064;

inline constexpr int MAX_UDP_DESTINATIONS = 64;

class CScenarioOutgoingUdpPage : public CWizardPage {
    Q_OBJECT
public:
    CScenarioOutgoingUdpPage();

    CListCtrl* GetList() const;
    int GetSortColumn() const { return m_nSortColumn; }
    bool IsSortDescending() const { return m_bSortDescending; }

    bool OnInitDialog() override;
    bool OnSetActive() override;
    LRESULT OnWizardNext() override;
    void OnCommand(int nId) override;
    LRESULT OnNotify(const CNotify& notify) override;

    void OnAdd();
    void OnRemove();
    void OnColumnClick(int nColumn);
    void UpdateButtons();

private:
    void SortRows();
    bool CheckInput(std::string& description, std::string& destination, int& nPort);

    CFilterEdit m_editDescription;
    CFilterEdit m_editDestination;
    CFilterEdit m_editPort;
    int m_nSortColumn = 0;
    bool m_bSortDescending = false;
};

}  // namespace kvr
