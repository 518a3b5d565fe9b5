/*
 * Runs device sweeps on a worker thread, one at a time, and calls the notify callback when one
 * ends uncancelled. Discover returns at once with null; the results gather in the shared device
 * map.
 */
#include "discovery/qlnx_discovery.h"

#include "discovery/discovered_device.h"
#include "platform/net/udp_socket.h"

namespace kvr {

CQlnxDiscovery::CQlnxDiscovery(NotifyCallback notify, CSettings settings, std::shared_ptr<IQlnxClock> clock)
    : CQlnxClient(std::move(settings), std::move(clock)),
      m_notify(std::move(notify)),
      m_pCancel(std::make_unique<net::CWakeEvent>()) {}

CQlnxDiscovery::~CQlnxDiscovery() {
    // Signalled before the join, which would otherwise wait for the full sweep.
    m_pCancel->Signal();
    if (m_worker.joinable()) m_worker.join();
}

std::unique_ptr<CDeviceMap> CQlnxDiscovery::Discover() {
    // Assigning to a thread still joinable would terminate the program.
    WaitForSweep();
    m_pCancel->Reset();
    {
        std::lock_guard lock(m_mapMutex);
        m_pDevices->RemoveAll();
    }
    // Set before the thread starts, or it could overwrite the worker's false.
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
    {
        std::lock_guard lock(m_mapMutex);
        m_lastStats = stats;
    }
    // Cleared before the callback, which runs on this thread and so must not call Discover: that
    // would join itself.
    m_bRunning = false;
    // A sweep ended by the destructor tells nobody: its receiver is going away.
    if (m_notify && !stats.bCancelled) m_notify();
}

std::unique_ptr<CDeviceMap> CQlnxDiscovery::GetDevices() { return CQlnxClient::GetDevices(); }

bool CQlnxDiscovery::IsDiscovering() const { return m_bRunning; }

void CQlnxDiscovery::WaitForSweep() {
    if (m_worker.joinable()) m_worker.join();
}

}  // namespace kvr
