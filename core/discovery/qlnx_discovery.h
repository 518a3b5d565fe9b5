#pragma once
// Background discovery: Discover() starts a sweep for every device on a worker
// thread and returns at once; when the sweep is over the notify callback runs
// (on the worker thread). The discovery page turns it into its
// FinishedDiscovery event and then reads the records with GetDevices().
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "core/discovery/network_diagnosis.h"
#include "core/discovery/qlnx_client.h"

namespace kvr {

namespace net {
class CWakeEvent;
}

class CQlnxDiscovery : public CQlnxClient {
public:
    using NotifyCallback = std::function<void()>;

    // `notify` is called once at the end of every sweep started by Discover()
    // (it may be empty), unless the destructor ended the sweep. It runs on the
    // worker thread; it may call Discover() again (a new sweep starts) or
    // destroy this object.
    explicit CQlnxDiscovery(NotifyCallback notify, CSettings settings = CSettings{},
                            std::shared_ptr<IQlnxClock> clock = nullptr);
    // Ends a running sweep early (its pass stops at once) and waits for the
    // worker; a sweep ended this way does not call the notify callback.
    ~CQlnxDiscovery() override;

    // Empties the map and starts the sweep; returns nullptr at once. A sweep
    // of this object that is still running is waited for first.
    std::unique_ptr<CDeviceMap> Discover() override;
    std::unique_ptr<CDeviceMap> GetDevices() override;

    // True while a sweep started by Discover() runs.
    bool IsDiscovering() const;
    // Waits for the running sweep, if any (for tests and command-line use).
    void WaitForSweep();

    // After a sweep in which nothing answered, the worker runs the network
    // diagnosis (DiagnoseNetwork with these probes) before it notifies. Set
    // it before Discover().
    void EnableDiagnosis(DiagnosisProbes probes = {});
    // The diagnosis of the latest sweep; null when something answered, the
    // sweep runs, or the diagnosis is not enabled.
    std::shared_ptr<const NetworkDiagnosis> GetDiagnosis() const;

private:
    void SweepThread();

    NotifyCallback m_notify;
    std::unique_ptr<net::CWakeEvent> m_pCancel;
    std::thread m_worker;
    std::thread m_finished;  // a worker whose callback started the next sweep
    std::atomic<bool> m_bRunning{false};
    std::unique_ptr<DiagnosisProbes> m_pDiagnosisProbes;  // null: no diagnosis
    std::shared_ptr<const NetworkDiagnosis> m_pDiagnosis;  // guarded by m_mapMutex
};

}  // namespace kvr
