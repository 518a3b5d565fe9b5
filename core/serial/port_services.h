#pragma once
// The ports of a saved device that a program on this PC can use as a serial
// port through kvrtty: Telnet with RFC 2217 (TCP 2000 + n, the program sets
// the line) and TCP server (raw TCP 2100 + n, the device's line applies);
// the link name of each, and the command lines that run kvrtty for it, by
// hand or as a systemd user service.
#include <cstdint>
#include <string>
#include <vector>

namespace kvr {
class CDeviceData;
}

namespace kvr::serial {

struct PortService {
    int nPort = 0;            // 1-based
    bool bTelnet = false;     // Telnet with RFC 2217, else raw TCP
    uint16_t nTcpPort = 0;    // 2000 + n or 2100 + n
    std::string strAddress;   // the device's address (dotted)
    std::string strLink;      // a name under $XDG_RUNTIME_DIR/kvrtty/
};

// Every port of `device` in the Telnet or TCP server scenario, in port
// order, at the address the device has now (empty when it has none: such a
// port is left out).
std::vector<PortService> PortServices(const CDeviceData& device);

// "<host name or MAC with dashes>-<port>": letters, digits and hyphens only.
std::string LinkName(const CDeviceData& device, int nPort);

// The systemd unit of a link: "kvrtty-<link>.service".
std::string UnitName(const std::string& strLink);

// kvrtty's arguments for a port, program first: {kvrtty, --telnet|--raw,
// ADDRESS:PORT, LINK}.
std::vector<std::string> KvrttyArguments(const std::string& strKvrtty, const PortService& service);

// The words as one shell command line, each quoted where the shell would
// otherwise split or expand it.
std::string ShellCommandLine(const std::vector<std::string>& words);

// The command line that starts the same user service by hand:
// systemd-run --user --unit=UNIT ... kvrtty ...
std::string UserServiceCommandLine(const std::string& strKvrtty, const PortService& service);

// Where kvrtty is: beside the running program (an installed system or a
// build tree), else the name for the PATH.
std::string FindKvrtty();

// The link's path as kvrtty makes it: $XDG_RUNTIME_DIR/kvrtty/LINK (empty
// when XDG_RUNTIME_DIR is not set).
std::string LinkPath(const std::string& strLink);

}  // namespace kvr::serial
