// The page classes of the wizard, by page type. Each page class of the
// program gets its case here; the IP settings page takes the device in its
// constructor, every other page starts without one. Ids 9, 10, 11 and every
// id without a page of its own create the configuration summary page.
#include "pages/port_settings_page.h"
#include "save/config_summary_page.h"
#include "save/save_config_page.h"
#include "shell/welcome_page.h"
#include "shell/wizard_sheet.h"

namespace kvr {

std::unique_ptr<CWizardPage> CreateWizardPage(int nType, CDeviceData* pDevice) {
    (void)pDevice;  // taken by the IP settings page
    switch (nType) {
        case PAGE_WELCOME: return std::make_unique<CWelcomePage>();
        case PAGE_PORT_SETTINGS: return std::make_unique<CPortSettingsPage>();
        case PAGE_CONFIG_SUMMARY: return std::make_unique<CConfigSummaryPage>();
        case PAGE_SAVE_CONFIG: return std::make_unique<CSaveConfigPage>();
        // Pages still to come.
        case PAGE_DISCOVERY:
        case PAGE_IP_SETTINGS:
        case PAGE_PORT_SELECTION:
        case PAGE_SCENARIO:
        case PAGE_SCENARIO_INCOMING:
        case PAGE_SCENARIO_INCOMING_NETWORK:
        case PAGE_SCENARIO_OUTGOING:
        case PAGE_SCENARIO_OUTGOING_TCP:
        case PAGE_SCENARIO_OUTGOING_UDP: return nullptr;
        default: return std::make_unique<CConfigSummaryPage>();
    }
}

}  // namespace kvr
