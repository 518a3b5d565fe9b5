#pragma once
// The configuration of one device: its network settings and one CPortData
// per serial port, plus the pairing of two devices in a serial bridge.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config/base_data.h"
#include "core/config/network_data.h"
#include "core/config/page_types.h"
#include "core/config/port_data.h"

namespace kvr {

// Product registration data; holds nothing.
class CRegistrationData {};

class CDeviceData : public CBaseData {
public:
    explicit CDeviceData(int nPortCount = 0) { SetPortCount(nPortCount); }

    // n fresh ports numbered 1..n (a negative count is taken as 0); the
    // product name becomes empty.
    void SetPortCount(int nPortCount);
    int GetPortCount() const { return m_nPortCount; }
    int GetUnconfiguredPortCount() const;
    bool IsSinglePort() const { return m_nPortCount == 1; }
    bool IsMultiPort() const { return m_nPortCount > 1; }

    // Network lines, then the lines of every port in port order.
    bool BuildCommands(std::vector<std::string>& list) override;
    // The name of the first setting (network, then ports in order) whose
    // value cannot go into its command unchanged; empty when every value can.
    std::string FindUnsendableSetting() const;
    // Header, empty line, network section, then per port an empty line and
    // the port's section.
    bool BuildReport(std::vector<std::string>& list) override;

    CNetworkData m_network;
    std::vector<CPortData> m_ports;
    CRegistrationData m_registration;
    std::string m_strProductName;
    int m_nPortCount = 0;
    // Serial bridges of this (first) device: per peer MAC, the numbers of
    // the ports CompleteBridge paired with that peer.
    std::vector<std::pair<CMacAddress, std::vector<int>>> m_bridgePairings;
};

// The application's ordered list of device configurations; it owns them.
// The first entry is the device chosen on the discovery page, the second
// (serial bridge only) the peer device.
using CDeviceList = std::vector<std::unique_ptr<CDeviceData>>;

// First configuration in `list` whose network MAC address equals `mac`.
CDeviceData* FindDeviceByMac(const CDeviceList& list, const CMacAddress& mac);

// Pairs the selected ports of the first device with port 1 of the peer in
// the serial bridge scenario and returns the page that follows on the first
// device: PAGE_CONFIG_SUMMARY when it has a single port or no unconfigured
// port is left, otherwise PAGE_PORT_SELECTION.
// Ports paired with this peer before (the user went back and confirmed the
// peer again, perhaps with another address) are paired anew.
PageType CompleteBridge(CDeviceData& first, CDeviceData& peer);

// Drops the pairing of the first device's ports with the peer `peerMac`:
// those ports wait for a peer again (PORT_STATE_SELECTED), as before the
// peer was chosen. For the peer discovery page when the user leaves it
// backwards or chooses another peer.
void ReleaseBridge(CDeviceData& first, const CMacAddress& peerMac);

}  // namespace kvr
