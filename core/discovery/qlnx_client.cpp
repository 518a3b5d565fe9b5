#include "core/discovery/qlnx_client.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "core/common/string_table.h"
#include "core/discovery/card_finder.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_packets.h"
#include "core/net/interfaces.h"
#include "core/net/port_holders.h"
#include "core/net/udp_socket.h"

namespace kvr {

namespace {

// Receive buffer asked for each exchange socket: a sweep over thousands of
// devices gets its answers in one burst, and the socket must keep them all
// until they are read.
constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;
// Datagrams drained per system call while a pass collects answers.
constexpr size_t kReceiveBatch = 64;
// A search for up to this many devices sends one request per device still
// missing, addressed to its MAC; for more, one request to every device.
constexpr size_t kMaxTargetedMacs = 8;

// The engine state shared by every client of the process: one lock for the
// network exchanges, and the diagnostic text of the last failure.
struct QlnxEngine {
    std::mutex exchangeLock;
    // Held from the set-up to the close of every exchange socket on a fixed
    // local port: the process has one such socket at a time.
    std::mutex fixedPortLock;
    std::mutex textLock;
    std::string strLastError;
};

QlnxEngine& Engine() {
    static QlnxEngine engine;
    return engine;
}

void SetLastErrorText(std::string text) {
    if (text.size() > 255) text.resize(255);  // a 256-character buffer
    std::lock_guard lock(Engine().textLock);
    Engine().strLastError = std::move(text);
}

class CSystemQlnxClock : public IQlnxClock {
public:
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<IQlnxClock> SystemQlnxClock() {
    static auto clock = std::make_shared<CSystemQlnxClock>();
    return clock;
}

// ---------------------------------------------------------------------------
// CDeviceMap

CDeviceMap::CDeviceMap() = default;
CDeviceMap::~CDeviceMap() = default;
CDeviceMap::CDeviceMap(CDeviceMap&&) noexcept = default;
CDeviceMap& CDeviceMap::operator=(CDeviceMap&&) noexcept = default;

std::unique_ptr<CDeviceMap> CDeviceMap::Clone() const {
    auto copy = std::make_unique<CDeviceMap>();
    for (const auto& [mac, device] : m_map) {
        if (device) copy->m_map.emplace(mac, std::make_unique<CDiscoveredDevice>(*device));
    }
    return copy;
}

void CDeviceMap::SetAt(const CMacAddress& mac, std::unique_ptr<CDiscoveredDevice> device) {
    m_map[mac] = std::move(device);
}

const CDiscoveredDevice* CDeviceMap::Lookup(const CMacAddress& mac) const {
    auto it = m_map.find(mac);
    return it == m_map.end() ? nullptr : it->second.get();
}

CDiscoveredDevice* CDeviceMap::Lookup(const CMacAddress& mac) {
    auto it = m_map.find(mac);
    return it == m_map.end() ? nullptr : it->second.get();
}

bool CDeviceMap::RemoveKey(const CMacAddress& mac) { return m_map.erase(mac) > 0; }

void CDeviceMap::RemoveAll() { m_map.clear(); }

// ---------------------------------------------------------------------------
// CQlnxClient

// The searches waiting for a shared sweep. A search joins the list, and the
// first waiting search that finds no sweep running runs one for every search
// on the list that no sweep serves yet; a search is served only by a sweep
// that started after it joined, so an answer from before (a device about to
// reboot, say) never counts.
struct CQlnxClient::SharedSweeps {
    struct Search {
        CMacAddress mac;
        bool bInSweep = false;
        bool bServed = false;
        std::unique_ptr<CDiscoveredDevice> result;
    };
    std::mutex mutex;
    std::condition_variable served;
    bool bRunning = false;
    unsigned long long nSweeps = 0;
    std::vector<std::shared_ptr<Search>> searches;
};

CQlnxClient::CQlnxClient(CSettings settings, std::shared_ptr<IQlnxClock> clock)
    : m_pDevices(std::make_unique<CDeviceMap>()),
      m_pCancelWaits(std::make_unique<net::CWakeEvent>()),
      m_settings(std::move(settings)),
      m_pClock(clock ? std::move(clock) : SystemQlnxClock()) {}

CQlnxClient::~CQlnxClient() = default;

void CQlnxClient::SetSharedSweeps(bool bShared) {
    if (bShared && !m_pShared) m_pShared = std::make_unique<SharedSweeps>();
    if (!bShared) m_pShared.reset();
}

unsigned long long CQlnxClient::GetSharedSweepCount() const {
    if (!m_pShared) return 0;
    std::lock_guard lock(m_pShared->mutex);
    return m_pShared->nSweeps;
}

std::unique_ptr<CDiscoveredDevice> CQlnxClient::FindDeviceShared(const CMacAddress& mac) {
    SharedSweeps& s = *m_pShared;
    auto me = std::make_shared<SharedSweeps::Search>();
    me->mac = mac;
    std::unique_lock lock(s.mutex);
    s.searches.push_back(me);
    while (!me->bServed) {
        if (s.bRunning) {
            s.served.wait(lock);
            continue;
        }
        // Run one sweep for every search not yet in one.
        s.bRunning = true;
        ++s.nSweeps;
        std::vector<std::shared_ptr<SharedSweeps::Search>> batch;
        std::set<CMacAddress> macs;
        for (const auto& search : s.searches) {
            if (search->bInSweep) continue;
            search->bInSweep = true;
            batch.push_back(search);
            macs.insert(search->mac);
        }
        lock.unlock();
        const CMacAddress target = macs.size() == 1 ? *macs.begin() : CMacAddress::Broadcast();
        CDeviceMap found;
        const QlnxSweepStats stats = RunSweep(target, found, m_pCancelWaits.get(), &macs);
        {
            std::lock_guard statsLock(m_mapMutex);
            m_lastStats = stats;
        }
        lock.lock();
        for (const auto& search : batch) {
            if (const CDiscoveredDevice* device = found.Lookup(search->mac))
                search->result = std::make_unique<CDiscoveredDevice>(*device);
            search->bServed = true;
        }
        std::erase_if(s.searches, [](const auto& search) { return search->bServed; });
        s.bRunning = false;
        s.served.notify_all();
    }
    return std::move(me->result);
}

std::string CQlnxClient::GetLastErrorText() {
    std::lock_guard lock(Engine().textLock);
    return Engine().strLastError;
}

void CQlnxClient::ClearLastErrorText() { SetLastErrorText({}); }

uint32_t CQlnxClient::GroupAddress() const {
    uint32_t group = 0;
    if (!net::ParseIpv4(m_settings.strQlnxGroup, group)) net::ParseIpv4(QLNX_MULTICAST_GROUP, group);
    return group;
}

std::vector<uint32_t> CQlnxClient::GetInterfaceAddresses() const {
    if (m_settings.interfaces.empty()) return net::DefaultDiscoveryAddresses();
    std::vector<uint32_t> result;
    for (const std::string& text : m_settings.interfaces) {
        uint32_t addr = 0;
        // 0.0.0.0 counts as "no interface": the system's default.
        if (net::ParseIpv4(text, addr)) result.push_back(addr);
    }
    return result;
}

QlnxSweepStats CQlnxClient::GetLastSweepStats() const {
    std::lock_guard lock(m_mapMutex);
    return m_lastStats;
}

int CQlnxClient::BindLocalPort(net::CUdpSocket& socket) const {
    const uint16_t port = m_settings.nLocalPort;
    // Without SO_REUSEADDR: a second program on the same fixed port must fail
    // here rather than share the port and take the other's answers.
    const int err = socket.Bind(INADDR_ANY, port);
    if (err == 0) return QLNX_SETUP_OK;
    if (err == EADDRINUSE && port != 0) {
        const net::PortHolders holders = net::FindUdpPortHolders(port, "/proc", ::getpid());
        SetLastErrorText(FormatText("Network Failure.\n(The local UDP port %u is %s; set another local_port or "
                                    "end that program.)",
                                    static_cast<unsigned>(port), net::DescribePortHolders(holders).c_str()));
    } else {
        SetLastErrorText(FormatText("Network Failure.\n(Binding socket failed! Error: %d)", err));
    }
    socket.Close();
    return QLNX_SETUP_BIND_FAILED;
}

std::unique_lock<std::mutex> CQlnxClient::LockFixedPort() const {
    if (m_settings.nLocalPort == 0) return {};
    return std::unique_lock(Engine().fixedPortLock);
}

int CQlnxClient::SetUpSocket(net::CUdpSocket& socket, uint32_t dwInterface) const {
    if (int err = socket.Open(); err != 0) {
        SetLastErrorText(FormatText("Network Problem \n\nSocket error code: %d", err));
        return QLNX_SETUP_SOCKET_FAILED;
    }
    socket.SetReceiveBuffer(kReceiveBufferBytes);
    // The card each answer came through is read from the packet information.
    socket.SetPacketInfo(true);
    if (int err = socket.SetMulticastTtl(QLNX_MULTICAST_TTL); err != 0) {
        SetLastErrorText(
            FormatText("Warning\n\nNetwork Problem \n(setsockopt-ttl failure:  Error code: %d)\n", err));
    }
    if (dwInterface == 0) {
        // The system chooses address and interface; answers to the group
        // come in through the interface the system picks for it (a machine
        // without a multicast route has none: not fatal). A fixed local port
        // is bound here; else the first send picks one.
        if (m_settings.nLocalPort != 0) {
            if (int setup = BindLocalPort(socket); setup != QLNX_SETUP_OK) return setup;
        }
        socket.JoinGroup(GroupAddress(), 0);
        return QLNX_SETUP_OK;
    }
    // The interface address must be one of this machine's own: a socket
    // bound to it tells.
    {
        net::CUdpSocket probe;
        int err = probe.Open();
        if (err == 0) err = probe.Bind(dwInterface, 0);
        if (err != 0) {
            SetLastErrorText(FormatText("Network Failure.\n(Binding socket failed! Error: %d)", err));
            socket.Close();
            return QLNX_SETUP_BIND_FAILED;
        }
    }
    // The exchange socket itself listens on the wildcard address: a device
    // without an address answers by broadcast (from 0.0.0.0 to
    // 255.255.255.255), others to the subnet's broadcast address or to the
    // group, and a socket bound to the card's own address receives only what
    // is sent to that address. Sending keeps to the card through the
    // multicast interface. The port is the fixed local port when one is
    // set, else chosen by the system.
    if (int setup = BindLocalPort(socket); setup != QLNX_SETUP_OK) return setup;
    if (int err = socket.SetMulticastInterface(dwInterface); err != 0) {
        SetLastErrorText(FormatText("Network Problem \n(setsockopt-if failure:  Error code: %d)\n", err));
        socket.Close();
        return QLNX_SETUP_MULTICAST_IF_FAILED;
    }
    // Answers sent to the group (at this socket's port) arrive only through a
    // card that joined it. Not fatal: unicast and broadcast answers still do.
    socket.JoinGroup(GroupAddress(), dwInterface);
    return QLNX_SETUP_OK;
}

int CQlnxClient::GetMaxDevicesPerSweep() const {
    const std::string text = m_settings.Get("qlnx.max_devices");
    if (!text.empty()) {
        try {
            const long value = std::stol(text);
            if (value > 0 && value <= 10 * kMaxDevicesPerSweep) return static_cast<int>(value);
        } catch (const std::exception&) {
        }
    }
    return kMaxDevicesPerSweep;
}

namespace {


// The answers one sweep got for one MAC. Two answers claiming the MAC with
// different IP settings, or coming from different hosts with different
// contents, mean that someone else answers for the device: the record is in
// conflict. The same answer repeated, or arriving through two cards, is not.
class AnswerClaims {
public:
    AnswerClaims() = default;
    AnswerClaims(const QlnxResponse& r, const net::Datagram& d)
        : m_ip(r.ip), m_mask(r.subnetMask), m_gateway(r.gateway), m_dwFrom(d.fromAddr), m_nContents(Contents(d)) {
        Note(r, d);
    }

    void Add(const QlnxResponse& r, const net::Datagram& d) {
        if (r.ip != m_ip || r.subnetMask != m_mask || r.gateway != m_gateway ||
            (d.fromAddr != m_dwFrom && Contents(d) != m_nContents))
            m_bConflict = true;
        Note(r, d);
    }

    bool IsConflict() const { return m_bConflict; }

    // The claimed addresses, then the senders not among them.
    std::vector<CIpAddress> Addresses() const {
        std::vector<CIpAddress> out = m_claimed;
        for (const CIpAddress& a : m_senders) {
            if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
        }
        return out;
    }

private:
    // A hostile host may answer many times: a few addresses are enough to
    // tell the user.
    static constexpr size_t kMaxKept = 8;

    static size_t Contents(const net::Datagram& d) {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size()));
    }
    static void Keep(std::vector<CIpAddress>& list, const CIpAddress& a) {
        if (a.IsZero() || list.size() >= kMaxKept) return;
        if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
    }
    void Note(const QlnxResponse& r, const net::Datagram& d) {
        Keep(m_claimed, r.ip);
        CIpAddress from;
        from.SetFromNetworkOrder(d.fromAddr);
        Keep(m_senders, from);
    }

    CIpAddress m_ip, m_mask, m_gateway;
    uint32_t m_dwFrom = 0;
    size_t m_nContents = 0;
    bool m_bConflict = false;
    std::vector<CIpAddress> m_claimed;
    std::vector<CIpAddress> m_senders;
};

}  // namespace

std::vector<int> CQlnxClient::RequestOffsetsMs() const {
    // The first request at once, the repeats after spacing, 3 x spacing,
    // 7 x spacing ...: the gap doubles, so that a burst of answers to one
    // request has left the network before the next request.
    const int nRepeats = std::clamp(m_settings.nRequestRepeats, 1, kMaxRequestRepeats);
    const long long spacing = std::max(1, m_settings.nRepeatSpacingMs);
    std::vector<int> offsets;
    for (int k = 0; k < nRepeats; ++k)
        offsets.push_back(static_cast<int>(std::min<long long>(spacing * ((1LL << k) - 1), 3600000)));
    return offsets;
}

std::vector<int> CQlnxClient::CommandSendOffsetsMs() const {
    // Sent again while no reply came, after first, 3 x first, 7 x first ...
    // within the reply wait (1, 3 and 7 s of 15 s by default).
    std::vector<int> offsets = {0};
    if (m_settings.nRequestRepeats <= 1) return offsets;
    const long long first = std::max(1, m_settings.nResendFirstMs);
    for (int k = 1; k < 16; ++k) {
        const long long at = first * ((1LL << k) - 1);
        if (at >= m_settings.nReplyWaitMs) break;
        offsets.push_back(static_cast<int>(at));
    }
    return offsets;
}

QlnxSweepStats CQlnxClient::RunSweep(const CMacAddress& target, CDeviceMap& into, const net::CWakeEvent* cancel,
                                     const std::set<CMacAddress>* pWanted) {
    using namespace std::chrono;
    QlnxSweepStats stats;
    const auto sweepStart = steady_clock::now();
    auto msSinceStart = [&] { return duration<double, std::milli>(steady_clock::now() - sweepStart).count(); };
    std::vector<uint32_t> addresses = GetInterfaceAddresses();
    if (addresses.empty()) addresses.push_back(0);  // one pass through the default interface
    const CCardFinder cards(addresses, net::ListLocalInterfaces());
    // A hostile host can answer with any number of made-up devices; the
    // sweep keeps at most this many distinct ones.
    const size_t nMaxDevices = static_cast<size_t>(GetMaxDevicesPerSweep());

    const std::vector<uint8_t> request = EncodeDiscoveryRequest(target);
    const uint32_t group = GroupAddress();
    const int silenceMs = std::max(0, m_settings.nSilenceMs);
    const int passLimitMs = std::max(silenceMs, m_settings.nPassLimitMs);
    const std::vector<int> requestOffsets = RequestOffsetsMs();
    // A search for known devices stops repeating its request once all of
    // them have answered.
    std::set<CMacAddress> wanted;
    if (pWanted) wanted = *pWanted;
    else if (!target.IsBroadcast()) wanted.insert(target);
    // A shared search (a fleet run's) ends a short grace after the last
    // datagram once all its devices have answered: a device holds its job
    // while it is searched for, and the full silence would double that.
    const int graceMs = pWanted ? std::clamp(m_settings.nAnsweredGraceMs, 0, silenceMs) : silenceMs;

    // The passes of all cards run at the same time, one socket per card. A
    // fixed local port can be held by one socket only: the cards then take
    // turns, one pass after the other.
    std::vector<std::vector<size_t>> rounds;
    if (m_settings.nLocalPort == 0) {
        rounds.emplace_back();
        for (size_t i = 0; i < addresses.size(); ++i) rounds.back().push_back(i);
    } else {
        for (size_t i = 0; i < addresses.size(); ++i) rounds.push_back({i});
    }
    // Where a card of the list is: a device that answers through two cards
    // keeps the card that comes later in the list (in the order of the
    // sweep's passes before they ran at the same time); through one card,
    // its newest answer counts.
    auto cardRank = [&](uint32_t dwCard, size_t nChannelRank) {
        auto it = std::find(addresses.begin(), addresses.end(), dwCard);
        return it == addresses.end() ? nChannelRank : static_cast<size_t>(it - addresses.begin());
    };

    // The answer list of the current round: per MAC the record built from
    // the answer that counts, with the rank of its card. Records are built as
    // the answers arrive, so that merging at the end costs nothing but moves.
    struct Answer {
        size_t nRank = 0;
        std::unique_ptr<CDiscoveredDevice> device;
    };
    std::map<CMacAddress, Answer> answers;
    // What the sweep saw of every MAC, over all its cards and rounds: a
    // second host answering for a device puts its record in conflict.
    std::map<CMacAddress, AnswerClaims> claims;
    std::vector<net::Datagram> batch;
    batch.reserve(kReceiveBatch);
    std::vector<size_t> ready;
    QlnxResponse response;

    for (const std::vector<size_t>& round : rounds) {
        if (cancel && cancel->IsSignalled()) {
            stats.bCancelled = true;
            break;
        }
        std::unique_lock fixedPort = LockFixedPort();
        // One socket per card, set up in the order of the list; a set-up that
        // fails ends the sweep, and only the cards before it search.
        struct Channel {
            net::CUdpSocket socket;
            uint32_t dwCard = 0;
            size_t nRank = 0;
        };
        std::vector<Channel> channels;
        channels.reserve(round.size());
        for (size_t index : round) {
            ++stats.nPasses;
            Channel channel;
            if (int setup = SetUpSocket(channel.socket, addresses[index]); setup != QLNX_SETUP_OK) {
                stats.nSetupResult = setup;
                break;
            }
            channel.dwCard = addresses[index];
            channel.nRank = index;
            channels.push_back(std::move(channel));
        }
        std::vector<net::CUdpSocket*> sockets;
        for (Channel& c : channels) sockets.push_back(&c.socket);
        size_t nDistinct = into.GetCount();  // distinct MACs in `into` and `answers`
        std::set<CMacAddress> missing = wanted;

        if (!channels.empty()) {
            // Without shared sweeps the engine lock is held for the whole
            // round; with them only while sending.
            std::unique_lock lock(Engine().exchangeLock, std::defer_lock);
            if (!m_pShared) lock.lock();
            auto sendAll = [&] {
                std::unique_lock sendLock(Engine().exchangeLock, std::defer_lock);
                if (m_pShared) sendLock.lock();
                // A failed send leaves nothing to answer; the round then ends
                // after its silence like one in which no device answered.
                // A search for a few devices asks each of those still
                // missing by its MAC: on a large LAN the others stay quiet.
                const bool bTargeted = !wanted.empty() && wanted.size() <= kMaxTargetedMacs;
                for (Channel& c : channels) {
                    if (!bTargeted) {
                        c.socket.SendTo(request, group, m_settings.nQlnxPort);
                        continue;
                    }
                    for (const CMacAddress& mac : missing)
                        c.socket.SendTo(EncodeDiscoveryRequest(mac), group, m_settings.nQlnxPort);
                }
                ++stats.nRequests;
            };
            const auto roundStart = steady_clock::now();
            sendAll();
            size_t nSent = 1;
            // The round ends after the silence that follows the last request
            // or the last datagram (the time spent decoding does not count),
            // and in any case at roundEnd.
            const auto roundEnd = roundStart + milliseconds(passLimitMs);
            auto silenceEnd = steady_clock::now() + milliseconds(silenceMs);
            for (;;) {
                const bool bMoreRequests = nSent < requestOffsets.size() && (wanted.empty() || !missing.empty());
                const auto nextRequest = bMoreRequests ? roundStart + milliseconds(requestOffsets[nSent])
                                                       : steady_clock::time_point::max();
                const auto wake = bMoreRequests ? nextRequest : silenceEnd;
                const bool bLimitFirst = roundEnd <= wake;
                const auto until = bLimitFirst ? roundEnd : wake;
                const auto now = steady_clock::now();
                // Rounded up: the silence lasts at least its full length.
                const auto left =
                    std::max<long long>(0, duration_cast<milliseconds>(until - now + microseconds(999)).count());
                const net::WaitResult wr = net::WaitAnyReadable(sockets, static_cast<int>(left), cancel, ready);
                if (wr == net::WaitResult::Timeout) {
                    if (bLimitFirst) {
                        for (const Channel& c : channels) stats.passLimitHit.push_back(c.dwCard);
                        break;
                    }
                    if (bMoreRequests) {
                        sendAll();
                        ++nSent;
                        silenceEnd = steady_clock::now() + milliseconds(silenceMs);
                        continue;
                    }
                    break;
                }
                if (wr == net::WaitResult::Woken) stats.bCancelled = true;
                if (wr != net::WaitResult::Readable) break;
                for (size_t ci : ready) {
                    Channel& channel = channels[ci];
                    // Drain what is queued first, decode afterwards: a burst
                    // of answers must leave the socket buffer quickly.
                    batch.clear();
                    if (channel.socket.ReceiveBatch(batch, QLNX_MAX_DATAGRAM, kReceiveBatch) == 0) {
                        // Readable but nothing to read (an error was queued):
                        // consume it so the loop does not spin.
                        net::Datagram dummy;
                        int err = 0;
                        channel.socket.Receive(dummy, QLNX_MAX_DATAGRAM, true, err);
                        continue;
                    }
                    const auto received = steady_clock::now();
                    stats.nDatagrams += batch.size();
                    stats.dLastDatagramMs = msSinceStart();
                    for (const net::Datagram& d : batch) {
                        uint32_t dwCard = channel.dwCard;
                        if (!cards.Find(d, channel.dwCard, dwCard)) continue;
                        if (ParseReply(d.bytes.data(), d.bytes.size(), response) != QLNX_PARSE_OK ||
                            response.nType != QLNX_TYPE_DISCOVERY_REPLY)
                            continue;
                        ++stats.nAnswers;
                        const size_t nRank = cardRank(dwCard, channel.nRank);
                        auto it = answers.find(response.mac);
                        if (it == answers.end()) {
                            const bool bKnown = into.Lookup(response.mac) != nullptr;
                            if (!bKnown && nDistinct >= nMaxDevices) {
                                ++stats.nDroppedOverLimit;
                                if (!stats.bDeviceLimitHit) {
                                    stats.bDeviceLimitHit = true;
                                    SetLastErrorText(FormatText(
                                        "Warning\n\nMore than %d devices answered; the answers of further devices "
                                        "were ignored.\n",
                                        static_cast<int>(nMaxDevices)));
                                }
                                continue;
                            }
                            if (!bKnown) ++nDistinct;
                            it = answers.emplace(response.mac, Answer{nRank, nullptr}).first;
                        }
                        // Every answer counts for the conflict, whichever
                        // card it came through.
                        if (auto c = claims.find(response.mac); c != claims.end())
                            c->second.Add(response, d);
                        else
                            claims.emplace(response.mac, AnswerClaims(response, d));
                        if (it->second.device && nRank < it->second.nRank) {
                            continue;  // this MAC already answered through a card later in the list
                        }
                        missing.erase(response.mac);
                        it->second.nRank = nRank;
                        it->second.device =
                            CDiscoveredDevice::FromResponse(response, this, dwCard, m_settings.strFactoryPassword);
                    }
                    const bool bAllAnswered = !wanted.empty() && missing.empty();
                    silenceEnd = received + milliseconds(bAllAnswered ? graceMs : silenceMs);
                }
            }
        }
        for (Channel& c : channels) c.socket.Close();

        // Merge the answers into the map.
        {
            std::lock_guard mapLock(m_mapMutex);
            for (auto& [mac, answer] : answers) {
                if (auto c = claims.find(mac); c != claims.end() && c->second.IsConflict()) {
                    answer.device->m_conflictAddresses = c->second.Addresses();
                    ++stats.nConflicts;
                }
                into.SetAt(mac, std::move(answer.device));
            }
        }
        answers.clear();
        if (stats.bCancelled || stats.nSetupResult != QLNX_SETUP_OK) break;
    }
    stats.dSweepMs = msSinceStart();
    return stats;
}

std::unique_ptr<CDeviceMap> CQlnxClient::Discover() { return GetDevices(); }

std::unique_ptr<CDeviceMap> CQlnxClient::GetDevices() {
    std::lock_guard lock(m_mapMutex);
    return m_pDevices->Clone();
}

std::unique_ptr<CDiscoveredDevice> CQlnxClient::FindDevice(const CMacAddress& mac) {
    if (m_pShared) return FindDeviceShared(mac);
    // The sweep fills a temporary map; the client's own map stays as it was.
    CDeviceMap found;
    QlnxSweepStats stats = RunSweep(mac, found, m_pCancelWaits.get());
    {
        std::lock_guard lock(m_mapMutex);
        m_lastStats = stats;
    }
    const CDiscoveredDevice* device = found.Lookup(mac);
    return device ? std::make_unique<CDiscoveredDevice>(*device) : nullptr;
}

std::unique_ptr<CDiscoveredDevice> CQlnxClient::WaitForDevice(const CMacAddress& mac, int nSeconds) {
    // Whole seconds, as the moments of the attempts are compared.
    auto seconds = [this] {
        return std::chrono::floor<std::chrono::seconds>(Now().time_since_epoch()).count();
    };
    const auto start = seconds();
    std::unique_ptr<CDiscoveredDevice> device = FindDevice(mac);
    auto mark = seconds();
    if (device) return device;
    for (;;) {
        if (mark - start >= nSeconds || WaitsCancelled()) return nullptr;
        mark = seconds();
        device = FindDevice(mac);
        if (device) return device;
        const std::chrono::milliseconds pause(std::max(0, m_settings.nPauseMs));
        if (m_pClock == SystemQlnxClock()) {
            // The real pause ends early when the waits are cancelled.
            m_pCancelWaits->WaitFor(static_cast<int>(pause.count()));
        } else {
            m_pClock->Sleep(pause);
        }
    }
}

static bool IsReplyToCommand(const QlnxResponse& response, const CMacAddress& mac, std::string& strWhy) {
    switch (response.nType) {
    case QLNX_TYPE_SET_IP_REPLY:
    case QLNX_TYPE_REBOOT_REPLY:
    case QLNX_TYPE_DHCP_REPLY:
    case QLNX_TYPE_COMMAND_REPLY:
        break;
    default:
        strWhy = FormatText("a packet of type %d is no command result", static_cast<int>(response.nType));
        return false;
    }
    // A reply that names no device may be the device's own; one that names
    // another device is not.
    if (!response.mac.IsZero() && response.mac != mac) {
        strWhy = "it names the device " + response.mac.Format();
        return false;
    }
    return true;
}

bool CQlnxClient::AcceptCommandReply(const net::Datagram& reply, const CDiscoveredDevice& device,
                                     bool bKeepRefusalText, int& exchange) {
    QlnxResponse response;
    std::string message;
    const int parsed = ParseReply(reply.bytes.data(), reply.bytes.size(), response, &message);
    std::string why;
    if (response.nType == 0 && parsed == QLNX_PARSE_INVALID) why = "it is no QLNX packet";
    if (why.empty() && IsReplyToCommand(response, device.m_mac, why)) {
        if (parsed == QLNX_PARSE_REFUSED && bKeepRefusalText) SetLastErrorText(message);
        exchange = parsed;
        return true;
    }
    CIpAddress from;
    from.SetFromNetworkOrder(reply.fromAddr);
    NoteIgnoredReply(FormatText("Ignored a datagram from %s while waiting for the reply of %s: %s.", from.Format(),
                                device.m_mac.Format(), why));
    return false;
}

void CQlnxClient::NoteIgnoredReply(std::string note) {
    std::lock_guard lock(m_notesMutex);
    if (m_ignoredReplies.size() >= kMaxNotes) m_ignoredReplies.erase(m_ignoredReplies.begin());
    m_ignoredReplies.push_back(std::move(note));
}

std::vector<std::string> CQlnxClient::TakeIgnoredReplies() {
    std::lock_guard lock(m_notesMutex);
    return std::exchange(m_ignoredReplies, {});
}

void CQlnxClient::CancelWaits() { m_pCancelWaits->Signal(); }
void CQlnxClient::ResumeWaits() { m_pCancelWaits->Reset(); }
bool CQlnxClient::WaitsCancelled() const { return m_pCancelWaits->IsSignalled(); }

int CQlnxClient::Exchange(const CDiscoveredDevice& device, const std::vector<uint8_t>& request,
                          bool bKeepRefusalText) {
    if (device.IsInConflict()) {
        // Two hosts answered for the MAC: the command and its password could
        // reach a stranger. Nothing is sent.
        SetLastErrorText(FormatText("More than one host answers for the device %s (%s); nothing was sent.",
                                    device.m_mac.Format(), device.ConflictAddressesText()));
        return QLNX_ERR_CONFLICT;
    }
    if (WaitsCancelled()) return QLNX_ERR_NETWORK;
    if (request.empty()) {
        // Only a password too long for its length byte makes a request
        // impossible; it cannot be the device's password, so the device would
        // refuse it: report it as refused, sending nothing.
        SetLastErrorText("The password is longer than 255 bytes.");
        return MapQlnxResult(QLNX_EXCHANGE_OFFSET + QLNX_EXCHANGE_REFUSED);
    }
    std::unique_lock fixedPort = LockFixedPort();
    net::CUdpSocket socket;
    if (int setup = SetUpSocket(socket, device.m_dwInterface); setup != QLNX_SETUP_OK)
        return MapQlnxResult(setup);

    // The same request is sent again at growing intervals while no reply
    // has come (a lost request or a lost reply); the commands are
    // idempotent, and a device that rebooted on an earlier copy no longer
    // hears the later ones or answers them once it is back.
    using namespace std::chrono;
    const std::vector<int> sendOffsets = CommandSendOffsetsMs();
    int exchange = 0;
    {
        std::unique_lock lock(Engine().exchangeLock);
        const auto start = steady_clock::now();
        const auto deadline = start + milliseconds(std::max(0, m_settings.nReplyWaitMs));
        bool bSent = socket.SendTo(request, GroupAddress(), m_settings.nQlnxPort) == 0;
        size_t nSent = 1;
        // With shared sweeps the lock covers the sends only: the reply comes
        // to this socket alone, and other exchanges need not wait for it.
        if (m_pShared) lock.unlock();
        if (!bSent) {
            exchange = QLNX_EXCHANGE_WAIT_FAILED;
        } else {
            for (;;) {
                const bool bMore = nSent < sendOffsets.size();
                const auto nextSend = bMore ? start + milliseconds(sendOffsets[nSent]) : deadline;
                const auto until = std::min(nextSend, deadline);
                const auto left = std::max<long long>(
                    0, duration_cast<milliseconds>(until - steady_clock::now() + microseconds(999)).count());
                const net::WaitResult wr = socket.WaitReadable(static_cast<int>(left), m_pCancelWaits.get());
                if (wr == net::WaitResult::Timeout) {
                    if (bMore && nextSend < deadline) {
                        std::unique_lock sendLock(Engine().exchangeLock, std::defer_lock);
                        if (m_pShared) sendLock.lock();
                        // A send that fails now leaves the copies already sent.
                        socket.SendTo(request, GroupAddress(), m_settings.nQlnxPort);
                        ++nSent;
                        continue;
                    }
                    exchange = QLNX_EXCHANGE_TIMEOUT;
                    break;
                }
                if (wr != net::WaitResult::Readable) {
                    exchange = QLNX_EXCHANGE_WAIT_FAILED;
                    break;
                }
                net::Datagram reply;
                int err = 0;
                if (!socket.Receive(reply, QLNX_MAX_DATAGRAM, true, err)) {
                    // A queued error (an ICMP report, say) is no reply.
                    if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNREFUSED || err == EINTR) continue;
                    exchange = QLNX_EXCHANGE_WAIT_FAILED;
                    break;
                }
                // Anyone on the LAN can send to the socket: whatever is not
                // this device's command result is noted and ignored, and
                // the wait goes on to the same end.
                if (AcceptCommandReply(reply, device, bKeepRefusalText, exchange)) break;
            }
        }
    }
    socket.Close();
    return MapQlnxResult(exchange == 0 ? 0 : QLNX_EXCHANGE_OFFSET + exchange);
}

int CQlnxClient::SetIpSettings(const CDiscoveredDevice& device) {
    if (!device.GetNewIp() || !device.GetNewSubnetMask() || !device.GetNewGateway())
        return MapQlnxResult(QLNX_RAW_MISSING_PARAMETER);
    return Exchange(device,
                    EncodeSetIpRequest(*device.GetNewIp(), *device.GetNewSubnetMask(), *device.GetNewGateway(),
                                       device.m_mac, device.m_strPassword),
                    false);
}

int CQlnxClient::Reboot(const CDiscoveredDevice& device) {
    return Exchange(device, EncodeRebootRequest(device.m_mac, device.m_strPassword), true);
}

int CQlnxClient::EnableDhcp(const CDiscoveredDevice& device) {
    return Exchange(device, EncodeDhcpRequest(true, device.m_mac, device.m_strPassword), false);
}

int CQlnxClient::DisableDhcp(const CDiscoveredDevice& device) {
    return Exchange(device, EncodeDhcpRequest(false, device.m_mac, device.m_strPassword), false);
}

// ---------------------------------------------------------------------------
// The record's commands go to the client that found it.

namespace {
int WithoutClient() {
    SetLastErrorText("The device record has no QLNX client.");
    return QLNX_ERR_NETWORK;
}
}  // namespace

int CDiscoveredDevice::SetIpSettings() { return m_pClient ? m_pClient->SetIpSettings(*this) : WithoutClient(); }
int CDiscoveredDevice::Reboot() { return m_pClient ? m_pClient->Reboot(*this) : WithoutClient(); }
int CDiscoveredDevice::EnableDhcp() { return m_pClient ? m_pClient->EnableDhcp(*this) : WithoutClient(); }
int CDiscoveredDevice::DisableDhcp() { return m_pClient ? m_pClient->DisableDhcp(*this) : WithoutClient(); }

}  // namespace kvr
