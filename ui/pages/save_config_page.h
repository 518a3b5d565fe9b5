#pragma once
// "Save Settings" (template 122): runs the save sequence of the core on a
// worker thread as soon as the page becomes active, shows a time-estimate
// progress bar and the current step, asks for the device password on the
// user-interface thread when the worker needs it, and ends on a success or
// failure screen with the log behind "View Report...".
//
// The user cannot leave the page while the worker runs (no Back or Next,
// Cancel disabled and refused). A page destroyed while its worker runs (the
// wizard ends) releases a worker waiting for the password, ends the run's
// search or command wait at once and joins the worker.
#include <memory>
#include <string>

#include <QBasicTimer>
#include <QPixmap>

#include "ui/controls/hyperlink.h"
#include "ui/shell/wizard_page.h"

namespace kvr {

class CSaveSequence;

// Control ids of template 122.
inline constexpr int IDC_SAVE_VIEW_REPORT = 113;
inline constexpr int IDC_SAVE_BODY = 1028;
inline constexpr int IDC_SAVE_PROGRESS_BAR = 1039;
inline constexpr int IDC_SAVE_PROGRESS_TEXT = 1047;
inline constexpr int IDC_SAVE_MESSAGE = 1053;
inline constexpr int IDC_SAVE_ICON = 1054;
inline constexpr int IDC_SAVE_HEADLINE = 1056;
inline constexpr int IDC_SAVE_LOGGED = 1057;
inline constexpr int IDC_SAVE_WEB_LOGON = 1048;
inline constexpr int IDC_SAVE_SPARE_CHECK = 1032;
inline constexpr int IDC_SAVE_MORE_LINK = 1058;
inline constexpr int IDC_SAVE_PORT_USE_LINK = 1059;

class CSaveConfigPage : public CWizardPage {
    Q_OBJECT
public:
    CSaveConfigPage();
    ~CSaveConfigPage() override;

    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    bool OnSetActive() override;
    LRESULT OnWizardBack() override;
    bool OnWizardFinish() override;
    bool OnQueryCancel() override;
    void OnCommand(int nId) override;
    LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) override;
    bool IsHelpForFailedSave() const override { return !m_bSaving && !m_bSuccess; }
    // Whether the success state offers to apply the configuration to more
    // devices of the kind (not after a serial bridge, nor for a
    // configuration left to the web interface or the Comshade driver).
    bool OffersApplyToMore() const;
    // Opens "Apply to More Devices" for the saved device.
    void OpenApplyToMore();
    // Whether the success state offers "Use a port of this device from this
    // PC..." (a port saved as Telnet or TCP server).
    bool OffersPortUse() const;
    // Opens "Use a Port from This PC" for the saved device.
    void OpenPortUse();

    // One tick of the progress timer (a second of the estimate); false once
    // the bar has reached the step before the end, where it waits.
    bool OnTimer();
    bool IsTimerRunning() const { return m_timer.isActive(); }
    bool IsSaving() const { return m_bSaving; }
    bool IsSuccess() const { return m_bSuccess; }
    int GetProgressTotal() const { return m_nProgressTotal; }
    const std::string& GetLog() const { return m_strLog; }
    const std::string& GetMessage() const { return m_strMessage; }
    // Runs the login dialog for the worker ("Connect to Device"); true when
    // the user confirmed, with the typed password in strPassword.
    bool AskForPassword(const CDeviceData& device, std::string& strPassword);

    bool m_bSaving = true;
    bool m_bSuccess = true;
    std::string m_strProgress;
    std::string m_strHeadline;
    std::string m_strMessageShown;
    std::string m_strBottom;
    std::string m_strBody;
    std::string m_strSubtitle;
    std::string m_strTitle;
    // "Log on to web interface": offered after a successful save whose
    // closing text tells the user to tick it.
    bool m_bWebLogon = false;

protected:
    void timerEvent(QTimerEvent* pEvent) override;

private:
    void ShowState();
    void StartRun();
    void OnProgress(int nTextId, const CDeviceData* pDevice);
    void OnComplete(bool bSuccess);
    void StopTimer();
    void StartTimer();
    bool OffersWebLogon() const;

    CHyperLink m_linkMore;
    CHyperLink m_linkPortUse;
    QPixmap m_hIconSuccess;
    QPixmap m_hIconFailure;
    QBasicTimer m_timer;
    int m_nProgressTotal = 0;
    std::string m_strMessage;
    std::string m_strLog;
    std::unique_ptr<CSaveSequence> m_pRun;
};

// Registered messages of the save run.
unsigned SaveProgressMessage();
unsigned SaveCompleteMessage();

}  // namespace kvr
