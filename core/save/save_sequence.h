#pragma once
// The save run: writes the collected configuration into every device of the
// device list, in list order, and reports through callbacks (no windows here;
// the save page turns the callbacks into its own events).
//
// For each device d (network data n, discovered record r = n.m_device):
//   1. the run's password = r's password;
//   2. NeedsIpSave (r has no IP address or is misconfigured): Save IP
//      settings over QLNX; if NeedsRebootAfterIp (also misconfigured): Reboot;
//      then Wait for the device;
//   3. always: Save device settings (factory reset + command lines over HTTP),
//      Reboot, Wait for the device.
// The run stops at the first failed step. After the last device, with every
// step done, the closing text chosen by the scenario is added to the message.
//
// API for the save page:
//
//   CSaveCallbacks cb;
//   cb.onProgress = [](int nTextId, const CDeviceData& d) { ... };
//       at the start of every step: nTextId is the step text (26 "Saving IP
//       settings...", 28 "Saving device settings...", 36 "Rebooting device...",
//       53 "Waiting for device..."). Runs on the worker thread.
//   cb.onPasswordRequest = [](const CDeviceData& d) { ... };
//       the device refused the password: show the login dialog for d's
//       record (user "root", not editable) and answer later, from any
//       thread, with run.AnswerPassword(bConfirmed, strTyped). Runs on the
//       worker thread, which then waits for the answer; the page stops its
//       progress timer meanwhile. Destroying the run while it waits counts
//       as cancelled (the run ends without calling onComplete).
//   cb.askPassword = [](const CDeviceData& d, std::string& strPassword) -> bool { ... };
//       the same as one blocking call (tools and tests): store the typed
//       password in strPassword and return true, or return false on cancel.
//       Used when onPasswordRequest is empty. Neither: as if cancelled.
//   cb.onComplete = [](bool bSuccess, const std::string& strMessage, const std::string& strLog) { ... };
//       once, at the end of the run, on the worker thread. It may start the
//       run again (Start) or destroy it; the texts it gets are its own copies.
//
//   CSaveSequence run(deviceList, nScenario, settings, cb);
//   run.Start();            // worker thread; or SaveAll() to run on this thread
//   ...                     // the page keeps the user on the page meanwhile
//   run.Wait();             // joins the worker (the destructor does it too)
//
// While the run is under way nothing else may touch the device list or the
// configuration objects. A failed run leaves the configuration as it was
// apart from what the devices reported back (UpdateFromRecord after a
// successful wait), so a new run sends everything again.
//
// Texts: the message is what the user sees; the log is the detailed report.
// The step lines go into the log without a line end, so that "SUCCESS!" or
// "FAILED!" ends the same line; every other text ends with CR LF. Passwords
// never appear in either.
//
// Timings: the pause after every successful QLNX command and before every
// search is CSettings::nPauseMs (2000 ms); each search waits up to
// m_nWaitForDeviceSeconds (60; the settings entry [timing] wait_for_device_s
// may shorten it) for the device; at most 10 searches.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/common/settings.h"
#include "core/config/device_data.h"
#include "core/save/command_submission.h"
#include "core/save/http_client.h"

namespace kvr {

class CQlnxClient;
class CDiscoveredDevice;

struct CSaveCallbacks {
    std::function<void(int nTextId, const CDeviceData& device)> onProgress;
    std::function<void(const CDeviceData& device)> onPasswordRequest;
    std::function<bool(const CDeviceData& device, std::string& strPassword)> askPassword;
    std::function<void(bool bSuccess, const std::string& strMessage, const std::string& strLog)> onComplete;
};

// Step selection.
bool NeedsIpSave(const CDeviceData& device);
bool NeedsRebootAfterIp(const CDeviceData& device);

// Seconds the progress bar of a run over `devices` spans.
int EstimateProgressTotal(const std::vector<CDeviceData*>& devices);
int EstimateProgressTotal(const CDeviceList& devices);

// Text of a QLNX result for the user (1001..1004, else "QLNX error. ...").
std::string QlnxErrorText(int nResult);

class CSaveSequence {
public:
    static constexpr int kSecondsSaveIp = 10;
    static constexpr int kSecondsSaveDevice = 10;
    static constexpr int kSecondsReboot = 30;
    static constexpr int kWaitTries = 10;
    static constexpr int kQlnxAttempts = 3;

    // `devices` are not owned and must outlive the run. `pQlnx` is the client
    // used for the commands and searches; nullptr: the run makes its own from
    // `settings`, and destroying the run then ends a search or command wait
    // under way at once.
    CSaveSequence(std::vector<CDeviceData*> devices, int nScenario, CSettings settings, CSaveCallbacks callbacks,
                  std::shared_ptr<CQlnxClient> pQlnx = nullptr);
    CSaveSequence(const CDeviceList& devices, int nScenario, CSettings settings, CSaveCallbacks callbacks,
                  std::shared_ptr<CQlnxClient> pQlnx = nullptr);
    ~CSaveSequence();
    CSaveSequence(const CSaveSequence&) = delete;
    CSaveSequence& operator=(const CSaveSequence&) = delete;

    // Runs on a worker thread: SaveAll, then onComplete. A run still going is
    // waited for first (unless Start is called from its own onComplete).
    void Start();
    void Wait();
    // The answer to the pending password question (onPasswordRequest);
    // ignored when no question is pending.
    void AnswerPassword(bool bConfirmed, const std::string& strPassword);
    // True while the worker waits for AnswerPassword.
    bool IsAskingPassword() const;

    // Runs every step on the calling thread; TRUE when every device was saved.
    // Starts with an empty message and log. Does not call onComplete.
    bool SaveAll();

    const std::string& GetMessage() const { return m_strMessage; }
    const std::string& GetLog() const { return m_strLog; }
    int GetProgressTotal() const { return EstimateProgressTotal(m_devices); }

    // For tests and tools: how long one search for a device may take.
    int m_nWaitForDeviceSeconds = 60;
    // The password of the HTTP commands when it is not the QLNX password (a
    // factory-fresh device has one of each); unset: the run's password for
    // both, as the wizard uses it.
    std::optional<std::string> m_webPassword;
    // Before the first byte goes over an HTTP connection to the device, the
    // kernel's neighbour entry of the connection's peer must name the
    // device's MAC address (a fleet run: the address may belong to another
    // device by now). A peer on loopback, or reached through a router, has
    // no entry to ask: the log says so and the request goes on.
    bool m_bCheckLinkAddress = false;
    // Non-empty: each device's lock (CDeviceLock) is taken under this name
    // ("kvrwiz") before anything is sent to it, and a device that another
    // run holds is not touched (the wizard's own save; a fleet run holds its
    // devices' locks itself).
    std::string m_strLockProgram;

private:
    bool SaveDevice(CDeviceData& device, std::string& strPassword);
    bool RunQlnxStep(CDeviceData& device, int nTextId, int nFailureTextId, bool bSetIp, std::string& strPassword);
    bool WaitForDevice(CDeviceData& device);
    // The last reboot got no reply at all; the next wait for the device
    // decides whether it rebooted.
    bool m_bRebootReplyMissing = false;
    bool SaveDeviceSettings(CDeviceData& device, std::string& strPassword);
    std::string ClosingText(const CDeviceData& device) const;
    void Progress(int nTextId, const CDeviceData& device);
    void Pause();
    bool AskPassword(const CDeviceData& device, std::string& strPassword);
    bool Cancelled() const;

    std::vector<CDeviceData*> m_devices;
    int m_nScenario;
    CSettings m_settings;
    CSaveCallbacks m_callbacks;
    std::shared_ptr<CQlnxClient> m_pQlnx;
    bool m_bOwnClient = false;  // m_pQlnx was made by the run
    CHttpClient m_webClient;
    std::string m_strMessage;
    std::string m_strLog;
    std::vector<std::string> m_strIgnoredNotes;  // of the current QLNX step
    std::thread m_worker;
    std::thread m_finished;  // a worker whose onComplete started the next run

    // The pending password question and the end of the run by destruction.
    mutable std::mutex m_askMutex;
    std::condition_variable m_askCv;
    bool m_bAsking = false;
    bool m_bAnswered = false;
    bool m_bAnswerConfirmed = false;
    std::string m_strAnswer;
    bool m_bCancelled = false;
};

}  // namespace kvr
