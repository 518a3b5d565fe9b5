/*
 * Turns the settings of one serial port into command lines and report text. The scenario decides
 * nearly everything: which profile and device type are sent, whether the port connects out, and
 * which lines follow. BuildCommands and FindUnsendableSetting go through the same scenario cases
 * and must be changed together, since the check has to cover the texts that are sent. A serial
 * bridge has no destination data of its own; SetBridgePeer fills the TCP client's destination,
 * which the commands and the report then read.
 */
#include "core/config/port_data.h"

#include "core/common/string_table.h"
#include "core/config/command_text.h"

namespace kvr {

// Leaves m_nPort alone; CDeviceData::SetPortCount numbers the port after this call.
void CPortData::Reset() {
    m_nState = PORT_STATE_UNCONFIGURED;
    m_strDescription.clear();
    m_nBaudRate = 9600;
    m_nDataBits = 8;
    m_nStopBits = 1;
    m_nParity = PARITY_NONE;
    m_nFlowControl = FLOW_SOFTWARE;
    m_nScenario = SCENARIO_NONE;
    m_udpClient.RemoveAll();
    m_tcpClient.Reset();
}

void CPortData::SetBridgePeer(const std::string& strAddress, int nRemotePort) {
    m_tcpClient.m_destination.m_strDescription = "tunnel to " + strAddress;
    m_tcpClient.m_destination.m_strAddress = strAddress;
    m_tcpClient.m_destination.m_nPort = nRemotePort + TCP_RAW_PORT_BASE;
    m_tcpClient.m_nService = SERVICE_RAW;
    // Makes BuildCommands switch forcedcd on for the bridge.
    m_tcpClient.m_nConnectMode = CONNECT_ALWAYS;
}

std::string CPortData::GetScenarioText() const {
    switch (m_nScenario) {
    case SCENARIO_NONE: return std::string(Str<5126>());
    case SCENARIO_COMSHADE: return std::string(Str<74>());
    case SCENARIO_TCP_SERVER: return std::string(Str<76>());
    case SCENARIO_TCP_CLIENT: return std::string(Str<77>());
    case SCENARIO_TELNET_SERVER: return std::string(Str<78>());
    case SCENARIO_SERIAL_BRIDGE: return std::string(Str<79>());
    case SCENARIO_UDP_SERVER: return std::string(Str<80>());
    case SCENARIO_UDP_CLIENT: return std::string(Str<81>());
    case SCENARIO_CUSTOM: return std::string(Str<5125>());
    // An unknown scenario gives an empty text, which BuildReport still adds as a line.
    default: return {};
    }
}

std::string CPortData::GetParityText() const {
    switch (m_nParity) {
    case PARITY_EVEN: return std::string(Str<60>());
    case PARITY_ODD: return std::string(Str<61>());
    case PARITY_MARK: return std::string(Str<62>());
    case PARITY_SPACE: return std::string(Str<63>());
    // No parity and unknown codes share this text, matching the letter N in GetParityLetter.
    default: return std::string(Str<59>());
    }
}

char CPortData::GetParityLetter() const {
    switch (m_nParity) {
    case PARITY_EVEN: return 'E';
    case PARITY_ODD: return 'O';
    case PARITY_MARK: return 'M';
    case PARITY_SPACE: return 'S';
    default: return 'N';
    }
}

std::string CPortData::GetFlowControlText() const {
    switch (m_nFlowControl) {
    case FLOW_HARDWARE: return std::string(Str<65>());
    case FLOW_SOFTWARE: return std::string(Str<66>());
    // Any code other than hardware or software is reported with this text; BuildCommands likewise
    // switches all four flow options off for it.
    default: return std::string(Str<64>());
    }
}

std::string CPortData::FindUnsendableSetting() const {
    if (m_nScenario == SCENARIO_NONE) return {};
    const int n = m_nPort;
    if (!IsQuotableText(m_strDescription)) return FormatText(kSettingPortDescription, n);
    // A custom port sends nothing beyond its description, so leftover destinations are not
    // checked.
    if (m_nScenario == SCENARIO_CUSTOM) return {};
    const bool bConnectsOut = m_nScenario == SCENARIO_TCP_CLIENT || m_nScenario == SCENARIO_SERIAL_BRIDGE;
    // The address is written without quotes, so a space would end it early. The description of the
    // TCP destination needs no test because it appears only in the report.
    if (bConnectsOut && !IsBareText(m_tcpClient.m_destination.m_strAddress)) return FormatText(kSettingPortDestination, n);
    if (m_nScenario == SCENARIO_UDP_CLIENT) {
        int k = 0;
        for (const auto& pDest : m_udpClient.m_destinations) {
            // Counted before the null test, so the number in the message equals the range number
            // BuildCommands would send.
            ++k;
            if (!pDest) continue;
            if (!IsBareText(pDest->m_strAddress)) return FormatText(kSettingUdpAddress, k, n);
            if (!IsQuotableText(pDest->m_strDescription)) return FormatText(kSettingUdpDescription, k, n);
        }
    }
    return {};
}

// Lines are appended in a fixed order: description, profile, device type, outgoing connection,
// serial line and flow, then UDP destinations. A port without a scenario adds nothing.
bool CPortData::BuildCommands(std::vector<std::string>& list) {
    if (m_nScenario == SCENARIO_NONE) return true;

    std::string_view profile;
    std::string_view devType = "prn";
    bool bConnectsOut = false;
    switch (m_nScenario) {
    case SCENARIO_COMSHADE: profile = "comshade"; devType = "cm"; break;
    case SCENARIO_TCP_SERVER: profile = "tcpsockets"; break;
    case SCENARIO_TCP_CLIENT:
        profile = "tcpsockets";
        // Only the two modes named here give "min"; every other connect mode gives "term".
        devType = (m_tcpClient.m_nConnectMode == CONNECT_ALWAYS || m_tcpClient.m_nConnectMode == CONNECT_ON_DCD)
                      ? "min"
                      : "term";
        bConnectsOut = true;
        break;
    case SCENARIO_TELNET_SERVER: profile = "console"; break;
    case SCENARIO_SERIAL_BRIDGE: profile = "tunneling"; devType = "mio"; bConnectsOut = true; break;
    case SCENARIO_UDP_SERVER:
    case SCENARIO_UDP_CLIENT: profile = "udpsockets"; break;
    default: break;  // custom and unknown scenarios: no profile
    }

    const int n = m_nPort;
    // An empty description sends no line, so it does not clear one the device already has.
    if (!m_strDescription.empty())
        list.push_back(FormatText("set port range=%u id=\"%s\"", n, CommandQuotedText(m_strDescription)));
    if (!profile.empty()) list.push_back(FormatText("set profiles range=%u profile=%s", n, profile));
    if (m_nScenario == SCENARIO_CUSTOM) return true;

    list.push_back(FormatText("set port range=%u dev=%s", n, devType));
    if (bConnectsOut) {
        list.push_back(FormatText("set port range=%u  auto=%s uid=1 group=none dport=%u dest=%s", n, OnOff(true),
                                  m_tcpClient.m_destination.m_nPort,
                                  CommandBareText(m_tcpClient.m_destination.m_strAddress)));
        list.push_back(FormatText("set port range=%u autoservice=%s", n, m_tcpClient.GetServiceKeyword()));
    }
    // This scenario sends no line or flow settings, and BuildReport puts a single text in their
    // place.
    if (m_nScenario != SCENARIO_COMSHADE) {
        // Port 3 with the values of Reset gives "set line range=3 baud=9600 csize=8 parity=N
        // stopb=1".
        list.push_back(FormatText("set line range=%u baud=%u csize=%u parity=%s stopb=%u", n, m_nBaudRate, m_nDataBits,
                                  std::string(1, GetParityLetter()), m_nStopBits));
        const bool bSoftware = m_nFlowControl == FLOW_SOFTWARE;
        const bool bHardware = m_nFlowControl == FLOW_HARDWARE;
        // The connect mode is tested only together with an outgoing scenario, since m_tcpClient
        // may still hold a mode from an earlier choice.
        const bool bForceDcd = (m_nScenario == SCENARIO_TCP_CLIENT || m_nScenario == SCENARIO_SERIAL_BRIDGE) &&
                               m_tcpClient.m_nConnectMode == CONNECT_ALWAYS;
        list.push_back(FormatText("set flow range=%u ixon=%s ixoff=%s forcedcd=%s", n, OnOff(bSoftware),
                                  OnOff(bSoftware), OnOff(bForceDcd)));
        list.push_back(FormatText("set flow range=%u rts=%s cts=%s", n, OnOff(bHardware), OnOff(bHardware)));
    }
    if (m_nScenario == SCENARIO_UDP_CLIENT) {
        int k = 0;
        for (const auto& pDest : m_udpClient.m_destinations) {
            // An empty slot uses up its number: with entries A, null, C, the destination A is sent
            // as range 1 and C as range 3.
            ++k;
            if (!pDest) continue;
            list.push_back(FormatText("set udpdest port=%d range=%d ipaddr=%s ipport=%d description=\"%s\"", n, k,
                                      CommandBareText(pDest->m_strAddress), pDest->m_nPort,
                                      CommandQuotedText(pDest->m_strDescription)));
        }
    }
    return true;
}

bool CPortData::BuildReport(std::vector<std::string>& list) {
    const int n = m_nPort;
    if (m_strDescription.empty())
        list.push_back(FormatText(Str<5087>(), n));
    else
        list.push_back(FormatText(Str<5128>(), n, m_strDescription));
    list.push_back(GetScenarioText());
    list.emplace_back();
    // These scenarios end after the heading, the scenario text and an empty line.
    if (m_nScenario == SCENARIO_NONE || m_nScenario == SCENARIO_CUSTOM) return true;

    list.emplace_back(Str<72>());
    if (m_nScenario == SCENARIO_COMSHADE) {
        list.push_back(Indented(std::string(Str<5088>())));
    } else {
        list.push_back(Indented(FormatText(Str<67>(), m_nBaudRate)));
        list.push_back(Indented(FormatText(Str<68>(), m_nDataBits)));
        list.push_back(Indented(FormatText(Str<70>(), GetParityText())));
        list.push_back(Indented(FormatText(Str<69>(), m_nStopBits)));
        list.push_back(Indented(FormatText(Str<71>(), GetFlowControlText())));
    }

    const CDestinationData& tcpDest = m_tcpClient.m_destination;
    switch (m_nScenario) {
    // The listening port follows from the port number, so port 2 is reported as TCP_RAW_PORT_BASE
    // + 2.
    case SCENARIO_TCP_SERVER: list.push_back(Indented(FormatText(Str<95>(), TCP_RAW_PORT_BASE + n))); break;
    case SCENARIO_TCP_CLIENT:
        if (!tcpDest.m_strDescription.empty())
            list.push_back(
                Indented(FormatText(Str<82>(), tcpDest.m_strDescription, tcpDest.m_strAddress, tcpDest.m_nPort)));
        else
            list.push_back(Indented(FormatText(Str<5084>(), tcpDest.m_strAddress, tcpDest.m_nPort)));
        list.push_back(Indented(FormatText(Str<83>(), m_tcpClient.GetConnectModeText())));
        list.push_back(Indented(FormatText(Str<84>(), m_tcpClient.GetServiceText())));
        break;
    case SCENARIO_TELNET_SERVER: list.push_back(Indented(FormatText(Str<93>(), TCP_TELNET_PORT_BASE + n))); break;
    case SCENARIO_SERIAL_BRIDGE:
        // Takes off the base that SetBridgePeer added, so the report shows the peer's serial port
        // number, such as 1, and not the TCP port.
        list.push_back(Indented(FormatText(Str<97>(), tcpDest.m_nPort - TCP_RAW_PORT_BASE, tcpDest.m_strAddress)));
        break;
    case SCENARIO_UDP_SERVER: list.push_back(Indented(FormatText(Str<96>(), TCP_RAW_PORT_BASE + n))); break;
    case SCENARIO_UDP_CLIENT:
        for (const auto& pDest : m_udpClient.m_destinations) {
            if (!pDest) continue;
            if (!pDest->m_strDescription.empty())
                list.push_back(Indented(
                    FormatText(Str<92>(), pDest->m_strDescription, pDest->m_strAddress, pDest->m_nPort)));
            else
                list.push_back(Indented(FormatText(Str<5085>(), pDest->m_strAddress, pDest->m_nPort)));
        }
        break;
    default: break;
    }
    return true;
}

}  // namespace kvr
