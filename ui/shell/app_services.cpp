/*
 * Holds the services pointer shared by pages and dialogs, without owning the object behind it.
 */
#include "ui/shell/app_services.h"

namespace kvr {

namespace {
IWizardAppServices* g_pServices = nullptr;
}  // namespace

IWizardAppServices* GetWizardAppServices() { return g_pServices; }
void SetWizardAppServices(IWizardAppServices* pServices) { g_pServices = pServices; }

}  // namespace kvr
