/*
 * Runs many simulated devices in one process: they answer QLNX datagrams, take commands over HTTP
 * and reboot on a timer. One thread receives datagrams, one sends queued answers when they are
 * due, one runs timed tasks, and the web servers share a pool of workers. Device state is guarded
 * by m_mutex; a change takes a snapshot under that lock and the file is written after it is
 * released. Stopping a web server or booting the serial lines waits for threads that may need
 * m_mutex, so both are done without holding it. Start opens everything, and Stop also undoes a
 * partial start.
 */
#include "programs/kvrsim/simulator.h"


#include "core/common/safe_files.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <deque>
#include <malloc.h>
#include <sys/resource.h>

#include <httplib.h>

#include "core/common/json_text.h"
#include "core/discovery/qlnx_packets.h"
#include "programs/kvrsim/sim_commands.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/sim_lines.h"
#include "programs/kvrsim/sim_qlnx.h"

namespace kvr::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRealm = "KVR device";
// recvfrom cuts a longer datagram to this size, and ParseRequest then refuses it if its declared
// length reaches past the cut.
constexpr size_t kMaxRequestBytes = 2048;
constexpr int kSocketBuffer = 4 * 1024 * 1024;

std::string Errno(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

bool IsLoopbackAddress(const CIpAddress& ip) { return ip.GetOctet(0) == 127; }

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes standard base64 (padding optional); false on any other character.
bool DecodeBase64(const std::string& in, std::string& out) {
    out.clear();
    int bits = 0;
    uint32_t acc = 0;
    size_t i = 0;
    for (; i < in.size() && in[i] != '='; ++i) {
        const int v = Base64Value(in[i]);
        if (v < 0) return false;
        // Each character adds 6 bits and a byte is taken whenever 8 are there. For "TWE=" the
        // values 19 and 22 give 12 bits, of which the upper 8 are 77 ('M'); the 4 left and the 6
        // of value 4 give 97 ('a'), and the last 2 bits are dropped. Old bits shifted out at the
        // top of acc were already used.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    for (; i < in.size(); ++i) {
        if (in[i] != '=') return false;
    }
    return true;
}

// "Basic <base64 of user:password>" carrying user root and `password`.
bool IsAuthorized(const std::string& header, const std::string& password) {
    const std::string prefix = "Basic ";
    // The scheme must match exactly, including case and the single space, and something must
    // follow it.
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return false;
    std::string decoded;
    if (!DecodeBase64(header.substr(prefix.size()), decoded)) return false;
    return decoded == "root:" + password;
}

std::string CommandText(const QlnxRequest& req) {
    switch (req.nType) {
    case QLNX_TYPE_SET_IP:
        return "set-ip ip=" + req.ip.Format() + " mask=" + req.subnetMask.Format() + " gateway=" + req.gateway.Format();
    case QLNX_TYPE_REBOOT: return "reboot";
    case QLNX_TYPE_DHCP: return req.bDhcp ? "dhcp on" : "dhcp off";
    default: return "type " + std::to_string(req.nType);
    }
}

}  // namespace

// One answer waiting in m_sendQueue. The queue is a heap ordered by due and then seq, so neither
// may change while the entry is in it.
struct CSimulator::Outgoing {
    Clock::time_point due;
    uint64_t seq = 0;
    uint32_t fromAddr = 0;  // network order; 0: the answer socket
    uint32_t toAddr = 0;  // network order
    uint16_t toPort = 0;  // host order
    std::vector<uint8_t> bytes;
};

struct CSimulator::Task {
    Clock::time_point due;
    uint64_t seq = 0;
    std::function<void()> fn;
};

namespace {
// Makes std::push_heap and std::pop_heap, which put the largest element first, yield the earliest
// due time instead. Entries due at the same moment leave in the order of their seq: of 7 and 8, 7
// goes first.
template <typename T>
struct LaterFirst {
    bool operator()(const T& a, const T& b) const { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }
};
}  // namespace

// Worker threads shared by every web server: started when a connection
// finds none idle, never more than the bound. A thread that cannot be
// started leaves the job to the running ones (or, with none, to the caller).
class CSimulator::CWorkerPool {
public:
    explicit CWorkerPool(size_t maxThreads) : m_nMax(maxThreads) {}
    ~CWorkerPool() {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_all();
        for (auto& t : m_threads) t.join();
    }

    // The job is queued before a thread is started, so a new worker finds it when it first takes
    // the lock. If the start fails while other workers exist, the job stays queued for them.
    void Submit(std::function<void()> job) {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_nIdle == 0 && m_threads.size() < m_nMax) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                // The lock has been held since the push, so the last entry is still this caller's
                // job. It is released before the job runs, because the job may take long or submit
                // more work.
                if (m_threads.empty()) {
                    // No worker at all: run it here rather than never.
                    std::function<void()> mine = std::move(m_jobs.back());
                    m_jobs.pop_back();
                    lock.unlock();
                    Run(mine);
                    return;
                }
            }
        }
        lock.unlock();
        m_cv.notify_one();
    }

    static void Run(std::function<void()>& job) {
        try {
            job();
        } catch (...) {
            // A connection's failure ends that connection, not the worker.
        }
    }

private:
    void Work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_nIdle;
            m_cv.wait(lock, [this] { return m_bStop || !m_jobs.empty(); });
            --m_nIdle;
            // The wait ends with an empty queue only when stopping, so jobs queued before the stop
            // are still carried out before the destructor's join returns.
            if (m_jobs.empty()) return;  // stopping
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            Run(job);
            lock.lock();
        }
    }

    const size_t m_nMax;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_nIdle = 0;
    bool m_bStop = false;
};

// The task queue of one web server: its connections go to the shared pool,
// at most kMaxWorkersPerDevice at a time; the rest wait their turn. Shutdown
// returns once none of them runs any more.
class CSimulator::CDeviceTaskQueue : public httplib::TaskQueue {
public:
    explicit CDeviceTaskQueue(CWorkerPool& pool) : m_pool(pool) {}

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(m_mutex);
        if (m_nRunning >= kMaxWorkersPerDevice) {
            m_waiting.push_back(std::move(fn));
            return;
        }
        ++m_nRunning;
        // Released before Submit because the pool may run the job right here when it has no
        // worker; Serve then locks this same mutex, which would deadlock if it were still held.
        lock.unlock();
        m_pool.Submit([this, job = std::move(fn)]() mutable { Serve(std::move(job)); });
    }

    // A running slot is given up only when nothing waits, so a count of zero also means that the
    // waiting connections have been served. The jobs hold a pointer to this queue, which is why it
    // may be destroyed only after this returns.
    void shutdown() override {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_nRunning == 0; });
    }

private:
    // Keeps one running slot for as long as connections wait, taking them in order of arrival.
    // With a limit of 2 and five connections, two go to the pool and the other three are taken
    // over by whichever slot finishes first.
    void Serve(std::function<void()> job) {
        for (;;) {
            CWorkerPool::Run(job);
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty()) {
                --m_nRunning;
                // Signalled with the mutex held: once shutdown can continue, the queue may be
                // destroyed, and its condition variable must not be touched after that.
                m_done.notify_all();
                return;
            }
            job = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
    }

    CWorkerPool& m_pool;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_waiting;
    size_t m_nRunning = 0;
};

// One listening web server and the thread that runs it.
class CSimulator::CWebServer {
public:
    explicit CWebServer(CWorkerPool& pool) {
        // The pool is captured by reference and used whenever the server begins to listen, so it
        // has to outlive this object.
        m_server.new_task_queue = [&pool] { return new CDeviceTaskQueue(pool); };
        m_server.set_read_timeout(kHttpIoTimeoutSeconds, 0);
        m_server.set_write_timeout(kHttpIoTimeoutSeconds, 0);
        m_server.set_keep_alive_max_count(5);
        m_server.set_keep_alive_timeout(kHttpIoTimeoutSeconds);
        // Bodies with a length are refused here before they are read;
        // chunked ones are bounded by the handlers that read them.
        m_server.set_payload_max_length(kMaxHttpBody);
        m_server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content("Error: internal error\n", "text/plain");
        });
        // Address reuse for quick restarts, but no port sharing: a second
        // server on the same address and port must fail to start.
        m_server.set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    }
    ~CWebServer() { Stop(); }

    httplib::Server& Server() { return m_server; }

    // Binding happens on the calling thread, so an address in use is reported through the return
    // value; only the accept loop moves to the new thread. A false return leaves no thread behind.
    bool Listen(const std::string& host, uint16_t port, std::string& error) {
        // Cleared first so that a failure that sets no errno gets the general text instead of the
        // message of some older error.
        errno = 0;
        if (!m_server.bind_to_port(host, port)) {
            const int err = errno;
            error = "cannot listen on " + host + ":" + std::to_string(port) +
                    (err ? " (" + Errno(err) + ")" : std::string(" (address in use or not local)"));
            return false;
        }
        m_bListenReturned = false;
        try {
            m_thread = std::thread([this] {
                m_server.listen_after_bind();
                m_bListenReturned = true;
            });
        } catch (const std::system_error& e) {
            error = "cannot start the web server thread for " + host + " (" + e.what() +
                    "): too many devices with web servers for this system; use fewer devices or --no-http";
            m_server.stop();
            return false;
        }
        return true;
    }

    void Stop() {
        // Covers a server that never got its thread as well as a second call, such as the one from
        // the destructor after an explicit Stop.
        if (!m_thread.joinable()) return;
        // stop() does nothing until the server thread has marked itself
        // running; stopping right after Listen() must not leave the thread
        // blocked in accept() for ever.
        while (!m_bListenReturned) {
            if (m_server.is_running()) {
                m_server.stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_thread.join();
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::atomic<bool> m_bListenReturned{false};
};

// Reads a request body through `reader` into `body`, at most kMaxHttpBody
// bytes whatever the transfer encoding. False when the body was longer (the
// rest is not read) or the read failed; `res` then holds the refusal.
bool ReadBoundedBody(const httplib::Request& req, const httplib::ContentReader& reader, std::string& body,
                     httplib::Response& res) {
    bool bTooLong = false;
    bool bRead = false;
    const std::string announced = req.get_header_value("Content-Length");
    // An unsigned 64-bit number has up to 20 digits, so a text of at most 18 cannot overflow
    // strtoull. Anything longer counts as too long without being converted.
    if (!announced.empty() && (announced.size() > 18 || std::strtoull(announced.c_str(), nullptr, 10) > kMaxHttpBody)) {
        bTooLong = true;  // announced too long: not read at all
    } else {
        bRead = reader([&](const char* data, size_t length) {
        // Checked before appending, so body never grows past kMaxHttpBody, whatever the size of
        // the pieces. Returning false makes the reader stop and report failure, and bTooLong tells
        // that case from a broken connection.
        if (body.size() + length > kMaxHttpBody) {
            bTooLong = true;
            return false;
        }
            body.append(data, length);
            return true;
        });
    }
    if (bRead && !bTooLong) return true;
    // What is left of the body stays unread: the connection cannot carry
    // another request.
    res.set_header("Connection", "close");
    if (bTooLong) {
        res.status = 413;
        res.set_content("Error: request body longer than " + std::to_string(kMaxHttpBody) + " bytes\n", "text/plain");
    } else {
        res.status = 400;
        res.set_content("Error: incomplete request body\n", "text/plain");
    }
    return false;
}

// Every other request with a body still reads it through the bound (the
// library alone would read a chunked body of any length).
void AddBoundedFallbacks(httplib::Server& server) {
    const auto notFound = [](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
        std::string body;
        if (!ReadBoundedBody(req, reader, body, res)) return;
        res.status = 404;
        res.set_content("Error: not found\n", "text/plain");
    };
    // The pattern matches every path and the library tries handlers in the order they were
    // registered, so this has to come after a server's own routes or it would hide them.
    server.Post(".*", notFound);
    server.Put(".*", notFound);
    server.Patch(".*", notFound);
    server.Delete(".*", notFound);
}

// Returns an empty string when the count fits, else a message for the user. The limit is the
// smallest of the built-in bound, half the user's process limit and half the system's thread
// limit: with a process limit of 1000 it is at most 500. Root is exempt from the process limit, so
// that one is skipped for it. A limit that cannot be read is left out of the comparison.
std::string WebServerCountProblem(size_t webDevices) {
    // Each web server has a listening thread; the shared workers and the
    // simulator's own threads come on top.
    const size_t need = webDevices + kMaxWebWorkers + 8;
    size_t limit = kMaxWebDevices + kMaxWebWorkers + 8;
    rlimit r{};
    if (getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY && geteuid() != 0)
        limit = std::min<size_t>(limit, static_cast<size_t>(r.rlim_cur) / 2);
    if (std::ifstream in("/proc/sys/kernel/threads-max"); in) {
        size_t systemMax = 0;
        if (in >> systemMax && systemMax > 0) limit = std::min(limit, systemMax / 2);
    }
    if (need <= limit) return {};
    // The reverse of the sum in need. The comparison keeps the unsigned subtraction from wrapping
    // when the limit does not even cover the shared threads.
    const size_t allowed = limit > kMaxWebWorkers + 8 ? limit - kMaxWebWorkers - 8 : 0;
    return std::to_string(webDevices) + " devices with web servers need " + std::to_string(need) +
           " threads; at most " + std::to_string(allowed) +
           " devices can have web servers here (give --no-http for large device counts)";
}

// A device's position in m_devices is its index everywhere else: m_web, m_stateSeq, m_linesBooted
// and m_stateFiles have one entry for each device in the same order, and m_byMac leads from a MAC
// to that position. The vectors are filled here and keep their size, so routes and tasks can hold
// an index instead of a pointer.
CSimulator::CSimulator(SimOptions options, std::vector<SimDeviceSpec> devices) : m_options(std::move(options)) {
    m_devices.reserve(devices.size());
    for (auto& spec : devices) {
        m_byMac.emplace(spec.mac, m_devices.size());
        m_devices.emplace_back(std::move(spec));
    }
    m_web.resize(m_devices.size());
    m_stateSeq.resize(m_devices.size());
    m_linesBooted.resize(m_devices.size());
    // Allocated one by one because a StateFile contains a mutex and so cannot be moved when the
    // vector grows.
    for (size_t i = 0; i < m_devices.size(); ++i) m_stateFiles.push_back(std::make_unique<StateFile>());
    // Without a configured bound there is room for two answers from every device, enough for two
    // broadcast searches in a row. With 5000 devices that is 10000, unless kMinAnswerQueue is
    // larger.
    m_nMaxQueued = m_options.nMaxQueuedAnswers ? m_options.nMaxQueuedAnswers
                                               : std::max(kMinAnswerQueue, 2 * m_devices.size());
    m_workers = std::make_unique<CWorkerPool>(kMaxWebWorkers);
    // What a device holds from an earlier save.
    for (auto& d : m_devices) {
        // Runs before any thread exists, so no lock is needed. A failing command is logged and the
        // remaining ones still run.
        for (const auto& line : d.spec.startCommands) {
            const CommandOutcome outcome = ExecuteCommand(d, line);
            if (!outcome.bOk) Log("device " + d.spec.mac.Format() + ": command '" + line + "': " + outcome.strOutput);
        }
    }
}

CSimulator::~CSimulator() { Stop(); }

void CSimulator::Log(const std::string& line) const {
    if (m_options.log) m_options.log(line);
    else std::cerr << "kvrsim: " << line << std::endl;
}

size_t CSimulator::DeviceCount() const {
    std::lock_guard lock(m_mutex);
    return m_devices.size();
}

// Depends on m_bIsolated, which CheckAddresses works out from the host's interfaces, so that has
// to run first.
bool CSimulator::AddressAllowed(const CIpAddress& ip) const {
    return IsLoopbackAddress(ip) || m_bIsolated || m_options.bAllowNonLoopback;
}

// Resolves the multicast group and the interface, given as an address or as a name, into m_group,
// m_interface, m_ifIndex and m_strIfName, which OpenQlnx needs. It also decides whether this host
// may be used at all: the group is joined on loopback, or elsewhere only with the option. No
// socket is opened here, so a refusal leaves nothing to undo.
bool CSimulator::CheckAddresses(std::string& error) {
    auto iface = CIpAddress::FromString(m_options.strInterface);
    auto group = CIpAddress::FromString(m_options.strGroup);
    if (!group || !group->IsClassD()) {
        error = "multicast group '" + m_options.strGroup + "' is not an IPv4 multicast address";
        return false;
    }
    m_group = group->GetNetworkOrder();
    m_interface = iface ? iface->GetNetworkOrder() : 0;
    m_ifIndex = 0;
    m_strIfName.clear();

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = "cannot list the network interfaces (" + Errno(errno) + ")";
        return false;
    }
    bool bFound = false, bOnLoopback = false, bUp = false;
    m_bIsolated = true;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        const bool up = (a->ifa_flags & IFF_UP) != 0;
        const bool loop = (a->ifa_flags & IFF_LOOPBACK) != 0;
        // One running interface other than loopback is enough to clear the flag, so the loop has
        // to see the whole list and does not stop at the match.
        if (up && !loop) m_bIsolated = false;
        const bool bByName = !iface && a->ifa_name && m_options.strInterface == a->ifa_name;
        const auto* sin = a->ifa_addr && a->ifa_addr->sa_family == AF_INET
                              ? reinterpret_cast<const sockaddr_in*>(a->ifa_addr)
                              : nullptr;
        const bool bByAddress = iface && sin && sin->sin_addr.s_addr == m_interface;
        if (!bByName && !bByAddress) continue;
        // getifaddrs lists an interface once for each address, so a name can match several
        // entries. The first match fixes the flags and the name; a later one can still supply the
        // IPv4 address.
        if (!bFound) {
            bFound = true;
            bOnLoopback = loop;
            bUp = up;
            m_strIfName = a->ifa_name ? a->ifa_name : "";
        }
        // By name: the interface's first IPv4 address, if it has one.
        if (bByName && sin && m_interface == 0) m_interface = sin->sin_addr.s_addr;
    }
    freeifaddrs(list);
    if (!bFound) {
        error = iface ? "interface " + m_options.strInterface + " not found (no local interface has this address)"
                      : "interface '" + m_options.strInterface + "' not found (neither an IPv4 address nor an interface name)";
        return false;
    }
    if (!bUp) {
        error = "interface " + m_options.strInterface + " is down";
        return false;
    }
    m_ifIndex = static_cast<int>(if_nametoindex(m_strIfName.c_str()));
    // On loopback a name is accepted as it is, while an address must start with 127 unless the
    // host has no other running interface. An address outside 127 that was added to loopback on an
    // ordinary host therefore needs the option.
    const bool bSafe = (bOnLoopback && (!iface || IsLoopbackAddress(*iface) || m_bIsolated)) ||
                       m_options.bAllowNonLoopback;
    if (!bSafe) {
        error = "refusing to join the QLNX group on " + m_options.strInterface +
                ": not a loopback interface (run in a private network namespace, or pass --allow-non-loopback)";
        return false;
    }
    for (const auto& d : m_devices) {
        // Checked only when web servers are wanted, because they would listen on the device's
        // address. A device without an address passes, since it has nothing to listen on yet.
        if (!d.current.ip.IsZero() && !AddressAllowed(d.current.ip) && m_options.bHttp) {
            error = "device " + d.spec.mac.Format() + ": address " + d.current.ip.Format() +
                    " is not a loopback address (run in a private network namespace, or pass --allow-non-loopback)";
            return false;
        }
    }
    return true;
}

// Opens one socket for requests, one for answers and an eventfd that wakes the receiver on Stop.
// An error return leaves the descriptors open; Start then calls Stop, which closes them.
bool CSimulator::OpenQlnx(std::string& error) {
    const std::string where = m_options.strGroup + ":" + std::to_string(m_options.nQlnxPort);
    m_recvFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_sendFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_recvFd < 0 || m_sendFd < 0 || m_wakeFd < 0) {
        error = "cannot create sockets (" + Errno(errno) + ")";
        return false;
    }
    int size = kSocketBuffer;
    // The forced variant goes beyond the system's limit but needs a privilege. Without it the
    // plain option applies, which the kernel caps, so the buffer may end up smaller than asked
    // for.
    if (setsockopt(m_recvFd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        setsockopt(m_recvFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (setsockopt(m_sendFd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
        setsockopt(m_sendFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_options.nQlnxPort);
    // Binding to the group's address instead of the wildcard makes Linux deliver only datagrams
    // sent to the group, not others that reach the same port.
    addr.sin_addr.s_addr = m_group;
    if (bind(m_recvFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved at once because errno is needed twice and building the message could change it.
        const int err = errno;
        error = "cannot bind QLNX port " + where + " (" + Errno(err) + ")" +
                (err == EADDRINUSE ? ": port in use (another kvrsim?)" : "");
        return false;
    }
    ip_mreqn mreq{};
    mreq.imr_multiaddr.s_addr = m_group;
    mreq.imr_address.s_addr = m_interface;
    mreq.imr_ifindex = m_ifIndex;
    if (setsockopt(m_recvFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        error = "cannot join " + m_options.strGroup + " on " + m_options.strInterface + " (" + Errno(errno) + ")";
        return false;
    }
    if (m_interface != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = m_interface;
        if (bind(m_sendFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            error = "cannot bind the answer socket to " + m_options.strInterface + " (" + Errno(errno) + ")";
            return false;
        }
    } else if (setsockopt(m_sendFd, SOL_SOCKET, SO_BINDTODEVICE, m_strIfName.c_str(),
                          static_cast<socklen_t>(m_strIfName.size())) != 0) {
        // An interface without an address: a plain socket bound to it sends
        // from 0.0.0.0.
        error = "cannot bind the answer socket to interface " + m_strIfName + " (" + Errno(errno) + ")";
        return false;
    }
    const int yes = 1;
    // Without this the kernel refuses sendto for the broadcast and directed answer modes.
    setsockopt(m_sendFd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    ip_mreqn ifReq{};
    ifReq.imr_address.s_addr = m_interface;
    ifReq.imr_ifindex = m_ifIndex;
    // Selects the interface by which answers to the group leave; otherwise the routing table would
    // choose one.
    setsockopt(m_sendFd, IPPROTO_IP, IP_MULTICAST_IF, &ifReq, sizeof ifReq);
    return true;
}

// Returns true without a server when there is nothing to serve: web servers switched off, device
// offline or without an address. It takes m_mutex only to read the device and must be called
// without it, since StopWeb may have to wait for a handler that wants that lock. Start calls it
// for each device; later calls come from the task thread.
bool CSimulator::StartWeb(size_t index, std::string& error) {
    std::string host;
    {
        std::lock_guard lock(m_mutex);
        const SimDevice& d = m_devices[index];
        if (!m_options.bHttp || !d.bOnline || d.current.ip.IsZero()) return true;
        if (!AddressAllowed(d.current.ip)) {
            error = "device " + d.spec.mac.Format() + ": web server not started on non-loopback address " +
                    d.current.ip.Format();
            return false;
        }
        host = d.current.ip.Format();
    }
    // The old server has to be gone before the new one binds, or a reboot to the same address
    // would find its own port in use.
    StopWeb(index);
    auto web = std::make_unique<CWebServer>(*m_workers);
    AddDeviceRoutes(web->Server(), index);
    if (!web->Listen(host, m_options.nHttpPort, error)) {
        error = "device " + m_devices[index].spec.mac.Format() + ": " + error;
        return false;
    }
    std::lock_guard lock(m_webMutex);
    m_web[index] = std::move(web);
    return true;
}

// The handlers hold this and the index, not a device pointer, and HandleHttp looks the device up
// under the lock for every request. The fallbacks come last so that they do not hide the command
// route.
void CSimulator::AddDeviceRoutes(httplib::Server& server, size_t index) {
    server.Post("/UE/ExecCmd", [this, index](const httplib::Request& req, httplib::Response& res,
                                                    const httplib::ContentReader& reader) {
        std::string body;
        if (!ReadBoundedBody(req, reader, body, res)) return;
        int status = 200;
        std::string output;
        bool cut = false;
        HandleHttp(index, req.get_header_value("Authorization"), body, status, output, cut);
        res.status = status;
        if (status == 401) res.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
        if (cut) {
            // Announce a body, send part of it, then drop the connection.
            res.set_content_provider(
                256, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
                    // The response announces 256 bytes and the first call supplies 14. The next
                    // call comes with offset 14, and its false makes the library close the
                    // connection, so the client sees a body that ends too early.
                    if (offset != 0) return false;
                    sink.write("partial answer", 14);
                    return true;
                });
            return;
        }
        res.set_content(output, "text/plain");
    });
    server.Get("/UE/ExecCmd", [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "POST");
        res.set_content("Error: commands are posted\n", "text/plain");
    });
    AddBoundedFallbacks(server);
}

// The server is taken out of m_web under the lock and stopped after it, so other devices' servers
// can be changed meanwhile. Stopping waits for connections still being served, whose handlers take
// m_mutex. It must therefore not be called with m_mutex held, nor from a handler of the same
// server, which would wait for itself.
void CSimulator::StopWeb(size_t index) {
    std::unique_ptr<CWebServer> web;
    {
        std::lock_guard lock(m_webMutex);
        web = std::move(m_web[index]);
    }
    if (web) web->Stop();
}

// Listens on loopback only, whatever interface the devices use. Port 0 means no control endpoint
// and counts as success.
bool CSimulator::StartControl(std::string& error) {
    if (m_options.nControlPort == 0) return true;
    auto web = std::make_unique<CWebServer>(*m_workers);
    AddControlRoutes(web->Server());
    if (!web->Listen("127.0.0.1", m_options.nControlPort, error)) {
        error = "control endpoint: " + error;
        return false;
    }
    m_control = std::move(web);
    return true;
}

void CSimulator::AddControlRoutes(httplib::Server& server) {
    server.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(EscapeHiddenControls(AllStatesJson().dump(2)), "application/json");
    });
    server.Get(R"(/state/([0-9A-Fa-f:\-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string text = req.matches[1];
        // The MAC may be written with dashes or colons in the path; the parser is given colons.
        std::replace(text.begin(), text.end(), '-', ':');
        CMacAddress mac;
        nlohmann::json state = mac.Parse(text) ? StateJson(mac) : nlohmann::json();
        if (state.is_null()) {
            res.status = 404;
            res.set_content("no such device\n", "text/plain");
            return;
        }
        res.set_content(EscapeHiddenControls(state.dump(2)), "application/json");
    });
    server.Post(R"(/faults/([0-9A-Fa-f:\-]+))", [this](const httplib::Request& req, httplib::Response& res,
                                                               const httplib::ContentReader& reader) {
        std::string raw;
        if (!ReadBoundedBody(req, reader, raw, res)) return;
        std::string text = req.matches[1];
        std::replace(text.begin(), text.end(), '-', ':');
        CMacAddress mac;
        // With exceptions switched off, bad JSON gives a discarded value, which the check below
        // turns into status 400.
        nlohmann::json body = nlohmann::json::parse(raw, nullptr, false);
        SimDeviceSpec spec;
        std::string problem;
        if (!mac.Parse(text) || body.is_discarded() || !body.is_object()) {
            res.status = 400;
            res.set_content("expects /faults/<MAC> with a JSON object of fault keys\n", "text/plain");
            return;
        }
        // The body is read as a device description, so the MAC from the path is put in, replacing
        // any the client sent. Only the faults of the result are used.
        body["mac"] = mac.Format();
        if (!DeviceFromJson(body, CSettings{}, spec, problem)) {
            res.status = 400;
            res.set_content(problem + "\n", "text/plain");
            return;
        }
        if (!SetFaults(mac, spec.faults)) {
            res.status = 404;
            res.set_content("no such device\n", "text/plain");
            return;
        }
        res.set_content("ok\n", "text/plain");
    });
    AddBoundedFallbacks(server);
}

// Each step that fails calls Stop, so a false return leaves nothing running and Start can be tried
// again. The addresses come first because the later steps rely on m_group, m_interface and
// m_bIsolated. The three threads start last; work scheduled by an early web request waits in
// m_tasks until the task thread runs.
bool CSimulator::Start(std::string& error) {
    if (m_bStarted) return true;
    m_bStop = false;
    if (!CheckAddresses(error) || !OpenQlnx(error)) {
        Stop();
        return false;
    }
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (!StartWeb(i, error)) {
            Stop();
            return false;
        }
    }
    if (!StartControl(error)) {
        Stop();
        return false;
    }
    if (m_options.bSerialLines) {
        SimLinesOptions lineOptions;
        lineOptions.strSerialDir = m_options.strSerialDir;
        // Without a folder for the links the simulator asks for no pseudo-terminals, so a port
        // without a plug then has no instrument end.
        lineOptions.bMakePtys = !m_options.strSerialDir.empty();
        lineOptions.log = [this](const std::string& line) { Log(line); };
        lineOptions.onLineChanged = [this](size_t index, const SimLineState& state) { OnLineChanged(index, state); };
        m_lines = std::make_unique<CSimLines>(std::move(lineOptions));
        if (!m_lines->Start(error)) {
            Stop();
            return false;
        }
        for (size_t i = 0; i < m_devices.size(); ++i) BootLines(i);
    }
    if (!m_options.strStateDir.empty()) {
        // The state files hold the devices' keys: the folder must be this
        // user's own, one no one else can write (or plant links in).
        std::error_code ec;
        const std::filesystem::path dir(m_options.strStateDir);
        if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
        std::string problem;
        if (!MakePrivateFolder(m_options.strStateDir, problem)) {
            error = "refusing the state directory: " + problem;
            Stop();
            return false;
        }
    }
    m_bStarted = true;
    m_receiver = std::thread([this] { ReceiveLoop(); });
    m_sender = std::thread([this] { SendLoop(); });
    m_tasker = std::thread([this] { TaskLoop(); });
    DumpStates();
    return true;
}

// Works on a partly started simulator too, since threads, servers and descriptors are each checked
// first. The flag is set before anything is woken, so a thread that wakes sees it. Answers and
// tasks still queued are discarded.
void CSimulator::Stop() {
    m_bStop = true;
    if (m_lines) m_lines->Stop();
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        // The receiver does not read the eventfd, so it stays readable and also ends a poll that
        // begins after this write.
        [[maybe_unused]] auto n = write(m_wakeFd, &one, sizeof one);
    }
    {
        // Taking the mutex closes the gap between a thread's look at m_bStop and its wait: it
        // either sees the flag or is already waiting when the signal comes.
        std::lock_guard lock(m_sendMutex);
        m_sendCv.notify_all();
    }
    {
        std::lock_guard lock(m_taskMutex);
        m_taskCv.notify_all();
    }
    if (m_receiver.joinable()) m_receiver.join();
    if (m_sender.joinable()) m_sender.join();
    if (m_tasker.joinable()) m_tasker.join();
    // Only after the task thread has been joined, because a reboot finishing there could put a new
    // server into m_web behind this loop. The descriptors below are closed later still, since the
    // joined threads were using them.
    for (size_t i = 0; i < m_web.size(); ++i) StopWeb(i);
    if (m_control) {
        m_control->Stop();
        m_control.reset();
    }
    for (int* fd : {&m_recvFd, &m_sendFd, &m_wakeFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    {
        std::lock_guard lock(m_taskMutex);
        m_tasks.clear();
    }
    {
        std::lock_guard lock(m_sendMutex);
        m_sendQueue.clear();
    }
    m_bStarted = false;
}

// ---------------------------------------------------------------------------
// QLNX

void CSimulator::ReceiveLoop() {
    std::vector<uint8_t> buf(kMaxRequestBytes);
    while (!m_bStop) {
        pollfd fds[2] = {{m_recvFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            Log("poll failed: " + Errno(errno));
            return;
        }
        if (m_bStop || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // Does not block even if the datagram that woke poll is gone by now, as can happen when
        // Linux drops one with a bad checksum. A blocking call here would not notice Stop.
        const ssize_t got = recvfrom(m_recvFd, buf.data(), buf.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) continue;
        ++m_nRequestsReceived;
        // An exception that left this thread would end the whole process, so it costs only the one
        // request.
        try {
            HandleDatagram(buf.data(), static_cast<size_t>(got), from.sin_addr.s_addr, ntohs(from.sin_port));
        } catch (const std::exception& e) {
            Log(std::string("a QLNX request failed: ") + e.what());
        }
    }
}

// Answers to commands are held back until the state has been stored, so a client that reads the
// state file after its answer finds the command in it. Writing files and queueing these answers
// both happen outside m_mutex.
void CSimulator::HandleDatagram(const uint8_t* data, size_t size, uint32_t fromAddr, uint16_t fromPort) {
    auto req = ParseRequest(std::span<const uint8_t>(data, size));
    if (!req) return;
    StateWrites writes;
    std::vector<HeldAnswer> held;
    {
        std::lock_guard lock(m_mutex);
        HandleDatagramLocked(*req, fromAddr, fromPort, writes, held);
    }
    StoreStates(writes);
    for (HeldAnswer& a : held) Enqueue(std::move(a.bytes), a.toAddr, a.toPort, a.delayMs, a.fromAddr);
}

// Runs with m_mutex held. Discovery changes no state, so its answers are queued directly; a
// command fills writes and held for the caller. An unknown MAC or an offline device gets no answer
// and leaves no record.
void CSimulator::HandleDatagramLocked(const QlnxRequest& request, uint32_t fromAddr, uint16_t fromPort,
                                      StateWrites& writes, std::vector<HeldAnswer>& held) {
    const QlnxRequest* req = &request;
    if (req->nType == QLNX_TYPE_DISCOVERY) {
        auto answer = [&](SimDevice& d) {
            if (!d.bOnline || d.spec.faults.bNoDiscoveryAnswer) return;
            const ReplyDamage damage{d.spec.faults.bWrongMagic, d.spec.faults.bWrongReplyType};
            uint32_t toAddr = 0, answerFrom = 0;
            AnswerTarget(d, fromAddr, toAddr, answerFrom);
            Enqueue(EncodeDiscoveryReply(d, damage), toAddr, fromPort, d.spec.faults.nLateAnswerMs, answerFrom);
        };
        // Only discovery expands the broadcast MAC to all devices. Commands further down look up
        // the MAC exactly as it was sent.
        if (req->mac.IsBroadcast()) {
            for (auto& d : m_devices) answer(d);
        } else if (auto it = m_byMac.find(req->mac); it != m_byMac.end()) {
            answer(m_devices[it->second]);
        }
        return;
    }

    auto it = m_byMac.find(req->mac);
    if (it == m_byMac.end()) return;
    const size_t index = it->second;
    SimDevice& d = m_devices[index];
    if (!d.bOnline) return;
    const SimFaults& f = d.spec.faults;

    SimCommandRecord rec;
    rec.strChannel = "qlnx";
    rec.strText = CommandText(*req);
    // The command is recorded with result -1 but not carried out, and the password is not looked
    // at.
    if (f.bNoCommandAnswer) {
        rec.nResult = -1;
        rec.strOutput = "no answer (fault)";
        RecordCommand(d, std::move(rec));
        WriteState(index, writes);
        return;
    }

    uint8_t result = QLNX_RESULT_SUCCESS;
    std::string message;
    if (req->strPassword != d.spec.strQlnxPassword) {
        result = QLNX_RESULT_FAILURE;
        message = "Access denied: wrong password";
    } else if (f.bRefuseCommands) {
        result = QLNX_RESULT_FAILURE;
        message = "Command refused";
    }
    bool bReboot = false;
    if (result == QLNX_RESULT_SUCCESS) {
        switch (req->nType) {
        // New settings wait in pending until the next reboot. Setting an address also turns DHCP
        // off there, and bAddressGiven lets FinishReboot clear a misconfiguration.
        case QLNX_TYPE_SET_IP:
            d.pending.ip = req->ip;
            d.pending.subnetMask = req->subnetMask;
            d.pending.gateway = req->gateway;
            d.pending.bDhcp = false;
            d.bAddressGiven = true;
            if (d.current.ip.IsZero()) {
                // A device without an address takes the first one it is given at once.
                d.current.ip = req->ip;
                d.current.subnetMask = req->subnetMask;
                d.current.gateway = req->gateway;
                d.current.bDhcp = false;
                // Passed to the task thread because StartWeb locks m_mutex, which is held here.
                Schedule(0, [this, index] {
                    std::string error;
                    if (!StartWeb(index, error)) Log(error);
                });
            }
            break;
        case QLNX_TYPE_REBOOT: bReboot = true; break;
        case QLNX_TYPE_DHCP: d.pending.bDhcp = req->bDhcp; break;
        default: break;
        }
    }
    rec.nResult = result;
    rec.strOutput = message;
    RecordCommand(d, std::move(rec));
    const ReplyDamage damage{f.bWrongMagic, f.bWrongReplyType};
    uint32_t toAddr = 0, answerFrom = 0;
    // Worked out after the command has been applied, so a device that just took its first address
    // already uses it for the directed and own-address modes.
    AnswerTarget(d, fromAddr, toAddr, answerFrom);
    held.push_back({EncodeCommandReply(ReplyTypeFor(req->nType), d.spec.mac, result, message, damage), toAddr,
                    fromPort, f.nLateAnswerMs, answerFrom});
    // Follows the encoding of the answer and precedes the snapshot, so the stored state already
    // shows the device offline with its new reboot count.
    if (bReboot) BeginReboot(index);
    WriteState(index, writes);
}

// A fromAddr of 0 selects the shared answer socket; the own-address mode gives the device's
// address and so leads to SendFrom. The directed broadcast sets all host bits: with a mask of 24
// bits, an address ending in 20 gives one ending in 255. Both values are in network order, which
// bitwise operations allow. A missing address or mask falls back to the general broadcast.
void CSimulator::AnswerTarget(const SimDevice& d, uint32_t requester, uint32_t& toAddr, uint32_t& fromAddr) const {
    toAddr = requester;
    fromAddr = 0;
    const uint32_t ip = d.current.ip.GetNetworkOrder();
    const uint32_t mask = d.current.subnetMask.GetNetworkOrder();
    switch (d.spec.answer) {
    case AnswerMode::Unicast: break;
    case AnswerMode::Broadcast: toAddr = INADDR_BROADCAST; break;
    case AnswerMode::Directed:
        toAddr = (ip != 0 && mask != 0) ? (ip | ~mask) : INADDR_BROADCAST;
        break;
    case AnswerMode::Group: toAddr = m_group; break;
    case AnswerMode::OwnAddress: fromAddr = ip; break;
    }
}

namespace {
std::string AddressText(uint32_t addrNetOrder) {
    CIpAddress ip;
    ip.SetFromNetworkOrder(addrNetOrder);
    return ip.Format();
}
}  // namespace

// The local port is left at 0, so the kernel picks one. The options' results are not checked
// because bind shows whether the address could be used. Only a successful send is counted.
void CSimulator::SendFrom(const Outgoing& out) {
    // A socket of its own, bound to the device's address even where that
    // address is not one of this host's (a device in a foreign subnet).
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int yes = 1;
    setsockopt(fd, SOL_IP, IP_FREEBIND, &yes, sizeof yes);
    setsockopt(fd, SOL_IP, IP_TRANSPARENT, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = out.fromAddr;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = out.toAddr;
    to.sin_port = htons(out.toPort);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        Log("cannot send an answer from " + AddressText(out.fromAddr) + ": " + Errno(errno));
    } else if (sendto(fd, out.bytes.data(), out.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        Log("cannot send an answer from " + AddressText(out.fromAddr) + ": " + Errno(errno));
    } else {
        ++m_nAnswersSent;
    }
    close(fd);
}

// Callers may hold m_mutex, so the lock order is m_mutex first and m_sendMutex second. The delay
// is counted from this call, not from the arrival of the request.
void CSimulator::Enqueue(std::vector<uint8_t> bytes, uint32_t toAddr, uint16_t toPort, int delayMs,
                         uint32_t fromAddr) {
    {
        // A flood of requests must not queue answers without end: past the
        // bound they are dropped (and counted), as a real device drops them.
        std::lock_guard lock(m_sendMutex);
        if (m_sendQueue.size() >= m_nMaxQueued) {
            const uint64_t dropped = ++m_nAnswersDropped;
            const auto now = Clock::now();
            // At most one message a second, with the running total, so a flood of requests does
            // not become a flood of log lines. The log callback runs with m_sendMutex held here
            // and must not queue an answer.
            if (now - m_lastDropLog >= std::chrono::seconds(1)) {
                m_lastDropLog = now;
                Log("answer queue full (" + std::to_string(m_nMaxQueued) + " answers waiting): answers dropped, " +
                    std::to_string(dropped) + " so far");
            }
            return;
        }
    }
    Outgoing out;
    out.fromAddr = fromAddr;
    out.due = Clock::now() + std::chrono::milliseconds(delayMs);
    out.toAddr = toAddr;
    out.toPort = toPort;
    out.bytes = std::move(bytes);
    std::lock_guard lock(m_sendMutex);
    out.seq = ++m_nTaskSeq;
    m_sendQueue.push_back(std::move(out));
    std::push_heap(m_sendQueue.begin(), m_sendQueue.end(), LaterFirst<Outgoing>{});
    m_nPeakQueued = std::max(m_nPeakQueued, m_sendQueue.size());
    // Needed even when the queue was not empty: the new answer may be due before the one the
    // sender is sleeping for.
    m_sendCv.notify_one();
}

// Sends answers in order of due time. The mutex is released while sending and pacing, so requests
// can queue more answers meanwhile, and it is held again whenever the queue or m_nPeakQueued is
// touched.
void CSimulator::SendLoop() {
    int inBurst = 0;
    std::unique_lock lock(m_sendMutex);
    while (!m_bStop) {
        if (m_sendQueue.empty()) {
            inBurst = 0;
            if (m_nPeakQueued > 4096) {
                // A large backlog is gone: give its memory back.
                std::vector<Outgoing>().swap(m_sendQueue);
                malloc_trim(0);
            }
            m_nPeakQueued = 0;
            m_sendCv.wait(lock, [this] { return m_bStop || !m_sendQueue.empty(); });
            continue;
        }
        // A copy, because the queue can change during the wait. After any wake-up the loop starts
        // over and looks at the front again, which may by then be an earlier answer.
        const auto due = m_sendQueue.front().due;
        if (due > Clock::now()) {
            m_sendCv.wait_until(lock, due);
            continue;
        }
        std::pop_heap(m_sendQueue.begin(), m_sendQueue.end(), LaterFirst<Outgoing>{});
        Outgoing out = std::move(m_sendQueue.back());
        m_sendQueue.pop_back();
        lock.unlock();

        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = out.toAddr;
        to.sin_port = htons(out.toPort);
        if (out.fromAddr != 0) SendFrom(out);
        // Full buffers and interruptions are retried up to 50 times with 200 microseconds between,
        // about 10 milliseconds in all; any other error gives up at once. The loop does not run
        // for an answer that SendFrom has handled.
        for (int attempt = 0; attempt < 50 && out.fromAddr == 0; ++attempt) {
            const ssize_t sent = sendto(m_sendFd, out.bytes.data(), out.bytes.size(), 0,
                                        reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (sent >= 0) {
                ++m_nAnswersSent;
                break;
            }
            if (errno != EAGAIN && errno != ENOBUFS && errno != EINTR) {
                Log("cannot send an answer: " + Errno(errno));
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Spreads large bursts: with nPaceBurst 32 and nPaceGapUs 500, the sender rests 500
        // microseconds after every 32 answers. The count restarts when the queue runs empty, and a
        // burst of 0 turns pacing off.
        if (m_options.nPaceBurst > 0 && ++inBurst >= m_options.nPaceBurst) {
            inBurst = 0;
            if (m_options.nPaceGapUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(m_options.nPaceGapUs));
        }
        lock.lock();
    }
}

// ---------------------------------------------------------------------------
// Timed work and reboots

void CSimulator::Schedule(int delayMs, std::function<void()> fn) {
    Task task;
    task.due = Clock::now() + std::chrono::milliseconds(delayMs);
    task.fn = std::move(fn);
    std::lock_guard lock(m_taskMutex);
    // Numbered under the lock, so tasks due at the same moment run in the order they were
    // scheduled.
    task.seq = ++m_nTaskSeq;
    m_tasks.push_back(std::move(task));
    std::push_heap(m_tasks.begin(), m_tasks.end(), LaterFirst<Task>{});
    m_taskCv.notify_one();
}

// Runs one task at a time, so a slow task delays those behind it. The mutex is released around the
// task because tasks take m_mutex, while other threads call Schedule with m_mutex already held;
// keeping it would let the two block each other.
void CSimulator::TaskLoop() {
    std::unique_lock lock(m_taskMutex);
    while (!m_bStop) {
        if (m_tasks.empty()) {
            m_taskCv.wait(lock, [this] { return m_bStop || !m_tasks.empty(); });
            continue;
        }
        const auto due = m_tasks.front().due;
        if (due > Clock::now()) {
            m_taskCv.wait_until(lock, due);
            continue;
        }
        std::pop_heap(m_tasks.begin(), m_tasks.end(), LaterFirst<Task>{});
        Task task = std::move(m_tasks.back());
        m_tasks.pop_back();
        lock.unlock();
        try {
            task.fn();
        } catch (const std::exception& e) {
            Log(std::string("a timed task failed: ") + e.what());
        }
        lock.lock();
    }
}

// Called with m_mutex held, often from a web handler of the same device, so the closing of its
// services goes to the task thread. Until that has run, web requests get 503 because bOnline is
// already false. The closing is scheduled first, so even with a delay of 0 it comes before
// FinishReboot.
void CSimulator::BeginReboot(size_t index) {
    SimDevice& d = m_devices[index];
    d.bOnline = false;
    ++d.nRebootCount;
    const uint64_t generation = ++d.nBootGeneration;
    const int delay = d.spec.nRebootDelayMs;
    Schedule(0, [this, index] {
        StopWeb(index);
        if (m_lines) m_lines->StopDevice(index);
    });
    Schedule(delay, [this, index, generation] { FinishReboot(index, generation); });
}

// Runs on the task thread. The generation ties the timer to the reboot that set it, so one left
// from an earlier reboot does nothing. With bRebootNever the device stays offline, though its
// state is still written. Services come back only after m_mutex has been released.
void CSimulator::FinishReboot(size_t index, uint64_t generation) {
    StateWrites writes;
    bool bBack = false;
    {
        std::lock_guard lock(m_mutex);
        SimDevice& d = m_devices[index];
        if (d.nBootGeneration != generation || d.bOnline) return;
        if (!d.spec.faults.bRebootNever) {
            d.current = d.pending;
            d.wireless = d.pendingWireless;
            // New IP settings cure a misconfiguration; a plain reboot does not.
            d.bMisconfigured = d.spec.faults.bRebootMisconfigured || (d.bMisconfigured && !d.bAddressGiven);
            // Cleared only after the line above has used it. A misconfigured device that got an
            // address gives true && !true and is cured; without one it gives true && !false and
            // stays misconfigured.
            d.bAddressGiven = false;
            if (d.spec.faults.rebootNewIp) d.current.ip = *d.spec.faults.rebootNewIp;
            if (d.spec.faults.rebootProduct) d.spec.productName = *d.spec.faults.rebootProduct;
            // Copied back after the fault settings, so an address forced by rebootNewIp is also
            // what the next reboot starts from, not the one it replaced.
            d.pending = d.current;
            d.bOnline = true;
            bBack = true;
        }
        WriteState(index, writes);
    }
    StoreStates(writes);
    if (!bBack) return;
    std::string error;
    if (!StartWeb(index, error)) Log(error);
    BootLines(index);
}

// Builds the port plans from the stored configuration under the lock and hands copies to the lines
// thread after releasing it. Does nothing when serial lines are off or the device is offline.
void CSimulator::BootLines(size_t index) {
    if (!m_lines) return;
    std::vector<PortServicePlan> plans;
    std::vector<SimLineState> lines;
    std::string mac;
    uint32_t ip = 0;
    std::vector<int> echoPorts;
    StateWrites writes;
    {
        std::lock_guard lock(m_mutex);
        SimDevice& d = m_devices[index];
        if (!d.bOnline) return;
        mac = StateFileName(d.spec.mac);
        mac.resize(mac.size() - 5);  // without ".json"
        // A device without an address, or outside the allowed interfaces,
        // has its instrument ends but no services.
        if (!d.current.ip.IsZero() && AddressAllowed(d.current.ip)) ip = htonl(d.current.ip.GetHostOrder());
        for (size_t p = 0; p < d.store.ports.size() && p < d.lines.size(); ++p) {
            PortServicePlan plan = PlanFromStore(d.store.ports[p]);
            if (ip == 0) plan.kind = PortServiceKind::None;
            // A boot puts the line back to its stored settings and raises DTR and RTS, so changes
            // made by a Telnet client last only until the next reboot.
            d.lines[p].line = plan.line;
            d.lines[p].bDtr = d.lines[p].bRts = true;
            plans.push_back(std::move(plan));
        }
        lines = d.lines;
        echoPorts = d.spec.echoPorts;
        WriteState(index, writes);
        // A device whose ports serve nothing and have no instrument end
        // costs the lines thread nothing (large simulations).
        const bool bServes = std::any_of(plans.begin(), plans.end(), [](const PortServicePlan& p) {
            return p.kind != PortServiceKind::None && p.kind != PortServiceKind::NoSimulation;
        });
        // Once a device has been booted it is passed on every time, even if it serves nothing now,
        // because the lines thread must close what the earlier boot opened.
        if (!bServes && m_options.strSerialDir.empty() && !m_linesBooted[index]) {
            lines.clear();
            plans.clear();
        } else {
            m_linesBooted[index] = true;
        }
    }
    StoreStates(writes);
    if (plans.empty()) return;
    // Called without m_mutex: it waits for the lines thread, which may at that moment be in
    // OnLineChanged waiting for that mutex. Holding it here would block both for good.
    m_lines->BootDevice(index, mac, ip, std::move(plans), std::move(lines), echoPorts);
}

// Called on the lines thread. Ports count from 1, so port 1 is entry 0 of d.lines, and a number
// outside the range is dropped. The whole line state is replaced, not merged.
void CSimulator::OnLineChanged(size_t index, const SimLineState& state) {
    StateWrites writes;
    {
        std::lock_guard lock(m_mutex);
        SimDevice& d = m_devices[index];
        if (state.nPort < 1 || static_cast<size_t>(state.nPort) > d.lines.size()) return;
        d.lines[static_cast<size_t>(state.nPort) - 1] = state;
        WriteState(index, writes);
    }
    StoreStates(writes);
}

// ---------------------------------------------------------------------------
// Web server

void CSimulator::HandleHttp(size_t index, const std::string& authorization, const std::string& body, int& status,
                            std::string& output, bool& cut) {
    StateWrites writes;
    {
        std::lock_guard lock(m_mutex);
        HandleHttpLocked(index, authorization, body, status, output, cut, writes);
    }
    StoreStates(writes);
}

// Runs with m_mutex held, so commands to all devices are carried out one at a time. The order of
// checks matters: an offline device says 503 before credentials are looked at, and the faults that
// depend on the command number come after authorization.
void CSimulator::HandleHttpLocked(size_t index, const std::string& authorization, const std::string& body,
                                  int& status, std::string& output, bool& cut, StateWrites& writes) {
    SimDevice& d = m_devices[index];
    if (!d.bOnline) {
        status = 503;
        output = "Error: rebooting\n";
        return;
    }
    std::string text = body;
    // One line end, LF or CR LF, is removed for the command record only. ExecuteCommand is given
    // the body as it came.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();

    if (d.spec.faults.bHttp401Always || !IsAuthorized(authorization, d.spec.strWebPassword)) {
        status = 401;
        output = "401 Unauthorized\n";
        // The first try of a client carries no credentials by design; only a
        // refused password is a command worth recording.
        if (!authorization.empty()) {
            RecordCommand(d, {"http", text, 401, ""});
            WriteState(index, writes);
        }
        return;
    }
    // Counts authorized commands only, so a client's first try without credentials does not shift
    // the command a fault is meant for. If both numbered faults name the same command, the 500
    // wins and the command is not carried out.
    const int n = ++d.nHttpCommands;
    if (n == d.spec.faults.nHttp500OnCommand) {
        status = 500;
        output = "Error: internal error\n";
        RecordCommand(d, {"http", text, 500, output});
        WriteState(index, writes);
        return;
    }
    if (n == d.spec.faults.nHttpCutOnCommand) {
        // The command is carried out and its status 200 sent; the body
        // announced after it is cut short.
        CommandOutcome outcome = ExecuteCommand(d, body);
        status = 200;
        cut = true;
        RecordCommand(d, {"http", text, 200, "connection cut"});
        if (outcome.bReboot) BeginReboot(index);
        WriteState(index, writes);
        return;
    }
    CommandOutcome outcome = ExecuteCommand(d, body);
    status = outcome.bOk ? 200 : 400;
    output = outcome.strOutput.empty() ? std::string() : outcome.strOutput + "\n";
    RecordCommand(d, {"http", text, status, outcome.strOutput});
    // Before the snapshot, so the stored state shows the reboot. The reply still goes out, because
    // stopping the server waits for the connections it is serving.
    if (outcome.bReboot) BeginReboot(index);
    WriteState(index, writes);
}

// ---------------------------------------------------------------------------
// Inspection

void CSimulator::WriteState(size_t index, StateWrites& writes) {
    if (m_options.strStateDir.empty()) return;
    // Only takes a numbered copy; the file is written later by StoreStates. Both must happen under
    // m_mutex, so that a higher number means a newer state of the same device.
    writes.push_back({index, ++m_stateSeq[index], DeviceStateJson(m_devices[index])});
}

// Must be called without m_mutex, since formatting and writing can be slow. The snapshots are
// independent: a failure is logged and the next one is still tried. The list is empty afterwards.
void CSimulator::StoreStates(StateWrites& writes) {
    for (StateSnapshot& snap : writes) {
        // One device's file at a time; the other devices go on meanwhile.
        StateFile& file = *m_stateFiles[snap.index];
        std::lock_guard lock(file.mutex);
        // Two threads can arrive here in the wrong order. If snapshot 5 is written first, nWritten
        // is 5 and the late snapshot 4 is skipped instead of putting the old state back.
        if (snap.seq <= file.nWritten) continue;  // a newer state is on disk already
        // The MAC of a device never changes while the simulator runs.
        const std::string name = StateFileName(m_devices[snap.index].spec.mac);
        const std::filesystem::path dir(m_options.strStateDir);
        const std::filesystem::path path = dir / name;
        std::string text;
        try {
            text = EscapeHiddenControls(snap.state.dump(2)) + '\n';
        } catch (const std::exception& e) {
            Log("cannot write the state of " + name + ": " + e.what());
            continue;
        }
        // A new temporary file (mkstemp) renamed over the name, readable by
        // this user only: the state holds the wireless key.
        std::string problem;
        if (!WriteFileReplacing(path.string(), text, problem, 0600, ExistingMode::Replace)) {
            Log(problem);
            continue;
        }
        // Set only after a successful write, so a failed one does not keep a later snapshot from
        // being stored.
        file.nWritten = snap.seq;
    }
    writes.clear();
}

// An unknown MAC gives a JSON null, which the control route turns into status 404.
nlohmann::json CSimulator::StateJson(const CMacAddress& mac) const {
    std::lock_guard lock(m_mutex);
    auto it = m_byMac.find(mac);
    if (it == m_byMac.end()) return nullptr;
    return DeviceStateJson(m_devices[it->second]);
}

nlohmann::json CSimulator::AllStatesJson() const {
    std::lock_guard lock(m_mutex);
    nlohmann::json all = nlohmann::json::array();
    for (const auto& d : m_devices) all.push_back(DeviceStateJson(d));
    return all;
}

// Takes all snapshots under one lock, so the files written at the start show the devices at the
// same moment.
void CSimulator::DumpStates() {
    StateWrites writes;
    {
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_devices.size(); ++i) WriteState(i, writes);
    }
    StoreStates(writes);
}

// Replaces the whole set of faults, so one left out of a request does not keep its earlier value.
// A change takes effect with the next request or reboot step that looks at it. Returns false for
// an unknown MAC, with nothing changed.
bool CSimulator::SetFaults(const CMacAddress& mac, const SimFaults& faults) {
    std::unique_lock lock(m_mutex);
    auto it = m_byMac.find(mac);
    if (it == m_byMac.end()) return false;
    m_devices[it->second].spec.faults = faults;
    StateWrites writes;
    WriteState(it->second, writes);
    lock.unlock();
    StoreStates(writes);
    return true;
}

}  // namespace kvr::sim
