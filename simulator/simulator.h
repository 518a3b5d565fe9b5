#pragma once
// CSimulator: many simulated device servers in one process. It answers QLNX
// on one multicast group and interface, runs each device's web server on the
// device's own address, executes what it is told into each device's store,
// and keeps every device's state for inspection.
//
// Threads: one receives QLNX requests, one sends the answers (paced, and
// late on purpose when a device's fault says so), one runs timed work
// (reboots); each web server has its own small thread pool. One lock guards
// every device.
#include <atomic>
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

#include "simulator/sim_device.h"

namespace kvr::sim {

struct SimOptions {
    // The interface that joins the group: its IPv4 address, or its name (an
    // interface without an address answers from 0.0.0.0).
    std::string strInterface = "127.0.0.1";
    std::string strGroup = "224.0.5.128";
    uint16_t nQlnxPort = 2362;
    uint16_t nHttpPort = 80;
    bool bHttp = true;                        // run the devices' web servers
    std::string strStateDir;                  // empty: no state files
    uint16_t nControlPort = 0;                // 0: no control endpoint on 127.0.0.1
    bool bAllowNonLoopback = false;
    int nPaceBurst = 64;                      // answers sent back to back ...
    int nPaceGapUs = 500;                     // ... then this pause
    // Diagnostic lines (default: standard error).
    std::function<void(const std::string&)> log;
};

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

    // The UDP port answers come from, and figures for benchmarks.
    uint16_t QlnxPort() const { return m_options.nQlnxPort; }
    uint64_t AnswersSent() const { return m_nAnswersSent.load(); }
    uint64_t RequestsReceived() const { return m_nRequestsReceived.load(); }

private:
    struct Outgoing;
    struct Task;
    class CWebServer;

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
    void WriteState(size_t index);
    bool AddressAllowed(const CIpAddress& ip) const;

    void FinishReboot(size_t index, uint64_t generation);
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

    std::mutex m_webMutex;  // guards m_web
    std::vector<std::unique_ptr<CWebServer>> m_web;
    std::unique_ptr<CWebServer> m_control;

    int m_recvFd = -1;
    int m_sendFd = -1;
    int m_wakeFd = -1;

    std::mutex m_sendMutex;
    std::condition_variable m_sendCv;
    std::vector<Outgoing> m_sendQueue;  // heap by due time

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
};

}  // namespace kvr::sim
