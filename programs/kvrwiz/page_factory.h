#pragma once
// The wizard's page factory: the page classes of the program, by page type.
// The application hands it to its sheet; tests and tools that run the real
// wizard path hand it to theirs.
#include <memory>

namespace kvr {

class CWizardPage;
class CDeviceData;

std::unique_ptr<CWizardPage> CreateWizardPage(int nType, CDeviceData* pDevice);

}  // namespace kvr
