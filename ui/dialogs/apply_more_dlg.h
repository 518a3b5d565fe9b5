#pragma once
// "Apply to More Devices" (template 194): the configuration just saved to
// one device, rolled out to other devices of its kind with the fleet core
// (CRollout for the choice, MakePlan, CFleetRun, the results file), as
// kvrctl apply does it.
//
// A new sweep runs on the discovery engine's own thread and lists the
// devices of the saved device's product and port count; the user chooses
// them, their new addresses (kept, or numbered from an address upward) and
// a host name pattern, or imports a device table (read on a worker thread,
// with a progress window and Cancel; its faults listed in a window of
// their own). Apply asks first; a list older than [fleet] list_max_age_s is
// searched again before anything is sent, and chosen devices that changed
// meanwhile are unticked and shown. The devices run on a worker thread;
// each row shows its step and outcome, the progress bar counts the devices
// done. After the run the list comes from a new sweep.
//
// Passwords, per channel (CPasswordTries): QLNX with the factory password
// setting, the web interface with the web default password setting, then
// the password the wizard's own save has just used, without asking; a
// channel still refused is asked for once, in a login window naming the
// password and how many devices refused it, and the typed password goes to
// those devices alone.
//
// Stop starts no new device; closing during a run asks first and closes
// when the devices under way have finished. Every device's outcome is added
// to a results file of the run in the user's state folder as soon as it is
// known; a later dialog with the same devices offers to resume it, naming
// what the record says of each device and restoring the choice that made
// it.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/common/settings.h"
#include "core/config/device_data.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/fleet_run.h"
#include "core/fleet/results_file.h"
#include "core/fleet/rollout.h"
#include "ui/dialogs/diagnosis_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/framework/ui_handoff.h"

class QProgressDialog;
class QTreeWidgetItem;

namespace kvr {

class CDeviceMap;
class CQlnxDiscovery;

inline constexpr int IDD_APPLY_MORE = 194;
inline constexpr int IDC_MORE_LIST = 1100;
inline constexpr int IDC_MORE_SELECT_ALL = 1101;
inline constexpr int IDC_MORE_CLEAR_ALL = 1102;
inline constexpr int IDC_MORE_REFRESH = 1103;
inline constexpr int IDC_MORE_IMPORT = 1104;
inline constexpr int IDC_MORE_EXPORT = 1105;
inline constexpr int IDC_MORE_KEEP = 1110;
inline constexpr int IDC_MORE_NUMBER = 1111;
inline constexpr int IDC_MORE_START = 1112;
inline constexpr int IDC_MORE_PATTERN = 1114;
inline constexpr int IDC_MORE_PROGRESS = 1120;
inline constexpr int IDC_MORE_PROGRESS_TEXT = 1121;
inline constexpr int IDC_MORE_REPORT = 1122;
inline constexpr int IDC_MORE_APPLY = 1123;
inline constexpr int IDC_MORE_STOP = 1124;

// The password window (template 195).
inline constexpr int IDD_FLEET_PASSWORD = 195;
inline constexpr int IDC_FLEET_PASSWORD_TEXT = 1200;
inline constexpr int IDC_FLEET_PASSWORD_USER_LABEL = 1201;
inline constexpr int IDC_FLEET_PASSWORD_LABEL = 1202;
inline constexpr int IDC_FLEET_PASSWORD_USER = 1037;
inline constexpr int IDC_FLEET_PASSWORD = 1044;

// The login of a fleet run for one channel: which password it is ("the web
// password", "the QLNX password") and how many devices refused it.
class CFleetLoginDlg : public CDialog {
    Q_OBJECT
public:
    explicit CFleetLoginDlg(QWidget* pParent = nullptr);
    ~CFleetLoginDlg() override;

    void SetRefusal(fleet::PasswordChannel channel, int nDevices);
    // The text above the password field.
    std::string GetText() const;
    // The typed password (after IDOK).
    std::string GetPassword() const { return m_strPassword; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;

private:
    fleet::PasswordChannel m_channel = fleet::PasswordChannel::Web;
    int m_nDevices = 0;
    std::string m_strPassword;
};

// What an import took and what it did not, in a scrollable, selectable text
// (the diagnosis window's, with its own caption and label).
class CImportFaultsDlg : public CDiagnosisDlg {
    Q_OBJECT
public:
    explicit CImportFaultsDlg(QWidget* pParent = nullptr) : CDiagnosisDlg(pParent) {}

protected:
    bool OnInitDialog() override;
};

// Columns of the list.
enum MoreColumn { kColMac, kColCurrent, kColNew, kColHost, kColState, kColCount };

class CApplyMoreDlg : public CDialog {
    Q_OBJECT
public:
    CApplyMoreDlg(const CDeviceData& saved, CSettings settings, QWidget* pParent = nullptr);
    ~CApplyMoreDlg() override;

    enum class State { Searching, Choosing, Running, Done };
    State GetState() const { return m_state; }
    // A sweep is under way (the first, Refresh, the one before Apply or the
    // one after a run).
    bool IsSearching() const { return m_bSweeping; }
    // A table is being read.
    bool IsImporting() const { return m_pImportProgress != nullptr; }
    // The worker of the latest import is still reading (also after Cancel).
    bool ImportReading() const { return m_bImportReading.load(); }
    bool IsRunning() const { return m_state == State::Running; }
    const fleet::CRollout& Rollout() const { return m_rollout; }
    // The results file of the latest run (empty before the first).
    const std::string& ResultsPath() const { return m_strResults; }
    // Devices done in the run and of them saved, failed.
    int DoneCount() const;

    // Starts a new sweep (Refresh).
    void Refresh();
    // The progress window of an import (null when none is under way).
    QProgressDialog* ImportProgress() const { return m_pImportProgress; }
    // Lists the devices of a sweep (what the end of a sweep does).
    void ShowDevices(const CDeviceMap& found);
    // The text of "Save Report...".
    std::string ReportText() const;

protected:
    bool OnInitDialog() override;
    void OnCommand(int nId) override;
    LRESULT OnNotify(const CNotify& notify) override;
    void OnCancel() override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    struct RowRun {
        int nStep = 0;                  // the current step's text id, 0 when none
        std::optional<bool> saved;      // the outcome, when finished
        std::string strState;           // what the state column shows
        std::string strMessage, strLog;
    };
    // A device that refused a password, held back until the run decides
    // whether it is tried again.
    struct Refusal {
        const fleet::PlannedDevice* pDevice = nullptr;
        fleet::PasswordChannel channel = fleet::PasswordChannel::Web;
        fleet::FleetOutcome outcome;
    };

    void StartSweep(bool bAfterRun);
    void OnSweepDone();
    void OfferResume();
    void RestoreChoice(const fleet::RolloutChoice& choice);
    void FillList();
    void UpdateRows();
    void UpdateRow(int nRow);
    void ShowChoosingText();
    void ReadChoices();
    void Reassign();
    void ShowState();
    void ItemChanged(QTreeWidgetItem* pItem);
    void ToggleRow(int nRow);
    void ChoiceChanged();
    void SetMnemonics();

    void Apply();
    bool ConfirmApply();
    bool ListIsStale() const;
    void StartRun();
    void Stop();
    void ImportTable();
    void OnImportRead(int nGeneration, const std::shared_ptr<fleet::TableFileRead>& pRead);
    void CancelImport();
    void CloseImportProgress();
    void ExportTable();
    void SaveReport();
    void Warn(const std::string& text);

    // Worker side.
    void RunDevices(std::vector<fleet::PlannedDevice*> devices, fleet::FleetRunOptions options);
    void Record(const fleet::FleetOutcome& outcome);
    void OnStep(const std::string& mac, int nTextId);
    void OnRefused(const std::string& mac);
    void OnFinished(const std::string& mac, bool bSaved, const std::string& message, const std::string& log);
    void OnRunDone();
    bool AskPassword(fleet::PasswordChannel channel, int nDevices, std::string& strPassword);

    std::unique_ptr<CDeviceData> m_pSaved;
    CSettings m_settings;
    fleet::CRollout m_rollout;
    State m_state = State::Searching;
    bool m_bFilling = false;
    bool m_bRestoring = false;       // controls set by the dialog, not the user
    bool m_bFirstSweep = true;
    // Until then, a run killed a moment ago whose devices are not all listed
    // yet (still rebooting) makes the dialog search again before it offers
    // the resume.
    std::chrono::steady_clock::time_point m_resumeDeadline;
    bool m_bCloseWhenDone = false;
    std::unique_ptr<CQlnxDiscovery> m_pSweep;
    bool m_bSweeping = false;
    bool m_bApplyAfterSweep = false;  // the sweep before Apply: apply when nothing chosen changed
    std::chrono::steady_clock::time_point m_listTime;  // when the list was filled by a sweep
    std::map<std::string, std::string> m_changed;      // by MAC: chosen rows that changed, and how
    std::size_t m_nOwnPasswordRows = 0;                // rows of the imported table with passwords

    // The import.
    QProgressDialog* m_pImportProgress = nullptr;
    std::shared_ptr<std::atomic<bool>> m_pImportCancel;
    int m_nImportGeneration = 0;
    std::thread m_importWorker;
    std::atomic<bool> m_bImportReading{false};

    // The run.
    std::string m_strResults;        // its results file
    std::string m_strResumeResults;  // the file of a resumed run, for the next Apply
    std::unique_ptr<fleet::CResultsLock> m_pLock;
    std::unique_ptr<fleet::CResultsFile> m_pResults;
    std::unique_ptr<fleet::CFleetPlan> m_pPlan;
    std::vector<std::unique_ptr<fleet::CFleetPlan>> m_retryPlans;  // devices tried again with other passwords
    std::unique_ptr<fleet::CPasswordTries> m_pTries;
    std::map<std::string, RowRun> m_runs;             // by MAC
    int m_nTotal = 0;
    std::mutex m_runMutex;                            // m_pRun
    std::unique_ptr<fleet::CFleetRun> m_pRun;
    std::atomic<bool> m_bStopRequested{false};
    std::mutex m_stepMutex;                           // m_lastStep
    std::map<std::string, int> m_lastStep;            // worker: each device's latest step
    std::vector<Refusal> m_refused;                   // worker only: refusals of the latest round
    std::thread m_worker;
    CUiHandOff m_handOff{this};
};

}  // namespace kvr
