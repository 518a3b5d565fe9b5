/*
 * Drives the dialog that gives one saved configuration to further devices. A discovery sweep fills
 * the list, the user's ticks and address choice go into m_rollout, and Apply makes a plan of them
 * that a worker thread carries out. m_state goes from Searching to Choosing, Running and Done, and
 * ShowState enables the controls by it. The sweep, import and run threads do not touch the
 * widgets: they post queued calls to the window's thread, or wait for it through m_handOff.
 * Outcomes go into a locked results file, from which OfferResume can continue an earlier run.
 */
#include "ui/dialogs/apply_more_dlg.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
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
        // A text without a number or with one too large for an int throws and gives 8, as do
        // values outside 1 to 256: "0" and "300" both mean 8, while "12" means 12.
        const int n = text.empty() ? 8 : std::stoi(text);
        return n >= 1 && n <= 256 ? n : 8;
    } catch (...) {
        return 8;
    }
}

std::string FirstLine(const std::string& text) {
    // Without a line break the search gives npos, and substr then takes the whole text.
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    return line;
}

bool IsRefusedPassword(const std::string& message) {
    // A refused password is known only by its text: the message must begin with string 5098. With
    // anything before it, it counts as an ordinary failure and no other password is tried.
    return message.rfind(LoadString(5098), 0) == 0;
}


CListCtrl* ListOf(const QWidget* dialog) { return GetDlgItemAs<CListCtrl>(dialog, IDC_MORE_LIST); }

std::string FailedState(const std::string& message) { return LoadString(5308) + ": " + FirstLine(message); }

// What a run's record says of a device, as its row shows it.
std::string RecordStateText(const fleet::DeviceRecordState& state) {
    using Kind = fleet::DeviceRecordState::Kind;
    switch (state.kind) {
    case Kind::Saved: return LoadString(5307);
    case Kind::Started:
        // Only a step of the save run names its text (the record is a file).
        if (state.nStep == 26 || state.nStep == 28 || state.nStep == 36 || state.nStep == 53)
            return FormatString(5327, LoadString(state.nStep));
        return LoadString(5328);
    case Kind::Failed:
        // Saved, but with another configuration: not started with this one.
        if (state.latest.strOutcome == "saved") return LoadString(5309);
        return state.latest.strMessage.empty() ? LoadString(5308) : FailedState(state.latest.strMessage);
    case Kind::NotStarted: return LoadString(5309);
    }
    return {};
}

}  // namespace

// --- CFleetLoginDlg -------------------------------------------------------------

CFleetLoginDlg::CFleetLoginDlg(QWidget* pParent) : CDialog(IDD_FLEET_PASSWORD, pParent) {}

// The password is overwritten before its memory is given back.
CFleetLoginDlg::~CFleetLoginDlg() { WipeSecret(m_strPassword); }

// Call this before DoModal: OnInitDialog builds its text from the channel and the number of
// devices.
void CFleetLoginDlg::SetRefusal(fleet::PasswordChannel channel, int nDevices) {
    m_channel = channel;
    m_nDevices = nDevices;
}

std::string CFleetLoginDlg::GetText() const {
    const std::string which = LoadString(m_channel == fleet::PasswordChannel::Web ? 5332 : 5333);
    return FormatString(5334, which, m_nDevices, which);
}

void CFleetLoginDlg::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        // The previous password is overwritten before the new one takes its place. The other
        // direction does nothing, so a stored password is never written into the field.
        WipeSecret(m_strPassword);
        m_strPassword = GetDlgItemText(this, IDC_FLEET_PASSWORD);
    }
}

bool CFleetLoginDlg::OnInitDialog() {
    // A password is typed here.
    KeepSecretsOutOfDumps();
    CDialog::OnInitDialog();
    const QString caption = QString::fromStdString(LoadString(5335));
    setWindowTitle(caption);
    SetDlgItemText(this, IDC_FLEET_PASSWORD_TEXT, GetText());
    SetDlgItemText(this, IDC_FLEET_PASSWORD_USER_LABEL, LoadString(5347));
    SetDlgItemText(this, IDC_FLEET_PASSWORD_LABEL, LoadString(5348));
    SetDlgItemText(this, IDCANCEL, LoadString(5349));
    SetDlgItemText(this, IDC_FLEET_PASSWORD_USER, "root");
    // The text says what is asked for: the window's description for screen
    // readers too.
    setAccessibleName(caption);
    setAccessibleDescription(QString::fromStdString(GetText()));
    if (QWidget* password = GetDlgItem(IDC_FLEET_PASSWORD)) {
        password->setAccessibleDescription(QString::fromStdString(GetText()));
        password->setFocus();
    }
    return false;
}

// --- CImportFaultsDlg -------------------------------------------------------------

bool CImportFaultsDlg::OnInitDialog() {
    // The base class goes first, as its own caption and label would otherwise replace the ones set
    // here.
    const bool bResult = CDiagnosisDlg::OnInitDialog();
    const QString caption = QString::fromStdString(LoadString(5339));
    setWindowTitle(caption);
    setAccessibleName(caption);
    SetDlgItemText(this, IDC_DIAGNOSIS_LABEL, LoadString(5340));
    return bResult;
}

CApplyMoreDlg::CApplyMoreDlg(const CDeviceData& saved, CSettings settings, QWidget* pParent)
    : CDialog(IDD_APPLY_MORE, pParent),
      m_pSaved(std::make_unique<CDeviceData>(saved)),
      m_settings(std::move(settings)),
      m_rollout(saved) {}

CApplyMoreDlg::~CApplyMoreDlg() {
    // A worker waiting for the user returns now; the devices under way
    // finish before the dialog goes.
    m_handOff.Close();
    // Set before the lock is taken. RunDevices tests this flag under the same lock right after it
    // makes a run, so a stop either finds the run here or is seen by the run just made.
    m_bStopRequested = true;
    {
        std::lock_guard lock(m_runMutex);
        if (m_pRun) m_pRun->StopStarting();
    }
    if (m_worker.joinable()) m_worker.join();
    // The import thread captures this dialog, so it is told to stop and joined before the members
    // go.
    if (m_pImportCancel) *m_pImportCancel = true;
    if (m_importWorker.joinable()) m_importWorker.join();
    m_pSweep.reset();
}

bool CApplyMoreDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (CListCtrl* list = ListOf(this)) {
        const CDialogUnits du(DialogFontOf());
        // Widths are in dialog units and are turned into pixels with the dialog's font, so the
        // columns grow with it.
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
    // Numbering from the start address is the first choice on show; the rollout is given the same
    // mode so that both agree.
    CheckRadioIndex(this, IDC_MORE_KEEP, 1);
    m_rollout.SetAddressMode(fleet::AddressMode::NumberFrom, m_rollout.StartAddress());
    if (auto* bar = GetDlgItemAs<QProgressBar>(this, IDC_MORE_PROGRESS)) {
        bar->setRange(0, 1);
        bar->setValue(0);
    }
    // Enter in a text field finishes the typing, never starts a run.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->installEventFilter(this);
    SetMnemonics();
    ShowState();
    // Until this time OfferResume searches again for devices of an interrupted run that may still
    // be rebooting.
    m_resumeDeadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(fleet::WaitForDeviceSeconds(m_settings));
    Refresh();
    if (QWidget* list = GetDlgItem(IDC_MORE_LIST)) list->setFocus();
    return false;
}

void CApplyMoreDlg::SetMnemonics() {
    // The labels of the list and the pattern move the focus to them with
    // their mnemonics (Alt+D, Alt+P); their controls keep the names
    // without the ampersand.
    const std::map<int, QString> labels = {{IDC_MORE_LIST, QStringLiteral("&Devices:")},
                                           {IDC_MORE_PATTERN, QStringLiteral("&Pattern:")}};
    for (QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A label is recognised by the control it belongs to, not by its text.
        const int nId = GetDlgCtrlID(label->buddy());
        if (auto it = labels.find(nId); it != labels.end()) {
            label->setText(it->second);
            label->setBuddy(label->buddy());  // takes the mnemonic of the new text
        }
    }
}

bool CApplyMoreDlg::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(pEvent);
        // Return and the Enter of the number pad are two different keys in Qt. True swallows the
        // key before the dialog can take it for its default button.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && qobject_cast<QLineEdit*>(pWatched))
            return true;
    }
    return CDialog::eventFilter(pWatched, pEvent);
}

// --- The sweep and the list ---------------------------------------------------

void CApplyMoreDlg::Refresh() {
    if (m_state == State::Running) return;
    m_bApplyAfterSweep = false;
    m_changed.clear();
    StartSweep(false);
}

void CApplyMoreDlg::StartSweep(bool bAfterRun) {
    // After a run the outcomes stay on show while the devices are searched
    // for again; otherwise the list waits for the sweep.
    if (!bAfterRun) {
        m_state = State::Searching;
        SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT, LoadString(m_bApplyAfterSweep ? 5343 : 5065));
    }
    // Set before ShowState, which disables Refresh and Apply by it.
    m_bSweeping = true;
    ShowState();
    // The sweep runs on the engine's thread; its end comes back here.
    m_pSweep.reset();
    // The callback comes on another thread, so it only posts OnSweepDone to the window's thread.
    // The old sweep is destroyed first, so two never run at once.
    m_pSweep = std::make_unique<CQlnxDiscovery>(
        [this] { QMetaObject::invokeMethod(this, [this] { OnSweepDone(); }, Qt::QueuedConnection); }, m_settings);
    m_pSweep->Discover();
}

void CApplyMoreDlg::OnSweepDone() {
    // One sweep's end is handled once; a call that arrives when no sweep is awaited is dropped.
    if (!m_pSweep || !m_bSweeping) return;
    m_bSweeping = false;
    std::unique_ptr<CDeviceMap> found = m_pSweep->GetDevices();
    // No result is treated as an empty network, so the code below need not test for null.
    if (!found) found = std::make_unique<CDeviceMap>();
    if (m_bApplyAfterSweep) {
        // The sweep before Apply: chosen devices that changed since the list
        // was made are shown and unticked, and Apply asks again.
        m_bApplyAfterSweep = false;
        // Compared before ShowDevices, which replaces the old candidates with the new ones;
        // afterwards there would be nothing left to compare with.
        auto changed = m_rollout.ChosenChangedIn(*found);
        // What the user was shown for each chosen device: a new address or
        // host name that the new list would give instead counts as a change.
        std::map<CMacAddress, std::pair<std::string, std::string>> shown;
        for (const fleet::RolloutCandidate& c : m_rollout.Candidates())
            if (c.bChosen) shown[c.record.m_mac] = {c.newIp ? c.newIp->Format() : std::string(), c.strHostName};
        // Assigns addresses and host names anew, which the loop below compares with what was on
        // show. A device can be unchanged itself and still get another address, for instance when
        // others in the list have come or gone.
        ShowDevices(*found);
        for (const fleet::RolloutCandidate& c : m_rollout.Candidates()) {
            auto it = shown.find(c.record.m_mac);
            if (!c.bChosen || it == shown.end()) continue;
            const bool bListed = std::any_of(changed.begin(), changed.end(),
                                             [&](const auto& x) { return x.first == c.record.m_mac; });
            const std::string newIp = c.newIp ? c.newIp->Format() : std::string();
            // A device already reported keeps its first reason, so it is counted once. A new
            // address is likewise named in place of a new host name.
            if (bListed) continue;
            if (newIp != it->second.first)
                changed.emplace_back(c.record.m_mac, "its new address would now be " + (newIp.empty() ? "none" : newIp));
            else if (c.strHostName != it->second.second)
                changed.emplace_back(c.record.m_mac, "its host name would now be " + c.strHostName);
        }
        if (!changed.empty()) {
            for (const auto& [mac, what] : changed) {
                // UpdateRow shows this reason for as long as the row stays unticked.
                m_changed[mac.Format()] = what;
                // The index is negative when the device is gone from the new list.
                const int i = m_rollout.Find(mac);
                if (i >= 0) m_rollout.Choose(static_cast<std::size_t>(i), false);
            }
            // With rows unticked, the remaining ones are assigned again. The return below starts
            // nothing: the user sees the result and presses Apply once more.
            Reassign();
            SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT, FormatString(5342, static_cast<int>(changed.size())));
            Warn(FormatString(5342, static_cast<int>(changed.size())));
            return;
        }
        std::string why;
        // Tested again although Apply did so, because the new list may have brought problems of
        // its own.
        if (!m_rollout.CanApply(why)) {
            Warn(FormatString(5316, why));
            return;
        }
        StartRun();
        return;
    }
    ShowDevices(*found);
    if (m_bFirstSweep) {
        // Cleared before the call, as OfferResume sets it again when it wants another sweep.
        m_bFirstSweep = false;
        OfferResume();
    }
}

void CApplyMoreDlg::ShowDevices(const CDeviceMap& found) {
    m_rollout.SetDevices(found);
    // ListIsStale measures the age of the list from here.
    m_listTime = std::chrono::steady_clock::now();
    // After a run the state stays Done, so the outcomes remain on show with the new list.
    if (m_state != State::Done) m_state = State::Choosing;
    // The order matters: Assign works on the new devices with the mode, start and pattern that
    // ReadChoices stores, and FillList shows what Assign worked out.
    ReadChoices();
    m_rollout.Assign();
    FillList();
    ShowState();
}

void CApplyMoreDlg::OfferResume() {
    std::string error;
    const std::string folder = fleet::RolloutStateFolder(error);
    // Without a folder for run records there is nothing to resume, and the dialog goes on without
    // a message.
    if (folder.empty()) return;
    std::size_t nRebooting = 0;
    std::optional<fleet::ResumableRun> run = fleet::FindResumableRun(folder, m_rollout, &nRebooting);
    if (!run && nRebooting > 0 && std::chrono::steady_clock::now() < m_resumeDeadline) {
        // Devices of a run killed a moment ago may still be rebooting: the
        // list is searched again before the resume is offered.
        m_bFirstSweep = true;
        // Half a second later the list is searched again, unless the user has started something
        // else by then. The timer belongs to the dialog and ends with it.
        QTimer::singleShot(500, this, [this] {
            if (m_state == State::Choosing && !m_bSweeping) StartSweep(false);
        });
        return;
    }
    if (!run) return;
    // What the record says of each device, in its row, before the question.
    for (const auto& [mac, state] : run->records) {
        RowRun& row = m_runs[mac];
        row.strState = RecordStateText(state);
        // Only saved devices get an outcome. The others keep an empty one, so they do not count as
        // done.
        if (state.kind == fleet::DeviceRecordState::Kind::Saved) {
            row.saved = true;
            row.strMessage = state.latest.strMessage;
            row.strLog = state.latest.strLog;
        }
    }
    UpdateRows();
    MessageBoxRequest request;
    request.strText = FormatString(5315, static_cast<int>(run->nSaved), static_cast<int>(run->table.rows.size()));
    if (run->nStarted > 0) request.strText += "\n\n" + FormatString(5344, static_cast<int>(run->nStarted));
    request.strCaption = LoadString(10);
    request.icon = MessageIcon::Question;
    request.nButtons = MB_YESNO;
    // Refusing only takes the record's states out of the rows; the record itself is left as it is.
    if (MessageBox(this, request) != IDYES) {
        m_runs.clear();
        UpdateRows();
        return;
    }
    fleet::TakeResumedTable(m_rollout, run->table);
    // Needed before ReadChoices: while this is set, the table's own addresses stay in force even
    // when RestoreChoice has ticked a button.
    m_strResumeResults = run->strResults;
    // The choice that made the table, as it was; the table's own values
    // stay what is applied until the choice is changed.
    CheckRadioIndex(this, IDC_MORE_KEEP, -1);
    if (run->choice) RestoreChoice(*run->choice);
    ReadChoices();
    m_rollout.Assign();
    UpdateRows();
    ShowState();
}

void CApplyMoreDlg::RestoreChoice(const fleet::RolloutChoice& choice) {
    // Filling the fields raises the same notifications as typing. OnNotify and OnCommand ignore
    // them while this is set; otherwise they would drop the resumed table.
    m_bRestoring = true;
    if (auto* ctrl = GetDlgItemAs<CIpAddressCtrl>(this, IDC_MORE_START)) {
        if (choice.start.IsZero()) ctrl->ClearAddress();
        else ctrl->SetAddress(choice.start.GetHostOrder());
    }
    SetDlgItemText(this, IDC_MORE_PATTERN, choice.strPattern);
    CheckRadioIndex(this, IDC_MORE_KEEP,
                    choice.mode == fleet::AddressMode::Keep         ? 0
                    : choice.mode == fleet::AddressMode::NumberFrom ? 1
                                                                    : -1);
    m_bRestoring = false;
}

void CApplyMoreDlg::FillList() {
    CListCtrl* list = ListOf(this);
    if (list == nullptr) return;
    // Inserting rows and setting their flags raises itemChanged, which ItemChanged must not take
    // for clicks.
    m_bFilling = true;
    // The selection is kept by row number, not by device.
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
    // The old row number is brought into the new list: 7 with five rows left becomes 4, and a
    // negative one becomes 0.
    if (list->GetItemCount() > 0) list->SelectItem(std::clamp(nSelected, 0, list->GetItemCount() - 1));
}

void CApplyMoreDlg::UpdateRows() {
    CListCtrl* list = ListOf(this);
    if (list == nullptr) return;
    for (int i = 0; i < list->GetItemCount(); ++i) UpdateRow(i);
    // The text below the list shows the numbers of the choice only while choosing; a sweep or a
    // run has its own text there.
    if (m_state == State::Choosing && !m_bSweeping) ShowChoosingText();
}

void CApplyMoreDlg::ShowChoosingText() {
    std::string text = FormatString(5313, static_cast<int>(m_rollout.Candidates().size()),
                                    static_cast<int>(m_rollout.ChosenCount()));
    // Passwords given in the table matter only while the table is in force, so their number is
    // left out in the other modes.
    if (m_nOwnPasswordRows > 0 && m_rollout.GetAddressMode() == fleet::AddressMode::Table)
        text += "; " + FormatString(5336, static_cast<int>(m_nOwnPasswordRows));
    SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT, text);
}

void CApplyMoreDlg::UpdateRow(int nRow) {
    CListCtrl* list = ListOf(this);
    const auto& candidates = m_rollout.Candidates();
    // Row numbers are used as candidate indexes, so the list must hold the candidates in their
    // order, as FillList puts them.
    if (list == nullptr || nRow < 0 || static_cast<std::size_t>(nRow) >= candidates.size()) return;
    const fleet::RolloutCandidate& c = candidates[static_cast<std::size_t>(nRow)];
    QTreeWidgetItem* item = list->topLevelItem(nRow);
    if (item == nullptr) return;
    // The old value is put back at the end instead of false, so a caller that is filling the list
    // stays guarded.
    const bool bWasFilling = m_bFilling;
    m_bFilling = true;
    std::string current = c.CurrentIpText();
    if (!c.HasAddress()) current = LoadString(5067);
    else if (c.record.IsMisconfigured()) current += " " + LoadString(5068);
    std::string state;
    bool bWarning = false;
    // The first that applies wins: why a device was unticked, then what the run says of it, then
    // whether the choice is ready. Ticking the row again uncovers the later ones.
    if (auto it = m_changed.find(c.MacText()); it != m_changed.end() && !c.bChosen) {
        state = FormatString(5341, it->second);
        bWarning = true;
    } else if (auto run = m_runs.find(c.MacText()); run != m_runs.end()) {
        state = run->second.strState;
    } else if (c.bChosen) {
        state = c.strProblem.empty() ? LoadString(5306) : c.strProblem;
        bWarning = !c.strProblem.empty();
    }
    // The new address only where it changes the device's.
    const bool bNewAddress = c.newIp && (!c.HasAddress() || c.record.IsMisconfigured() || *c.newIp != c.record.m_ip);
    list->SetItemText(nRow, kColCurrent, current);
    list->SetItemText(nRow, kColNew, bNewAddress ? c.newIp->Format() : std::string());
    list->SetItemText(nRow, kColHost, c.strHostName);
    list->SetItemText(nRow, kColState, state);
    // This raises itemChanged, for which m_bFilling was set above.
    item->setCheckState(kColMac, c.bChosen ? Qt::Checked : Qt::Unchecked);
    list->SetItemTextColor(nRow, bWarning ? QColor(Qt::darkRed) : QColor());
    // What a screen reader says of the row: the device, whether it is
    // chosen, and its state.
    const std::string chosen = LoadString(c.bChosen ? 5322 : 5323);
    std::string spoken = c.MacText() + ", " + chosen;
    if (!state.empty()) spoken += ", " + state;
    // The state's cell speaks "chosen" or "not chosen" through the same string when there is no
    // state to tell.
    item->setData(kColMac, Qt::AccessibleTextRole, QString::fromStdString(spoken));
    item->setData(kColState, Qt::AccessibleTextRole, QString::fromStdString(state.empty() ? chosen : state));
    // A long state (a failure's message) is cut off in its column: the
    // whole of it on hovering.
    item->setToolTip(kColState, QString::fromStdString(state));
    m_bFilling = bWasFilling;
}

void CApplyMoreDlg::ChoiceChanged() {
    // A new choice after a run or a resumed run's table: the next Apply is
    // a new run of this choice.
    if (m_state == State::Done) m_state = State::Choosing;
}

void CApplyMoreDlg::ItemChanged(QTreeWidgetItem* pItem) {
    if (m_bFilling || pItem == nullptr) return;
    CListCtrl* list = ListOf(this);
    const int nRow = list ? list->indexOfTopLevelItem(pItem) : -1;
    if (nRow < 0) return;
    const bool bChecked = pItem->checkState(kColMac) == Qt::Checked;
    if ((m_state != State::Choosing && m_state != State::Done) || m_bSweeping || IsImporting()) {
        // The widget has already changed its tick; this sets it back to what the rollout holds.
        UpdateRow(nRow);  // no change of the choice while a run or a sweep goes on
        return;
    }
    ChoiceChanged();
    if (static_cast<std::size_t>(nRow) >= m_rollout.Candidates().size()) return;
    // Ticking a device again accepts what had changed on it, so the reason goes.
    if (bChecked) m_changed.erase(m_rollout.Candidates()[static_cast<std::size_t>(nRow)].MacText());
    m_rollout.Choose(static_cast<std::size_t>(nRow), bChecked);
    // Each tick can shift the addresses of other rows, so all of them are assigned and drawn
    // again.
    Reassign();
}

void CApplyMoreDlg::ToggleRow(int nRow) {
    CListCtrl* list = ListOf(this);
    QTreeWidgetItem* item = list ? list->topLevelItem(nRow) : nullptr;
    if (item == nullptr) return;
    // Only the tick is changed here. That raises itemChanged, so Space goes through the same tests
    // in ItemChanged as a click.
    item->setCheckState(kColMac, item->checkState(kColMac) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void CApplyMoreDlg::ReadChoices() {
    const int nMode = GetCheckedRadioIndex(this, IDC_MORE_KEEP);
    CIpAddress start;
    if (auto* ctrl = GetDlgItemAs<CIpAddressCtrl>(this, IDC_MORE_START)) {
        uint32_t address = 0;
        // Only an address with all four fields filled is taken; a half typed one leaves the start
        // at zero.
        if (ctrl->GetAddress(address) == 4) start = CIpAddress(address);
    }
    // A resumed run's table (or an imported one) keeps its own addresses
    // until the user chooses another way.
    const bool bTable = m_rollout.GetAddressMode() == fleet::AddressMode::Table &&
                        (!m_strResumeResults.empty() || nMode < 0);
    // With no button ticked and no table in force, the mode stays as it was.
    if (!bTable) {
        if (nMode == 0) m_rollout.SetAddressMode(fleet::AddressMode::Keep);
        else if (nMode == 1) m_rollout.SetAddressMode(fleet::AddressMode::NumberFrom, start);
    }
    m_rollout.SetHostPattern(GetDlgItemText(this, IDC_MORE_PATTERN));
}

// The common way after a change of the choice: read the controls, assign, draw the rows, then
// enable the controls by the new numbers.
void CApplyMoreDlg::Reassign() {
    ReadChoices();
    m_rollout.Assign();
    UpdateRows();
    ShowState();
}

void CApplyMoreDlg::ShowState() {
    // Searching, Running and an import lock the choice. The sweep after a run does not, as the
    // state is then Done, so Refresh and Apply test m_bSweeping as well.
    const bool bChoosing = (m_state == State::Choosing || m_state == State::Done) && !IsImporting();
    for (int id : {IDC_MORE_SELECT_ALL, IDC_MORE_CLEAR_ALL, IDC_MORE_IMPORT, IDC_MORE_KEEP, IDC_MORE_NUMBER,
                   IDC_MORE_START, IDC_MORE_PATTERN})
        EnableDlgItem(this, id, bChoosing);
    EnableDlgItem(this, IDC_MORE_REFRESH, m_state != State::Running && !m_bSweeping);
    EnableDlgItem(this, IDC_MORE_EXPORT, bChoosing && m_rollout.ChosenCount() > 0);
    // Apply whenever chosen rows are ready, also after a run (the list then
    // comes from the sweep that follows it).
    EnableDlgItem(this, IDC_MORE_APPLY, bChoosing && !m_bSweeping && m_rollout.ChosenCount() > 0);
    // One press is enough: the button goes off once a stop has been asked for.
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
        ChoiceChanged();
        m_rollout.ChooseAll(nId == IDC_MORE_SELECT_ALL);
        // Choosing all devices accepts their changes, like ticking each of them.
        if (nId == IDC_MORE_SELECT_ALL) m_changed.clear();
        Reassign();
        break;
    case IDC_MORE_REFRESH: Refresh(); break;
    case IDC_MORE_KEEP:
    case IDC_MORE_NUMBER:
        // RestoreChoice is setting the buttons, not the user.
        if (m_bRestoring) break;
        ChoiceChanged();
        // Cleared before Reassign, where ReadChoices would otherwise keep the resumed table.
        m_strResumeResults.clear();
        m_rollout.SetAddressMode(nId == IDC_MORE_KEEP ? fleet::AddressMode::Keep : fleet::AddressMode::NumberFrom,
                                 m_rollout.StartAddress());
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
        // The key counts as handled even without a current row, so the list does not act on it a
        // second time.
        if (notify.nItem >= 0) ToggleRow(notify.nItem);
        return 1;
    }
    if (notify.code == NotifyCode::EditChange && (notify.nId == IDC_MORE_START || notify.nId == IDC_MORE_PATTERN)) {
        if (m_bRestoring) return 0;
        // Nothing typed during a sweep is lost: ShowDevices reads the fields when it ends.
        if ((m_state != State::Choosing && m_state != State::Done) || m_bSweeping) return 0;
        ChoiceChanged();
        if (notify.nId == IDC_MORE_PATTERN && !m_strResumeResults.empty()) {
            // A new pattern leaves the resumed run's table for the choice
            // on show.
            m_strResumeResults.clear();
            // The buttons show the choice that made the table, so the mode goes back to it and the
            // new pattern is used with it.
            const int nMode = GetCheckedRadioIndex(this, IDC_MORE_KEEP);
            if (nMode == 0) m_rollout.SetAddressMode(fleet::AddressMode::Keep);
            else if (nMode == 1) m_rollout.SetAddressMode(fleet::AddressMode::NumberFrom, m_rollout.StartAddress());
        }
        if (notify.nId == IDC_MORE_START) {
            // Typing a start address means numbering from it.
            CheckRadioIndex(this, IDC_MORE_KEEP, 1);
            m_strResumeResults.clear();
            CIpAddress start;
            if (auto* ctrl = GetDlgItemAs<CIpAddressCtrl>(this, IDC_MORE_START)) {
                uint32_t address = 0;
                // While the address is being typed it is incomplete and the start stays zero; the
                // last field makes it count.
                if (ctrl->GetAddress(address) == 4) start = CIpAddress(address);
            }
            m_rollout.SetAddressMode(fleet::AddressMode::NumberFrom, start);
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
    if (IsImporting() || (m_state != State::Choosing && m_state != State::Done) || m_bSweeping) return;
    CFileDialogRequest request;
    request.strFilter = "Device Tables (*.csv)|*.csv|All Files (*)|*||";
    const std::string path = GetOpenFileName(this, request);
    if (path.empty()) return;
    // The table is read on a worker thread; the window stays responsive
    // and Cancel leaves the choice as it was.
    if (m_importWorker.joinable()) m_importWorker.join();
    // Each import has its own number. Calls that an earlier or cancelled worker left in the queue
    // carry an old number and are ignored.
    const int nGeneration = ++m_nImportGeneration;
    m_pImportCancel = std::make_shared<std::atomic<bool>>(false);
    auto* progress = new QProgressDialog(this);
    // The bar is made here so that it can be given a name for screen readers; the progress dialog
    // takes it over as its child.
    auto* bar = new QProgressBar(progress);
    const QString reading = QString::fromStdString(LoadString(5337));
    bar->setAccessibleName(reading);
    progress->setBar(bar);
    progress->setWindowTitle(QString::fromStdString(LoadString(5339)));
    progress->setAccessibleName(reading);
    progress->setLabelText(reading);
    progress->setCancelButtonText(QString::fromStdString(LoadString(5349)));
    progress->setRange(0, 100);
    progress->setValue(0);
    // Reaching 100 would otherwise hide or reset the window before the result is in;
    // CloseImportProgress ends it.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    // Not modal: the dialog's controls wait (ShowState) while the window
    // goes on handling its events, and no progress step runs a nested
    // event loop.
    progress->setWindowModality(Qt::NonModal);
    connect(progress, &QProgressDialog::canceled, this, [this] { CancelImport(); });
    m_pImportProgress = progress;
    ShowState();
    progress->show();

    const std::size_t nMaxRows = fleet::MaxTableRows(m_settings);
    // The worker holds its own reference to the flag, so a later import that makes a new one does
    // not take it away.
    std::shared_ptr<std::atomic<bool>> cancel = m_pImportCancel;
    m_bImportReading = true;
    m_importWorker = std::thread([this, path, nMaxRows, cancel, nGeneration] {
        // The progress comes on the worker's thread and is posted to the window's. By the time it
        // arrives the window may be gone or belong to another import, hence the two tests.
        auto read = std::make_shared<fleet::TableFileRead>(fleet::ReadTableFile(path, nMaxRows, *cancel, [this, nGeneration](int n) {
            QMetaObject::invokeMethod(
                this,
                [this, nGeneration, n] {
                    if (nGeneration == m_nImportGeneration && m_pImportProgress) m_pImportProgress->setValue(n);
                },
                Qt::QueuedConnection);
        }));
        // The result is shared, so the queued call can carry it without copying the table that was
        // read.
        QMetaObject::invokeMethod(
            this, [this, nGeneration, read] { OnImportRead(nGeneration, read); }, Qt::QueuedConnection);
        m_bImportReading = false;
    });
}

void CApplyMoreDlg::CloseImportProgress() {
    if (m_pImportProgress == nullptr) return;
    QProgressDialog* progress = m_pImportProgress;
    // Cleared first, so that progress steps still in the queue find no window to write to.
    m_pImportProgress = nullptr;
    // Hiding raises no canceled signal, which closing would. The deletion waits for the event
    // loop, because this can be called from that window's own signal.
    progress->hide();
    progress->deleteLater();
    ShowState();
}

// Does not wait for the worker. It sees the flag in its own time and is joined by the next import
// or by the destructor, so the window stays usable.
void CApplyMoreDlg::CancelImport() {
    if (m_pImportCancel) *m_pImportCancel = true;
    ++m_nImportGeneration;  // what the worker still brings is not taken
    CloseImportProgress();
}

void CApplyMoreDlg::OnImportRead(int nGeneration, const std::shared_ptr<fleet::TableFileRead>& pRead) {
    // A cancelled import has raised the number, so its result ends here even if the file was read
    // to the end.
    if (nGeneration != m_nImportGeneration || !pRead) return;
    CloseImportProgress();
    const fleet::TableFileRead& read = *pRead;
    const std::string& path = read.strPath;
    switch (read.status) {
    case fleet::TableFileRead::Status::Cancelled: return;
    case fleet::TableFileRead::Status::Unreadable:
        Warn(FormatString(5325, path) + "\n\n" + read.strError);
        return;
    case fleet::TableFileRead::Status::TooManyRows:
        Warn(FormatString(5338, path, static_cast<int>(read.nRows),
                          static_cast<int>(fleet::MaxTableRows(m_settings))));
        return;
    case fleet::TableFileRead::Status::Read: break;
    }
    const fleet::CRollout::ImportResult result = m_rollout.Import(read.load);
    std::string details;
    if (result.nTaken == 0) {
        // Nothing to take: the choice stays as it was.
        details = LoadString(5345) + "\n";
    } else {
        ChoiceChanged();
        // An imported table starts a run of its own and leaves a resumed one.
        m_strResumeResults.clear();
        m_changed.clear();
        m_nOwnPasswordRows = result.nOwnPasswords;
        // With no button ticked, ReadChoices keeps the addresses of the table.
        CheckRadioIndex(this, IDC_MORE_KEEP, -1);
        ReadChoices();
        m_rollout.Assign();
        UpdateRows();
        ShowState();
        details = FormatString(5318, static_cast<int>(result.nTaken)) + "\n";
        if (result.nOwnPasswords > 0) details += FormatString(5336, static_cast<int>(result.nOwnPasswords)) + "\n";
    }
    // A table taken whole needs no window. Faults, devices not in the list or an import without
    // any usable row are told below.
    if (result.nTaken > 0 && result.faults.empty() && result.notListed.empty()) return;
    if (!result.faults.empty()) {
        details += "\n" + LoadString(5319) + "\n";
        for (const fleet::InputFault& f : result.faults) details += f.Text() + "\n";
    }
    if (!result.notListed.empty()) {
        details += "\n" + LoadString(5320) + "\n";
        for (const std::string& mac : result.notListed) details += mac + "\n";
    }
    // However many faults there are, they go into a window of their own
    // that scrolls, never into a message box taller than the screen.
    CImportFaultsDlg window(this);
    window.SetText(details);
    window.DoModal();
}

void CApplyMoreDlg::ExportTable() {
    // Brings the rollout up to the controls first, so the file holds what is on show.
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

bool CApplyMoreDlg::ListIsStale() const {
    // The steady clock is not moved when the system's time is set, so the age cannot jump.
    const auto age = std::chrono::steady_clock::now() - m_listTime;
    return age >= std::chrono::seconds(fleet::ListMaxAgeSeconds(m_settings));
}

bool CApplyMoreDlg::ConfirmApply() {
    MessageBoxRequest request;
    request.strText = FormatString(5330, static_cast<int>(m_rollout.ChosenCount())) + "\n\n" +
                      FormatString(5331, m_rollout.ProductName());
    request.strCaption = LoadString(10);
    request.icon = MessageIcon::Question;
    request.nButtons = MB_OKCANCEL;
    return MessageBox(this, request) == IDOK;
}

void CApplyMoreDlg::Apply() {
    if ((m_state != State::Choosing && m_state != State::Done) || m_bSweeping || IsImporting()) return;
    ReadChoices();
    m_rollout.Assign();
    UpdateRows();
    std::string why;
    if (!m_rollout.CanApply(why)) {
        Warn(FormatString(5316, why));
        return;
    }
    // Asked before the age of the list is tested. If a new sweep is needed and finds nothing
    // changed, the run starts without a second question.
    if (!ConfirmApply()) return;
    if (ListIsStale()) {
        // The list is searched again first: nothing is sent on what it
        // believed when it was filled.
        m_bApplyAfterSweep = true;
        StartSweep(false);
        return;
    }
    StartRun();
}

void CApplyMoreDlg::StartRun() {
    ReadChoices();
    m_rollout.Assign();
    // The results file of the run: checked, locked and read before anything
    // is sent, as kvrctl apply does. A dialog keeps its results file for its
    // later runs, so that devices saved with the same choice are skipped.
    std::string error;
    // A resumed run goes on in its own file, which comes before the one this dialog has used. Only
    // when both are empty is a new name made.
    std::string results = !m_strResumeResults.empty() ? m_strResumeResults : m_strResults;
    const bool bResuming = !m_strResumeResults.empty();
    if (results.empty()) {
        const std::string folder = fleet::RolloutStateFolder(error);
        if (folder.empty()) {
            Warn(FormatString(5317, error));
            return;
        }
        results = folder + "/" + fleet::RolloutResultsName(m_rollout.ProductName(), std::time(nullptr));
    }
    // Lock and file are held locally until all steps have worked; a failure returns with the
    // members as they were.
    auto lock = std::make_unique<fleet::CResultsLock>();
    auto file = std::make_unique<fleet::CResultsFile>();
    long nHolder = 0;
    std::vector<std::string> warnings;
    // The order counts, as the first failure ends the chain: the lock is held before the file is
    // read, and the table is written last, readable by its owner only.
    if (!fleet::CheckResultsPath(results, error) || !lock->Acquire(results, nHolder, error) ||
        !file->Open(results, warnings, error) ||
        !WriteFileReplacing(results + fleet::kRolloutTableSuffix, m_rollout.ExportCsv(), error, 0600)) {
        // Without an error text the reason is taken to be the lock: another run holds the file.
        if (error.empty()) error = "another run is using " + results;
        Warn(FormatString(5317, error));
        return;
    }
    // A resumed run already has its choice on file; writing it again could replace it by what the
    // controls show now.
    if (!bResuming) {
        // The choice that made the table, for a resumed dialog to show.
        fleet::RolloutChoice choice;
        const int nMode = GetCheckedRadioIndex(this, IDC_MORE_KEEP);
        choice.mode = nMode == 0 ? fleet::AddressMode::Keep
                      : nMode == 1 ? fleet::AddressMode::NumberFrom
                                   : fleet::AddressMode::Table;
        choice.start = m_rollout.StartAddress();
        choice.strPattern = m_rollout.HostPattern();
        std::string choiceError;
        (void)fleet::SaveRolloutChoice(results, choice, choiceError);  // without it a resume shows the table alone
    }
    m_strResults = results;
    m_pLock = std::move(lock);
    m_pResults = std::move(file);

    // Each channel its own password, as kvrctl apply: the defaults of the
    // settings, then the password the wizard's own save has just used.
    m_pTries = std::make_unique<fleet::CPasswordTries>(
        fleet::FleetPasswords{m_settings.strFactoryPassword, m_settings.strWebDefaultPassword},
        m_pSaved->m_network.m_device.m_strPassword);
    // Passwords that the table brings are known to the tries before the plan is made with them.
    m_pTries->Remember(m_rollout.Table());
    m_pPlan = std::make_unique<fleet::CFleetPlan>(m_rollout.Plan(*m_pTries));
    const auto latest = m_pResults->Latest();
    // Compares the plan with the last record of each device; the loop below skips those whose
    // verdict is Unchanged.
    fleet::JudgeAgainstResults(*m_pPlan, latest);
    m_retryPlans.clear();
    m_runs.clear();
    m_changed.clear();
    m_refused.clear();
    {
        std::lock_guard stepLock(m_stepMutex);
        m_lastStep.clear();
    }
    m_bStopRequested = false;
    m_nTotal = static_cast<int>(m_pPlan->devices.size());
    std::vector<fleet::PlannedDevice*> toRun;
    // Three ways for a device: with problems it is recorded as not applied, saved earlier it is
    // skipped, otherwise it is run. Of ten devices with two of the first and three of the second,
    // five go to the worker and the bar starts at 5 of 10.
    for (fleet::PlannedDevice& d : m_pPlan->devices) {
        RowRun& row = m_runs[d.MacText()];
        if (d.status != fleet::PlanStatus::Ready) {
            // Nothing is sent to it; recorded as kvrctl records it.
            std::string message;
            for (const std::string& p : d.problems) message += p + "\r\n";
            row.saved = false;
            row.strMessage = message;
            row.strState = FailedState(message);
            fleet::ResultRecord r{d.MacText(), d.row.nLine, d.row.ip.Format(), "not-applied", message, "", "",
                                  d.row.strHostName.value_or(""), d.strProfileDigest, d.strRowDigest,
                                  "", fleet::PortSummary(m_rollout.Profile())};
            m_pResults->Append(r, error);
        } else if (d.verdict == fleet::Verdict::Unchanged) {
            // Saved earlier with this choice: its record goes into the report.
            row.saved = true;
            row.strState = LoadString(5310);
            if (auto it = latest.find(d.MacText()); it != latest.end()) {
                row.strMessage = it->second.strMessage;
                row.strLog = it->second.strLog;
            }
        } else {
            row.strState = LoadString(5326);
            // These point into m_pPlan, so the plan must stay unchanged until the worker has
            // ended.
            toRun.push_back(&d);
        }
    }
    m_state = State::Running;
    if (auto* bar = GetDlgItemAs<QProgressBar>(this, IDC_MORE_PROGRESS)) {
        // The maximum is at least 1, because a Qt progress bar with a range of 0 to 0 shows
        // endless activity.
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
    // Assigning to a thread that is still joinable would end the program.
    if (m_worker.joinable()) m_worker.join();
    // The worker gets copies of the list and the options, as the local ones end with this method.
    m_worker = std::thread([this, toRun, options] { RunDevices(toRun, options); });
}

// Called while the run works, outside the window's thread. The outcome is written to the file
// first and only then shown, so a row never claims more than the file holds.
void CApplyMoreDlg::Record(const fleet::FleetOutcome& o) {
    const fleet::PlannedDevice& d = *o.pDevice;
    fleet::ResultRecord r{d.MacText(),
                          d.row.nLine,
                          d.row.ip.Format(),
                          o.bNotStarted ? "not-started" : (o.bSaved ? "saved" : "failed"),
                          o.strMessage,
                          o.strLog,
                          fleet::NowUtc(),
                          d.row.strHostName.value_or(""),
                          d.strProfileDigest,
                          d.strRowDigest,
                          "",
                          fleet::PortSummary(m_rollout.Profile())};
    std::string error;
    if (!m_pResults->Append(r, error)) {
        // What it did cannot be recorded: no new device starts.
        m_bStopRequested = true;
        // The lock can be taken here because RunDevices lets go of it before it calls Run.
        std::lock_guard lock(m_runMutex);
        if (m_pRun) m_pRun->StopStarting();
    }
    // Copied, as the queued call runs after the outcome referred to here may be gone.
    const std::string mac = d.MacText();
    const bool bSaved = o.bSaved;
    const std::string message = o.strMessage, log = o.strLog;
    QMetaObject::invokeMethod(
        this, [this, mac, bSaved, message, log] { OnFinished(mac, bSaved, message, log); }, Qt::QueuedConnection);
}

// Works in rounds. The first runs the devices it is given; each later one runs those whose
// password was refused and for which another is at hand. It ends when a round leaves nothing to
// try again, and reports with OnRunDone even when the list was empty from the start.
void CApplyMoreDlg::RunDevices(std::vector<fleet::PlannedDevice*> devices, fleet::FleetRunOptions options) {
    auto qlnx = std::make_shared<CQlnxClient>(options.settings);
    qlnx->SetSharedSweeps(true);
    fleet::FleetEvents events;
    events.onStep = [this](const fleet::PlannedDevice& d, int nTextId) {
        const std::string mac = d.MacText();
        {
            std::lock_guard lock(m_stepMutex);
            // Kept apart from the row's own step, which OnStep sets only when the window gets to
            // it; onFinished needs the step at once.
            m_lastStep[mac] = nTextId;
        }
        QMetaObject::invokeMethod(this, [this, mac, nTextId] { OnStep(mac, nTextId); }, Qt::QueuedConnection);
    };
    events.onFinished = [this](const fleet::FleetOutcome& o) {
        if (!o.bSaved && IsRefusedPassword(o.strMessage)) {
            // Held back: the run decides after this round whether the device
            // is tried again with another password (a refused password
            // changed nothing on it).
            const std::string mac = o.pDevice->MacText();
            int nStep = 0;
            {
                std::lock_guard lock(m_stepMutex);
                nStep = m_lastStep[mac];
            }
            // The step at which the refusal came tells which channel's password was wrong.
            m_refused.push_back(Refusal{o.pDevice, fleet::ChannelOfStep(nStep), o});
            QMetaObject::invokeMethod(this, [this, mac] { OnRefused(mac); }, Qt::QueuedConnection);
            return;
        }
        Record(o);
    };

    while (!devices.empty()) {
        {
            std::lock_guard lock(m_runMutex);
            m_pRun = std::make_unique<fleet::CFleetRun>(devices, options, events, qlnx);
            // Catches a stop that came between two rounds, when there was no run for it to reach.
            if (m_bStopRequested) m_pRun->StopStarting();
        }
        // Called without the lock, or Stop could not get at the run until it had ended.
        m_pRun->Run();
        // Emptied so that the loop ends unless the refusals below fill it again.
        devices.clear();
        if (m_refused.empty()) break;

        // Each refusal: the next password of its channel without asking,
        // else the user is asked once per channel for the devices that
        // refused it.
        std::vector<Refusal> refused = std::move(m_refused);
        // A vector that was moved from may still hold something by the standard's rules, so it is
        // emptied for the next round.
        m_refused.clear();
        std::set<CMacAddress> again;
        std::vector<const Refusal*> toAsk[2];
        for (const Refusal& r : refused) {
            const CMacAddress& mac = r.pDevice->row.mac;
            // After a stop no password is tried or asked for; the refusal is recorded below as the
            // outcome.
            if (m_bStopRequested) continue;
            // The first way open is taken: the next known password, then a question if this
            // channel has not been asked for yet, then the password typed for it earlier. If none
            // applies, the refusal stands.
            if (m_pTries->Refused(r.pDevice->row, r.channel)) again.insert(mac);
            else if (!m_pTries->Asked(r.channel)) toAsk[r.channel == fleet::PasswordChannel::Web ? 0 : 1].push_back(&r);
            else if (m_pTries->UseTyped(mac, r.channel)) again.insert(mac);
        }
        for (int i = 0; i < 2; ++i) {
            if (toAsk[i].empty()) continue;
            const fleet::PasswordChannel channel = i == 0 ? fleet::PasswordChannel::Web : fleet::PasswordChannel::Qlnx;
            std::string strPassword;
            bool bConfirmed = false;
            if (!m_bStopRequested) {
                const int nDevices = static_cast<int>(toAsk[i].size());
                // The question is shown on the window's thread while this one waits. If the dialog
                // is closing and no answer comes, it counts as a refusal to answer.
                bConfirmed = m_handOff
                                 .Call<bool>([this, channel, nDevices, &strPassword] {
                                     return AskPassword(channel, nDevices, strPassword);
                                 })
                                 .value_or(false);
            }
            std::vector<CMacAddress> macs;
            for (const Refusal* r : toAsk[i]) macs.push_back(r->pDevice->row.mac);
            // A stop that came while the question was open overrules the answer.
            bConfirmed = bConfirmed && !m_bStopRequested;
            // A cancelled question is stored as well, not only a password.
            m_pTries->Answer(channel, bConfirmed, strPassword, macs);
            WipeSecret(strPassword);
            if (bConfirmed) again.insert(macs.begin(), macs.end());
        }
        // Another round for the devices with another password.
        if (!again.empty() && !m_bStopRequested) {
            // The plan is made on the window's thread, which also changes m_rollout. It contains
            // all devices, and only those to be tried again are picked out.
            m_handOff.Run([&] {
                auto plan = std::make_unique<fleet::CFleetPlan>(m_rollout.Plan(*m_pTries));
                for (fleet::PlannedDevice& d : plan->devices)
                    if (d.status == fleet::PlanStatus::Ready && again.count(d.row.mac)) devices.push_back(&d);
                // The list of devices points into this plan, so it is kept until the next
                // StartRun.
                m_retryPlans.push_back(std::move(plan));
            });
        }
        // Refusals not tried again are their devices' outcome.
        for (const Refusal& r : refused) {
            const bool bAgain = std::any_of(devices.begin(), devices.end(), [&](const fleet::PlannedDevice* d) {
                return d->row.mac == r.pDevice->row.mac;
            });
            // A device that goes into another round is not recorded yet, so the file gets one
            // outcome for it and not one for each password.
            if (!bAgain) Record(r.outcome);
        }
    }
    // Posted last. Qt delivers queued calls to one object in order, so the rows have their
    // outcomes when OnRunDone counts them.
    QMetaObject::invokeMethod(this, [this] { OnRunDone(); }, Qt::QueuedConnection);
}

bool CApplyMoreDlg::AskPassword(fleet::PasswordChannel channel, int nDevices, std::string& strPassword) {
    CFleetLoginDlg dialog(this);
    dialog.SetRefusal(channel, nDevices);
    const bool bConfirmed = dialog.DoModal() == IDOK;
    // On Cancel the caller's string stays as it was.
    if (bConfirmed) strPassword = dialog.GetPassword();
    return bConfirmed;
}

int CApplyMoreDlg::DoneCount() const {
    int n = 0;
    // A failed device is done too: what counts is that an outcome is there, not which.
    for (const auto& [mac, run] : m_runs) n += run.saved.has_value() ? 1 : 0;
    return n;
}

void CApplyMoreDlg::OnStep(const std::string& mac, int nTextId) {
    RowRun& row = m_runs[mac];
    row.nStep = nTextId;
    // A device that starts again after a refusal is not done until its new outcome comes.
    row.saved.reset();
    row.strState = nTextId > 0 ? LoadString(nTextId) : LoadString(5326);
    const int i = m_rollout.Find(CMacAddress(mac));
    // The device may be missing from the list; its state is then kept in m_runs alone.
    if (i >= 0) UpdateRow(i);
}

void CApplyMoreDlg::OnRefused(const std::string& mac) {
    RowRun& row = m_runs[mac];
    row.nStep = 0;
    // No outcome is set, so the progress does not move: the device may still be tried with another
    // password.
    row.strState = LoadString(5346);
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
    row.strState = bSaved ? LoadString(5307) : FailedState(message);
    const int i = m_rollout.Find(CMacAddress(mac));
    if (i >= 0) UpdateRow(i);
    if (auto* bar = GetDlgItemAs<QProgressBar>(this, IDC_MORE_PROGRESS)) bar->setValue(DoneCount());
    // Outside a run the text belongs to the choice or to the summary.
    if (m_state == State::Running)
        SetDlgItemText(this, IDC_MORE_PROGRESS_TEXT, FormatString(5312, DoneCount(), m_nTotal));
}

void CApplyMoreDlg::OnRunDone() {
    // The worker posted this call as its last act, so the wait is short.
    if (m_worker.joinable()) m_worker.join();
    {
        std::lock_guard lock(m_runMutex);
        // Stop looks at the run under this lock, so it must not vanish in between.
        m_pRun.reset();
    }
    // Lets the results file go, so that a later run can take it. Its name stays in m_strResults,
    // and the next run of this dialog uses it again.
    m_pLock.reset();
    m_strResumeResults.clear();
    int nSaved = 0, nFailed = 0, nNotStarted = 0;
    for (auto& [mac, run] : m_runs) {
        // No outcome came in, so the device was never taken up before the run ended.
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
    // OnCancel promised to close after the run; no new sweep is started then.
    if (m_bCloseWhenDone) {
        ShowState();
        EndDialog(IDCANCEL);
        return;
    }
    // The list shows the devices as they are now: a new sweep, the
    // outcomes on show meanwhile.
    StartSweep(true);
}

void CApplyMoreDlg::Stop() {
    if (m_state != State::Running) return;
    // Set before the lock for the same reason as in the destructor. Devices under way go on to
    // their end, and OnRunDone follows when the last one is finished.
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
        // The dialog does not close here: the worker is still busy, and OnRunDone closes it.
        m_bCloseWhenDone = true;
        Stop();
        return;
    }
    if (IsImporting()) CancelImport();
    CDialog::OnCancel();
}

// --- The report -----------------------------------------------------------------

std::string CApplyMoreDlg::ReportText() const {
    std::vector<fleet::RolloutReportEntry> entries;
    if (m_pPlan) {
        // The first plan lists the devices of the run; later rounds only repeat some of them, and
        // what came of them is in m_runs.
        for (const fleet::PlannedDevice& d : m_pPlan->devices) {
            fleet::RolloutReportEntry e;
            e.strMac = d.MacText();
            e.strIp = d.row.ip.Format();
            e.strHostName = d.row.strHostName.value_or("");
            if (d.device) {
                // The report is made from a copy, so the plan stays as it was run.
                CDeviceData copy = *d.device;
                e.reportLines = fleet::PlannedReport(copy);
            }
            if (auto it = m_runs.find(d.MacText()); it != m_runs.end()) {
                const RowRun& run = it->second;
                // Saved in this run or an earlier one of it: configured.
                e.strOutcome = run.saved.value_or(false) ? LoadString(5329) : run.strState;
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
    // A failed write is shown with its reason; the report can be saved again, as the plan and the
    // outcomes are kept.
    if (!WriteReportFile(path, ReportText(), &error)) Warn(FormatString(5069, path) + "\n\n" + error);
}

}  // namespace kvr
