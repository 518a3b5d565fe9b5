/*
 * Saves the sheet's device list through a background run and shows its progress and outcome.
 * OnSetActive starts the run while m_bSaving is set; the run's callbacks come back through the
 * hand-off, so that OnProgress, OnComplete and the password dialog work on the user-interface
 * thread. OnComplete joins the worker before it takes the message and log, then clears m_bSaving.
 * ShowState derives the visible controls, texts and wizard buttons from m_bSaving and m_bSuccess,
 * and UpdateData(false) has to follow it to put the texts on screen. Back sets m_bSaving again,
 * which makes the next activation a new run.
 */
#include "ui/pages/save_config_page.h"

#include <optional>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimerEvent>

#include "core/common/safe_files.h"
#include "core/common/string_table.h"
#include "core/config/command_text.h"
#include "core/config/device_data.h"
#include "core/fleet/rollout.h"
#include "core/save/save_sequence.h"
#include "core/serial/port_services.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/dialogs/apply_more_dlg.h"
#include "ui/dialogs/port_use_dlg.h"
#include "ui/shell/app_services.h"
#include "ui/shell/wizard_sheet.h"
#include "ui/system/app_settings.h"
#include "ui/system/browser.h"
#include "ui/system/os_version.h"

namespace kvr {

namespace {
// One tick moves the bar by one step and the estimate is counted in such steps, so another period
// makes the bar run ahead of or behind it.
constexpr int kProgressPeriodMs = 1000;

QPixmap IconPixmap(SystemIcon which, int side) { return LoadSystemIcon(which).pixmap(side, side); }
}  // namespace

// The number is assigned at run time and kept after the first call. It is no constant, so
// WindowProc compares it with if instead of a case label.
unsigned SaveProgressMessage() {
    static const unsigned n = RegisterWindowMessage("wmSaveConfigUpdateProgress");
    return n;
}

unsigned SaveCompleteMessage() {
    static const unsigned n = RegisterWindowMessage("wmSaveConfigComplete");
    return n;
}

CSaveConfigPage::CSaveConfigPage() : CWizardPage(122) {}

CSaveConfigPage::~CSaveConfigPage() {
    // The worker may still run (the wizard closes): it must be gone before
    // the page it reports to. A worker waiting for the password dialog is
    // released; destroying the run ends a search or command wait under way
    // at once instead of at its limit, and joins the worker.
    CloseHandOff();
    StopTimer();
    // Must follow CloseHandOff: the join blocks this thread, and a worker still waiting for this
    // thread to show its dialog would never end.
    m_pRun.reset();
}

void CSaveConfigPage::DoDataExchange(bool bSaveAndValidate) {
    CWizardPage::DoDataExchange(bSaveAndValidate);
    // Only the check box is input; the texts go from the members to the controls and are not read
    // back.
    if (bSaveAndValidate) {
        m_bWebLogon = IsDlgButtonChecked(GetSafeHwnd(), IDC_SAVE_WEB_LOGON);
        return;
    }
    SetDlgItemText(IDC_SAVE_PROGRESS_TEXT, m_strProgress);
    SetDlgItemText(IDC_SAVE_HEADLINE, m_strHeadline);
    SetDlgItemText(IDC_SAVE_MESSAGE, m_strMessageShown);
    SetDlgItemText(IDC_PAGE_FOOTER, m_strBottom);
    SetDlgItemText(IDC_SAVE_BODY, m_strBody);
    SetDlgItemText(IDC_PAGE_SUBTITLE, m_strSubtitle);
    SetDlgItemText(IDC_PAGE_TITLE, m_strTitle);
    CheckDlgButton(GetSafeHwnd(), IDC_SAVE_WEB_LOGON, m_bWebLogon);
}

bool CSaveConfigPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    QWidget* icon = GetDlgItem(IDC_SAVE_ICON);
    const int side = icon ? std::min(icon->width(), icon->height()) : 32;
    m_hIconSuccess = IconPixmap(SystemIcon::Information, side);
    m_hIconFailure = IconPixmap(SystemIcon::Error, side);
    if (QWidget* headline = GetDlgItem(IDC_SAVE_HEADLINE)) headline->setFont(GetHeaderFont());
    // A new window of the page brings a new control to attach to; one that is attached already is
    // left alone.
    if (m_linkMore.GetWidget() != GetDlgItem(IDC_SAVE_MORE_LINK)) m_linkMore.SubclassDlgItem(IDC_SAVE_MORE_LINK, GetSafeHwnd());
    m_linkMore.SetNotifyParent(true);
    m_linkMore.SetLinkText(LoadString(5300));
    if (m_linkPortUse.GetWidget() != GetDlgItem(IDC_SAVE_PORT_USE_LINK))
        m_linkPortUse.SubclassDlgItem(IDC_SAVE_PORT_USE_LINK, GetSafeHwnd());
    m_linkPortUse.SetNotifyParent(true);
    m_linkPortUse.SetLinkText(LoadString(5350));
    return true;
}

bool CSaveConfigPage::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    std::string strProduct;
    if (m_pSheet && !m_pSheet->GetDeviceList().empty() && m_pSheet->GetDeviceList().front())
        strProduct = SingleLineText(m_pSheet->GetDeviceList().front()->m_strProductName);

    m_strTitle = LoadString(5099);
    if (m_nScenario == SCENARIO_SERIAL_BRIDGE) {
        m_strSubtitle = LoadString(5108);
        m_strBody = LoadString(5110);
    } else {
        m_strSubtitle = FormatString(5101, strProduct);
        m_strBody = FormatString(56, strProduct);
    }
    ShowDlgItem(GetSafeHwnd(), IDC_SAVE_SPARE_CHECK, false);
    ShowState();
    // Once a run has ended, m_bSaving is false and coming here again shows the outcome without
    // saving a second time. UpdateData follows because StartRun clears the progress text and the
    // check box.
    if (m_bSaving) StartRun();
    UpdateData(false);
    return bResult;
}

void CSaveConfigPage::StartRun() {
    if (m_pSheet == nullptr) return;
    // A finished run stays in m_pRun and was already waited for in OnComplete, so Wait has to bear
    // a second call.
    if (m_pRun) m_pRun->Wait();
    const CDeviceList& devices = m_pSheet->GetDeviceList();
    m_nProgressTotal = EstimateProgressTotal(devices);
    if (auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(IDC_SAVE_PROGRESS_BAR))) {
        // QProgressBar shows a busy indicator for the range 0 to 0, so an estimate of 0 still gets
        // one step.
        bar->setRange(0, std::max(1, m_nProgressTotal));
        bar->setValue(0);
    }
    m_bSuccess = true;
    m_bWebLogon = false;
    m_strMessage.clear();
    m_strLog.clear();
    m_strProgress.clear();

    CSaveCallbacks callbacks;
    // The worker reports through posted messages; the page lives until the
    // worker has been joined, so the pointers stay valid.
    callbacks.onProgress = [this](int nTextId, const CDeviceData& device) {
        // Just the address is posted: the device has to stay alive until OnProgress has read its
        // name.
        GetHandOff().Post(SaveProgressMessage(), WPARAM(nTextId), LPARAM(&device));
    };
    callbacks.askPassword = [this](const CDeviceData& device, std::string& strPassword) {
        // The dialog runs on the user-interface thread; a page that closes
        // meanwhile releases the worker (no answer: cancelled).
        auto typed = std::make_shared<std::string>();
        const CDeviceData* pDevice = &device;
        // The closure shares typed, so the string stays valid if the closure is still held after
        // Call has returned without an answer.
        const std::optional<bool> confirmed =
            GetHandOff().Call<bool>([this, pDevice, typed] { return AskForPassword(*pDevice, *typed); });
        const bool bConfirmed = confirmed.value_or(false);
        if (bConfirmed) strPassword = *typed;
        // Runs for a cancelled dialog too; after a confirmed one strPassword already holds its own
        // copy.
        WipeSecret(*typed);
        return bConfirmed;
    };
    callbacks.onComplete = [this](bool bSuccess, const std::string&, const std::string&) {
        // The two texts are not sent along; OnComplete fetches them from the run after joining it.
        GetHandOff().Post(SaveCompleteMessage(), 0, bSuccess ? 1 : 0);
    };
    m_pRun = std::make_unique<CSaveSequence>(devices, m_nScenario, AppSettings(), std::move(callbacks));
    m_pRun->m_strLockProgram = "kvrwiz";
    StartTimer();
    // Comes last, since the worker may report at once and needs the callbacks and m_strLockProgram
    // in place.
    m_pRun->Start();
}

// Called through the hand-off while the worker waits. The timer rests meanwhile, so the time spent
// typing does not use up the estimate, and it resumes only if the run is still under way.
bool CSaveConfigPage::AskForPassword(const CDeviceData& device, std::string& strPassword) {
    StopTimer();
    CConnectDlg dialog(m_pSheet ? static_cast<QWidget*>(m_pSheet) : GetSafeHwnd());
    dialog.SetRecord(&device.m_network.m_device);
    const bool bConfirmed = dialog.DoModal() == IDOK;
    if (bConfirmed) strPassword = dialog.GetPassword();
    if (m_bSaving) StartTimer();
    return bConfirmed;
}

void CSaveConfigPage::StartTimer() { m_timer.start(kProgressPeriodMs, this); }
void CSaveConfigPage::StopTimer() { m_timer.stop(); }

void CSaveConfigPage::timerEvent(QTimerEvent* pEvent) {
    if (pEvent->timerId() == m_timer.timerId()) OnTimer();
    else CWizardPage::timerEvent(pEvent);
}

// With a total of 10 the tick that finds 8 sets 9 and stops the timer, since 8 + 2 reaches 10;
// OnComplete fills the last step. The result is false once no further tick is wanted.
bool CSaveConfigPage::OnTimer() {
    // A time estimate: one step a second, stopping one short of the end.
    auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(IDC_SAVE_PROGRESS_BAR));
    if (bar == nullptr) return false;
    const int previous = bar->value();
    bar->setValue(std::min(previous + 1, bar->maximum()));
    if (previous + 2 >= m_nProgressTotal) {
        StopTimer();
        return false;
    }
    return true;
}

// Progress carries the text id in wParam and the device's address in lParam; completion carries 1
// or 0 in lParam, as StartRun's callbacks packed them.
LRESULT CSaveConfigPage::WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == SaveProgressMessage()) {
        OnProgress(int(wParam), reinterpret_cast<const CDeviceData*>(lParam));
        return 0;
    }
    if (nMessage == SaveCompleteMessage()) {
        OnComplete(lParam != 0);
        return 0;
    }
    if (nMessage == WM_HYPERLINK_CLICKED && wParam == WPARAM(IDC_SAVE_MORE_LINK)) {
        OpenApplyToMore();
        return 0;
    }
    if (nMessage == WM_HYPERLINK_CLICKED && wParam == WPARAM(IDC_SAVE_PORT_USE_LINK)) {
        OpenPortUse();
        return 0;
    }
    return CWizardPage::WindowProc(nMessage, wParam, lParam);
}

void CSaveConfigPage::OnProgress(int nTextId, const CDeviceData* pDevice) {
    const std::string product = pDevice ? SingleLineText(pDevice->m_strProductName) : std::string();
    m_strProgress = FormatText("%s: ", product) + LoadString(nTextId);
    SetDlgItemText(IDC_SAVE_PROGRESS_TEXT, m_strProgress);
}

void CSaveConfigPage::OnComplete(bool bSuccess) {
    StopTimer();
    // The worker has ended its work; joining makes its texts ours.
    if (m_pRun) {
        m_pRun->Wait();
        m_strMessage = m_pRun->GetMessage();
        m_strLog = m_pRun->GetLog();
    }
    // Both flags must be set before ShowState, which builds the outcome view from them.
    m_bSaving = false;
    m_bSuccess = bSuccess;
    if (auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(IDC_SAVE_PROGRESS_BAR))) bar->setValue(bar->maximum());
    ShowState();
    if (bSuccess) {
        if (m_nScenario == SCENARIO_COMSHADE) {
            if (IWizardAppServices* app = GetWizardAppServices()) app->ShowOsHelp();
            else if (m_pSheet) m_pSheet->WinHelp(uint32_t(ComshadeHelpTopic()));
        }
        m_strTitle = LoadString(5100);
        m_strSubtitle = FormatString(5102, LoadString(10));
    }
    UpdateData(false);
}

// Also asked by OnWizardFinish, so a check box that was not offered is not acted on.
bool CSaveConfigPage::OffersWebLogon() const {
    return !m_bSaving && m_bSuccess && (m_nScenario == SCENARIO_CUSTOM || m_nScenario == SCENARIO_SERIAL_BRIDGE);
}

bool CSaveConfigPage::OffersApplyToMore() const {
    if (m_bSaving || !m_bSuccess || m_pSheet == nullptr) return false;
    const CDeviceList& devices = m_pSheet->GetDeviceList();
    if (devices.empty() || !devices.front()) return false;
    return fleet::RolloutRefusal(*devices.front(), m_nScenario, devices.size()).empty();
}

void CSaveConfigPage::OpenApplyToMore() {
    // Repeats the test behind the link's visibility, which also proves the sheet and the first
    // device non-null for the lines below.
    if (!OffersApplyToMore()) return;
    CApplyMoreDlg dialog(*m_pSheet->GetDeviceList().front(), AppSettings(), m_pSheet);
    dialog.DoModal();
}

bool CSaveConfigPage::OffersPortUse() const {
    if (m_bSaving || !m_bSuccess || m_pSheet == nullptr) return false;
    const CDeviceList& devices = m_pSheet->GetDeviceList();
    if (devices.empty() || !devices.front()) return false;
    return !serial::PortServices(*devices.front()).empty();
}

void CSaveConfigPage::OpenPortUse() {
    if (!OffersPortUse()) return;
    CPortUseDlg dialog(*m_pSheet->GetDeviceList().front(), m_pSheet);
    dialog.DoModal();
}

// Tells three states apart: running, succeeded and failed. Back is offered only after a failure,
// for another try, and the report only if that failure left a log. Cancel is off during a run, in
// step with OnQueryCancel.
void CSaveConfigPage::ShowState() {
    QWidget* wnd = GetSafeHwnd();
    SetStep(!m_bSaving && m_bSuccess ? 5 : 4);
    for (int id : {IDC_SAVE_BODY, IDC_SAVE_PROGRESS_BAR, IDC_SAVE_PROGRESS_TEXT}) ShowDlgItem(wnd, id, m_bSaving);
    for (int id : {IDC_SAVE_HEADLINE, IDC_SAVE_MESSAGE, IDC_SAVE_ICON}) ShowDlgItem(wnd, id, !m_bSaving);
    const bool bLogged = !m_bSaving && !m_bSuccess && !m_strLog.empty();
    ShowDlgItem(wnd, IDC_SAVE_VIEW_REPORT, bLogged);
    ShowDlgItem(wnd, IDC_SAVE_LOGGED, bLogged);
    ShowDlgItem(wnd, IDC_SAVE_WEB_LOGON, OffersWebLogon());
    ShowDlgItem(wnd, IDC_SAVE_MORE_LINK, OffersApplyToMore());
    ShowDlgItem(wnd, IDC_SAVE_PORT_USE_LINK, OffersPortUse());
    ShowDlgItem(wnd, IDC_SAVE_SPARE_CHECK, false);
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(IDC_SAVE_ICON)); icon && !m_bSaving)
        icon->setPixmap(m_bSuccess ? m_hIconSuccess : m_hIconFailure);

    if (m_bSaving) {
        m_strBottom = LoadString(33);
    } else if (m_bSuccess) {
        m_strHeadline = LoadString(24);
        m_strMessageShown = m_strMessage;
        m_strBottom = LoadString(30);
    } else {
        m_strHeadline = LoadString(25);
        m_strMessageShown = m_strMessage;
        m_strBottom = LoadString(31);
    }
    if (m_pSheet) {
        if (m_bSaving) m_pSheet->SetWizardButtons(PSWIZB_DISABLEDFINISH);
        else if (m_bSuccess) m_pSheet->SetWizardButtons(WIZB_START | PSWIZB_FINISH);
        else m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_DISABLEDFINISH);
        if (QPushButton* cancel = m_pSheet->GetButton(IDC_SHEET_CANCEL)) cancel->setEnabled(!m_bSaving);
    }
}

void CSaveConfigPage::OnCommand(int nId) {
    if (nId == IDC_SAVE_VIEW_REPORT) {
        CErrorReportDlg dialog(m_pSheet ? static_cast<QWidget*>(m_pSheet) : GetSafeHwnd());
        dialog.SetText(m_strLog);
        dialog.DoModal();
    }
}

bool CSaveConfigPage::OnQueryCancel() { return !m_bSaving; }

LRESULT CSaveConfigPage::OnWizardBack() {
    // The next activation runs the whole sequence again.
    m_bSaving = true;
    if (QPushButton* cancel = m_pSheet ? m_pSheet->GetButton(IDC_SHEET_CANCEL) : nullptr) cancel->setEnabled(true);
    return CWizardPage::OnWizardBack();
}

bool CSaveConfigPage::OnWizardFinish() {
    if (m_bSaving) return false;
    if (OffersWebLogon()) {
        // StartRun cleared m_bWebLogon, so the tick has to be read from the control before it is
        // tested.
        UpdateData(true);
        if (m_bWebLogon && m_pSheet) {
            // The web interface of every device the run configured.
            for (const auto& device : m_pSheet->GetDeviceList()) {
                // Empty entries and devices with a zero address have nothing to open.
                if (!device || device->m_network.m_device.m_ip.IsZero()) continue;
                const std::string url = "http://" + device->m_network.m_device.m_ip.Format();
                if (IWizardAppServices* app = GetWizardAppServices()) app->OpenUrl(url);
                else OpenUrl(url, 0);
            }
        }
    }
    return true;
}

}  // namespace kvr
