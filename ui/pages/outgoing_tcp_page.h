#pragma once
// "Outgoing TCP Socket Connection": where the selected ports connect to
// (description, destination, TCP port), the service spoken there and when
// the connection is opened. The values go into every selected port on Next.
#include <string>

#include "ui/controls/edit_controls.h"
#include "ui/shell/wizard_page.h"

namespace kvr {

class CPortData;

inline constexpr int IDC_TCP_DESCRIPTION = 1037;
inline constexpr int IDC_TCP_DESTINATION = 1038;
inline constexpr int IDC_TCP_SERVICE = 1059;
inline constexpr int IDC_TCP_PORT = 1000;
inline constexpr int IDC_TCP_CONNECT_ALWAYS = 101;
inline constexpr int IDC_TCP_CONNECT_ON_DATA = 115;
inline constexpr int IDC_TCP_CONNECT_ON_DCD = 1049;
inline constexpr int IDC_PAGE_INFO_ICON = 1058;


// A port number as typed: digits only, not empty, 1 to 65535 (leading
// zeros allowed); 0 when the text is no such number.
int ParseDestinationPort(const std::string& text);

class CScenarioOutgoingTcpPage : public CWizardPage {
    Q_OBJECT
public:
    CScenarioOutgoingTcpPage();

    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;

    // Values of the controls (kept while the page's window is away).
    std::string m_strDescription;
    std::string m_strDestination;
    std::string m_strPort;
    int m_nService = -1;        // item of the service list, -1 for none
    int m_nConnectChoice = 0;   // radio: 0 always, 1 on data, 2 on DCD

private:
    // The first failing check shows its message and focuses its field.
    bool CheckInput();
    void StoreInto(CPortData& port) const;

    CFilterEdit m_editDescription;
    CFilterEdit m_editDestination;
    CFilterEdit m_editPort;
    bool m_bValuesTaken = false;
};

}  // namespace kvr
