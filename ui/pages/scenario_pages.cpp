/*
 * Runs the radio-button pages that decide how the selected ports will be used, each page driven by
 * a table of choices. The base class loads one picture per table row, carries m_nChoice between
 * the radio buttons and the page object, and on Next turns the chosen row into a scenario and a
 * following page. A row's index in m_choices is also its index in m_dibs and the value of
 * m_nChoice, so the three must stay in step. The first page starts without a choice and therefore
 * records clicks at once, while the sub-pages read their buttons back when they are left.
 */
#include "ui/pages/scenario_pages.h"

#include <QAbstractButton>
#include <QButtonGroup>

#include "core/config/device_data.h"
#include "ui/framework/image_resources.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

namespace {

// Gives null for a missing control as well as for one that is not a button; the callers accept
// both.
QAbstractButton* Radio(const CWizardPage& page, int nId) {
    return qobject_cast<QAbstractButton*>(page.GetDlgItem(nId));
}

// Checks or clears one radio button, also inside an exclusive group (which
// would otherwise refuse to clear its checked button).
void SetRadio(QAbstractButton* pRadio, bool bCheck) {
    if (pRadio == nullptr || pRadio->isChecked() == bCheck) return;
    QButtonGroup* group = pRadio->group();
    const bool bExclusive = group && group->exclusive();
    if (bExclusive && !bCheck) group->setExclusive(false);
    pRadio->setChecked(bCheck);
    if (bExclusive && !bCheck) group->setExclusive(true);
}

// The illustration drawn to fit `box` with its own proportions.
bool LoadFitted(CDib& dib, int nBitmapId, const QSize& box) {
    const std::string name = BitmapName(nBitmapId);
    QSize size = ResourceImageSize(name);
    if (size.isEmpty()) return false;
    // A 400x200 picture in a 200x200 box becomes 200x100. With an empty box, as when the picture
    // control is missing, it keeps its own size.
    if (!box.isEmpty()) size = size.scaled(box, Qt::KeepAspectRatio);
    return dib.Attach(LoadResourceImage(name, size));
}

}  // namespace

// --- Common behaviour -------------------------------------------------------

CScenarioPageBase::CScenarioPageBase(int nTemplateId, std::vector<CScenarioChoice> choices, int nInitialChoice,
                                     int nNoChoiceBitmap)
    : CWizardPage(nTemplateId),
      m_nChoice(nInitialChoice),
      m_choices(std::move(choices)),
      m_nNoChoiceBitmap(nNoChoiceBitmap) {}

// Loads once per page object: a window created again reuses the pictures, still fitted to the
// control of the first window.
void CScenarioPageBase::LoadPictures() {
    if (m_bPicturesLoaded) return;
    const QWidget* picture = GetDlgItem(IDC_SCENARIO_PICTURE);
    const QSize box = picture ? picture->size() : QSize();
    m_dibs.resize(m_choices.size());
    // A picture without a usable size leaves its entry in m_dibs untouched instead of dropping it,
    // so the later indexes still match m_choices.
    for (size_t i = 0; i < m_choices.size(); ++i) LoadFitted(m_dibs[i], m_choices[i].nBitmapId, box);
    if (m_nNoChoiceBitmap != 0) LoadFitted(m_dibNoChoice, m_nNoChoiceBitmap, box);
    m_bPicturesLoaded = true;
}

bool CScenarioPageBase::OnInitDialog() {
    // The base call reaches DoDataExchange(false), so the sub-pages' radio buttons already follow
    // m_nChoice before the matching picture is shown.
    CWizardPage::OnInitDialog();
    m_picture.SetCenterImage(true);
    m_picture.SubclassDlgItem(IDC_SCENARIO_PICTURE, GetSafeHwnd());
    LoadPictures();
    ShowPicture(m_nChoice);
    return true;
}

void CScenarioPageBase::DoDataExchange(bool bSaveAndValidate) {
    CWizardPage::DoDataExchange(bSaveAndValidate);
    // The radio group and m_nChoice.
    if (bSaveAndValidate) {
        for (size_t i = 0; i < m_choices.size(); ++i) {
            if (QAbstractButton* radio = Radio(*this, m_choices[i].nRadioId); radio && radio->isChecked()) {
                m_nChoice = int(i);
                return;
            }
        }
        // With no button checked the choice becomes -1, which OnWizardNext refuses.
        m_nChoice = -1;
    } else {
        for (size_t i = 0; i < m_choices.size(); ++i) SetRadio(Radio(*this, m_choices[i].nRadioId), int(i) == m_nChoice);
    }
}

bool CScenarioPageBase::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    // Comes after the base call, which draws the bullets for the previous step. Step 3 marks
    // bullets 1 and 2 as done, 3 as current, 4 and 5 as to do.
    SetStep(3);
    ApplyBoldFonts();
    return bResult;
}

bool CScenarioPageBase::OnKillActive() {
    // The choice survives the window (the page may be shown again).
    ReadChoice();
    return true;
}

LRESULT CScenarioPageBase::OnWizardBack() {
    ReadChoice();
    return CWizardPage::OnWizardBack();
}

void CScenarioPageBase::ApplyBoldFonts() {
    for (const auto& choice : m_choices)
        if (QWidget* radio = GetDlgItem(choice.nRadioId)) radio->setFont(GetHeaderFont());
    if (QWidget* footer = GetDlgItem(IDC_PAGE_FOOTER)) footer->setFont(GetHeaderFont());
}

// An index outside the table, such as -1, shows the no-choice picture. A page without one keeps
// the picture and m_nShownBitmap it had.
void CScenarioPageBase::ShowPicture(int nChoice) {
    if (nChoice >= 0 && size_t(nChoice) < m_dibs.size()) {
        m_picture.SetDib(&m_dibs[size_t(nChoice)]);
        m_nShownBitmap = m_choices[size_t(nChoice)].nBitmapId;
    } else if (m_nNoChoiceBitmap != 0) {
        m_picture.SetDib(&m_dibNoChoice);
        m_nShownBitmap = m_nNoChoiceBitmap;
    }
}

void CScenarioPageBase::ShowChoice() {
    for (size_t i = 0; i < m_choices.size(); ++i) SetRadio(Radio(*this, m_choices[i].nRadioId), int(i) == m_nChoice);
    ShowPicture(m_nChoice);
}

// Changes only the buttons and the picture. m_nChoice keeps its old value until ReadChoice
// collects the checked button on Back, Next or deactivation.
void CScenarioPageBase::OnCommand(int nId) {
    for (size_t i = 0; i < m_choices.size(); ++i) {
        if (m_choices[i].nRadioId != nId) continue;
        // Only the clicked button stays checked, whatever the grouping.
        for (size_t k = 0; k < m_choices.size(); ++k) SetRadio(Radio(*this, m_choices[k].nRadioId), k == i);
        ShowPicture(int(i));
        return;
    }
}

LRESULT CScenarioPageBase::OnWizardNext() {
    ReadChoice();
    if (m_nChoice < 0 || size_t(m_nChoice) >= m_choices.size()) return -1;
    const CScenarioChoice& choice = m_choices[size_t(m_nChoice)];
    int nType = choice.nNextPageType;
    if (choice.bCompletes && m_pDevice != nullptr) {
        // The loop is bounded by both the port count and the vector's size, as the two may differ.
        for (int i = 0; i < m_pDevice->GetPortCount() && size_t(i) < m_pDevice->m_ports.size(); ++i) {
            CPortData& port = m_pDevice->m_ports[size_t(i)];
            if (port.m_nState != PORT_STATE_SELECTED) continue;
            port.m_nState = PORT_STATE_CONFIGURED;
            port.m_nScenario = choice.nScenario;
        }
        // Asked after the loop, once the selected ports have changed state. The result replaces
        // the row's own page type: 2 leads to another port selection page, 0 to the summary.
        nType = m_pDevice->GetUnconfiguredPortCount() > 0 ? PAGE_PORT_SELECTION : PAGE_CONFIG_SUMMARY;
    }
    // Pressing Next again with the same page type reuses the page built before, together with the
    // pages behind it.
    if (!m_pNextPage || m_nNextPageType != nType) {
        // The pages built for the earlier choice go with it.
        m_pNextPage.reset();
        m_pNextPage = CreatePage(nType, choice.nScenario);
        m_nNextPageType = nType;
    }
    // Gives the scenario to ports still in the selected state. Ports completed above have left
    // that state and already carry it, so for them only the page's own m_nScenario is set.
    ApplyScenario(m_pDevice, choice.nScenario);
    return WizardNextTo(m_pNextPage, m_pDevice);
}

// --- Select Scenario ------------------------------------------------------------

CScenarioPage::CScenarioPage()
    : CScenarioPageBase(121,
                        {
                            {IDC_SCENARIO_CHOICE_1, 145, SCENARIO_NONE, PAGE_SCENARIO_INCOMING},
                            {IDC_SCENARIO_CHOICE_2, 146, SCENARIO_NONE, PAGE_SCENARIO_OUTGOING},
                            {IDC_SCENARIO_CHOICE_3, 147, SCENARIO_SERIAL_BRIDGE, PAGE_PORT_SETTINGS},
                            {IDC_SCENARIO_CHOICE_4, 166, SCENARIO_CUSTOM, PAGE_PORT_SELECTION, true},
                        },
                        -1, 148) {}

void CScenarioPage::DoDataExchange(bool bSaveAndValidate) {
    // The radio buttons are set by ShowChoice on activation and read by the
    // click handlers; only the frame is bound here.
    CWizardPage::DoDataExchange(bSaveAndValidate);
}

bool CScenarioPage::OnSetActive() {
    const bool bResult = CScenarioPageBase::OnSetActive();
    // Replaces the Back and Next buttons set by the base class: a first visit, with m_nChoice at
    // -1, offers Back only, while a return with a choice made offers both.
    if (m_pSheet) m_pSheet->SetWizardButtons(m_nChoice < 0 ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
    // Fills the "%s" in the text. On a later activation of the same window no placeholder is left,
    // so the text stays as it is.
    FormatItemWithProductName(IDC_PAGE_SUBTITLE);
    FormatItemWithProductName(IDC_SCENARIO_CUSTOM_TEXT);
    ShowChoice();
    // Posted rather than handled here, so that the focus moves after this activation has run to
    // its end.
    PostMessage(this, WM_SCENARIO_FOCUS);
    return bResult;
}

// Unlike the base version this stores the choice at once, because ReadChoice does nothing on this
// page and Next would otherwise still see the old value. The click also makes Next available.
void CScenarioPage::OnCommand(int nId) {
    for (size_t i = 0; i < m_choices.size(); ++i) {
        if (m_choices[i].nRadioId != nId) continue;
        m_nChoice = int(i);
        ShowChoice();
        ShowBackNext();
        return;
    }
}

LRESULT CScenarioPage::WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == WM_SCENARIO_FOCUS) {
        // Without a choice there is no button to focus, and the message is simply consumed.
        if (m_nChoice >= 0 && size_t(m_nChoice) < m_choices.size())
            if (QWidget* radio = GetDlgItem(m_choices[size_t(m_nChoice)].nRadioId)) radio->setFocus(Qt::OtherFocusReason);
        return 0;
    }
    return CScenarioPageBase::WindowProc(nMessage, wParam, lParam);
}

// --- Sub-pages ------------------------------------------------------------------

CScenarioIncomingPage::CScenarioIncomingPage()
    : CScenarioPageBase(117,
                        {
                            {IDC_SCENARIO_CHOICE_1, 160, SCENARIO_COMSHADE, PAGE_PORT_SELECTION, true},
                            {IDC_SCENARIO_CHOICE_2, 159, SCENARIO_NONE, PAGE_SCENARIO_INCOMING_NETWORK},
                        },
                        0) {}

bool CScenarioIncomingPage::OnSetActive() { return CScenarioPageBase::OnSetActive(); }

// Starts at choice 0, so Next works without a click. The three rows lead to the same page type and
// differ in the scenario they hand over.
CScenarioIncomingNetworkPage::CScenarioIncomingNetworkPage()
    : CScenarioPageBase(129,
                        {
                            {IDC_SCENARIO_CHOICE_1, 161, SCENARIO_TCP_SERVER, PAGE_PORT_SETTINGS},
                            {IDC_SCENARIO_CHOICE_2, 162, SCENARIO_UDP_SERVER, PAGE_PORT_SETTINGS},
                            {IDC_SCENARIO_CHOICE_3, 163, SCENARIO_TELNET_SERVER, PAGE_PORT_SETTINGS},
                        },
                        0) {}

bool CScenarioIncomingNetworkPage::OnSetActive() { return CScenarioPageBase::OnSetActive(); }

// The two rows lead to different page types, so going back and switching from TCP to UDP discards
// the page built for TCP and creates a new one.
CScenarioOutgoingPage::CScenarioOutgoingPage()
    : CScenarioPageBase(130,
                        {
                            {IDC_SCENARIO_CHOICE_1, 164, SCENARIO_TCP_CLIENT, PAGE_SCENARIO_OUTGOING_TCP},
                            {IDC_SCENARIO_CHOICE_2, 165, SCENARIO_UDP_CLIENT, PAGE_SCENARIO_OUTGOING_UDP},
                        },
                        0) {}

bool CScenarioOutgoingPage::OnSetActive() { return CScenarioPageBase::OnSetActive(); }

}  // namespace kvr
