/*
 * These tests pin the exact text CPortData produces, as command lines from BuildCommands and as a
 * readable summary from BuildReport, along with its code-to-text lookups and its reset, copy and
 * assignment behavior. Most cases are table rows: a setup lambda changes a default port, and the
 * whole resulting vector is compared, so the order, number, spacing and quoting of lines all
 * count. A setting that a row leaves alone shows up in the expected text at its default, for
 * example baud=9600. Plain tests after each table cover what single rows can't show, such as
 * several ports writing to one list or hostile characters in stored values.
 */
#include "core/config/port_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/common/string_table.h"

namespace kvr {
namespace {

using Lines = std::vector<std::string>;

// The number is assigned before setup runs, and everything setup leaves alone keeps its
// constructed default. A changed default in CPortData therefore breaks many rows at once.
CPortData MakePort(int nPort, const std::function<void(CPortData&)>& setup) {
    CPortData port;
    port.m_nPort = nPort;
    setup(port);
    return port;
}

// The port is taken by value, so a named or const port can be passed and the caller's object is
// not touched. A false result from BuildCommands is recorded as a failure, but the lines are still
// returned and compared.
Lines Commands(CPortData port) {
    Lines lines;
    EXPECT_TRUE(port.BuildCommands(lines));
    return lines;
}

Lines Report(CPortData port) {
    Lines lines;
    EXPECT_TRUE(port.BuildReport(lines));
    return lines;
}

void OutgoingTcp(CPortData& p, int nConnectMode, int nService) {
    p.m_nScenario = SCENARIO_TCP_CLIENT;
    p.m_tcpClient.m_destination = CDestinationData("", "10.0.0.5", 4000);
    p.m_tcpClient.m_nConnectMode = nConnectMode;
    p.m_tcpClient.m_nService = nService;
}

// One row of the command table. The name becomes part of the generated test's name, so it must be
// unique within the table and consist of letters and digits, as GoogleTest requires.
struct CommandCase {
    const char* name;
    int nPort;
    std::function<void(CPortData&)> setup;
    Lines expected;
};

class PortCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PortCommands, LinesMatchByteForByte) {
    const auto& c = GetParam();
    EXPECT_EQ(Commands(MakePort(c.nPort, c.setup)), c.expected);
}

// Without an unusual scenario, the expected order is description, profile, device type, outgoing
// connection and service, line, two flow lines, then UDP destinations. Parts that don't apply are
// absent rather than blank. The first row shows that an unconfigured port yields no lines at all,
// even with a description, while BuildCommands still returns true.
const CommandCase kCommandCases[] = {
    {"NoneWithDescription", 1, [](CPortData& p) { p.m_strDescription = "Printer"; }, {}},
    {"ComshadeHasNoLineOrFlow",
     2,
     [](CPortData& p) {
         // The baud rate and flow control differ from the defaults to show that even explicitly
         // chosen serial settings produce no line or flow commands in this scenario.
         p.m_nScenario = SCENARIO_COMSHADE;
         p.m_strDescription = "Scale";
         p.m_nBaudRate = 115200;
         p.m_nFlowControl = FLOW_HARDWARE;
     },
     {"set port range=2 id=\"Scale\"", "set profiles range=2 profile=comshade", "set port range=2 dev=cm"}},
    {"TcpServerDefaults",
     1,
     [](CPortData& p) { p.m_nScenario = SCENARIO_TCP_SERVER; },
     {"set profiles range=1 profile=tcpsockets", "set port range=1 dev=prn",
      "set line range=1 baud=9600 csize=8 parity=N stopb=1", "set flow range=1 ixon=on ixoff=on forcedcd=off",
      "set flow range=1 rts=off cts=off"}},
    {"OutgoingTcpWorkedExample",
     2,
     [](CPortData& p) {
         // Connecting on DCD gives dev=min with forcedcd=off, so the real signal decides. The
         // double space after range=2 in the connection line is part of the expected bytes and
         // must survive any reformatting, here and in the other outgoing rows.
         p.m_strDescription = "Line A";
         OutgoingTcp(p, CONNECT_ON_DCD, SERVICE_TELNET);
         p.m_nBaudRate = 19200;
         p.m_nDataBits = 7;
         p.m_nParity = PARITY_EVEN;
         p.m_nStopBits = 1;
         p.m_nFlowControl = FLOW_HARDWARE;
     },
     {"set port range=2 id=\"Line A\"", "set profiles range=2 profile=tcpsockets", "set port range=2 dev=min",
      "set port range=2  auto=on uid=1 group=none dport=4000 dest=10.0.0.5", "set port range=2 autoservice=telnet",
      "set line range=2 baud=19200 csize=7 parity=E stopb=1", "set flow range=2 ixon=off ixoff=off forcedcd=off",
      "set flow range=2 rts=on cts=on"}},
    {"OutgoingTcpAlwaysForcesDcd",
     3,
     [](CPortData& p) {
         // The device type is min, as with CONNECT_ON_DCD, but forcedcd turns on. FLOW_NONE
         // switches off both ixon/ixoff and rts/cts, which shows that forcedcd follows the connect
         // mode and not the flow control code.
         OutgoingTcp(p, CONNECT_ALWAYS, SERVICE_RAW);
         p.m_nFlowControl = FLOW_NONE;
     },
     {"set profiles range=3 profile=tcpsockets", "set port range=3 dev=min",
      "set port range=3  auto=on uid=1 group=none dport=4000 dest=10.0.0.5", "set port range=3 autoservice=raw",
      "set line range=3 baud=9600 csize=8 parity=N stopb=1", "set flow range=3 ixon=off ixoff=off forcedcd=on",
      "set flow range=3 rts=off cts=off"}},
    {"OutgoingTcpOnDataIsTermWithoutDcd",
     1,
     [](CPortData& p) {
         // CONNECT_ON_DATA selects dev=term and leaves forcedcd off. The unusual serial values
         // check that 5 data bits, space parity and 2 stop bits reach the line command as csize=5
         // parity=S stopb=2.
         OutgoingTcp(p, CONNECT_ON_DATA, SERVICE_RLOGIN);
         p.m_nParity = PARITY_SPACE;
         p.m_nStopBits = 2;
         p.m_nDataBits = 5;
     },
     {"set profiles range=1 profile=tcpsockets", "set port range=1 dev=term",
      "set port range=1  auto=on uid=1 group=none dport=4000 dest=10.0.0.5", "set port range=1 autoservice=rlogin",
      "set line range=1 baud=9600 csize=5 parity=S stopb=2", "set flow range=1 ixon=on ixoff=on forcedcd=off",
      "set flow range=1 rts=off cts=off"}},
    {"OutgoingTcpUnknownModeAndNoService",
     1,
     [](CPortData& p) {
         // Codes outside the known values fall back instead of failing: connect mode 0 gives
         // dev=term without forced DCD, parity 9 gives N, and flow code 7 turns everything off.
         // The last is not the default, since an untouched port uses software flow control and
         // would show ixon=on.
         OutgoingTcp(p, 0, SERVICE_DEFAULT);
         p.m_tcpClient.m_destination.m_strAddress = "plc.example";
         p.m_nParity = 9;
         p.m_nFlowControl = 7;
     },
     {"set profiles range=1 profile=tcpsockets", "set port range=1 dev=term",
      "set port range=1  auto=on uid=1 group=none dport=4000 dest=plc.example",
      "set port range=1 autoservice=default", "set line range=1 baud=9600 csize=8 parity=N stopb=1",
      "set flow range=1 ixon=off ixoff=off forcedcd=off", "set flow range=1 rts=off cts=off"}},
    {"TelnetServer",
     4,
     [](CPortData& p) {
         // This scenario accepts connections, so no dport, dest or autoservice line is expected.
         // Odd parity is written as O.
         p.m_nScenario = SCENARIO_TELNET_SERVER;
         p.m_nParity = PARITY_ODD;
     },
     {"set profiles range=4 profile=console", "set port range=4 dev=prn",
      "set line range=4 baud=9600 csize=8 parity=O stopb=1", "set flow range=4 ixon=on ixoff=on forcedcd=off",
      "set flow range=4 rts=off cts=off"}},
    {"SerialBridge",
     1,
     [](CPortData& p) {
         // The TCP port is derived from the peer's serial port: 2100 + 1 gives dport=2101.
         // SetBridgePeer also selects the raw service and CONNECT_ALWAYS, which is where
         // autoservice=raw and forcedcd=on come from.
         p.m_nScenario = SCENARIO_SERIAL_BRIDGE;
         p.SetBridgePeer("192.168.1.20", 1);
         p.m_nParity = PARITY_MARK;
     },
     {"set profiles range=1 profile=tunneling", "set port range=1 dev=mio",
      "set port range=1  auto=on uid=1 group=none dport=2101 dest=192.168.1.20", "set port range=1 autoservice=raw",
      "set line range=1 baud=9600 csize=8 parity=M stopb=1", "set flow range=1 ixon=on ixoff=on forcedcd=on",
      "set flow range=1 rts=off cts=off"}},
    {"SerialBridgeOnDcdHasNoForcedDcd",
     2,
     [](CPortData& p) {
         // The connect mode has to be set after SetBridgePeer, which puts it back to
         // CONNECT_ALWAYS. Only forcedcd changes as a result; the device type stays mio, so for a
         // bridge it does not depend on the connect mode.
         p.m_nScenario = SCENARIO_SERIAL_BRIDGE;
         p.SetBridgePeer("10.0.0.3", 1);
         p.m_tcpClient.m_nConnectMode = CONNECT_ON_DCD;
     },
     {"set profiles range=2 profile=tunneling", "set port range=2 dev=mio",
      "set port range=2  auto=on uid=1 group=none dport=2101 dest=10.0.0.3", "set port range=2 autoservice=raw",
      "set line range=2 baud=9600 csize=8 parity=N stopb=1", "set flow range=2 ixon=on ixoff=on forcedcd=off",
      "set flow range=2 rts=off cts=off"}},
    {"UdpServer",
     5,
     [](CPortData& p) { p.m_nScenario = SCENARIO_UDP_SERVER; },
     {"set profiles range=5 profile=udpsockets", "set port range=5 dev=prn",
      "set line range=5 baud=9600 csize=8 parity=N stopb=1", "set flow range=5 ixon=on ixoff=on forcedcd=off",
      "set flow range=5 rts=off cts=off"}},
    {"UdpClientNumbersDestinations",
     2,
     [](CPortData& p) {
         // In udpdest lines, port is the serial port and range is the destination's position,
         // counted from 1 in the order added. An empty description is still written as a pair of
         // quotes, and 65535 covers the top of the port range.
         p.m_nScenario = SCENARIO_UDP_CLIENT;
         p.m_udpClient.Add({"logger", "10.0.0.7", 6000});
         p.m_udpClient.Add({"", "collector.lan", 6001});
         p.m_udpClient.Add({"third one", "10.0.0.9", 65535});
     },
     {"set profiles range=2 profile=udpsockets", "set port range=2 dev=prn",
      "set line range=2 baud=9600 csize=8 parity=N stopb=1", "set flow range=2 ixon=on ixoff=on forcedcd=off",
      "set flow range=2 rts=off cts=off",
      "set udpdest port=2 range=1 ipaddr=10.0.0.7 ipport=6000 description=\"logger\"",
      "set udpdest port=2 range=2 ipaddr=collector.lan ipport=6001 description=\"\"",
      "set udpdest port=2 range=3 ipaddr=10.0.0.9 ipport=65535 description=\"third one\""}},
    {"UdpClientWithoutDestinations",
     1,
     [](CPortData& p) { p.m_nScenario = SCENARIO_UDP_CLIENT; },
     {"set profiles range=1 profile=udpsockets", "set port range=1 dev=prn",
      "set line range=1 baud=9600 csize=8 parity=N stopb=1", "set flow range=1 ixon=on ixoff=on forcedcd=off",
      "set flow range=1 rts=off cts=off"}},
    {"UdpDestinationsOnlyForUdpClient",
     1,
     [](CPortData& p) {
         // A port can hold destinations left from another scenario. They stay stored but must not
         // be written unless the scenario is SCENARIO_UDP_CLIENT.
         p.m_nScenario = SCENARIO_UDP_SERVER;
         p.m_udpClient.Add({"logger", "10.0.0.7", 6000});
     },
     {"set profiles range=1 profile=udpsockets", "set port range=1 dev=prn",
      "set line range=1 baud=9600 csize=8 parity=N stopb=1", "set flow range=1 ixon=on ixoff=on forcedcd=off",
      "set flow range=1 rts=off cts=off"}},
    {"CustomWithDescription",
     3,
     [](CPortData& p) {
         // A custom port contributes its description and nothing else, so settings made elsewhere
         // are not overwritten. Without a description, as in the next row, the list is empty.
         p.m_nScenario = SCENARIO_CUSTOM;
         p.m_strDescription = "Line A";
     },
     {"set port range=3 id=\"Line A\""}},
    {"CustomWithoutDescription", 3, [](CPortData& p) { p.m_nScenario = SCENARIO_CUSTOM; }, {}},
    // A code outside the scenario table has no profile and does not connect
    // out, but still gets its device type, line and flow lines.
    {"UnknownScenarioHasNoProfile",
     1,
     [](CPortData& p) {
         p.m_nScenario = 8;
         p.m_strDescription = "x";
     },
     {"set port range=1 id=\"x\"", "set port range=1 dev=prn", "set line range=1 baud=9600 csize=8 parity=N stopb=1",
      "set flow range=1 ixon=on ixoff=on forcedcd=off", "set flow range=1 rts=off cts=off"}},
};

// Shared by both suites: it works for any row type with a name member, and makes failures show the
// row's name instead of its index.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& testInfo) {
    return testInfo.param.name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PortCommands, ::testing::ValuesIn(kCommandCases), CaseName<CommandCase>);

TEST(PortCommandsFlow, FlowControlCodes) {
    struct Case {
        int nFlow;
        const char* xonLine;
        const char* rtsLine;
    };
    // The last row uses code 0, which must give the same two lines as FLOW_NONE. In each row at
    // most one of the two mechanisms is on, and forcedcd stays off because a TCP server doesn't
    // connect out.
    const Case cases[] = {
        {FLOW_NONE, "set flow range=1 ixon=off ixoff=off forcedcd=off", "set flow range=1 rts=off cts=off"},
        {FLOW_HARDWARE, "set flow range=1 ixon=off ixoff=off forcedcd=off", "set flow range=1 rts=on cts=on"},
        {FLOW_SOFTWARE, "set flow range=1 ixon=on ixoff=on forcedcd=off", "set flow range=1 rts=off cts=off"},
        {0, "set flow range=1 ixon=off ixoff=off forcedcd=off", "set flow range=1 rts=off cts=off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nFlow);
        // Capturing the row by reference is fine because MakePort calls the lambda before it
        // returns and does not keep it.
        const Lines lines = Commands(MakePort(1, [&](CPortData& p) {
            p.m_nScenario = SCENARIO_TCP_SERVER;
            p.m_nFlowControl = c.nFlow;
        }));
        // With no description, a TCP server yields profile, device type, line and two flow lines,
        // so the flow commands sit at indexes 3 and 4. A description would add a line in front and
        // shift both. The size is asserted first because the indexing below would otherwise run
        // past the end.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3], c.xonLine);
        EXPECT_EQ(lines[4], c.rtsLine);
    }
}

TEST(PortCommandsFlow, PortsConfiguredTogetherEmitSeparateLineSets) {
    Lines lines;
    // Both ports write into the same vector, which only works because BuildCommands appends. Each
    // telnet server without a description adds five lines, so indexes 0 to 4 belong to port 1 and
    // 5 to 9 to port 3.
    for (int n : {1, 3}) {
        CPortData port;
        port.m_nPort = n;
        port.m_nScenario = SCENARIO_TELNET_SERVER;
        port.BuildCommands(lines);
    }
    ASSERT_EQ(lines.size(), 10u);
    for (std::size_t i = 0; i < 5; ++i) {
        // The trailing space keeps range=1 from also matching a number such as range=12.
        EXPECT_NE(lines[i].find("range=1 "), std::string::npos) << lines[i];
        EXPECT_NE(lines[i + 5].find("range=3 "), std::string::npos) << lines[i + 5];
    }
}

TEST(PortCommandsFlow, AppendsAfterExistingLines) {
    // The earlier entry must remain first and unchanged: BuildCommands may not clear the list it
    // is given.
    Lines lines{"set config dhcp=on"};
    CPortData port;
    port.m_nPort = 1;
    port.m_nScenario = SCENARIO_CUSTOM;
    port.m_strDescription = "x";
    port.BuildCommands(lines);
    EXPECT_EQ(lines, (Lines{"set config dhcp=on", "set port range=1 id=\"x\""}));
}

// Values may reach the port from callers other than the pages; none of them
// may split a command line or break its quoting. The stored values stay.
TEST(PortCommandsBadInput, ControlCharactersAndQuotesCannotSplitOrBreakLines) {
    CPortData port;
    port.m_nPort = 1;
    port.m_nScenario = SCENARIO_UDP_CLIENT;
    // Inside a quoted value, a double quote becomes an apostrophe, control characters and DEL are
    // dropped, and spaces stay. The line break vanishes, so the text after it remains part of the
    // description instead of starting a new command.
    port.m_strDescription = "a\"b\r\nset config dhcp=on\t\x7f";
    // The address is written without quotes, so spaces and double quotes are removed there as well
    // as control characters. A space left in place would end the value and let the rest be read as
    // further parameters.
    port.m_udpClient.Add({"x\" ipport=1\n", "10.0.0.1\r\nrevert all=factory", 7});
    port.m_udpClient.Add({"ok", "evil host\"", 8});
    const Lines lines = Commands(port);
    // The eight lines are the description, profile, device type, line, two flow lines and one line
    // for each of the two destinations, which puts the destinations at indexes 6 and 7.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "set port range=1 id=\"a'bset config dhcp=on\"");
    EXPECT_EQ(lines[6], "set udpdest port=1 range=1 ipaddr=10.0.0.1revertall=factory ipport=7 description=\"x' ipport=1\"");
    EXPECT_EQ(lines[7], "set udpdest port=1 range=2 ipaddr=evilhost ipport=8 description=\"ok\"");
    for (const auto& line : lines) {
        // The cast matters where char is signed: a byte of 0x80 or above would be negative there,
        // compare as less than 0x20 and be reported as a control character.
        for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << line;
    }
    EXPECT_EQ(port.m_strDescription, "a\"b\r\nset config dhcp=on\t\x7f");

    CPortData tcp;
    tcp.m_nPort = 2;
    OutgoingTcp(tcp, CONNECT_ALWAYS, SERVICE_RAW);
    // The same rule is checked on the outgoing TCP address. With its space and line break gone,
    // group=all can't override the group=none earlier on the line; it merely becomes part of one
    // long dest value. The equals signs are kept.
    tcp.m_tcpClient.m_destination.m_strAddress = "10.0.0.5 group=all\nset config ip=1.2.3.4";
    const Lines tcpLines = Commands(tcp);
    ASSERT_EQ(tcpLines.size(), 7u);
    EXPECT_EQ(tcpLines[2], "set port range=2  auto=on uid=1 group=none dport=4000 dest=10.0.0.5group=allsetconfigip=1.2.3.4");
}

// Has the same shape as CommandCase, but expected holds report lines. The separate type ties each
// table to its own suite.
struct ReportCase {
    const char* name;
    int nPort;
    std::function<void(CPortData&)> setup;
    Lines expected;
};

class PortReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(PortReport, LinesMatchByteForByte) {
    const auto& c = GetParam();
    EXPECT_EQ(Report(MakePort(c.nPort, c.setup)), c.expected);
}

// This and kDefaultSerial must stay above kReportCases, whose initializers read them;
// namespace-scope objects that need run-time initialization are built in the order they are
// defined in the file.
const std::string kTcpServerText(Str<76>());
// The serial block for a port whose settings were never touched. Rows that change any serial value
// spell the block out instead.
const Lines kDefaultSerial = {"Serial Settings:",         "    Baud Rate: 9600", "    Data Bits: 8",
                              "    Parity: None",          "    Stop Bits: 1",    "    Flow Control: Software"};

// Takes head by value so it can append to its own copy and leave shared vectors such as
// kDefaultSerial unchanged. Nested calls build a report as introduction, serial block, then
// connection lines.
Lines Join(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A report starts with a heading, the scenario text and an empty line; the heading adds the
// description in parentheses only if there is one. Unconfigured and custom ports stop there.
// Listening ports are derived from the serial port number: raw TCP on port 1 is 2100 + 1 = 2101,
// telnet on port 4 is 2000 + 4 = 2004, and UDP on port 16 is 2100 + 16 = 2116.
const ReportCase kReportCases[] = {
    {"PortOneTcpServerDefaults",
     1,
     [](CPortData& p) { p.m_nScenario = SCENARIO_TCP_SERVER; },
     Join(Join({"Serial Port 1:", kTcpServerText, ""}, kDefaultSerial),
          {"    Connect to TCP port 2101 to access the device attached to this serial port."})},
    {"NotConfigured",
     2,
     [](CPortData& p) { p.m_strDescription = "Printer"; },
     {"Serial Port 2 (Printer):", "This port is not configured. It will be reset to device defaults.", ""}},
    {"Custom",
     3,
     [](CPortData& p) {
         p.m_nScenario = SCENARIO_CUSTOM;
         p.m_strDescription = "Line A";
     },
     {"Serial Port 3 (Line A):", "Custom configuration. This port is currently configured with device defaults.",
      ""}},
    {"Comshade",
     1,
     [](CPortData& p) { p.m_nScenario = SCENARIO_COMSHADE; },
     {"Serial Port 1:", std::string(Str<74>()), "", "Serial Settings:",
      "    All settings are controlled by the application through Comshade."}},
    {"OutgoingTcpWithDescription",
     2,
     [](CPortData& p) {
         // A destination with a description is shown as its name with the address in parentheses.
         // The next row has none, so the address stands alone and the words "remote device"
         // disappear.
         OutgoingTcp(p, CONNECT_ON_DCD, SERVICE_TELNET);
         p.m_tcpClient.m_destination.m_strDescription = "plc";
         p.m_nBaudRate = 19200;
         p.m_nDataBits = 7;
         p.m_nParity = PARITY_EVEN;
         p.m_nStopBits = 2;
         p.m_nFlowControl = FLOW_HARDWARE;
     },
     {"Serial Port 2:", std::string(Str<77>()), "", "Serial Settings:", "    Baud Rate: 19200", "    Data Bits: 7",
      "    Parity: Even", "    Stop Bits: 2", "    Flow Control: Hardware",
      "    Connect to remote device plc (10.0.0.5, TCP port 4000)",
      "    Connect when DCD on the serial port goes high.", "    Service: Telnet"}},
    {"OutgoingTcpWithoutDescriptionOrService",
     1,
     [](CPortData& p) {
         // Connect mode 0 has no text of its own, so its line is just the indented word and a
         // trailing space, which the comparison includes. Parity code 8 falls back to None.
         OutgoingTcp(p, 0, SERVICE_DEFAULT);
         p.m_nParity = 8;
         p.m_nFlowControl = FLOW_NONE;
     },
     {"Serial Port 1:", std::string(Str<77>()), "", "Serial Settings:", "    Baud Rate: 9600", "    Data Bits: 8",
      "    Parity: None", "    Stop Bits: 1", "    Flow Control: None", "    Connect to 10.0.0.5, TCP port 4000",
      "    Connect ", "    Service: Default"}},
    {"Telnet",
     4,
     [](CPortData& p) { p.m_nScenario = SCENARIO_TELNET_SERVER; },
     Join(Join({"Serial Port 4:", std::string(Str<78>()), ""}, kDefaultSerial),
          {"    Telnet to TCP port 2004 to access the device attached to this serial port."})},
    {"Bridge",
     1,
     [](CPortData& p) {
         // SetBridgePeer stores TCP port 2101, but the report names the peer's serial port, 1. The
         // description that SetBridgePeer generates does not appear in the text.
         p.m_nScenario = SCENARIO_SERIAL_BRIDGE;
         p.SetBridgePeer("192.168.1.20", 1);
     },
     Join(Join({"Serial Port 1:", std::string(Str<79>()), ""}, kDefaultSerial),
          {"    Connect to serial port 1 on remote device 192.168.1.20"})},
    {"UdpServer",
     16,
     [](CPortData& p) { p.m_nScenario = SCENARIO_UDP_SERVER; },
     Join(Join({"Serial Port 16:", std::string(Str<80>()), ""}, kDefaultSerial),
          {"    Connect to UDP port 2116 to send data to the device attached to this serial port."})},
    {"UdpClient",
     2,
     [](CPortData& p) {
         // Destinations are listed in the order added, one line each, with the same named and
         // unnamed forms as the TCP client. The next row shows that an empty list simply ends the
         // report after the serial block.
         p.m_nScenario = SCENARIO_UDP_CLIENT;
         p.m_udpClient.Add({"logger", "10.0.0.7", 6000});
         p.m_udpClient.Add({"", "collector.lan", 6001});
     },
     Join(Join({"Serial Port 2:", std::string(Str<81>()), ""}, kDefaultSerial),
          {"    Send data to remote device logger (10.0.0.7, UDP port 6000)",
           "    Send data to collector.lan, UDP port 6001"})},
    {"UdpClientWithoutDestinations",
     2,
     [](CPortData& p) { p.m_nScenario = SCENARIO_UDP_CLIENT; },
     Join({"Serial Port 2:", std::string(Str<81>()), ""}, kDefaultSerial)},
    {"UnknownScenario",
     1,
     [](CPortData& p) { p.m_nScenario = 8; },
     Join({"Serial Port 1:", "", ""}, kDefaultSerial)},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, PortReport, ::testing::ValuesIn(kReportCases), CaseName<ReportCase>);

TEST(PortTexts, ParityFlowAndScenarioTables) {
    struct Case {
        int nCode;
        const char* parity;
        const char* flow;
    };
    // One code is fed to both lookups, so each row reads as the parity text and the flow text for
    // that number. Code 0 and codes past the end of a table, such as 4 for flow or 6 for parity,
    // give None.
    const Case cases[] = {{0, "None", "None"},  {1, "None", "None"}, {2, "Even", "Hardware"}, {3, "Odd", "Software"},
                          {4, "Mark", "None"},  {5, "Space", "None"}, {6, "None", "None"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nCode);
        CPortData port;
        port.m_nParity = c.nCode;
        port.m_nFlowControl = c.nCode;
        EXPECT_EQ(port.GetParityText(), c.parity);
        EXPECT_EQ(port.GetFlowControlText(), c.flow);
    }
    // Pairs of scenario code and string table id. Comparing through LoadString checks which entry
    // is chosen without repeating its wording. The ids are not a simple offset of the code: 1 maps
    // to 74 but 2 to 76, and 0 and 9 lie in a different range.
    const std::pair<int, int> scenarioIds[] = {{0, 5126}, {1, 74}, {2, 76}, {3, 77}, {4, 78},
                                               {5, 79},   {6, 80}, {7, 81}, {9, 5125}};
    for (auto [nScenario, nId] : scenarioIds) {
        CPortData port;
        port.m_nScenario = nScenario;
        EXPECT_EQ(port.GetScenarioText(), LoadString(nId)) << nScenario;
    }
    // One code below the table, one in its gap between 7 and 9, and one above it. All give empty
    // text, which is why the report for scenario 8 has an empty second line.
    for (int nScenario : {-1, 8, 10}) {
        CPortData port;
        port.m_nScenario = nScenario;
        EXPECT_EQ(port.GetScenarioText(), "") << nScenario;
    }
}

// Builds a port whose values differ from the defaults, so that a field missed by a reset or copy
// can be noticed. The service is left at its default, and a test that needs another one sets it.
// Both clients are filled in although only the UDP one affects the output in this scenario.
CPortData ConfiguredPort() {
    CPortData port;
    port.m_nPort = 4;
    port.m_nState = PORT_STATE_CONFIGURED;
    port.m_strDescription = "Line A";
    port.m_nBaudRate = 115200;
    port.m_nDataBits = 7;
    port.m_nStopBits = 2;
    port.m_nParity = PARITY_ODD;
    port.m_nFlowControl = FLOW_NONE;
    port.m_nScenario = SCENARIO_UDP_CLIENT;
    port.m_tcpClient.m_destination = CDestinationData("plc", "10.0.0.5", 4000);
    port.m_tcpClient.m_nConnectMode = CONNECT_ON_DATA;
    port.m_udpClient.Add({"one", "10.0.0.1", 1});
    port.m_udpClient.Add({"two", "10.0.0.2", 2});
    return port;
}

TEST(PortData, DefaultsAndResetKeepsThePortNumber) {
    CPortData fresh;
    EXPECT_EQ(fresh.m_nPort, 0);
    CPortData port = ConfiguredPort();
    port.Reset();
    EXPECT_EQ(port.m_nPort, 4);
    // The same checks run on a new port and on the reset one, so Reset must restore exactly the
    // constructed state, apart from the port number checked above.
    for (const CPortData* p : {&fresh, &port}) {
        EXPECT_EQ(p->m_nState, PORT_STATE_UNCONFIGURED);
        EXPECT_EQ(p->m_strDescription, "");
        EXPECT_EQ(p->m_nBaudRate, 9600);
        EXPECT_EQ(p->m_nDataBits, 8);
        EXPECT_EQ(p->m_nStopBits, 1);
        EXPECT_EQ(p->m_nParity, PARITY_NONE);
        EXPECT_EQ(p->m_nFlowControl, FLOW_SOFTWARE);
        EXPECT_EQ(p->m_nScenario, SCENARIO_NONE);
        EXPECT_EQ(p->m_udpClient.GetCount(), 0u);
        EXPECT_EQ(p->m_tcpClient.m_destination, CDestinationData());
        EXPECT_EQ(p->m_tcpClient.m_nService, SERVICE_RAW);
        EXPECT_EQ(p->m_tcpClient.m_nConnectMode, CONNECT_ALWAYS);
    }
}

TEST(PortData, CopyIsDeepAndResettingTheCopyLeavesTheSource) {
    const CPortData source = ConfiguredPort();
    const Lines sourceCommands = Commands(source);
    CPortData copy(source);
    EXPECT_EQ(Commands(copy), sourceCommands);
    EXPECT_EQ(Report(copy), Report(source));
    EXPECT_EQ(copy.m_nState, PORT_STATE_CONFIGURED);
    // Compared directly because the scenario is UDP client: neither the commands nor the report
    // would reveal a TCP destination lost in the copy.
    EXPECT_EQ(copy.m_tcpClient.m_destination, source.m_tcpClient.m_destination);
    // Destinations are reached through pointers, so a copy that shared them could damage the
    // source when it is reset. The source must still have both entries with their contents intact.
    copy.Reset();
    ASSERT_EQ(source.m_udpClient.GetCount(), 2u);
    EXPECT_EQ(source.m_udpClient.m_destinations[1]->m_strAddress, "10.0.0.2");

    CPortData assigned;
    // The target starts with an entry of its own, so assignment has to replace the list. If it
    // appended instead, an extra udpdest line would make the command comparison fail.
    assigned.m_udpClient.Add({"old", "10.9.9.9", 9});
    assigned = source;
    EXPECT_EQ(Commands(assigned), sourceCommands);
    assigned.m_udpClient.m_destinations[0]->m_strAddress = "changed";
    EXPECT_EQ(source.m_udpClient.m_destinations[0]->m_strAddress, "10.0.0.1");

    // Assigns the object to itself through a reference. An assignment that emptied its own list
    // before copying would lose both destinations here.
    auto& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.m_udpClient.GetCount(), 2u);
}

TEST(PortData, SetBridgePeerChangesOnlyTheTcpClient) {
    CPortData port = ConfiguredPort();
    // The service is moved off raw first, and ConfiguredPort already uses CONNECT_ON_DATA, so the
    // checks below prove that SetBridgePeer sets both. Peer serial port 3 gives TCP port 2100 + 3
    // = 2103. The scenario stays as it was, so a caller that wants a bridge must set
    // SCENARIO_SERIAL_BRIDGE itself.
    port.m_tcpClient.m_nService = SERVICE_TELNET;
    port.SetBridgePeer("192.168.1.20", 3);
    EXPECT_EQ(port.m_tcpClient.m_destination, CDestinationData("tunnel to 192.168.1.20", "192.168.1.20", 2103));
    EXPECT_EQ(port.m_tcpClient.m_nService, SERVICE_RAW);
    EXPECT_EQ(port.m_tcpClient.m_nConnectMode, CONNECT_ALWAYS);
    EXPECT_EQ(port.m_nScenario, SCENARIO_UDP_CLIENT);
    EXPECT_EQ(port.m_nState, PORT_STATE_CONFIGURED);
    EXPECT_EQ(port.m_udpClient.GetCount(), 2u);
}

}  // namespace
}  // namespace kvr
