#pragma once
// Base of every wizard page: the common frame (left panel with logo and
// five-step list, white header band, footer) and the hooks through which a
// page moves the wizard.
//
// A page object lives as long as its predecessor keeps it (m_pNextPage; the
// sheet keeps the first page). Its window is created when it enters the
// sheet and destroyed when it leaves; OnInitDialog runs on every creation.
//
// Results of OnWizardNext/OnWizardBack and the navigation hooks: -1 = the
// sheet has already moved (or the page stays); 0 = let the sheet do its
// default (Next: advance along the path, Back: go back one page).
#include <array>
#include <memory>
#include <string>

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "core/config/page_types.h"
#include "ui/controls/dib.h"
#include "ui/framework/control_notify.h"
#include "ui/framework/dialog_template.h"
#include "ui/framework/ui_handoff.h"
#include "ui/framework/window_message.h"
#include "ui/framework/window_timer.h"

namespace kvr {

class CDeviceData;
class CWizardSheet;

// Messages from the sheet to the active page.
inline constexpr unsigned WM_WIZARD_START = WM_USER + 1000;  // 0x07E8
inline constexpr unsigned WM_WIZARD_SKIP = WM_USER + 1001;   // 0x07E9

// Control ids of the common page frame.
inline constexpr int IDC_PAGE_TITLE = 1002;
inline constexpr int IDC_PAGE_SUBTITLE = 1003;
inline constexpr int IDC_PAGE_LOGO = 1011;
inline constexpr int IDC_PAGE_PANEL = 1012;
inline constexpr int IDC_STEP_LABEL_1 = 1013;
inline constexpr int IDC_STEP_BULLET_1 = 1021;
inline constexpr int IDC_PAGE_FOOTER = 1029;
inline constexpr int IDC_PAGE_HEADER_BAND = 1070;

// Label colours of the step list.
inline constexpr QRgb kStepColorCurrent = 0xFFFFFFFF;  // white: current and coming steps
inline constexpr QRgb kStepColorDone = 0xFFE0E0E0;     // light grey: steps done

class CWizardPage : public QObject {
    Q_OBJECT
public:
    CWizardPage();
    explicit CWizardPage(int nTemplateId);
    ~CWizardPage() override;

    int TemplateId() const { return m_nTemplateId; }

    // --- Window (the sheet creates and destroys it) ----------------------
    QWidget* GetSafeHwnd() const { return m_pWnd.data(); }
    bool HasWindow() const { return !m_pWnd.isNull(); }
    QWidget* GetDlgItem(int nId) const { return kvr::GetDlgItem(m_pWnd.data(), nId); }
    std::string GetDlgItemText(int nId) const { return kvr::GetDlgItemText(m_pWnd.data(), nId); }
    void SetDlgItemText(int nId, std::string_view text) { kvr::SetDlgItemText(m_pWnd.data(), nId, text); }
    bool CreatePageWindow(CWizardSheet* pSheet, QWidget* pParent);
    void DestroyPageWindow();
    bool UpdateData(bool bSaveAndValidate = true);
    // The dialog font of the page's template.
    const QFont& GetPageFont() const { return m_fontPage; }
    const QFont& GetHeaderFont() const { return m_fontHeader; }
    const QFont& GetStepFont() const { return m_fontStep; }

    // --- Framework hooks --------------------------------------------------
    virtual bool OnInitDialog();
    virtual void DoDataExchange(bool bSaveAndValidate);
    virtual bool OnSetActive();
    virtual bool OnKillActive() { return true; }
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    // true: the wizard may end with Finish.
    virtual bool OnWizardFinish() { return true; }
    // true: the wizard may be cancelled.
    virtual bool OnQueryCancel() { return true; }
    // Clicks of the page's own buttons, check boxes and radio buttons.
    virtual void OnCommand(int nId) { (void)nId; }
    // Everything else the page's controls report (control_notify.h):
    // selection changes, clicks on list rows, focus, edits, ... The result
    // goes back to the control (non-zero: "taken" where the code allows it).
    virtual LRESULT OnNotify(const CNotify& notify) { (void)notify; return 0; }
    // Window messages sent or posted to the page or to its window (the
    // page's controls send theirs to the window, which hands them on); the
    // base routes WM_WIZARD_START, WM_WIZARD_SKIP and WM_NOTIFY.
    virtual LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam);

    // --- Navigation hooks ---------------------------------------------------
    virtual LRESULT OnWizardStart(WPARAM wParam, LPARAM lParam);
    virtual LRESULT WizardBackTo(const QMetaObject* pClass);
    virtual LRESULT WizardNextTo(std::unique_ptr<CWizardPage>& pPage, CDeviceData* pDevice);
    virtual LRESULT WizardNextTo(std::unique_ptr<CWizardPage>& pPage);
    // The Skip button (only pages that ask for it handle it).
    virtual LRESULT OnWizardSkip() { return 0; }

    // Help state of a save page: true while no save is pending or running
    // and the last save did not succeed.
    virtual bool IsHelpForFailedSave() const { return false; }

    // --- Step list, device, scenario --------------------------------------
    void SetStep(int nStep);
    int GetStep() const { return m_nStep; }
    void UpdateStepBullets();
    CDeviceData* GetDevice() const { return m_pDevice; }
    void SetDevice(CDeviceData* pDevice) { m_pDevice = pDevice; }
    int GetScenario() const { return m_nScenario; }
    void ApplyScenario(CDeviceData* pDevice, int nScenario);

    CWizardSheet* GetSheet() const { return m_pSheet; }
    CWizardPage* GetNextPage() const { return m_pNextPage.get(); }

    // --- Helpers for derived pages ----------------------------------------
    std::unique_ptr<CWizardPage> CreatePage(int nType);
    std::unique_ptr<CWizardPage> CreatePage(int nType, int nScenario);
    std::unique_ptr<CWizardPage> CreatePage(int nType, CDeviceData* pDevice);
    void ShowBackNext();
    void ShowBackOnly();
    void FormatItemWithProductName(int nId);
    void FormatItemWithDeviceWord(int nId);
    void ShowWarning(int nStringId);
    void ShowWarning(int nFormatId, const std::string& argument);
    void ShowWarning(const std::string& text);

    // --- Workers and timers --------------------------------------------------
    // The page's hand-off for workers (ui_handoff.h): Post a message to the
    // page, Call a function on the user-interface thread and wait. A page
    // that owns a worker calls CloseHandOff() in its destructor, then stops
    // and joins the worker.
    CUiHandOff& GetHandOff() { return m_handOff; }
    void CloseHandOff() { m_handOff.Close(); }
    // Window timers of the page: WM_TIMER (WPARAM = id) into WindowProc
    // (window_timer.h; tests drive them with SetManualTimers and FireTimer).
    bool SetTimer(unsigned nId, unsigned nElapseMs) { return kvr::SetTimer(this, nId, nElapseMs); }
    bool KillTimer(unsigned nId) { return kvr::KillTimer(this, nId); }
    bool FireTimer(unsigned nId) { return kvr::FireTimer(this, nId); }

    // The page bullets and the logo (for tests and derived pages).
    const CDibStatic& StepBullet(int nStep) const { return m_bullets.at(size_t(nStep - 1)); }
    const CDib& BulletDone() const { return m_dibDone; }
    const CDib& BulletCurrent() const { return m_dibCurrent; }
    const CDib& BulletToDo() const { return m_dibToDo; }

protected:
    CWizardSheet* m_pSheet = nullptr;
    std::unique_ptr<CWizardPage> m_pNextPage;
    int m_nStep = 1;
    std::string m_strPageTitle;
    CDeviceData* m_pDevice = nullptr;
    int m_nScenario = 0;
    bool m_bFirstInit = true;

    bool event(QEvent* pEvent) override;

private:
    void CommonConstruct();
    void ApplyFrameColors();

    int m_nTemplateId = 0;
    QPointer<QWidget> m_pWnd;
    QPointer<QObject> m_sheetGuard;  // m_pSheet while the sheet exists
    std::array<CDibStatic, 5> m_bullets;
    CDibStatic m_logo;
    CDib m_dibLogo;
    CDib m_dibToDo;
    CDib m_dibCurrent;
    CDib m_dibDone;
    QFont m_fontPage;
    QFont m_fontHeader;
    QFont m_fontStep;
    CUiHandOff m_handOff{this};
};

}  // namespace kvr
