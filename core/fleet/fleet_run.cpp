/*
 * Runs the save sequence for many planned devices in parallel worker threads. Workers claim
 * devices by index, and each one proves a device's identity, records its start and runs a
 * CSaveSequence whose progress callback gives up or takes back a job as saving steps and waiting
 * alternate. Three mutexes split the shared state: one for the job count, one for the step and
 * finished vectors, one to serialise the finish callback. The step vector tells devices that never
 * started from running ones, so it is written under the same lock that Running() and NotStarted()
 * read it with.
 */
#include "core/fleet/fleet_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "core/common/string_table.h"
#include "core/config/port_data.h"
#include "core/discovery/qlnx_client.h"
#include "core/save/device_lock.h"
#include "core/save/save_sequence.h"

namespace kvr::fleet {

// Empty, unparsable or out-of-range text falls back to 60: "90" gives 90, "0" gives 0, "3601" and
// "-5" give 60. std::stoi throws on text without a number and on overflow, and the catch turns
// both into the default.
int WaitForDeviceSeconds(const CSettings& settings) {
    const std::string text = settings.Get("timing.wait_for_device_s");
    if (text.empty()) return 60;
    try {
        const int n = std::stoi(text);
        return n >= 0 && n <= 3600 ? n : 60;
    } catch (...) {
        return 60;
    }
}

// Only the four listed words, in upper or lower case, turn the check off; an empty or unknown
// value leaves it on.
bool CheckLinkAddressSetting(const CSettings& settings) {
    std::string text = settings.Get("fleet.check_link_address");
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(text == "0" || text == "no" || text == "false" || text == "off");
}

ResultRecord StartedRecord(const PlannedDevice& device, int nTextId, const std::string& strHostName) {
    ResultRecord r;
    r.strMac = device.MacText();
    r.nLine = device.row.nLine;
    // This is the address from the table row, not the one the device currently answers at.
    r.strIp = device.row.ip.Format();
    r.strOutcome = "started";
    r.nStep = nTextId;
    r.strMessage = nTextId != 0 ? LoadString(nTextId) : std::string();
    r.strHostName = strHostName;
    r.strProfileDigest = device.strProfileDigest;
    r.strRowDigest = device.strRowDigest;
    return r;
}

namespace {

std::string PortsText(int n) { return fmt::format("{} {}", n, n == 1 ? "port" : "ports"); }

}  // namespace

CFleetRun::CFleetRun(std::vector<PlannedDevice*> devices, FleetRunOptions options, FleetEvents events,
                     std::shared_ptr<CQlnxClient> pQlnx)
    : m_devices(std::move(devices)),
      m_options(std::move(options)),
      m_events(std::move(events)),
      m_pQlnx(std::move(pQlnx)),
      m_steps(m_devices.size(), -1),
      m_finished(m_devices.size(), false) {
    if (!m_pQlnx) m_pQlnx = std::make_shared<CQlnxClient>(m_options.settings);
    // Zero or negative jobs would leave Run() without workers, so at least one is kept. The free
    // count below must be set from the clamped value.
    m_options.nJobs = std::clamp(m_options.nJobs, 1, 1024);
    m_nFreeJobs = m_options.nJobs;
}

CFleetRun::~CFleetRun() = default;

void CFleetRun::Run() {
    const std::size_t nUnderWay =
        static_cast<std::size_t>(m_options.nJobs) * static_cast<std::size_t>(FleetRunOptions::kDevicesPerJob);
    // With 8 jobs and 8 devices per job, 200 devices get 64 threads and 10 devices get 10.
    const std::size_t nThreads = std::min(nUnderWay, m_devices.size());
    std::vector<std::thread> workers;
    workers.reserve(nThreads);
    for (std::size_t i = 0; i < nThreads; ++i) workers.emplace_back([this] { Worker(); });
    for (std::thread& t : workers) t.join();
}

void CFleetRun::StopStarting() {
    {
        // The flag is set under the mutex the waiters use, so a worker cannot test it, miss the
        // change and then sleep through the notification.
        std::lock_guard lock(m_jobMutex);
        m_bStopStarting = true;
    }
    m_jobFreed.notify_all();
}

// Blocks until a job is free. With bUnlessStopping a stop ends the wait and wins even over a free
// job; without it a stop is ignored, because a device already under way must get its job back to
// continue.
bool CFleetRun::TakeJob(bool bUnlessStopping) {
    std::unique_lock lock(m_jobMutex);
    m_jobFreed.wait(lock, [&] { return m_nFreeJobs > 0 || (bUnlessStopping && m_bStopStarting); });
    if (bUnlessStopping && m_bStopStarting) return false;
    --m_nFreeJobs;
    return true;
}

void CFleetRun::GiveJob() {
    {
        std::lock_guard lock(m_jobMutex);
        ++m_nFreeJobs;
    }
    m_jobFreed.notify_one();
}

void CFleetRun::Worker() {
    for (;;) {
        if (m_bStopStarting) return;
        // The atomic increment hands each index to one worker. An index claimed but given up
        // because of a stop keeps step -1, so NotStarted() still lists it.
        const std::size_t index = m_nNext.fetch_add(1);
        if (index >= m_devices.size()) return;
        // Every run begins with a saving step: it starts with a job.
        if (!TakeJob(true)) return;
        {
            std::lock_guard lock(m_stateMutex);
            // Checked again under the lock: a device counted as not started
            // by NotStarted() never starts afterwards.
            if (m_bStopStarting) {
                // m_jobMutex is taken here while m_stateMutex is held. Code that holds m_jobMutex
                // must therefore not take m_stateMutex, or the two could deadlock.
                GiveJob();
                return;
            }
            m_steps[index] = 0;
        }
        RunOne(index);
    }
}

// Searches for the MAC again and compares the answer with the plan before the stored record is
// replaced. Silence, an address conflict, or another product or port count fails. A changed
// address fails only if the device was to keep its old one; otherwise the new address is adopted
// and logged.
bool CFleetRun::ProveIdentity(PlannedDevice& planned, std::string& strMessage, std::string& strLog) {
    CDeviceData& d = *planned.device;
    CDiscoveredDevice& r = d.m_network.m_device;
    const std::string mac = d.m_network.m_mac.Format();
    std::unique_ptr<CDiscoveredDevice> now = m_pQlnx->FindDevice(d.m_network.m_mac);
    if (!now) {
        strMessage = fmt::format(
            "{} did not answer the search made just before its configuration was sent: nothing was sent to it.\r\n",
            mac);
        return false;
    }
    if (now->IsInConflict()) {
        strMessage = FormatString(5160, mac, now->ConflictAddressesText()) + "\r\n";
        return false;
    }
    const int nPorts = now->GetPortCount();
    if (now->m_strProductName != d.m_strProductName || nPorts != d.GetPortCount()) {
        strMessage = fmt::format(
            "{} now answers as {} with {}, not as the {} with {} that its configuration was made for: nothing was "
            "sent to it.\r\n",
            mac, now->m_strProductName, PortsText(nPorts), d.m_strProductName, PortsText(d.GetPortCount()));
        return false;
    }
    if (now->m_ip != r.m_ip) {
        const std::string was = r.HasIpAddress() ? r.m_ip.Format() : std::string("0.0.0.0");
        const std::string is = now->HasIpAddress() ? now->m_ip.Format() : std::string("0.0.0.0");
        if (r.HasIpAddress() && d.m_network.m_ip == r.m_ip) {
            // It was to keep the address it had, which may be another
            // device's by now.
            strMessage = fmt::format(
                "{} answers at {} now, no longer at {}, the address it was to keep: nothing was sent to it. Search "
                "again to plan it where it is.\r\n",
                mac, is, was);
            return false;
        }
        strLog += fmt::format("{} answers at {} now, no longer at {} as when it was listed: its configuration goes "
                              "to {}.\r\n",
                              mac, is, was, is);
    }
    // The fresh answer is the device as it is now; the password stays the
    // plan's, the client the run's own.
    std::string strPassword = r.m_strPassword;
    r = *now;
    r.m_strPassword = std::move(strPassword);
    r.m_pClient = nullptr;
    return true;
}

// Without a results file this succeeds, so a run that keeps no records is not held up.
bool CFleetRun::RecordStep(const PlannedDevice& planned, int nTextId, std::string& strError) {
    if (m_options.pResults == nullptr) return true;
    const std::string host = m_options.hostName ? m_options.hostName(planned) : std::string();
    return m_options.pResults->Append(StartedRecord(planned, nTextId, host), strError);
}

void CFleetRun::Finish(const FleetOutcome& outcome) {
    // The outcome is reported before the job goes to the next device, so
    // that a stop it causes (a failure limit, a results file that cannot be
    // written) comes before that device starts.
    std::lock_guard lock(m_finishMutex);
    if (m_events.onFinished) m_events.onFinished(outcome);
}

// Takes one device from lock to outcome and is entered holding a job. Every exit goes through
// done(), which returns the job only if it is still held.
void CFleetRun::RunOne(std::size_t index) {
    PlannedDevice& planned = *m_devices[index];
    FleetOutcome outcome;
    outcome.pDevice = &planned;
    bool bHoldsJob = true;
    auto done = [&] {
        // m_finished is set after the callback, so Running() called from within onFinished still
        // includes this device.
        Finish(outcome);
        if (bHoldsJob) GiveJob();
        std::lock_guard lock(m_stateMutex);
        m_finished[index] = true;
    };

    CDeviceLock deviceLock;
    if (!m_options.strProgram.empty()) {
        std::string holder;
        switch (deviceLock.Acquire(planned.row.mac, m_options.strProgram, holder)) {
        case CDeviceLock::Result::Taken: break;
        case CDeviceLock::Result::Held:
            // The step is already 0 here, so NotStarted() does not list this device; the outcome
            // flag carries that fact instead.
            outcome.bNotStarted = true;
            outcome.strMessage = BeingConfiguredText(holder) + "\r\n";
            done();
            return;
        case CDeviceLock::Result::NoFolder:
            // Without a private folder no other run of this user can lock
            // either; the run goes on and its log says so.
            outcome.strLog += "The device was not locked against other runs: " + holder + "\r\n";
            break;
        }
    }
    if (std::string strMessage, strLog; !ProveIdentity(planned, strMessage, strLog)) {
        outcome.strMessage = strMessage;
        outcome.strLog += strLog + strMessage;
        done();
        return;
    } else {
        outcome.strLog += strLog;
    }
    if (std::string error; !RecordStep(planned, 0, error)) {
        outcome.bNotStarted = true;
        outcome.strMessage = "Its start could not be recorded, so it was not started: " + error + "\r\n";
        done();
        return;
    }

    // Copied before SaveAll() works on the same CDeviceData, so the comparison after the reboot
    // has the planned values to go by.
    const std::string strProduct = planned.device->m_strProductName;
    const int nPorts = planned.device->GetPortCount();
    CSaveCallbacks callbacks;
    callbacks.onProgress = [this, index, &planned, &bHoldsJob](int nTextId, const CDeviceData&) {
        // Saving IP settings (26) and device settings (28) hold a job; the
        // reboot (36) and the wait for the device (53) leave it.
        const bool bSaving = nTextId == 26 || nTextId == 28;
        if (bSaving && !bHoldsJob) {
            // Blocks the sequence inside its callback until a job is free. For steps 26, 36, 53,
            // 28 the job is kept at 26, given up at 36, left alone at 53 and taken again at 28.
            TakeJob(false);
            bHoldsJob = true;
        } else if (!bSaving && bHoldsJob) {
            GiveJob();
            bHoldsJob = false;
        }
        {
            // Locked only after the wait for a job, so a waiting device does not block Running()
            // or the other workers.
            std::lock_guard lock(m_stateMutex);
            m_steps[index] = nTextId;
        }
        // A step that cannot be recorded still runs: the device is between
        // two steps, and stopping here would leave it worse off.
        std::string error;
        RecordStep(planned, nTextId, error);
        if (m_events.onStep) m_events.onStep(planned, nTextId);
    };
    // No one to ask: a refused password is answered like a cancelled login.
    callbacks.askPassword = nullptr;

    CSaveSequence run(std::vector<CDeviceData*>{planned.device.get()}, SCENARIO_NONE, m_options.settings,
                      std::move(callbacks), m_pQlnx);
    run.m_nWaitForDeviceSeconds = m_options.nWaitForDeviceSeconds;
    run.m_webPassword = planned.strWebPassword;
    run.m_bCheckLinkAddress = CheckLinkAddressSetting(m_options.settings);
    outcome.bSaved = run.SaveAll();
    outcome.strMessage = run.GetMessage();
    outcome.strLog += run.GetLog();
    // The identity check before saving cannot cover what answers after the reboot, so a mismatch
    // here turns a reported success into a failure.
    if (outcome.bSaved) {
        // Found again: it must be the product the configuration was made for.
        const CDiscoveredDevice& back = planned.device->m_network.m_device;
        const int nBackPorts = back.GetPortCount();
        if (back.m_strProductName != strProduct || nBackPorts != nPorts) {
            outcome.bSaved = false;
            const std::string text = fmt::format(
                "{} came back from its reboot as {} with {}, not as the {} with {} that its configuration was made "
                "for.\r\n",
                planned.MacText(), back.m_strProductName, PortsText(nBackPorts), strProduct, PortsText(nPorts));
            outcome.strMessage = text;
            outcome.strLog += text;
        }
    }
    done();
}

std::vector<CFleetRun::RunningDevice> CFleetRun::Running() const {
    std::lock_guard lock(m_stateMutex);
    std::vector<RunningDevice> out;
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        if (m_steps[i] >= 0 && !m_finished[i]) out.push_back({m_devices[i], m_steps[i]});
    return out;
}

// Before a stop this also includes devices still waiting for their turn; the list is final only
// after StopStarting().
std::vector<const PlannedDevice*> CFleetRun::NotStarted() const {
    std::lock_guard lock(m_stateMutex);
    std::vector<const PlannedDevice*> out;
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        if (m_steps[i] < 0) out.push_back(m_devices[i]);
    return out;
}

}  // namespace kvr::fleet
