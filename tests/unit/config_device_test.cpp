/*
 * Tests a device as a whole: its numbered ports, its network settings, and the command and report
 * lines put together from both. Most devices here get their network settings from a discovery
 * record, so command lines appear just for what a test changes afterwards. The bridge tests then
 * run CompleteBridge on two devices, which edits both: selected ports of the first are aimed at
 * port 1 of the peer, and that port is aimed back. The page it returns depends on the ports still
 * unconfigured on the first device.
 */
#include "core/config/device_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/string_table.h"

namespace kvr {
namespace {

using Lines = std::vector<std::string>;

// Calls value() without a check, so pass it valid address literals.
CIpAddress Ip(const char* text) { return CIpAddress::FromString(text).value(); }

void MakeStatic(CDeviceData& device, const char* ip) {
    CDiscoveredDevice record;
    record.m_mac = CMacAddress("02:1A:2B:3C:4D:5E");
    record.m_ip = Ip(ip);
    record.m_subnetMask = Ip("255.0.0.0");
    record.m_strHostName = "dev";
    device.m_network.SetFromRecord(record);
}

TEST(DeviceData, SetPortCountGivesFreshNumberedPorts) {
    CDeviceData device(16);
    device.m_strProductName = "Zarn Hub 16";
    // Every port is changed before the count drops from 16 to 4. If SetPortCount just cut the list
    // short, the first four ports would keep these values and the checks below would fail.
    for (auto& port : device.m_ports) {
        port.m_nState = PORT_STATE_CONFIGURED;
        port.m_nScenario = SCENARIO_TELNET_SERVER;
        port.m_udpClient.Add({"x", "10.0.0.1", 1});
    }
    device.SetPortCount(4);
    EXPECT_EQ(device.GetPortCount(), 4);
    ASSERT_EQ(device.m_ports.size(), 4u);
    // A new port count also clears the product name, so a caller must set the name after the
    // count.
    EXPECT_EQ(device.m_strProductName, "");
    for (int i = 0; i < 4; ++i) {
        const CPortData& port = device.m_ports[static_cast<std::size_t>(i)];
        // Port numbers start at 1 while the vector index starts at 0.
        EXPECT_EQ(port.m_nPort, i + 1);
        EXPECT_EQ(port.m_nState, PORT_STATE_UNCONFIGURED);
        EXPECT_EQ(port.m_nScenario, SCENARIO_NONE);
        EXPECT_EQ(port.m_udpClient.GetCount(), 0u);
    }
    EXPECT_EQ(device.GetUnconfiguredPortCount(), 4);
    EXPECT_TRUE(device.IsMultiPort());

    // A negative count is treated as zero, and a device without ports is neither single-port nor
    // multi-port.
    device.SetPortCount(-3);
    EXPECT_EQ(device.GetPortCount(), 0);
    EXPECT_TRUE(device.m_ports.empty());
    EXPECT_FALSE(device.IsSinglePort());
    EXPECT_FALSE(device.IsMultiPort());
    EXPECT_TRUE(CDeviceData(1).IsSinglePort());
    EXPECT_EQ(CDeviceData().GetPortCount(), 0);
}

TEST(DeviceData, UnconfiguredPortCount) {
    struct Case {
        std::vector<int> states;
        int expected;
    };
    // State 1 is the one counted: {2, 3, 1, 2} gives 1, and a device without ports gives 0.
    const Case cases[] = {
        {{1, 1, 1, 1}, 4},
        {{2, 3, 1, 2}, 1},
        {{2, 3, 3, 2}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) {
        CDeviceData device(static_cast<int>(c.states.size()));
        for (std::size_t i = 0; i < c.states.size(); ++i) device.m_ports[i].m_nState = c.states[i];
        EXPECT_EQ(device.GetUnconfiguredPortCount(), c.expected);
    }
}

TEST(DeviceData, NoPortsGivesOnlyHeaderAndNetwork) {
    CDeviceData device(0);
    MakeStatic(device, "10.0.0.2");
    device.m_strProductName = "Zarn Hub 32";
    device.m_network.m_strHostName = "renamed";
    Lines report;
    EXPECT_TRUE(device.BuildReport(report));
    EXPECT_EQ(report, (Lines{"The Zarn Hub 32 with MAC address 02:1A:2B:3C:4D:5E will be configured with the following "
                             "settings:",
                             "", "Network Settings:", "    IP Address: 10.0.0.2", "    Subnet Mask: 255.0.0.0",
                             "    Default Gateway: 0.0.0.0", "    DNS Server: 0.0.0.0", "    Domain: <none>",
                             "    Host Name: renamed"}));
    Lines commands;
    EXPECT_TRUE(device.BuildCommands(commands));
    // The host name is the one value that differs from the record, so it yields the single
    // command.
    EXPECT_EQ(commands, Lines{"set config myname=\"renamed\""});
}

TEST(DeviceData, NetworkFirstThenPortsInOrder) {
    CDeviceData device(2);
    MakeStatic(device, "10.0.0.2");
    device.m_strProductName = "Zarn Hub 2";
    // Changed after MakeStatic, so the IP differs from the record and its command must come before
    // those of the ports.
    device.m_network.m_ip = Ip("10.0.0.9");
    device.m_ports[0].m_nScenario = SCENARIO_CUSTOM;
    device.m_ports[0].m_strDescription = "one";
    device.m_ports[1].m_nScenario = SCENARIO_COMSHADE;

    Lines commands;
    device.BuildCommands(commands);
    EXPECT_EQ(commands, (Lines{"set config ip=10.0.0.9", "set port range=1 id=\"one\"",
                               "set profiles range=2 profile=comshade", "set port range=2 dev=cm"}));

    Lines report;
    device.BuildReport(report);
    // Port 1 has no settings list after its text, so two empty lines in a row separate it from
    // port 2. A description adds the part in brackets to the port title; port 2 has none.
    const Lines expected{
        "The Zarn Hub 2 with MAC address 02:1A:2B:3C:4D:5E will be configured with the following settings:",
        "",
        "Network Settings:",
        "    IP Address: 10.0.0.9",
        "    Subnet Mask: 255.0.0.0",
        "    Default Gateway: 0.0.0.0",
        "    DNS Server: 0.0.0.0",
        "    Domain: <none>",
        "    Host Name: dev",
        "",
        "Serial Port 1 (one):",
        std::string(Str<5125>()),
        "",
        "",
        "Serial Port 2:",
        std::string(Str<74>()),
        "",
        "Serial Settings:",
        "    All settings are controlled by the application through Comshade."};
    EXPECT_EQ(report, expected);
}

TEST(DeviceData, CopyIsDeep) {
    CDeviceData device(2);
    device.m_ports[1].m_nScenario = SCENARIO_UDP_CLIENT;
    device.m_ports[1].m_udpClient.Add({"a", "10.0.0.1", 1});
    CDeviceData copy(device);
    copy.m_ports[1].Reset();
    EXPECT_EQ(device.m_ports[1].m_udpClient.GetCount(), 1u);
    // Reset empties the settings of a port but keeps its number, here 2.
    EXPECT_EQ(copy.m_ports[1].m_nPort, 2);
}

// Bridge fixture: a 4-port first device at 10.0.0.2 and a single-port peer
// at 10.0.0.3; the selected ports have the bridge scenario and their own
// line settings.
struct BridgeCase {
    const char* name;
    int nFirstPorts;
    int nPeerPorts;
    std::vector<int> firstStates;  // state per port of the first device
    PageType expectedPage;
};

class Bridge : public ::testing::TestWithParam<BridgeCase> {};

// Each selected port must end up aimed at TCP port 2101 of the peer, which is 2100 plus serial
// port 1. The peer has one port to give, so it points back at the highest selected port. With
// states {2, 1, 3, 2}, ports 1 and 4 are selected and the peer gets 2104.
TEST_P(Bridge, PairsSelectedPortsWithPeerPortOne) {
    const auto& c = GetParam();
    CDeviceData first(c.nFirstPorts);
    CDeviceData peer(c.nPeerPorts);
    MakeStatic(first, "10.0.0.2");
    MakeStatic(peer, "10.0.0.3");
    // Zero can stand for "none selected" because port numbers start at 1.
    int nLastSelected = 0;
    for (std::size_t i = 0; i < first.m_ports.size(); ++i) {
        CPortData& port = first.m_ports[i];
        // firstStates is read without a bounds check, so a case needs at least nFirstPorts states.
        port.m_nState = c.firstStates[i];
        if (port.m_nState == PORT_STATE_SELECTED) {
            port.m_nScenario = SCENARIO_SERIAL_BRIDGE;
            // The baud rate depends on the port number, so the peer's rate tells which port it was
            // copied from: 1200 * 4 = 4800 means port 4.
            port.m_nBaudRate = 1200 * port.m_nPort;
            port.m_nDataBits = 7;
            port.m_nStopBits = 2;
            port.m_nParity = PARITY_ODD;
            port.m_nFlowControl = FLOW_HARDWARE;
            nLastSelected = port.m_nPort;
        }
    }

    EXPECT_EQ(CompleteBridge(first, peer), c.expectedPage);

    for (std::size_t i = 0; i < first.m_ports.size(); ++i) {
        const CPortData& port = first.m_ports[i];
        SCOPED_TRACE(port.m_nPort);
        // The state from the case table is used because CompleteBridge has already moved the port
        // from selected to configured. This branch also holds for a peer without ports.
        if (c.firstStates[i] == PORT_STATE_SELECTED) {
            EXPECT_EQ(port.m_nState, PORT_STATE_CONFIGURED);
            EXPECT_EQ(port.m_nScenario, SCENARIO_SERIAL_BRIDGE);
            EXPECT_EQ(port.m_tcpClient.m_destination,
                      CDestinationData("tunnel to 10.0.0.3", "10.0.0.3", 2101));
            EXPECT_EQ(port.m_tcpClient.m_nService, SERVICE_RAW);
            EXPECT_EQ(port.m_tcpClient.m_nConnectMode, CONNECT_ALWAYS);
        } else {
            EXPECT_EQ(port.m_nState, c.firstStates[i]);
            EXPECT_EQ(port.m_tcpClient.m_destination, CDestinationData());
        }
    }
    if (c.nPeerPorts > 0 && nLastSelected == 0) {
        // Nothing to pair: the peer's port still becomes the bridge end, with
        // its own (default) line and connection settings.
        const CPortData& peerPort = peer.m_ports[0];
        EXPECT_EQ(peerPort.m_nState, PORT_STATE_CONFIGURED);
        EXPECT_EQ(peerPort.m_nScenario, SCENARIO_SERIAL_BRIDGE);
        EXPECT_EQ(peerPort.m_tcpClient.m_destination, CDestinationData());
        EXPECT_EQ(peerPort.m_nBaudRate, 9600);
    } else if (c.nPeerPorts > 0) {
        const CPortData& peerPort = peer.m_ports[0];
        EXPECT_EQ(peerPort.m_nState, PORT_STATE_CONFIGURED);
        EXPECT_EQ(peerPort.m_nScenario, SCENARIO_SERIAL_BRIDGE);
        EXPECT_EQ(peerPort.m_tcpClient.m_destination,
                  CDestinationData("tunnel to 10.0.0.2", "10.0.0.2", 2100 + nLastSelected));
        EXPECT_EQ(peerPort.m_nBaudRate, 1200 * nLastSelected);
        EXPECT_EQ(peerPort.m_nDataBits, 7);
        EXPECT_EQ(peerPort.m_nStopBits, 2);
        EXPECT_EQ(peerPort.m_nParity, PARITY_ODD);
        EXPECT_EQ(peerPort.m_nFlowControl, FLOW_HARDWARE);
    }
}

// GoogleTest appends this name to the test name, so case names must be unique and use just
// letters, digits and underscores.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& testInfo) {
    return testInfo.param.name;
}

// In the states, 1 is unconfigured, 2 selected and 3 configured. {3, 3, 2, 3} leaves nothing
// unconfigured after pairing and leads to the summary; {2, 1} leaves port 2 open and leads back to
// the port selection.
const BridgeCase kBridgeCases[] = {
    {"Port3Of4PortsOthersLeft", 4, 1, {1, 1, 2, 1}, PAGE_PORT_SELECTION},
    {"LastUnconfiguredPort", 4, 1, {3, 3, 2, 3}, PAGE_CONFIG_SUMMARY},
    {"TwoPortsHighestWins", 4, 1, {2, 1, 3, 2}, PAGE_PORT_SELECTION},
    {"SinglePortFirstDevice", 1, 1, {2}, PAGE_CONFIG_SUMMARY},
    {"PeerWithoutPorts", 2, 0, {2, 1}, PAGE_PORT_SELECTION},
    // A single-port first device goes to the summary even with its port left
    // unconfigured; a multi-port one goes back to the port selection.
    {"SinglePortNothingSelected", 1, 1, {1}, PAGE_CONFIG_SUMMARY},
    {"MultiPortNothingSelected", 4, 1, {1, 3, 1, 1}, PAGE_PORT_SELECTION},
};

INSTANTIATE_TEST_SUITE_P(Pairs, Bridge, ::testing::ValuesIn(kBridgeCases), CaseName<BridgeCase>);

TEST(BridgeCommands, BothEndsPointAtEachOther) {
    CDeviceData first(4);
    CDeviceData peer(1);
    MakeStatic(first, "10.0.0.2");
    MakeStatic(peer, "10.0.0.3");
    first.m_ports[2].m_nState = PORT_STATE_SELECTED;
    first.m_ports[2].m_nScenario = SCENARIO_SERIAL_BRIDGE;
    first.m_ports[2].m_nBaudRate = 38400;
    ASSERT_EQ(CompleteBridge(first, peer), PAGE_PORT_SELECTION);

    Lines firstCommands;
    first.m_ports[2].BuildCommands(firstCommands);
    // The double space after range=3 in the third command is part of the expected text.
    EXPECT_EQ(firstCommands, (Lines{"set profiles range=3 profile=tunneling", "set port range=3 dev=mio",
                                    "set port range=3  auto=on uid=1 group=none dport=2101 dest=10.0.0.3",
                                    "set port range=3 autoservice=raw",
                                    "set line range=3 baud=38400 csize=8 parity=N stopb=1",
                                    "set flow range=3 ixon=on ixoff=on forcedcd=on", "set flow range=3 rts=off cts=off"}));
    Lines peerCommands;
    peer.m_ports[0].BuildCommands(peerCommands);
    EXPECT_EQ(peerCommands, (Lines{"set profiles range=1 profile=tunneling", "set port range=1 dev=mio",
                                   "set port range=1  auto=on uid=1 group=none dport=2103 dest=10.0.0.2",
                                   "set port range=1 autoservice=raw",
                                   "set line range=1 baud=38400 csize=8 parity=N stopb=1",
                                   "set flow range=1 ixon=on ixoff=on forcedcd=on", "set flow range=1 rts=off cts=off"}));
    Lines peerReport;
    peer.m_ports[0].BuildReport(peerReport);
    // The report turns the TCP port back into a serial port number: 2103 - 2100 = 3.
    EXPECT_EQ(peerReport.back(), "    Connect to serial port 3 on remote device 10.0.0.2");
}

}  // namespace
}  // namespace kvr
