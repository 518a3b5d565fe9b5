// The page classes of the wizard, by page type. Each page class of the
// program gets its case here; the IP settings page takes the device in its
// constructor, every other page starts without one. Ids 9, 10, 11 and every
// id without a page of its own create the configuration summary page.
#include "programs/kvrwiz/page_factory.h"

#include "ui/pages/config_summary_page.h"
#include "ui/pages/discovery_page.h"
#include "ui/pages/ip_settings_page.h"
#include "ui/pages/outgoing_tcp_page.h"
#include "ui/pages/outgoing_udp_page.h"
#include "ui/pages/port_selection_page.h"
#include "ui/pages/port_settings_page.h"
#include "ui/pages/save_config_page.h"
#include "ui/pages/scenario_pages.h"
#include "ui/pages/welcome_page.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

std::unique_ptr<CWizardPage> CreateWizardPage(int nType, CDeviceData* pDevice) {
    switch (nType) {
        case PAGE_WELCOME: return std::make_unique<CWelcomePage>();
        case PAGE_DISCOVERY: return std::make_unique<CDiscoveryPage>();
        case PAGE_IP_SETTINGS: return std::make_unique<CIpSettingsPage>(pDevice);
        case PAGE_PORT_SELECTION: return std::make_unique<CPortSelectionPage>();
        case PAGE_SCENARIO: return std::make_unique<CScenarioPage>();
        case PAGE_SCENARIO_INCOMING: return std::make_unique<CScenarioIncomingPage>();
        case PAGE_SCENARIO_INCOMING_NETWORK: return std::make_unique<CScenarioIncomingNetworkPage>();
        case PAGE_SCENARIO_OUTGOING: return std::make_unique<CScenarioOutgoingPage>();
        case PAGE_SCENARIO_OUTGOING_TCP: return std::make_unique<CScenarioOutgoingTcpPage>();
        case PAGE_SCENARIO_OUTGOING_UDP: return std::make_unique<CScenarioOutgoingUdpPage>();
        case PAGE_PORT_SETTINGS: return std::make_unique<CPortSettingsPage>();
        case PAGE_CONFIG_SUMMARY: return std::make_unique<CConfigSummaryPage>();
        case PAGE_SAVE_CONFIG: return std::make_unique<CSaveConfigPage>();
        default: return std::make_unique<CConfigSummaryPage>();
    }
}

}  // namespace kvr
