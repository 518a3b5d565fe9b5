/*
 * Holds the settings of a device together and joins two devices into a serial bridge. The command,
 * check and report methods go through the network data first and then the ports in order. The
 * state of a port drives the pairing: CompleteBridge turns selected ports into configured ones and
 * notes their numbers under the peer's MAC address, and ReleaseBridge uses that note to make them
 * selected again.
 */
#include "core/config/device_data.h"

#include "core/common/string_table.h"

namespace kvr {

// Port numbers start at 1 and vector positions at 0: a count of 2 gives m_ports[0] number 1 and
// m_ports[1] number 2.
void CDeviceData::SetPortCount(int nPortCount) {
    // Cast to size_t, a negative count would become a huge size for resize.
    if (nPortCount < 0) nPortCount = 0;
    m_strProductName.clear();
    m_nPortCount = nPortCount;
    m_ports.clear();
    m_ports.resize(static_cast<std::size_t>(nPortCount));
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        m_ports[i].Reset();
        m_ports[i].m_nPort = static_cast<int>(i) + 1;
    }
}

int CDeviceData::GetUnconfiguredPortCount() const {
    int nCount = 0;
    for (int i = 0; i < m_nPortCount && i < static_cast<int>(m_ports.size()); ++i)
        if (m_ports[static_cast<std::size_t>(i)].m_nState == PORT_STATE_UNCONFIGURED) ++nCount;
    return nCount;
}

bool CDeviceData::BuildCommands(std::vector<std::string>& list) {
    m_network.BuildCommands(list);
    for (auto& port : m_ports) port.BuildCommands(list);
    return true;
}

std::string CDeviceData::FindUnsendableSetting() const {
    std::string name = m_network.FindUnsendableSetting();
    for (const auto& port : m_ports) {
        // Stops at the first name found; otherwise the empty result of a later port would
        // overwrite it.
        if (!name.empty()) break;
        name = port.FindUnsendableSetting();
    }
    return name;
}

bool CDeviceData::BuildReport(std::vector<std::string>& list) {
    list.push_back(FormatText(Str<45>(), m_strProductName, m_network.m_mac.Format()));
    list.emplace_back();
    m_network.BuildReport(list);
    for (auto& port : m_ports) {
        list.emplace_back();
        port.BuildReport(list);
    }
    return true;
}

void ReleaseBridge(CDeviceData& first, const CMacAddress& peerMac) {
    auto& pairings = first.m_bridgePairings;
    for (auto it = pairings.begin(); it != pairings.end(); ++it) {
        if (it->first != peerMac) continue;
        for (int nPort : it->second) {
            // The numbers are stored apart from m_ports, and SetPortCount can shrink that vector
            // without touching the pairings.
            if (nPort < 1 || static_cast<size_t>(nPort) > first.m_ports.size()) continue;
            CPortData& port = first.m_ports[static_cast<size_t>(nPort - 1)];
            // Ports configured otherwise since (Back to the port selection)
            // are no longer the bridge's.
            if (port.m_nState == PORT_STATE_CONFIGURED && port.m_nScenario == SCENARIO_SERIAL_BRIDGE)
                port.m_nState = PORT_STATE_SELECTED;
        }
        // Erasing invalidates the iterator, so the loop must not go on after this.
        pairings.erase(it);
        return;
    }
}

PageType CompleteBridge(CDeviceData& first, CDeviceData& peer) {
    // Confirmed again: the ports of the earlier pairing with this peer are
    // paired anew, with the addresses as they are now.
    ReleaseBridge(first, peer.m_network.m_mac);
    const std::string firstAddress = first.m_network.m_ip.Format();
    const std::string peerAddress = peer.m_network.m_ip.Format();
    // A peer without any port (a model whose port count is unknown) cannot
    // take the other end; the first device's ports are still paired with
    // its port 1 address.
    CPortData* pPeerPort = peer.m_ports.empty() ? nullptr : &peer.m_ports.front();

    for (auto& port : first.m_ports) {
        if (port.m_nState != PORT_STATE_SELECTED) continue;
        // The state stays selected here because the second loop looks for the same ports.
        port.SetBridgePeer(peerAddress, 1);
        if (pPeerPort) {
            pPeerPort->m_nBaudRate = port.m_nBaudRate;
            pPeerPort->m_nDataBits = port.m_nDataBits;
            pPeerPort->m_nStopBits = port.m_nStopBits;
            pPeerPort->m_nParity = port.m_nParity;
            pPeerPort->m_nFlowControl = port.m_nFlowControl;
        }
    }
    std::vector<int> paired;
    for (auto& port : first.m_ports) {
        if (port.m_nState != PORT_STATE_SELECTED) continue;
        if (pPeerPort) pPeerPort->SetBridgePeer(firstAddress, port.m_nPort);
        port.m_nState = PORT_STATE_CONFIGURED;
        paired.push_back(port.m_nPort);
    }
    if (!paired.empty()) first.m_bridgePairings.emplace_back(peer.m_network.m_mac, std::move(paired));
    if (pPeerPort) {
        pPeerPort->m_nScenario = SCENARIO_SERIAL_BRIDGE;
        pPeerPort->m_nState = PORT_STATE_CONFIGURED;
    }

    // With four ports, one just paired and three unconfigured, the count is 3 and the port
    // selection follows.
    if (first.IsSinglePort() || first.GetUnconfiguredPortCount() == 0) return PAGE_CONFIG_SUMMARY;
    return PAGE_PORT_SELECTION;
}

CDeviceData* FindDeviceByMac(const CDeviceList& list, const CMacAddress& mac) {
    for (const auto& device : list)
        if (device && device->m_network.m_mac == mac) return device.get();
    return nullptr;
}

}  // namespace kvr
