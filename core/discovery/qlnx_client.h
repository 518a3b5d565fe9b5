#pragma once
// QLNX device access: discovery sweeps over the local interfaces, finding one
// device by MAC, and the device commands (set IP settings, reboot, DHCP on/off).
//
// Threads: a CQlnxClient may be used from one thread at a time, except that a
// CQlnxDiscovery's background sweep runs on its own worker thread. Every QLNX
// exchange on the network (each discovery pass, each command) holds the
// process-wide engine lock, so only one runs at a time.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/common/settings.h"
#include "core/config/address_values.h"

namespace kvr {

class CDiscoveredDevice;
struct QlnxResponse;

namespace net {
class CUdpSocket;
class CWakeEvent;
struct Datagram;
}  // namespace net

// Results of the socket set-up (raw values; MapQlnxResult turns them into 1001).
constexpr int QLNX_SETUP_OK = 0;
constexpr int QLNX_SETUP_INIT_FAILED = 1;    // never on this platform; kept for the code table
constexpr int QLNX_SETUP_SOCKET_FAILED = 2;
constexpr int QLNX_SETUP_BIND_FAILED = 4;
constexpr int QLNX_SETUP_MULTICAST_IF_FAILED = 5;

// Time source of the waits that last seconds (WaitForDevice): tests replace it
// by a clock they drive. The default is std::chrono::steady_clock and
// std::this_thread::sleep_for.
class IQlnxClock {
public:
    virtual ~IQlnxClock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};
std::shared_ptr<IQlnxClock> SystemQlnxClock();

// Records by MAC address; the map owns its records.
class CDeviceMap {
public:
    using Map = std::map<CMacAddress, std::unique_ptr<CDiscoveredDevice>>;

    CDeviceMap();
    ~CDeviceMap();
    CDeviceMap(CDeviceMap&&) noexcept;
    CDeviceMap& operator=(CDeviceMap&&) noexcept;
    CDeviceMap(const CDeviceMap&) = delete;
    CDeviceMap& operator=(const CDeviceMap&) = delete;

    // A new map holding copies of every record.
    std::unique_ptr<CDeviceMap> Clone() const;

    // Stores `device` under `mac`, deleting the record stored there before.
    void SetAt(const CMacAddress& mac, std::unique_ptr<CDiscoveredDevice> device);
    // The record of `mac` or nullptr; the map keeps it.
    const CDiscoveredDevice* Lookup(const CMacAddress& mac) const;
    CDiscoveredDevice* Lookup(const CMacAddress& mac);
    bool RemoveKey(const CMacAddress& mac);
    void RemoveAll();
    size_t GetCount() const { return m_map.size(); }
    bool IsEmpty() const { return m_map.empty(); }

    // Iteration in MAC order: (mac, unique_ptr<CDiscoveredDevice>) pairs.
    Map::const_iterator begin() const { return m_map.begin(); }
    Map::const_iterator end() const { return m_map.end(); }

private:
    Map m_map;
};

// What the latest sweep of a client did (for diagnostics and kvrctl).
struct QlnxSweepStats {
    int nPasses = 0;                 // passes that ran (set-up included), one per card
    int nRequests = 0;               // discovery requests sent per card (the first and its repeats)
    int nSetupResult = 0;            // 0, or the set-up code that ended the sweep
    size_t nDatagrams = 0;           // datagrams received in all passes
    size_t nAnswers = 0;             // of them, decoded discovery answers
    std::vector<uint32_t> passLimitHit;  // interface addresses whose pass was cut by nPassLimitMs
    bool bDeviceLimitHit = false;    // more distinct devices answered than a sweep keeps
    size_t nDroppedOverLimit = 0;    // answers of devices beyond that bound, dropped
    bool bCancelled = false;         // ended early because the client was destroyed
    size_t nConflicts = 0;           // records put in conflict (two hosts answered for one MAC)
    double dLastDatagramMs = 0;      // when the last datagram arrived, from the start of the sweep
    double dSweepMs = 0;             // duration of the whole sweep
};

class CQlnxClient {
public:
    // Distinct devices one sweep keeps; answers of further devices are
    // dropped with a warning (last-error text, sweep statistics). The setting
    // "qlnx.max_devices" may change it.
    static constexpr int kMaxDevicesPerSweep = 10000;

    // `settings` gives the port, group, interfaces and timings; `clock`
    // defaults to SystemQlnxClock().
    explicit CQlnxClient(CSettings settings = CSettings{}, std::shared_ptr<IQlnxClock> clock = nullptr);
    virtual ~CQlnxClient();
    CQlnxClient(const CQlnxClient&) = delete;
    CQlnxClient& operator=(const CQlnxClient&) = delete;

    // The base client does not search: it returns a snapshot like GetDevices.
    // CQlnxDiscovery starts a background sweep and returns nullptr.
    virtual std::unique_ptr<CDeviceMap> Discover();
    // A new map with copies of all current records; the caller owns it.
    virtual std::unique_ptr<CDeviceMap> GetDevices();
    // Repeats FindDevice until the device answers or `nSeconds` have passed
    // (pauses of nPauseMs between attempts); nullptr when not found.
    virtual std::unique_ptr<CDiscoveredDevice> WaitForDevice(const CMacAddress& mac, int nSeconds);
    // One synchronous sweep with a request addressed to `mac`. The client's
    // own map is left as it was. nullptr when the device did not answer.
    virtual std::unique_ptr<CDiscoveredDevice> FindDevice(const CMacAddress& mac);

    // Device commands, addressed to device.m_mac with device.m_strPassword,
    // through the interface device.m_dwInterface (0: system default). Each
    // takes up to nReplyWaitMs and returns 0, QLNX_ERR_NETWORK,
    // QLNX_ERR_NO_RESPONSE, QLNX_ERR_ACCESS_DENIED or (SetIpSettings without
    // new IP, mask or gateway; nothing is sent) QLNX_ERR_MISSING_PARAMETER.
    virtual int SetIpSettings(const CDiscoveredDevice& device);
    virtual int Reboot(const CDiscoveredDevice& device);
    virtual int EnableDhcp(const CDiscoveredDevice& device);
    virtual int DisableDhcp(const CDiscoveredDevice& device);

    // Shared sweeps, for callers that search for many devices at once from
    // several threads (applying a configuration to a fleet): the searches of
    // FindDevice and WaitForDevice that wait at the same time share one
    // sweep (addressed to the one MAC when only one device is searched for,
    // else to every device), and every exchange holds the engine lock only
    // while it sends, so that commands and sweeps do not queue behind each
    // other's waits. Off by default: the wizard searches for one device at a
    // time and every exchange holds the lock for its whole length. Set it
    // before the client is used.
    void SetSharedSweeps(bool bShared);
    bool HasSharedSweeps() const { return m_pShared != nullptr; }
    // Sweeps run by the shared searches so far (for tests and benchmarks).
    unsigned long long GetSharedSweepCount() const;

    // Ends the searches and command waits of this client that run now, and
    // keeps later ones from starting, until ResumeWaits(): a run being
    // cancelled or destroyed need not sit out a search. Any thread.
    void CancelWaits();
    void ResumeWaits();
    bool WaitsCancelled() const;

    // Datagrams that arrived while a command waited for its reply and were
    // not taken as the reply (another device's result, a discovery answer,
    // garbage), one note each; taking them empties the list.
    std::vector<std::string> TakeIgnoredReplies();

    const CSettings& GetSettings() const { return m_settings; }
    // The largest nRequestRepeats used.
    static constexpr int kMaxRequestRepeats = 10;
    // When the discovery requests of a pass leave, in ms from its start:
    // 0, then spacing x 1, 3, 7 ... (nRequestRepeats in all).
    std::vector<int> RequestOffsetsMs() const;
    // When a device command is sent, in ms from the first send: 0, then
    // nResendFirstMs x 1, 3, 7 ... while below nReplyWaitMs; only 0 when
    // nRequestRepeats is 1.
    std::vector<int> CommandSendOffsetsMs() const;
    // The interface addresses (network byte order) of a sweep, in order: the
    // configured ones, else the multicast-capable interfaces that are up
    // (loopback only when configured). Empty: one pass through the default.
    std::vector<uint32_t> GetInterfaceAddresses() const;
    QlnxSweepStats GetLastSweepStats() const;
    int GetMaxDevicesPerSweep() const;

    // Diagnostic text of the last socket set-up failure or refused reboot of
    // the process (empty when none).
    static std::string GetLastErrorText();
    static void ClearLastErrorText();

    // Prepares a UDP socket for one exchange through `dwInterface` (network
    // byte order, 0 = system default): TTL 64, packet information on, and
    // when an interface is given: the address checked to be local, the socket
    // bound to the wildcard address (at the fixed local port of the
    // settings, else a port chosen by the system) so that broadcast and
    // group answers reach it, the interface as multicast interface, the group
    // joined on it. Without an interface the socket is bound only for a fixed
    // local port. A fixed port that another socket holds fails with
    // QLNX_SETUP_BIND_FAILED and a last-error text that names the process
    // holding it, when /proc shows it.
    // Returns a QLNX_SETUP_* code; failures set the last-error text.
    int SetUpSocket(net::CUdpSocket& socket, uint32_t dwInterface) const;

protected:
    // Runs one sweep for `target` (every device: FF:FF:FF:FF:FF:FF) and merges
    // the answers into `into` at its end; `cancel` (may be null) ends it
    // early. The passes of all cards run at the same time (one after the
    // other with a fixed local port), each sending its request
    // nRequestRepeats times; the repeats stop once every device of `pWanted`
    // (default: `target` unless it is the broadcast MAC) has answered.
    // Returns what the sweep did.
    QlnxSweepStats RunSweep(const CMacAddress& target, CDeviceMap& into, const net::CWakeEvent* cancel,
                            const std::set<CMacAddress>* pWanted = nullptr);

    std::chrono::steady_clock::time_point Now() { return m_pClock->Now(); }

    mutable std::mutex m_mapMutex;  // guards m_pDevices and m_lastStats
    std::unique_ptr<CDeviceMap> m_pDevices;
    QlnxSweepStats m_lastStats;
    std::unique_ptr<net::CWakeEvent> m_pCancelWaits;  // CancelWaits()

private:
    struct SharedSweeps;
    std::unique_ptr<CDiscoveredDevice> FindDeviceShared(const CMacAddress& mac);
    int Exchange(const CDiscoveredDevice& device, const std::vector<uint8_t>& request, bool bKeepRefusalText);
    // Whether `reply` answers the command to `device` (a command result
    // that names the device or no device); then `exchange` is its decoding
    // result. Anything else is noted (TakeIgnoredReplies).
    bool AcceptCommandReply(const net::Datagram& reply, const CDiscoveredDevice& device, bool bKeepRefusalText,
                            int& exchange);
    void NoteIgnoredReply(std::string note);
    static constexpr size_t kMaxNotes = 32;
    uint32_t GroupAddress() const;
    int BindLocalPort(net::CUdpSocket& socket) const;
    // With a fixed local port: the process-wide lock that keeps a second
    // exchange socket of this process off the port (empty lock otherwise).
    std::unique_lock<std::mutex> LockFixedPort() const;

    CSettings m_settings;
    std::shared_ptr<IQlnxClock> m_pClock;
    std::unique_ptr<SharedSweeps> m_pShared;
    std::mutex m_notesMutex;
    std::vector<std::string> m_ignoredReplies;
};

}  // namespace kvr
