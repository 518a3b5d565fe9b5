#pragma once
// Applying a plan: the save run of the wizard (CSaveSequence) for every
// ready device, several devices at a time. Each device runs its own save
// sequence with its own HTTP client; they share one QLNX client, so that the
// searches for devices coming back from their reboots can share sweeps.
//
// Jobs: at most nJobs devices are in a saving step at once (IP settings over
// QLNX, factory reset and command lines over HTTP). A device that reboots
// and is searched for leaves its job to the next device, so that the
// seconds of rebooting overlap; at most kDevicesPerJob * nJobs devices are
// under way at once. A device spends far longer after its reboot (two
// pauses of 2 s, the device's own restart, a search) than in its saving
// steps (well under a second against a quick web server), so a job serves
// several waiting devices: with too few under way the jobs stand idle and
// devices start in waves, each waiting for the last to finish.
//
//   CFleetRun run(plan.devices pointers, options, events, qlnx);
//   run.Run();            // blocks until every device finished or, after
//                         // StopStarting(), the running ones finished
//
// Acting on the planned device, and on it alone: before anything carries a
// password, a device's run
//   1. takes the device's lock (CDeviceLock, when FleetRunOptions names the
//      program): a device another run is configuring is left alone
//      ("being configured by PID N (kvrctl apply)", not started);
//   2. searches for the device afresh: the address of that answer is the one
//      used. A device that moved since the plan is followed to its new
//      address (the log says so); whatever answers at the old address gets
//      nothing. A device that no longer answers, that two hosts answer for,
//      or that answers as another product or port count, fails with nothing
//      sent;
//   3. records "started" in the results file (FleetRunOptions::pResults)
//      and each step after, each line synced before the step's first
//      command, so that a kill leaves a record of how far every device got;
//   4. on an HTTP connection, checks the kernel's neighbour entry of the
//      peer against the device's MAC (setting [fleet] check_link_address,
//      default on);
//   5. after the reboot, accepts the device found again only when it reports
//      the product and port count the configuration was made for.
//
// Passwords: the QLNX one in the device's record, the web one (the HTTP
// commands) in PlannedDevice::strWebPassword. Nothing here asks for a password: a refused password ends the device's
// run with the wizard's texts for a cancelled login ("The specified username
// or password is incorrect. ..." and "Access denied.").
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/settings.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/results_file.h"

namespace kvr {
class CQlnxClient;
}

namespace kvr::fleet {

struct FleetOutcome {
    const PlannedDevice* pDevice = nullptr;
    bool bSaved = false;
    bool bNotStarted = false;  // nothing was sent: another run holds the device, or no record could be written
    std::string strMessage;  // the save run's message (CR LF line ends)
    std::string strLog;      // the save run's log
};

struct FleetEvents {
    // A device starts a step (text id 26, 28, 36 or 53 as the save page
    // shows them). Any worker thread.
    std::function<void(const PlannedDevice& device, int nTextId)> onStep;
    // A device finished. Any worker thread; calls are not concurrent.
    std::function<void(const FleetOutcome& outcome)> onFinished;
};

struct FleetRunOptions {
    // Under way per job; each costs a thread and its HTTP client (about
    // 0.1 MiB) while it waits.
    static constexpr int kDevicesPerJob = 8;
    int nJobs = 8;
    CSettings settings;
    int nWaitForDeviceSeconds = 60;  // per search, as in the wizard
    // The name in the device locks ("kvrctl apply", "kvrwiz"); empty: the
    // run takes no locks.
    std::string strProgram;
    // Where the "started" and step lines go before each step (null:
    // nowhere); `hostName` gives a device's host name for them.
    CResultsFile* pResults = nullptr;
    std::function<std::string(const PlannedDevice&)> hostName;
};

// Whether the HTTP connections of a fleet run check the neighbour entry of
// their peer: the settings entry [fleet] check_link_address ("0", "no",
// "false", "off" turn it off), else on.
bool CheckLinkAddressSetting(const CSettings& settings);

// The results line of a device's step (outcome "started"; nTextId 0 before
// the first step).
ResultRecord StartedRecord(const PlannedDevice& device, int nTextId, const std::string& strHostName);

// The wait for a device after its reboot: the settings entry [timing]
// wait_for_device_s (0 to 3600; shortened by tests only), else 60.
int WaitForDeviceSeconds(const CSettings& settings);

class CFleetRun {
public:
    // `devices` (not owned) must be ready and outlive the run.
    CFleetRun(std::vector<PlannedDevice*> devices, FleetRunOptions options, FleetEvents events,
              std::shared_ptr<CQlnxClient> pQlnx);
    ~CFleetRun();
    CFleetRun(const CFleetRun&) = delete;
    CFleetRun& operator=(const CFleetRun&) = delete;

    // Runs every device; returns when all have finished or, after
    // StopStarting, when the running ones have.
    void Run();
    // No new device starts from now on (running devices go on). Safe from
    // any thread (not from a signal handler).
    void StopStarting();
    bool IsStopping() const { return m_bStopStarting.load(); }

    struct RunningDevice {
        const PlannedDevice* pDevice;
        int nTextId;  // current step, 0 before the first
    };
    // The devices running now with their step.
    std::vector<RunningDevice> Running() const;
    // Devices that were never started (after StopStarting).
    std::vector<const PlannedDevice*> NotStarted() const;

private:
    void Worker();
    void RunOne(std::size_t index);
    // The device answers as planned, right now: false with the message and
    // the log's lines when it does not (nothing has been sent then).
    bool ProveIdentity(PlannedDevice& planned, std::string& strMessage, std::string& strLog);
    // Adds a "started" line; false when it cannot be written.
    bool RecordStep(const PlannedDevice& planned, int nTextId, std::string& strError);
    void Finish(const FleetOutcome& outcome);
    // A job for a saving step; false (nothing taken) when bUnlessStopping
    // and StopStarting came first.
    bool TakeJob(bool bUnlessStopping);
    void GiveJob();

    std::vector<PlannedDevice*> m_devices;
    FleetRunOptions m_options;
    FleetEvents m_events;
    std::shared_ptr<CQlnxClient> m_pQlnx;

    std::atomic<std::size_t> m_nNext{0};
    std::atomic<bool> m_bStopStarting{false};
    mutable std::mutex m_stateMutex;
    std::vector<int> m_steps;        // per device: -1 not started, 0 started, else the step text id
    std::vector<bool> m_finished;
    std::mutex m_finishMutex;        // serialises onFinished
    std::mutex m_jobMutex;
    std::condition_variable m_jobFreed;
    int m_nFreeJobs = 0;
};

}  // namespace kvr::fleet
