#pragma once
// CSimulator: many simulated device servers in one process. It answers QLNX
// on one multicast group and interface, runs each device's web server on the
// device's own address, executes what it is told into each device's store,
// and keeps every device's state for inspection.
//
// Threads: one receives QLNX requests, one sends the answers (paced, and
// late on purpose when a device's fault says so), one runs timed work
// (reboots); each web server has its own listening thread, and one shared
// pool of workers (grown on demand, at most kMaxWebWorkers, at most
// kMaxWorkersPerDevice busy for one device) serves the connections. One lock
// guards every device; state files are written outside it.
//
// Bounds against clients that never stop: request bodies of at most
// kMaxHttpBody bytes whatever the transfer encoding, at most
// nMaxQueuedAnswers answers waiting (more are dropped and counted), the
// command log of kMaxRecordedCommands records per device, and time-outs on
// every read and write of the web servers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "programs/kvrsim/sim_device.h"

namespace httplib {
class Server;
}

namespace kvr::sim {

class CSimLines;

struct SimOptions {
    // The interface that joins the group: its IPv4 address, or its name (an
    // interface without an address answers from 0.0.0.0).
    std::string strInterface = "127.0.0.1";
    std::string strGroup = "224.0.5.128";
    uint16_t nQlnxPort = 2362;
    uint16_t nHttpPort = 80;
    bool bHttp = true;                        // run the devices' web servers
    std::string strStateDir;                  // empty: no state files
    bool bSerialLines = true;                 // the ports carry data (see sim_lines.h)
    std::string strSerialDir;                 // links to the ports' pseudo-terminals; empty: none
    uint16_t nControlPort = 0;                // 0: no control endpoint on 127.0.0.1
    bool bAllowNonLoopback = false;
    int nPaceBurst = 64;                      // answers sent back to back ...
    int nPaceGapUs = 500;                     // ... then this pause
    size_t nMaxQueuedAnswers = 0;             // 0: max(kMinAnswerQueue, 2 x device count)
    // Diagnostic lines (default: standard error).
    std::function<void(const std::string&)> log;
};

struct QlnxRequest;

// Request bodies longer than this are refused with 413 (a command is one line).
constexpr size_t kMaxHttpBody = 64 * 1024;
// Seconds a web server waits for each read or write on a connection.
constexpr int kHttpIoTimeoutSeconds = 5;
// Worker threads of all web servers together, and of one device.
constexpr size_t kMaxWebWorkers = 64;
constexpr size_t kMaxWorkersPerDevice = 8;
// Devices with a web server: each needs a listening thread.
constexpr size_t kMaxWebDevices = 2000;
// The least number of answers that may wait to be sent.
constexpr size_t kMinAnswerQueue = 16384;

// Why `webDevices` web servers cannot run in this process (more threads than
// it may start), or empty.
std::string WebServerCountProblem(size_t webDevices);

class CSimulator {
public:
    CSimulator(SimOptions options, std::vector<SimDeviceSpec> devices);
    ~CSimulator();
    CSimulator(const CSimulator&) = delete;
    CSimulator& operator=(const CSimulator&) = delete;

    // Opens every socket and starts the threads. False with `error` set when
    // something cannot start (nothing is left running then).
    bool Start(std::string& error);
    // Stops every thread and closes every socket. Safe to call twice.
    void Stop();

    size_t DeviceCount() const;
    // The state of one device (null when no device has this MAC), or of all.
    nlohmann::json StateJson(const CMacAddress& mac) const;
    nlohmann::json AllStatesJson() const;
    // Writes every device's state file now (no-op without a state directory).
    void DumpStates();
    // Replaces a device's faults while it runs; false when the MAC is unknown.
    bool SetFaults(const CMacAddress& mac, const SimFaults& faults);

    // The routes of device `index`'s web server and of the control endpoint,
    // added to `server` (the running servers use them; fuzzing feeds them
    // raw requests without sockets).
    void AddDeviceRoutes(httplib::Server& server, size_t index);
    void AddControlRoutes(httplib::Server& server);

    // The UDP port answers come from, and figures for benchmarks.
    uint16_t QlnxPort() const { return m_options.nQlnxPort; }
    uint64_t AnswersSent() const { return m_nAnswersSent.load(); }
    uint64_t RequestsReceived() const { return m_nRequestsReceived.load(); }
    uint64_t AnswersDropped() const { return m_nAnswersDropped.load(); }
    size_t AnswerQueueBound() const { return m_nMaxQueued; }

private:
    struct Outgoing;
    struct Task;
    class CWebServer;
    class CWorkerPool;
    class CDeviceTaskQueue;
    // A device's state, taken under m_mutex, written to its file outside it.
    struct StateSnapshot {
        size_t index = 0;
        uint64_t seq = 0;
        nlohmann::json state;
    };
    using StateWrites = std::vector<StateSnapshot>;
    // The answer to a command, held until the state that records the command
    // is on disk: whoever reads the state after the answer finds it there.
    struct HeldAnswer {
        std::vector<uint8_t> bytes;
        uint32_t toAddr = 0;
        uint16_t toPort = 0;
        int delayMs = 0;
        uint32_t fromAddr = 0;
    };

    void Log(const std::string& line) const;
    bool CheckAddresses(std::string& error);
    bool OpenQlnx(std::string& error);
    bool StartWeb(size_t index, std::string& error);
    void StopWeb(size_t index);
    bool StartControl(std::string& error);

    void ReceiveLoop();
    void SendLoop();
    void TaskLoop();
    void HandleDatagram(const uint8_t* data, size_t size, uint32_t fromAddr, uint16_t fromPort);
    void Enqueue(std::vector<uint8_t> bytes, uint32_t toAddr, uint16_t toPort, int delayMs, uint32_t fromAddr = 0);
    // Where device `d` sends an answer to a request from fromAddr:fromPort.
    void AnswerTarget(const SimDevice& d, uint32_t requester, uint32_t& toAddr, uint32_t& fromAddr) const;
    void SendFrom(const Outgoing& out);
    void Schedule(int delayMs, std::function<void()> fn);

    // With m_mutex held.
    void BeginReboot(size_t index);
    void WriteState(size_t index, StateWrites& writes);  // adds a snapshot when state files are kept
    bool AddressAllowed(const CIpAddress& ip) const;
    void HandleDatagramLocked(const QlnxRequest& req, uint32_t fromAddr, uint16_t fromPort, StateWrites& writes,
                              std::vector<HeldAnswer>& held);
    void HandleHttpLocked(size_t index, const std::string& authorization, const std::string& body, int& status,
                          std::string& output, bool& cut, StateWrites& writes);

    // Without m_mutex: writes the files (each device's file under its own lock).
    void StoreStates(StateWrites& writes);

    void FinishReboot(size_t index, uint64_t generation);
    // Opens the ports' services of device `index` as its store says (without m_mutex).
    void BootLines(size_t index);
    void OnLineChanged(size_t index, const SimLineState& state);
    void HandleHttp(size_t index, const std::string& authorization, const std::string& body, int& status,
                    std::string& output, bool& cut);

    SimOptions m_options;
    uint32_t m_interface = 0;  // network order; 0 when the interface has no address
    int m_ifIndex = 0;
    std::string m_strIfName;
    uint32_t m_group = 0;      // network order
    bool m_bIsolated = false;  // no non-loopback interface is up

    mutable std::mutex m_mutex;  // guards m_devices and m_byMac
    std::vector<SimDevice> m_devices;
    std::map<CMacAddress, size_t> m_byMac;

    // Per device: the lock of its state file and the newest snapshot written.
    struct StateFile {
        std::mutex mutex;
        uint64_t nWritten = 0;
    };
    std::vector<std::unique_ptr<StateFile>> m_stateFiles;
    std::vector<uint64_t> m_stateSeq;  // guarded by m_mutex
    std::vector<bool> m_linesBooted;   // guarded by m_mutex: the lines thread has the device's ports

    std::unique_ptr<CWorkerPool> m_workers;
    std::mutex m_webMutex;  // guards m_web
    std::vector<std::unique_ptr<CWebServer>> m_web;
    std::unique_ptr<CWebServer> m_control;
    std::unique_ptr<CSimLines> m_lines;

    int m_recvFd = -1;
    int m_sendFd = -1;
    int m_wakeFd = -1;

    std::mutex m_sendMutex;
    std::condition_variable m_sendCv;
    std::vector<Outgoing> m_sendQueue;  // heap by due time
    size_t m_nMaxQueued = kMinAnswerQueue;
    size_t m_nPeakQueued = 0;           // since the queue was last empty
    std::chrono::steady_clock::time_point m_lastDropLog{};

    std::mutex m_taskMutex;
    std::condition_variable m_taskCv;
    std::vector<Task> m_tasks;  // heap by due time
    std::atomic<uint64_t> m_nTaskSeq{0};

    std::atomic<bool> m_bStop{false};
    bool m_bStarted = false;
    std::thread m_receiver;
    std::thread m_sender;
    std::thread m_tasker;

    std::atomic<uint64_t> m_nAnswersSent{0};
    std::atomic<uint64_t> m_nRequestsReceived{0};
    std::atomic<uint64_t> m_nAnswersDropped{0};
};

}  // namespace kvr::sim
