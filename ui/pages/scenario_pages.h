#pragma once
// The pages that ask how the device on the ticked ports will be used:
// "Select Scenario" and its three sub-pages (incoming, incoming network,
// outgoing). Each choice is a radio button with an illustration; Next gives
// the selected ports the choice's scenario and goes to the page the choice
// leads to. Custom configuration and COM-port redirection complete the
// ports at once.
#include <vector>

#include "ui/controls/dib.h"
#include "ui/shell/wizard_page.h"

namespace kvr {

// Posted by "Select Scenario" to itself when it becomes active: the focus
// goes to the radio button of the current choice.
inline constexpr unsigned WM_APP = 0x8000;
inline constexpr unsigned WM_SCENARIO_FOCUS = WM_APP + 2;

// Control ids shared by the scenario pages.
inline constexpr int IDC_SCENARIO_PICTURE = 1053;
inline constexpr int IDC_SCENARIO_CHOICE_1 = 101;
inline constexpr int IDC_SCENARIO_CHOICE_2 = 115;
inline constexpr int IDC_SCENARIO_CHOICE_3 = 1049;
inline constexpr int IDC_SCENARIO_CHOICE_4 = 1050;
inline constexpr int IDC_SCENARIO_CUSTOM_TEXT = 1075;

// One choice of a scenario page: its radio button, its illustration, the
// scenario code the selected ports get, the page that follows, and whether
// the choice completes the ports at once (the page that follows is then a
// new port selection page or the summary).
struct CScenarioChoice {
    int nRadioId;
    int nBitmapId;
    int nScenario;
    int nNextPageType;
    bool bCompletes = false;
};

class CScenarioPageBase : public CWizardPage {
    Q_OBJECT
public:
    // Index of the chosen radio button (first = 0), -1 for none.
    int GetChoice() const { return m_nChoice; }
    // Page type of the following page this page created last (0: none yet).
    int GetNextPageType() const { return m_nNextPageType; }
    const std::vector<CScenarioChoice>& GetChoices() const { return m_choices; }
    // The illustration shown now.
    const CDib& GetShownPicture() const { return m_picture.GetDib(); }
    // The bitmap id of the illustration shown now.
    int GetShownBitmapId() const { return m_nShownBitmap; }

    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;
    void OnCommand(int nId) override;

protected:
    CScenarioPageBase(int nTemplateId, std::vector<CScenarioChoice> choices, int nInitialChoice,
                      int nNoChoiceBitmap = 0);

    // Brings m_nChoice up to date before Next.
    virtual void ReadChoice() { UpdateData(true); }
    // Radio checks and picture for m_nChoice (no radio and the no-choice
    // picture for -1).
    void ShowChoice();
    void ShowPicture(int nChoice);
    // The radio buttons and the footer in the page's bold font.
    void ApplyBoldFonts();

    int m_nChoice;
    int m_nNextPageType = 0;
    std::vector<CScenarioChoice> m_choices;

private:
    void LoadPictures();

    int m_nNoChoiceBitmap;
    std::vector<CDib> m_dibs;
    CDib m_dibNoChoice;
    CDibStatic m_picture;
    int m_nShownBitmap = 0;
    bool m_bPicturesLoaded = false;
};

// "Select Scenario": incoming, outgoing, bridging or custom; no choice at
// first, so only Back is offered until a radio button is clicked.
class CScenarioPage : public CScenarioPageBase {
    Q_OBJECT
public:
    CScenarioPage();

    bool OnSetActive() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    void OnCommand(int nId) override;
    LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) override;

protected:
    // The click handlers keep m_nChoice current.
    void ReadChoice() override {}
};

// "Incoming Connection": COM-port redirection (completes the ports) or an
// incoming network connection.
class CScenarioIncomingPage : public CScenarioPageBase {
    Q_OBJECT
public:
    CScenarioIncomingPage();
    bool OnSetActive() override;
};

// "Incoming Network Connection": TCP sockets, UDP sockets or Telnet.
class CScenarioIncomingNetworkPage : public CScenarioPageBase {
    Q_OBJECT
public:
    CScenarioIncomingNetworkPage();
    bool OnSetActive() override;
};

// "Outgoing Connection": TCP sockets or UDP sockets.
class CScenarioOutgoingPage : public CScenarioPageBase {
    Q_OBJECT
public:
    CScenarioOutgoingPage();
    bool OnSetActive() override;
};

}  // namespace kvr
