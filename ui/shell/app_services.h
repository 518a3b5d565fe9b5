#pragma once
// What pages and dialogs ask of the running wizard application: to open a
// web address as the application does, and to show the help on reaching a
// redirected port from this PC. The wizard's application object installs
// itself here; without one (tests, tools) the callers use their fallbacks.
#include <string>

namespace kvr {

class IWizardAppServices {
public:
    virtual ~IWizardAppServices() = default;
    virtual bool OpenUrl(const std::string& url) = 0;
    virtual void ShowOsHelp() = 0;
};

// The application's services, or null when no application object runs.
IWizardAppServices* GetWizardAppServices();
void SetWizardAppServices(IWizardAppServices* pServices);

}  // namespace kvr
