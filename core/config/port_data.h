#pragma once
// One serial port of a device: number, description, line settings, usage
// scenario and outgoing connection settings; turns them into the port's
// command lines and report section.
#include <string>
#include <vector>

#include "core/config/base_data.h"
#include "core/config/client_data.h"

namespace kvr {

// Selection state of a port in the port-selection cycle.
inline constexpr int PORT_STATE_UNCONFIGURED = 1;
inline constexpr int PORT_STATE_SELECTED = 2;
inline constexpr int PORT_STATE_CONFIGURED = 3;

// Usage scenario of a port.
inline constexpr int SCENARIO_NONE = 0;
inline constexpr int SCENARIO_COMSHADE = 1;
inline constexpr int SCENARIO_TCP_SERVER = 2;
inline constexpr int SCENARIO_TCP_CLIENT = 3;
inline constexpr int SCENARIO_TELNET_SERVER = 4;
inline constexpr int SCENARIO_SERIAL_BRIDGE = 5;
inline constexpr int SCENARIO_UDP_SERVER = 6;
inline constexpr int SCENARIO_UDP_CLIENT = 7;
inline constexpr int SCENARIO_CUSTOM = 9;

// Parity codes.
inline constexpr int PARITY_NONE = 1;
inline constexpr int PARITY_EVEN = 2;
inline constexpr int PARITY_ODD = 3;
inline constexpr int PARITY_MARK = 4;
inline constexpr int PARITY_SPACE = 5;

// Flow-control codes.
inline constexpr int FLOW_NONE = 1;
inline constexpr int FLOW_HARDWARE = 2;
inline constexpr int FLOW_SOFTWARE = 3;

// The device serves serial port n on TCP/UDP port 2100 + n (raw) and on
// TCP port 2000 + n (Telnet).
inline constexpr int TCP_RAW_PORT_BASE = 2100;
inline constexpr int TCP_TELNET_PORT_BASE = 2000;

class CPortData : public CBaseData {
public:
    CPortData() { Reset(); }

    // Back to the defaults; m_nPort stays.
    void Reset();

    // Makes the port an outgoing raw TCP connection, always connected, to
    // serial port nRemotePort of the device at strAddress. The scenario is
    // left to the caller.
    void SetBridgePeer(const std::string& strAddress, int nRemotePort);

    std::string GetScenarioText() const;
    std::string GetParityText() const;
    std::string GetFlowControlText() const;
    // Command letter of the parity: N, E, O, M or S.
    char GetParityLetter() const;

    bool BuildCommands(std::vector<std::string>& list) override;
    // The name of the first setting of this port whose value goes into a
    // command and cannot stand there unchanged; empty when none.
    std::string FindUnsendableSetting() const;
    bool BuildReport(std::vector<std::string>& list) override;

    int m_nState = PORT_STATE_UNCONFIGURED;
    int m_nPort = 0;
    std::string m_strDescription;
    int m_nBaudRate = 9600;
    int m_nDataBits = 8;
    int m_nStopBits = 1;
    int m_nParity = PARITY_NONE;
    int m_nFlowControl = FLOW_SOFTWARE;
    int m_nScenario = SCENARIO_NONE;
    CUdpClientData m_udpClient;
    CTcpClientData m_tcpClient;
};

}  // namespace kvr
