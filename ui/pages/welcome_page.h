#pragma once
// The first page: greets the user and lists what must be ready.
#include <string>

#include "ui/shell/wizard_page.h"

namespace kvr {

class CWelcomePage : public CWizardPage {
    Q_OBJECT
public:
    CWelcomePage();

    std::string m_strHeader;

    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    bool OnSetActive() override;
    LRESULT OnWizardNext() override;
};

}  // namespace kvr
