#pragma once
// "Apply to More Devices" (template 194): the configuration just saved to
// one device, rolled out to other devices of its kind with the fleet core
// (CRollout for the choice, MakePlan, CFleetRun, the results file), as
// kvrctl apply does it.
//
// A new sweep runs on the discovery engine's own thread and lists the
// devices of the saved device's product and port count; the user chooses
// them, their new addresses (kept, or numbered from an address upward) and
// a host name pattern, or imports a device table. Apply runs the devices
// on a worker thread; each row shows its step and outcome, the progress
// bar counts the devices done. A device whose factory password is refused
// is tried again with a password the user gives once in the login dialog.
// Stop starts no new device; closing during a run asks first and closes
// when the devices under way have finished. Every finished device is added
// to a results file of the run in the user's state folder; a later dialog
// with the same devices offers to resume it.
#include <atomic>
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
#include "ui/framework/dialog.h"
#include "ui/framework/ui_handoff.h"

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

// Columns of the list.
enum MoreColumn { kColMac, kColCurrent, kColNew, kColHost, kColState, kColCount };

class CApplyMoreDlg : public CDialog {
    Q_OBJECT
public:
    CApplyMoreDlg(const CDeviceData& saved, CSettings settings, QWidget* pParent = nullptr);
    ~CApplyMoreDlg() override;

    enum class State { Searching, Choosing, Running, Done };
    State GetState() const { return m_state; }
    bool IsRunning() const { return m_state == State::Running; }
    const fleet::CRollout& Rollout() const { return m_rollout; }
    // The results file of the latest run (empty before the first).
    const std::string& ResultsPath() const { return m_strResults; }
    // Devices done in the run and of them saved, failed.
    int DoneCount() const;

    // Starts a new sweep (Refresh).
    void Refresh();
    // Lists the devices of a sweep (what the end of a sweep does).
    void ShowDevices(const CDeviceMap& found);
    // The text of "Save Report...".
    std::string ReportText() const;

protected:
    bool OnInitDialog() override;
    void OnCommand(int nId) override;
    LRESULT OnNotify(const CNotify& notify) override;
    void OnCancel() override;

private:
    struct RowRun {
        int nStep = 0;                  // the current step's text id, 0 when none
        std::optional<bool> saved;      // the outcome, when finished
        std::string strState;           // what the state column shows
        std::string strMessage, strLog;
    };

    void OnSweepDone();
    void OfferResume();
    void FillList();
    void UpdateRows();
    void UpdateRow(int nRow);
    void ReadChoices();
    void Reassign();
    void ShowState();
    void ItemChanged(QTreeWidgetItem* pItem);
    void ToggleRow(int nRow);

    void Apply();
    void Stop();
    void ImportTable();
    void ExportTable();
    void SaveReport();
    void Warn(const std::string& text);

    // Worker side.
    void RunDevices(std::vector<fleet::PlannedDevice*> devices, fleet::FleetRunOptions options);
    void OnStep(const std::string& mac, int nTextId);
    void OnFinished(const std::string& mac, bool bSaved, const std::string& message, const std::string& log);
    void OnRunDone();
    bool AskPassword(const std::string& mac, std::string& strPassword);

    std::unique_ptr<CDeviceData> m_pSaved;
    CSettings m_settings;
    fleet::CRollout m_rollout;
    State m_state = State::Searching;
    bool m_bFilling = false;
    bool m_bFirstSweep = true;
    bool m_bCloseWhenDone = false;
    std::unique_ptr<CQlnxDiscovery> m_pSweep;

    // The run.
    std::string m_strResults;        // its results file
    std::string m_strResumeResults;  // the file of a resumed run, for the next Apply
    std::unique_ptr<fleet::CResultsLock> m_pLock;
    std::unique_ptr<fleet::CResultsFile> m_pResults;
    std::unique_ptr<fleet::CFleetPlan> m_pPlan;
    std::unique_ptr<fleet::CFleetPlan> m_pRetryPlan;  // the refused devices with the password given
    std::map<std::string, RowRun> m_runs;             // by MAC
    int m_nTotal = 0;
    std::mutex m_runMutex;                            // m_pRun
    std::unique_ptr<fleet::CFleetRun> m_pRun;
    std::atomic<bool> m_bStopRequested{false};
    std::vector<std::string> m_refused;               // worker only: MACs whose password was refused
    std::thread m_worker;
    CUiHandOff m_handOff{this};
};

}  // namespace kvr
