#pragma once
// CSimLines: the serial ports of the simulated devices carry data. Each port
// serves what its saved configuration says on the device's own address (raw
// TCP and UDP on 2100 + n, Telnet with the COM-PORT-OPTION on 2000 + n,
// outgoing TCP or UDP to the saved destinations, a bridge to another
// device's port), and its instrument end is a pseudo-terminal (linked as
// DIR/<MAC with dashes>-<port> when a folder is given) or a loopback plug.
//
// One thread runs every port with poll(). Boots and shutdowns of a device
// are posted to it; line changes made by RFC 2217 clients are reported
// through a callback from that thread. Bounds: at most kLineQueue bytes wait
// for the instrument end and kNetworkQueue bytes for each connection (the
// other side is then not read: a peer that does not read slows the line, it
// never grows the memory); a Telnet reader keeps at most one bounded
// subnegotiation, and a client whose Telnet is broken is dropped alone.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/serial/serial_line.h"
#include "programs/kvrsim/sim_device.h"

namespace kvr::sim {

enum class PortServiceKind { None, TcpServer, Telnet, UdpServer, TcpClient, UdpClient, Bridge, NoSimulation };

const char* PortServiceName(PortServiceKind kind);

// What one port serves, read from its stored configuration.
struct PortServicePlan {
    PortServiceKind kind = PortServiceKind::None;
    serial::SerialLine line;
    std::string strDestHost;  // TCP client and bridge
    uint16_t nDestPort = 0;
    bool bConnectAlways = false;  // else the first byte of the line connects
    std::vector<std::pair<std::string, uint16_t>> udpDests;
};

PortServicePlan PlanFromStore(const SimPortStore& store);

constexpr uint16_t kTelnetPortBase = 2000;
constexpr uint16_t kRawPortBase = 2100;
constexpr size_t kLineQueue = 64 * 1024;
constexpr size_t kNetworkQueue = 256 * 1024;

struct SimLinesOptions {
    std::string strSerialDir;  // empty: pseudo-terminals without links
    bool bMakePtys = true;     // false: ports without a plug have no instrument end
    int nReconnectMs = 1000;   // between tries of an outgoing connection
    std::function<void(const std::string&)> log;
    // A client changed a port's line (called on the lines thread).
    std::function<void(size_t device, const SimLineState& state)> onLineChanged;
};

class CSimLines {
public:
    explicit CSimLines(SimLinesOptions options);
    ~CSimLines();
    CSimLines(const CSimLines&) = delete;
    CSimLines& operator=(const CSimLines&) = delete;

    bool Start(std::string& error);
    void Stop();

    // Device `index` is up at `ip` (network order) with these ports (plans
    // and lines in port order): every earlier connection of its ports is
    // closed and the new services open. Returns once the services listen.
    void BootDevice(size_t index, const std::string& macDashes, uint32_t ip, std::vector<PortServicePlan> plans,
                    std::vector<SimLineState> lines, const std::vector<int>& echoPorts);
    // Device `index` goes down: its connections and services close (the
    // instrument ends stay).
    void StopDevice(size_t index);

private:
    struct Port;
    struct Conn;
    struct Request;
    class CPortLine;

    void Run();
    void Post(Request request);
    void HandleRequests();
    void DoBoot(Request& request);
    void DoStop(size_t index);
    Port* FindPort(size_t device, int port);
    void ClosePortServices(Port& port);
    void OpenPortServices(Port& port);
    bool EnsurePty(Port& port);
    void ApplyTermios(Port& port);

    void Accept(Port& port);
    void ReadConn(Port& port, size_t connIndex);
    void WriteConn(Port& port, Conn& conn);
    void ReadUdp(Port& port);
    void ReadLine(Port& port);
    void WriteLine(Port& port);
    void ConnectOut(Port& port);
    void FinishConnect(Port& port, Conn& conn);
    void DropConn(Port& port, size_t connIndex, const std::string& why);

    // Bytes from the network to the instrument end (or straight back at a plug).
    void ToLine(Port& port, const uint8_t* data, size_t size);
    // Bytes from the instrument end to the network.
    void ToNetwork(Port& port, const uint8_t* data, size_t size);
    bool NetworkFull(const Port& port) const;
    void LineChanged(Port& port);
    void Log(const std::string& line) const;

    SimLinesOptions m_options;
    std::vector<std::unique_ptr<Port>> m_ports;
    std::map<std::pair<size_t, int>, Port*> m_byKey;  // (device, port number)
    std::mutex m_requestMutex;
    std::vector<Request> m_requests;
    int m_wakeFd = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    uint64_t m_nRequestSeq = 0;
    uint64_t m_nDoneSeq = 0;  // guarded by m_requestMutex
    std::condition_variable m_doneCv;
};

}  // namespace kvr::sim
