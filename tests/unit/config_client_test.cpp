/*
 * Tests the settings a port keeps for outgoing connections: one TCP destination with its service
 * and connect mode codes, and an ordered list of UDP destinations. The TCP tests set public fields
 * and read back the texts derived from them. The UDP tests start from a shared three-entry list
 * and compare addresses and element pointers, so they can tell a deep copy from a shared one.
 */
#include "core/config/client_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

TEST(TcpClientData, DefaultsAndReset) {
    CTcpClientData tcp;
    EXPECT_EQ(tcp.m_nService, SERVICE_RAW);
    EXPECT_EQ(tcp.m_nConnectMode, CONNECT_ALWAYS);
    EXPECT_EQ(tcp.m_destination, CDestinationData());
    EXPECT_EQ(tcp.GetConnectModeText(), "always (permanent connection).");
    EXPECT_EQ(tcp.GetServiceText(), "Raw");

    // The three fields get values other than the defaults first, so that Reset has something to
    // undo.
    tcp.m_destination = CDestinationData("plc", "10.0.0.5", 4000);
    tcp.m_nService = SERVICE_TELNET;
    tcp.m_nConnectMode = CONNECT_ON_DATA;
    tcp.Reset();
    EXPECT_EQ(tcp.m_destination.m_strDescription, "");
    EXPECT_EQ(tcp.m_destination.m_strAddress, "");
    EXPECT_EQ(tcp.m_destination.m_nPort, 0);
    EXPECT_EQ(tcp.m_nService, SERVICE_RAW);
    EXPECT_EQ(tcp.m_nConnectMode, CONNECT_ALWAYS);
}

TEST(TcpClientData, ServiceAndConnectModeTexts) {
    struct Case {
        int nCode;
        const char* service;
        const char* keyword;
        const char* connectMode;
    };
    const Case cases[] = {
        {0, "Default", "default", ""},
        {1, "Raw", "raw", "always (permanent connection)."},
        {2, "Rlogin", "rlogin", "when DCD on the serial port goes high."},
        {3, "Telnet", "telnet", "when data arrives at the serial port."},
        {4, "Default", "default", ""},
        {-1, "Default", "default", ""},
    };
    // One code drives both the service and the connect mode. Codes outside 1 to 3, such as 4 and
    // -1, read as the Default service, while the connect mode text becomes empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nCode);
        CTcpClientData tcp;
        tcp.m_nService = c.nCode;
        tcp.m_nConnectMode = c.nCode;
        EXPECT_EQ(tcp.GetServiceText(), c.service);
        EXPECT_EQ(tcp.GetServiceKeyword(), c.keyword);
        EXPECT_EQ(tcp.GetConnectModeText(), c.connectMode);
    }
}

TEST(TcpClientData, CopyIsFieldByFieldAndIndependent) {
    CTcpClientData a;
    a.m_destination = CDestinationData("plc", "host-a", 4000);
    a.m_nService = SERVICE_RLOGIN;
    a.m_nConnectMode = CONNECT_ON_DCD;
    CTcpClientData b(a);
    EXPECT_EQ(b.m_destination, a.m_destination);
    EXPECT_EQ(b.m_nService, SERVICE_RLOGIN);
    EXPECT_EQ(b.m_nConnectMode, CONNECT_ON_DCD);
    b.Reset();
    EXPECT_EQ(a.m_destination.m_strAddress, "host-a");
    // The alias turns the next line into a self-assignment; the destination must survive it, so
    // port 4000 is read back.
    auto& self = a;
    a = self;
    EXPECT_EQ(a.m_destination.m_nPort, 4000);
}

std::vector<std::string> Addresses(const CUdpClientData& udp) {
    std::vector<std::string> out;
    for (const auto& p : udp.m_destinations) out.push_back(p->m_strAddress);
    return out;
}

CUdpClientData ThreeDestinations() {
    CUdpClientData udp;
    udp.Add({"one", "10.0.0.1", 5001});
    udp.Add({"", "host2", 5002});
    udp.Add({"three", "10.0.0.3", 5003});
    return udp;
}

TEST(UdpClientData, CopyIsDeepAndKeepsOrder) {
    CUdpClientData source = ThreeDestinations();
    CUdpClientData copy(source);
    ASSERT_EQ(copy.GetCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Different pointers with equal contents show that the copy has its own elements.
        EXPECT_NE(copy.m_destinations[i].get(), source.m_destinations[i].get());
        EXPECT_EQ(*copy.m_destinations[i], *source.m_destinations[i]);
    }
    // Edits on the copy, removing host2 and setting port 9 on its first entry, must leave the
    // source with three addresses and port 5001.
    ASSERT_TRUE(copy.RemoveAt(1));
    copy.m_destinations[0]->m_nPort = 9;
    EXPECT_EQ(Addresses(source), (std::vector<std::string>{"10.0.0.1", "host2", "10.0.0.3"}));
    EXPECT_EQ(source.m_destinations[0]->m_nPort, 5001);
    EXPECT_EQ(Addresses(copy), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
}

TEST(UdpClientData, AssignmentReplacesTheTargetList) {
    CUdpClientData source = ThreeDestinations();
    CUdpClientData target;
    // The old entry must vanish: assignment replaces the list, where appending would give four
    // addresses.
    target.Add({"old", "192.168.9.9", 1});
    target = source;
    EXPECT_EQ(Addresses(target), (std::vector<std::string>{"10.0.0.1", "host2", "10.0.0.3"}));
    target.RemoveAll();
    EXPECT_EQ(target.GetCount(), 0u);
    EXPECT_EQ(source.GetCount(), 3u);
}

TEST(UdpClientData, SelfAssignmentKeepsTheList) {
    CUdpClientData udp = ThreeDestinations();
    const CDestinationData* first = udp.m_destinations[0].get();
    auto& self = udp;
    udp = self;
    ASSERT_EQ(udp.GetCount(), 3u);
    // The same element address shows that self-assignment leaves the list in place and does not
    // rebuild its entries.
    EXPECT_EQ(udp.m_destinations[0].get(), first);
    EXPECT_EQ(Addresses(udp), (std::vector<std::string>{"10.0.0.1", "host2", "10.0.0.3"}));
}

TEST(UdpClientData, RemoveByPointerAndIndex) {
    CUdpClientData udp = ThreeDestinations();
    CDestinationData stranger;
    EXPECT_FALSE(udp.Remove(&stranger));
    // The list has indexes 0 to 2, so 3 is one past the end and is refused with false.
    EXPECT_FALSE(udp.RemoveAt(3));
    EXPECT_TRUE(udp.Remove(udp.m_destinations[2].get()));
    EXPECT_EQ(Addresses(udp), (std::vector<std::string>{"10.0.0.1", "host2"}));
}

TEST(ClientData, AddNoCommandOrReportLines) {
    // The entry already in the list shows that the four calls neither append nor clear, yet still
    // return true.
    std::vector<std::string> list{"before"};
    CTcpClientData tcp;
    CUdpClientData udp = ThreeDestinations();
    EXPECT_TRUE(tcp.BuildCommands(list));
    EXPECT_TRUE(tcp.BuildReport(list));
    EXPECT_TRUE(udp.BuildCommands(list));
    EXPECT_TRUE(udp.BuildReport(list));
    EXPECT_EQ(list, std::vector<std::string>{"before"});
}

}  // namespace
}  // namespace kvr
