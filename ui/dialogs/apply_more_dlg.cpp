#include "ui/dialogs/apply_more_dlg.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <ctime>

#include "core/common/safe_files.h"
#include "core/common/string_table.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_discovery.h"
#include "core/fleet/file_text.h"
#include "core/save/report_file.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/framework/file_dialog.h"
#include "ui/framework/ip_address_ctrl.h"
#include "ui/framework/list_ctrl.h"

namespace kvr {

namespace {

// Devices in a saving step at once: [fleet] jobs, as kvrctl apply's --jobs.
int Jobs(const CSettings& settings) {
    const std::string text = settings.Get("fleet.jobs");
    try {
        const int n = text.empty() ? 8 : std::stoi(text);
        return n >= 1 && n <= 256 ? n : 8;
    } catch (...) {
        return 8;
    }
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    return line;
}

bool IsRefusedPassword(const std::string& message) {
    return message.rfind(LoadString(5098), 0) == 0;
}


CListCtrl* ListOf(const QWidget* dialog) { return GetDlgItemAs<CListCtrl>(dialog, IDC_MORE_LIST); }

}  // namespace

CApplyMoreDlg::CApplyMoreDlg(const CDeviceData& saved, CSettings settings, QWidget* pParent)
    : CDialog(IDD_APPLY_MORE, pParent),
      m_pSaved(std::make_unique<CDeviceData>(saved)),
      m_settings(std::move(settings)),
      m_rollout(saved) {}

CApplyMoreDlg::~CApplyMoreDlg() {
    // A worker waiting for the user returns now; the devices under way
    // finish before the dialog goes.
    m_handOff.Close();
    m_bStopRequested = true;
    {
        std::lock_guard lock(m_runMutex);
        if (m_pRun) m_pRun->StopStarting();
    }
    if (m_worker.joinable()) m_worker.join();
    m_pSweep.reset();
}

bool CApplyMoreDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (CListCtrl* list = ListOf(this)) {
        const CDialogUnits du(DialogFontOf());
        const int widths[kColCount] = {84, 66, 56, 60, 94};
        for (int c = 0; c < kColCount; ++c) list->InsertColumn(c, LoadString(5301 + c), du.ToPixelsX(widths[c]));
        // The check boxes of the rows: a click on one, or Space (OnNotify),
        // changes the choice.
        connect(list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { ItemChanged(item); });
    }
    if (auto* start = GetDlgItemAs<CIpAddressCtrl>(this, IDC_MORE_START)) {
        const CIpAddress& ip = m_rollout.StartAddress();
        if (!ip.IsZero()) start->SetAddress(ip.GetHostOrder());
    }
    CheckRadioIndex(this, IDC_MORE_KEEP, 1);
    m_rollout.SetAddressMode(fleet::AddressMode::NumberFrom, m_rollout.StartAddress());
    if (auto* bar = GetDlgItemAs<QProgressBar>(this, IDC_MORE_PROGRESS)) {
        bar->setRange(0, 1);
        bar->setValue(0);
    }
    ShowState();
    Refresh();
    if (QWidget* list = GetDlgItem(IDC_MORE_LIST)) list->setFocus();
    return false;
}

// --- The sweep and the list ---------------------------------------------------

void CApplyMoreDlg::Refresh() {
    if (m_state == State::Running) return;
    m_state = State::Searching;
    SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT, LoadString(5065));
    ShowState();
    // The sweep runs on the engine's thread; its end comes back here.
    m_pSweep.reset();
    m_pSweep = std::make_unique<CQlnxDiscovery>(
        [this] { QMetaObject::invokeMethod(this, [this] { OnSweepDone(); }, Qt::QueuedConnection); }, m_settings);
    m_pSweep->Discover();
}

void CApplyMoreDlg::OnSweepDone() {
    if (!m_pSweep || m_state != State::Searching) return;
    const std::unique_ptr<CDeviceMap> found = m_pSweep->GetDevices();
    if (found) {
        ShowDevices(*found);
    } else {
        const CDeviceMap none;
        ShowDevices(none);
    }
    if (m_bFirstSweep) {
        m_bFirstSweep = false;
        OfferResume();
    }
}

void CApplyMoreDlg::ShowDevices(const CDeviceMap& found) {
    m_rollout.SetDevices(found);
    m_state = m_pPlan ? State::Done : State::Choosing;
    ReadChoices();
    m_rollout.Assign();
    FillList();
    ShowState();
}

void CApplyMoreDlg::OfferResume() {
    std::string error;
    const std::string folder = fleet::RolloutStateFolder(error);
    if (folder.empty()) return;
    const std::optional<fleet::ResumableRun> run = fleet::FindResumableRun(folder, m_rollout);
    if (!run) return;
    MessageBoxRequest request;
    request.strText = FormatString(5315, static_cast<int>(run->nSaved), static_cast<int>(run->table.rows.size()));
    request.strCaption = LoadString(10);
    request.icon = MessageIcon::Question;
    request.nButtons = MB_YESNO;
    if (MessageBox(this, request) != IDYES) return;
    fleet::TakeResumedTable(m_rollout, run->table);
    m_strResumeResults = run->strResults;
    CheckRadioIndex(this, IDC_MORE_KEEP, -1);
    m_rollout.Assign();
    UpdateRows();
    ShowState();
}

void CApplyMoreDlg::FillList() {
    CListCtrl* list = ListOf(this);
    if (list == nullptr) return;
    m_bFilling = true;
    const int nSelected = list->GetSelectedItem();
    list->setUpdatesEnabled(false);
    list->DeleteAllItems();
    const auto& candidates = m_rollout.Candidates();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const int n = list->InsertItem(static_cast<int>(i), candidates[i].MacText());
        if (QTreeWidgetItem* item = list->topLevelItem(n)) item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    }
    m_bFilling = false;
    UpdateRows();
    list->setUpdatesEnabled(true);
    if (list->GetItemCount() > 0) list->SelectItem(std::clamp(nSelected, 0, list->GetItemCount() - 1));
}

void CApplyMoreDlg::UpdateRows() {
    CListCtrl* list = ListOf(this);
    if (list == nullptr) return;
    for (int i = 0; i < list->GetItemCount(); ++i) UpdateRow(i);
    const int nChosen = static_cast<int>(m_rollout.ChosenCount());
    if (m_state == State::Choosing)
        SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT,
                       FormatString(5313, static_cast<int>(m_rollout.Candidates().size()), nChosen));
}

void CApplyMoreDlg::UpdateRow(int nRow) {
    CListCtrl* list = ListOf(this);
    const auto& candidates = m_rollout.Candidates();
    if (list == nullptr || nRow < 0 || static_cast<std::size_t>(nRow) >= candidates.size()) return;
    const fleet::RolloutCandidate& c = candidates[static_cast<std::size_t>(nRow)];
    QTreeWidgetItem* item = list->topLevelItem(nRow);
    if (item == nullptr) return;
    const bool bWasFilling = m_bFilling;
    m_bFilling = true;
    std::string current = c.CurrentIpText();
    if (!c.HasAddress()) current = LoadString(5067);
    else if (c.record.IsMisconfigured()) current += " " + LoadString(5068);
    std::string state;
    if (auto it = m_runs.find(c.MacText()); it != m_runs.end()) state = it->second.strState;
    else if (c.bChosen) state = c.strProblem.empty() ? LoadString(5306) : c.strProblem;
    list->SetItemText(nRow, kColCurrent, current);
    list->SetItemText(nRow, kColNew, c.newIp ? c.newIp->Format() : std::string());
    list->SetItemText(nRow, kColHost, c.strHostName);
    list->SetItemText(nRow, kColState, state);
    item->setCheckState(kColMac, c.bChosen ? Qt::Checked : Qt::Unchecked);
    if (!c.strProblem.empty() && c.bChosen && !m_runs.count(c.MacText()))
        list->SetItemTextColor(nRow, QColor(Qt::darkRed));
    else
        list->SetItemTextColor(nRow, QColor());
    // What a screen reader says of the row: the device, whether it is
    // chosen, and its state.
    const std::string chosen = LoadString(c.bChosen ? 5322 : 5323);
    std::string spoken = c.MacText() + ", " + chosen;
    if (!state.empty()) spoken += ", " + state;
    item->setData(kColMac, Qt::AccessibleTextRole, QString::fromStdString(spoken));
    item->setData(kColState, Qt::AccessibleTextRole, QString::fromStdString(state.empty() ? chosen : state));
    // A long state (a failure's message) is cut off in its column: the
    // whole of it on hovering.
    item->setToolTip(kColState, QString::fromStdString(state));
    m_bFilling = bWasFilling;
}

void CApplyMoreDlg::ItemChanged(QTreeWidgetItem* pItem) {
    if (m_bFilling || pItem == nullptr) return;
    CListCtrl* list = ListOf(this);
    const int nRow = list ? list->indexOfTopLevelItem(pItem) : -1;
    if (nRow < 0) return;
    const bool bChecked = pItem->checkState(kColMac) == Qt::Checked;
    if (m_state != State::Choosing && m_state != State::Done) {
        UpdateRow(nRow);  // no change of the choice while a run or a sweep goes on
        return;
    }
    if (m_state == State::Done) {
        // A new choice after a run: the next Apply is a new run.
        m_state = State::Choosing;
        ShowState();
    }
    m_rollout.Choose(static_cast<std::size_t>(nRow), bChecked);
    Reassign();
}

void CApplyMoreDlg::ToggleRow(int nRow) {
    CListCtrl* list = ListOf(this);
    QTreeWidgetItem* item = list ? list->topLevelItem(nRow) : nullptr;
    if (item == nullptr) return;
    item->setCheckState(kColMac, item->checkState(kColMac) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void CApplyMoreDlg::ReadChoices() {
    const int nMode = GetCheckedRadioIndex(this, IDC_MORE_KEEP);
    CIpAddress start;
    if (auto* ctrl = GetDlgItemAs<CIpAddressCtrl>(this, IDC_MORE_START)) {
        uint32_t address = 0;
        if (ctrl->GetAddress(address) == 4) start = CIpAddress(address);
    }
    if (nMode == 0) m_rollout.SetAddressMode(fleet::AddressMode::Keep);
    else if (nMode == 1) m_rollout.SetAddressMode(fleet::AddressMode::NumberFrom, start);
    m_rollout.SetHostPattern(GetDlgItemText(this, IDC_MORE_PATTERN));
}

void CApplyMoreDlg::Reassign() {
    ReadChoices();
    m_rollout.Assign();
    UpdateRows();
    ShowState();
}

void CApplyMoreDlg::ShowState() {
    const bool bChoosing = m_state == State::Choosing || m_state == State::Done;
    for (int id : {IDC_MORE_SELECT_ALL, IDC_MORE_CLEAR_ALL, IDC_MORE_IMPORT, IDC_MORE_KEEP, IDC_MORE_NUMBER,
                   IDC_MORE_START, IDC_MORE_PATTERN})
        EnableDlgItem(this, id, bChoosing);
    EnableDlgItem(this, IDC_MORE_REFRESH, m_state != State::Running && m_state != State::Searching);
    EnableDlgItem(this, IDC_MORE_EXPORT, bChoosing && m_rollout.ChosenCount() > 0);
    EnableDlgItem(this, IDC_MORE_APPLY, m_state == State::Choosing && m_rollout.ChosenCount() > 0);
    EnableDlgItem(this, IDC_MORE_STOP, m_state == State::Running && !m_bStopRequested);
    EnableDlgItem(this, IDC_MORE_REPORT, m_pPlan != nullptr && m_state != State::Running);
    // The focus never stays on a control that was just disabled.
    if (QWidget* focus = focusWidget(); focus && !focus->isEnabled())
        if (QWidget* list = GetDlgItem(IDC_MORE_LIST)) list->setFocus();
}

void CApplyMoreDlg::OnCommand(int nId) {
    switch (nId) {
    case IDC_MORE_SELECT_ALL:
    case IDC_MORE_CLEAR_ALL:
        if (m_state == State::Done) m_state = State::Choosing;
        m_rollout.ChooseAll(nId == IDC_MORE_SELECT_ALL);
        Reassign();
        break;
    case IDC_MORE_REFRESH: Refresh(); break;
    case IDC_MORE_KEEP:
    case IDC_MORE_NUMBER:
        if (m_state == State::Done) m_state = State::Choosing;
        m_strResumeResults.clear();
        Reassign();
        break;
    case IDC_MORE_IMPORT: ImportTable(); break;
    case IDC_MORE_EXPORT: ExportTable(); break;
    case IDC_MORE_APPLY: Apply(); break;
    case IDC_MORE_STOP: Stop(); break;
    case IDC_MORE_REPORT: SaveReport(); break;
    default: break;
    }
}

LRESULT CApplyMoreDlg::OnNotify(const CNotify& notify) {
    if (notify.nId == IDC_MORE_LIST && notify.code == NotifyCode::KeyDown && notify.nKey == Qt::Key_Space &&
        notify.modifiers == Qt::NoModifier) {
        if (notify.nItem >= 0) ToggleRow(notify.nItem);
        return 1;
    }
    if (notify.code == NotifyCode::EditChange && (notify.nId == IDC_MORE_START || notify.nId == IDC_MORE_PATTERN)) {
        if (m_state != State::Choosing && m_state != State::Done) return 0;
        if (m_state == State::Done) m_state = State::Choosing;
        if (notify.nId == IDC_MORE_START && GetCheckedRadioIndex(this, IDC_MORE_KEEP) != 1) {
            // Typing a start address means numbering from it.
            CheckRadioIndex(this, IDC_MORE_KEEP, 1);
            m_strResumeResults.clear();
        }
        Reassign();
        return 0;
    }
    return CDialog::OnNotify(notify);
}

void CApplyMoreDlg::Warn(const std::string& text) {
    MessageBoxRequest request;
    request.strText = text;
    request.strCaption = LoadString(10);
    request.icon = MessageIcon::Warning;
    MessageBox(this, request);
}

// --- Tables -----------------------------------------------------------------

void CApplyMoreDlg::ImportTable() {
    CFileDialogRequest request;
    request.strFilter = "Device Tables (*.csv)|*.csv|All Files (*)|*||";
    const std::string path = GetOpenFileName(this, request);
    if (path.empty()) return;
    std::string text, error;
    if (!fleet::ReadWholeFile(path, fleet::kMaxTableBytes, text, error)) {
        Warn(FormatString(5325, path) + "\n\n" + error);
        return;
    }
    if (m_state == State::Done) m_state = State::Choosing;
    m_strResumeResults.clear();
    const fleet::CRollout::ImportResult result = m_rollout.Import(text, path);
    CheckRadioIndex(this, IDC_MORE_KEEP, -1);
    ReadChoices();
    m_rollout.Assign();
    UpdateRows();
    ShowState();
    if (!result.faults.empty() || !result.notListed.empty()) {
        std::string message = FormatString(5318, static_cast<int>(result.nTaken));
        if (!result.faults.empty()) {
            message += "\n\n" + LoadString(5319);
            for (const fleet::InputFault& f : result.faults) message += "\n" + f.Text();
        }
        if (!result.notListed.empty()) {
            message += "\n\n" + LoadString(5320);
            for (const std::string& mac : result.notListed) message += "\n" + mac;
        }
        Warn(message);
    }
}

void CApplyMoreDlg::ExportTable() {
    ReadChoices();
    m_rollout.Assign();
    CFileDialogRequest request;
    request.strDefaultExt = "csv";
    request.strFilter = "Device Tables (*.csv)|*.csv|All Files (*)|*||";
    const std::string path = GetSaveFileName(this, request);
    if (path.empty()) return;
    std::string error;
    if (!WriteFileReplacing(path, m_rollout.ExportCsv(), error)) Warn(FormatString(5069, path) + "\n\n" + error);
}

// --- The run ------------------------------------------------------------------

void CApplyMoreDlg::Apply() {
    if (m_state != State::Choosing) return;
    ReadChoices();
    m_rollout.Assign();
    UpdateRows();
    std::string why;
    if (!m_rollout.CanApply(why)) {
        Warn(FormatString(5316, why));
        return;
    }
    // The results file of the run: checked, locked and read before anything
    // is sent, as kvrctl apply does.
    std::string error;
    std::string results = m_strResumeResults;
    if (results.empty()) {
        const std::string folder = fleet::RolloutStateFolder(error);
        if (folder.empty()) {
            Warn(FormatString(5317, error));
            return;
        }
        results = folder + "/" + fleet::RolloutResultsName(m_rollout.ProductName(), std::time(nullptr));
    }
    auto lock = std::make_unique<fleet::CResultsLock>();
    auto file = std::make_unique<fleet::CResultsFile>();
    long nHolder = 0;
    std::vector<std::string> warnings;
    if (!fleet::CheckResultsPath(results, error) || !lock->Acquire(results, nHolder, error) ||
        !file->Open(results, warnings, error) ||
        !WriteFileReplacing(results + fleet::kRolloutTableSuffix, m_rollout.ExportCsv(), error, 0600)) {
        if (error.empty()) error = "another run is using " + results;
        Warn(FormatString(5317, error));
        return;
    }
    m_strResults = results;
    m_pLock = std::move(lock);
    m_pResults = std::move(file);

    // One password for both channels, as the wizard's save run uses the
    // device password for its command lines too.
    m_pPlan = std::make_unique<fleet::CFleetPlan>(
        m_rollout.Plan(fleet::FleetPasswords{m_settings.strFactoryPassword, m_settings.strFactoryPassword}));
    fleet::JudgeAgainstResults(*m_pPlan, m_pResults->Latest());
    m_pRetryPlan.reset();
    m_runs.clear();
    m_refused.clear();
    m_bStopRequested = false;
    m_nTotal = static_cast<int>(m_pPlan->devices.size());
    std::vector<fleet::PlannedDevice*> toRun;
    for (fleet::PlannedDevice& d : m_pPlan->devices) {
        RowRun& row = m_runs[d.MacText()];
        if (d.status != fleet::PlanStatus::Ready) {
            // Nothing is sent to it; recorded as kvrctl records it.
            std::string message;
            for (const std::string& p : d.problems) message += p + "\r\n";
            row.saved = false;
            row.strMessage = message;
            row.strState = LoadString(5308) + ": " + FirstLine(message);
            fleet::ResultRecord r{d.MacText(), d.row.nLine, d.row.ip.Format(), "not-applied", message, "", "",
                                  d.row.strHostName.value_or(""), d.strProfileDigest, d.strRowDigest};
            m_pResults->Append(r, error);
        } else if (d.verdict == fleet::Verdict::Unchanged) {
            row.saved = true;
            row.strState = LoadString(5310);
        } else {
            row.strState = LoadString(5311);
            toRun.push_back(&d);
        }
    }
    m_state = State::Running;
    if (auto* bar = GetDlgItemAs<QProgressBar>(this, IDC_MORE_PROGRESS)) {
        bar->setRange(0, std::max(1, m_nTotal));
        bar->setValue(DoneCount());
    }
    SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT, FormatString(5312, DoneCount(), m_nTotal));
    UpdateRows();
    ShowState();
    if (QWidget* stop = GetDlgItem(IDC_MORE_STOP)) stop->setFocus();

    fleet::FleetRunOptions options;
    options.settings = m_settings;
    options.nJobs = Jobs(m_settings);
    options.nWaitForDeviceSeconds = fleet::WaitForDeviceSeconds(m_settings);
    // As kvrctl apply: each device locked against other runs, and its steps
    // recorded before they are taken.
    options.strProgram = "kvrwiz";
    options.pResults = m_pResults.get();
    options.hostName = [](const fleet::PlannedDevice& d) { return d.row.strHostName.value_or(""); };
    m_worker = std::thread([this, toRun, options] { RunDevices(toRun, options); });
}

void CApplyMoreDlg::RunDevices(std::vector<fleet::PlannedDevice*> devices, fleet::FleetRunOptions options) {
    auto qlnx = std::make_shared<CQlnxClient>(options.settings);
    qlnx->SetSharedSweeps(true);
    fleet::FleetEvents events;
    events.onStep = [this](const fleet::PlannedDevice& d, int nTextId) {
        const std::string mac = d.MacText();
        QMetaObject::invokeMethod(this, [this, mac, nTextId] { OnStep(mac, nTextId); }, Qt::QueuedConnection);
    };
    events.onFinished = [this](const fleet::FleetOutcome& o) {
        const fleet::PlannedDevice& d = *o.pDevice;
        fleet::ResultRecord r{d.MacText(), d.row.nLine, d.row.ip.Format(),
                              o.bNotStarted ? "not-started" : (o.bSaved ? "saved" : "failed"),
                              o.strMessage, o.strLog, fleet::NowUtc(), d.row.strHostName.value_or(""), d.strProfileDigest,
                              d.strRowDigest};
        std::string error;
        if (!m_pResults->Append(r, error)) {
            // What it did cannot be recorded: no new device starts.
            m_bStopRequested = true;
            std::lock_guard lock(m_runMutex);
            if (m_pRun) m_pRun->StopStarting();
        }
        if (!o.bSaved && IsRefusedPassword(o.strMessage)) m_refused.push_back(d.MacText());
        const std::string mac = d.MacText();
        const bool bSaved = o.bSaved;
        const std::string message = o.strMessage, log = o.strLog;
        QMetaObject::invokeMethod(
            this, [this, mac, bSaved, message, log] { OnFinished(mac, bSaved, message, log); },
            Qt::QueuedConnection);
    };

    {
        std::lock_guard lock(m_runMutex);
        m_pRun = std::make_unique<fleet::CFleetRun>(devices, options, events, qlnx);
        if (m_bStopRequested) m_pRun->StopStarting();
    }
    m_pRun->Run();

    // The devices that refused the factory password: the user is asked once
    // for theirs, and they are run again with it (a refused password
    // changed nothing on them).
    if (!m_refused.empty() && !m_bStopRequested) {
        std::string strPassword;
        const std::string first = m_refused.front();
        const std::optional<bool> confirmed =
            m_handOff.Call<bool>([this, first, &strPassword] { return AskPassword(first, strPassword); });
        if (confirmed.value_or(false) && !m_bStopRequested) {
            std::vector<fleet::PlannedDevice*> again;
            m_handOff.Run([&] {
                m_pRetryPlan = std::make_unique<fleet::CFleetPlan>(
                    m_rollout.Plan(fleet::FleetPasswords{strPassword, strPassword}));
                for (fleet::PlannedDevice& d : m_pRetryPlan->devices)
                    if (d.status == fleet::PlanStatus::Ready &&
                        std::find(m_refused.begin(), m_refused.end(), d.MacText()) != m_refused.end())
                        again.push_back(&d);
            });
            WipeSecret(strPassword);
            if (!again.empty()) {
                m_refused.clear();
                {
                    std::lock_guard lock(m_runMutex);
                    m_pRun = std::make_unique<fleet::CFleetRun>(again, options, events, qlnx);
                    if (m_bStopRequested) m_pRun->StopStarting();
                }
                m_pRun->Run();
            }
        }
    }
    QMetaObject::invokeMethod(this, [this] { OnRunDone(); }, Qt::QueuedConnection);
}

bool CApplyMoreDlg::AskPassword(const std::string& mac, std::string& strPassword) {
    CConnectDlg dialog(this);
    const fleet::CRollout& r = m_rollout;
    const int i = r.Find(CMacAddress(mac));
    if (i >= 0) dialog.SetRecord(&r.Candidates()[static_cast<std::size_t>(i)].record);
    const bool bConfirmed = dialog.DoModal() == IDOK;
    if (bConfirmed) strPassword = dialog.GetPassword();
    return bConfirmed;
}

int CApplyMoreDlg::DoneCount() const {
    int n = 0;
    for (const auto& [mac, run] : m_runs) n += run.saved.has_value() ? 1 : 0;
    return n;
}

void CApplyMoreDlg::OnStep(const std::string& mac, int nTextId) {
    RowRun& row = m_runs[mac];
    row.nStep = nTextId;
    row.saved.reset();
    row.strState = nTextId > 0 ? LoadString(nTextId) : LoadString(5311);
    const int i = m_rollout.Find(CMacAddress(mac));
    if (i >= 0) UpdateRow(i);
}

void CApplyMoreDlg::OnFinished(const std::string& mac, bool bSaved, const std::string& message,
                               const std::string& log) {
    RowRun& row = m_runs[mac];
    row.nStep = 0;
    row.saved = bSaved;
    row.strMessage = message;
    row.strLog = log;
    row.strState = bSaved ? LoadString(5307) : LoadString(5308) + ": " + FirstLine(message);
    const int i = m_rollout.Find(CMacAddress(mac));
    if (i >= 0) UpdateRow(i);
    if (auto* bar = GetDlgItemAs<QProgressBar>(this, IDC_MORE_PROGRESS)) bar->setValue(DoneCount());
    if (m_state == State::Running)
        SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT, FormatString(5312, DoneCount(), m_nTotal));
}

void CApplyMoreDlg::OnRunDone() {
    if (m_worker.joinable()) m_worker.join();
    {
        std::lock_guard lock(m_runMutex);
        m_pRun.reset();
    }
    m_pLock.reset();
    m_strResumeResults.clear();
    int nSaved = 0, nFailed = 0, nNotStarted = 0;
    for (auto& [mac, run] : m_runs) {
        if (!run.saved) {
            run.strState = LoadString(5309);
            ++nNotStarted;
        } else if (*run.saved) {
            ++nSaved;
        } else {
            ++nFailed;
        }
    }
    m_state = State::Done;
    if (auto* bar = GetDlgItemAs<QProgressBar>(this, IDC_MORE_PROGRESS)) bar->setValue(DoneCount());
    UpdateRows();
    SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT, FormatString(5324, nSaved, nFailed, nNotStarted));
    ShowState();
    if (m_bCloseWhenDone) EndDialog(IDCANCEL);
}

void CApplyMoreDlg::Stop() {
    if (m_state != State::Running) return;
    m_bStopRequested = true;
    {
        std::lock_guard lock(m_runMutex);
        if (m_pRun) m_pRun->StopStarting();
    }
    SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT, LoadString(5321));
    ShowState();
}

void CApplyMoreDlg::OnCancel() {
    if (m_state == State::Running) {
        MessageBoxRequest request;
        request.strText = LoadString(5314);
        request.strCaption = LoadString(10);
        request.icon = MessageIcon::Question;
        request.nButtons = MB_YESNO;
        if (MessageBox(this, request) != IDYES) return;
        m_bCloseWhenDone = true;
        Stop();
        return;
    }
    CDialog::OnCancel();
}

// --- The report -----------------------------------------------------------------

std::string CApplyMoreDlg::ReportText() const {
    std::vector<fleet::RolloutReportEntry> entries;
    if (m_pPlan) {
        for (const fleet::PlannedDevice& d : m_pPlan->devices) {
            fleet::RolloutReportEntry e;
            e.strMac = d.MacText();
            e.strIp = d.row.ip.Format();
            e.strHostName = d.row.strHostName.value_or("");
            if (d.device) {
                CDeviceData copy = *d.device;
                e.reportLines = fleet::PlannedReport(copy);
            }
            if (auto it = m_runs.find(d.MacText()); it != m_runs.end()) {
                const RowRun& run = it->second;
                e.strOutcome = run.strState;
                e.strMessage = run.strMessage;
                e.strLog = run.strLog;
            } else {
                e.strOutcome = LoadString(5309);
            }
            entries.push_back(std::move(e));
        }
    }
    return fleet::RolloutReportText(m_rollout.ProductName(), entries);
}

void CApplyMoreDlg::SaveReport() {
    CFileDialogRequest request;
    request.strDefaultExt = "txt";
    request.strFilter = "Report Files (*.txt)|*.txt|All Files (*)|*||";
    const std::string path = GetSaveFileName(this, request);
    if (path.empty()) return;
    std::string error;
    if (!WriteReportFile(path, ReportText(), &error)) Warn(FormatString(5069, path) + "\n\n" + error);
}

}  // namespace kvr
