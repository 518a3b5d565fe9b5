#include "core/fleet/fleet_run.h"

#include <algorithm>
#include <thread>

#include "core/config/port_data.h"
#include "core/discovery/qlnx_client.h"
#include "core/save/save_sequence.h"

namespace kvr::fleet {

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

CFleetRun::CFleetRun(std::vector<PlannedDevice*> devices, FleetRunOptions options, FleetEvents events,
                     std::shared_ptr<CQlnxClient> pQlnx)
    : m_devices(std::move(devices)),
      m_options(std::move(options)),
      m_events(std::move(events)),
      m_pQlnx(std::move(pQlnx)),
      m_steps(m_devices.size(), -1),
      m_finished(m_devices.size(), false) {
    if (!m_pQlnx) m_pQlnx = std::make_shared<CQlnxClient>(m_options.settings);
    m_options.nJobs = std::clamp(m_options.nJobs, 1, 1024);
    m_nFreeJobs = m_options.nJobs;
}

CFleetRun::~CFleetRun() = default;

void CFleetRun::Run() {
    const std::size_t nUnderWay =
        static_cast<std::size_t>(m_options.nJobs) * static_cast<std::size_t>(FleetRunOptions::kDevicesPerJob);
    const std::size_t nThreads = std::min(nUnderWay, m_devices.size());
    std::vector<std::thread> workers;
    workers.reserve(nThreads);
    for (std::size_t i = 0; i < nThreads; ++i) workers.emplace_back([this] { Worker(); });
    for (std::thread& t : workers) t.join();
}

void CFleetRun::StopStarting() {
    {
        std::lock_guard lock(m_jobMutex);
        m_bStopStarting = true;
    }
    m_jobFreed.notify_all();
}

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
        const std::size_t index = m_nNext.fetch_add(1);
        if (index >= m_devices.size()) return;
        // Every run begins with a saving step: it starts with a job.
        if (!TakeJob(true)) return;
        {
            std::lock_guard lock(m_stateMutex);
            // Checked again under the lock: a device counted as not started
            // by NotStarted() never starts afterwards.
            if (m_bStopStarting) {
                GiveJob();
                return;
            }
            m_steps[index] = 0;
        }
        RunOne(index);
    }
}

void CFleetRun::RunOne(std::size_t index) {
    PlannedDevice& planned = *m_devices[index];
    bool bHoldsJob = true;
    CSaveCallbacks callbacks;
    callbacks.onProgress = [this, index, &planned, &bHoldsJob](int nTextId, const CDeviceData&) {
        // Saving IP settings (26) and device settings (28) hold a job; the
        // reboot (36) and the wait for the device (53) leave it.
        const bool bSaving = nTextId == 26 || nTextId == 28;
        if (bSaving && !bHoldsJob) {
            TakeJob(false);
            bHoldsJob = true;
        } else if (!bSaving && bHoldsJob) {
            GiveJob();
            bHoldsJob = false;
        }
        {
            std::lock_guard lock(m_stateMutex);
            m_steps[index] = nTextId;
        }
        if (m_events.onStep) m_events.onStep(planned, nTextId);
    };
    // No one to ask: a refused password is answered like a cancelled login.
    callbacks.askPassword = nullptr;

    CSaveSequence run(std::vector<CDeviceData*>{planned.device.get()}, SCENARIO_NONE, m_options.settings,
                      std::move(callbacks), m_pQlnx);
    run.m_nWaitForDeviceSeconds = m_options.nWaitForDeviceSeconds;
    run.m_webPassword = planned.strWebPassword;
    FleetOutcome outcome;
    outcome.pDevice = &planned;
    outcome.bSaved = run.SaveAll();
    outcome.strMessage = run.GetMessage();
    outcome.strLog = run.GetLog();
    {
        // The outcome is reported before the job goes to the next device, so
        // that a stop it causes (a failure limit, a results file that cannot
        // be written) comes before that device starts.
        std::lock_guard lock(m_finishMutex);
        if (m_events.onFinished) m_events.onFinished(outcome);
    }
    if (bHoldsJob) GiveJob();
    std::lock_guard lock(m_stateMutex);
    m_finished[index] = true;
}

std::vector<CFleetRun::RunningDevice> CFleetRun::Running() const {
    std::lock_guard lock(m_stateMutex);
    std::vector<RunningDevice> out;
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        if (m_steps[i] >= 0 && !m_finished[i]) out.push_back({m_devices[i], m_steps[i]});
    return out;
}

std::vector<const PlannedDevice*> CFleetRun::NotStarted() const {
    std::lock_guard lock(m_stateMutex);
    std::vector<const PlannedDevice*> out;
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        if (m_steps[i] < 0) out.push_back(m_devices[i]);
    return out;
}

}  // namespace kvr::fleet
