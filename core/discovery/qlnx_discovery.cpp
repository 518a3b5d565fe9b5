#include "core/discovery/qlnx_discovery.h"

#include "core/discovery/discovered_device.h"
#include "core/net/udp_socket.h"

namespace kvr {

CQlnxDiscovery::CQlnxDiscovery(NotifyCallback notify, CSettings settings, std::shared_ptr<IQlnxClock> clock)
    : CQlnxClient(std::move(settings), std::move(clock)),
      m_notify(std::move(notify)),
      m_pCancel(std::make_unique<net::CWakeEvent>()) {}

CQlnxDiscovery::~CQlnxDiscovery() {
    m_pCancel->Signal();
    for (std::thread* t : {&m_finished, &m_worker}) {
        if (!t->joinable()) continue;
        // Destroyed from its own end-of-sweep callback: the worker has
        // nothing left to do but return, and cannot wait for itself.
        if (t->get_id() == std::this_thread::get_id()) t->detach();
        else t->join();
    }
}

std::unique_ptr<CDeviceMap> CQlnxDiscovery::Discover() {
    if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id()) {
        // A new sweep started from the end-of-sweep callback (a Refresh):
        // this worker's sweep is over; it is joined later, by another thread.
        if (m_finished.joinable()) m_finished.join();
        m_finished = std::move(m_worker);
    } else {
        WaitForSweep();
    }
    m_pCancel->Reset();
    {
        std::lock_guard lock(m_mapMutex);
        m_pDevices->RemoveAll();
        m_pDiagnosis.reset();
    }
    m_bRunning = true;
    m_worker = std::thread([this] { SweepThread(); });
    return nullptr;
}

void CQlnxDiscovery::SweepThread() {
    CDeviceMap* pMap = nullptr;
    {
        std::lock_guard lock(m_mapMutex);
        pMap = m_pDevices.get();  // never replaced while a sweep runs
    }
    QlnxSweepStats stats = RunSweep(CMacAddress::Broadcast(), *pMap, m_pCancel.get());
    bool bNothing = false;
    {
        std::lock_guard lock(m_mapMutex);
        m_lastStats = stats;
        bNothing = pMap->IsEmpty();
    }
    if (bNothing && !stats.bCancelled && m_pDiagnosisProbes) {
        auto diagnosis = std::make_shared<const NetworkDiagnosis>(DiagnoseNetwork(GetSettings(), *m_pDiagnosisProbes));
        std::lock_guard lock(m_mapMutex);
        m_pDiagnosis = std::move(diagnosis);
    }
    m_bRunning = false;
    // A sweep ended by the destructor tells nobody: its receiver is going away.
    // The callback may start a new sweep or destroy this object: it runs on a
    // copy, and nothing of this object is touched after it.
    if (!stats.bCancelled) {
        NotifyCallback notify = m_notify;
        if (notify) notify();
    }
}

std::unique_ptr<CDeviceMap> CQlnxDiscovery::GetDevices() { return CQlnxClient::GetDevices(); }

bool CQlnxDiscovery::IsDiscovering() const { return m_bRunning; }

void CQlnxDiscovery::EnableDiagnosis(DiagnosisProbes probes) {
    m_pDiagnosisProbes = std::make_unique<DiagnosisProbes>(std::move(probes));
}

std::shared_ptr<const NetworkDiagnosis> CQlnxDiscovery::GetDiagnosis() const {
    std::lock_guard lock(m_mapMutex);
    return m_pDiagnosis;
}

void CQlnxDiscovery::WaitForSweep() {
    for (std::thread* t : {&m_finished, &m_worker}) {
        if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
    }
}

}  // namespace kvr
