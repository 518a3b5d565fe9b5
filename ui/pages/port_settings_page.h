#pragma once
// "Configure Serial Settings" (template 128): the serial line settings of
// the selected ports. Next writes them into every selected port, completes
// those ports (except in a serial bridge, where the bridging completion
// does that) and moves on to the peer discovery, the port selection or the
// summary.
#include <array>

#include "ui/shell/wizard_page.h"

namespace kvr {

// Control ids of template 128.
inline constexpr int IDC_PORT_BAUD_RATE = 1071;
inline constexpr int IDC_PORT_BAUD_EDIT = 1000;
inline constexpr int IDC_PORT_DATA_BITS = 1054;
inline constexpr int IDC_PORT_PARITY = 1055;
inline constexpr int IDC_PORT_STOP_BITS = 1056;
inline constexpr int IDC_PORT_FLOW_CONTROL = 1057;
inline constexpr int IDC_PORT_INFO_ICON = 1058;

// The baud rates the page offers, in list order.
inline constexpr std::array<int, 20> kBaudRates = {50,   75,   110,  134,   150,   200,   300,   600,    1200,   1800,
                                                   2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200, 230400};

class CPortData;

class CPortSettingsPage : public CWizardPage {
    Q_OBJECT
public:
    CPortSettingsPage();

    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    bool OnSetActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;

    // The port whose values the page opens with: the first selected port,
    // else the last port; null for a device without ports.
    CPortData* GetSourcePort() const;

    // Selected list items (-1: none). Kept across windows of the page, so
    // that coming back shows what the user left.
    int m_nBaudRateItem = -1;
    int m_nDataBitsItem = -1;
    int m_nParityItem = -1;
    int m_nStopBitsItem = -1;
    int m_nFlowControlItem = -1;

private:
    void ReadSourcePort();
    bool m_bPortRead = false;
};

// Item of the baud-rate list shown for a rate: the first whose text begins
// with the rate in decimal, or -1.
int BaudRateItemFor(int nBaudRate);

}  // namespace kvr
