// The page classes of the wizard, by page type.
#include "shell/welcome_page.h"
#include "shell/wizard_sheet.h"

namespace kvr {

std::unique_ptr<CWizardPage> CreateWizardPage(int nType, CDeviceData* pDevice) {
    (void)pDevice;  // taken by the IP settings page
    switch (nType) {
        case PAGE_WELCOME: return std::make_unique<CWelcomePage>();
        default: return nullptr;  // pages still to come
    }
}

}  // namespace kvr
