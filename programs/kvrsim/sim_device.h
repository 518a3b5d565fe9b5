#pragma once
// The model of one simulated device server: what it is (spec), what it does
// wrong on purpose (faults) and what it holds now (runtime state).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/settings.h"
#include "core/config/address_values.h"
#include "core/serial/serial_line.h"

namespace kvr::sim {

// How much a device tells in its discovery answer.
enum class InfoLevel {
    Basic = 0,     // MAC, addresses, names, hardware type
    Network = 1,   // + misconfigured flag, product name, port count, DNS, DHCP
    Extended = 2,  // + wireless fields
};

const char* InfoLevelName(InfoLevel level);
std::optional<InfoLevel> InfoLevelFromName(const std::string& name);

// Where a device sends its QLNX answers (always to the requester's port).
enum class AnswerMode {
    Unicast,     // to the requester's address, from the simulator's answer socket
    Broadcast,   // to 255.255.255.255 (from 0.0.0.0 on an interface without an address)
    Directed,    // to the broadcast address of the device's own subnet
    Group,       // to the multicast group
    OwnAddress,  // to the requester's address, from the device's own address
                 // (a misconfigured device in a foreign subnet)
};

const char* AnswerModeName(AnswerMode mode);
std::optional<AnswerMode> AnswerModeFromName(const std::string& name);

struct SimNetwork {
    CIpAddress ip;
    CIpAddress subnetMask;
    CIpAddress gateway;
    CIpAddress dns;
    std::string strDomain;
    std::string strHostName;
    bool bDhcp = false;

    bool operator==(const SimNetwork&) const = default;
};

struct SimWireless {
    std::string strSsid;
    bool bAutoSsid = true;
    uint16_t nAuthentication = 1;  // 1 open system, 2 shared key
    uint16_t nEncryption = 1;      // 1 disabled, 2 WEP
    std::string strEncryptionKey;
    uint16_t nCountry = 0;         // country-table index

    bool operator==(const SimWireless&) const = default;
};

// Misbehaviour switched on per device.
struct SimFaults {
    bool bNoDiscoveryAnswer = false;  // ignores discovery requests
    bool bNoCommandAnswer = false;    // executes nothing and answers no QLNX command
    int nLateAnswerMs = 0;            // every QLNX answer leaves this much later
    bool bWrongReplyType = false;     // answers carry packet type 9
    bool bWrongMagic = false;         // answers start with "KVRY"
    bool bRefuseCommands = false;     // every QLNX command answered with result 0xFF
    bool bHttp401Always = false;      // the web server rejects every password
    int nHttp500OnCommand = 0;        // the Nth authenticated HTTP command gets 500 (1-based, 0 = never)
    int nHttpCutOnCommand = 0;        // the Nth authenticated HTTP command: connection cut mid-response
    std::optional<CIpAddress> rebootNewIp;  // comes back from a reboot with this address
    bool bRebootMisconfigured = false;      // comes back from a reboot reporting a misconfiguration
    std::optional<std::string> rebootProduct;  // comes back from a reboot as this product
    bool bRebootNever = false;              // a reboot takes it off the network for good

    bool Any() const;
};

// The static description of a device, as given on the command line or in a file.
struct SimDeviceSpec {
    CMacAddress mac;
    uint8_t nHardwareType = 0;
    std::optional<std::string> productName;  // field 0x0D; none: not reported
    std::optional<int> portCount;            // field 0x12; none: not reported
    InfoLevel level = InfoLevel::Network;
    AnswerMode answer = AnswerMode::Unicast;
    SimNetwork network;
    bool bMisconfigured = false;
    SimWireless wireless;
    std::string strQlnxPassword = CSettings{}.strFactoryPassword;
    std::string strWebPassword = CSettings{}.strWebDefaultPassword;
    int nRebootDelayMs = 3000;
    SimFaults faults;
    // Serial ports with a loopback plug ("serial": "echo"): what the
    // network sends them comes straight back. Others have a pseudo-terminal
    // as their instrument end when kvrsim makes them.
    std::vector<int> echoPorts;
    // Command lines the device holds from an earlier save ("commands"),
    // executed before it starts.
    std::vector<std::string> startCommands;
};

// The number of serial ports the device really has: the port count when
// given, else the count of its product (or hardware-type) name, else 16.
int EffectivePortCount(const SimDeviceSpec& spec);

// Product name the device is sold under: the name given in its description, else the name of
// its hardware type.
std::string EffectiveProductName(const SimDeviceSpec& spec);

// One UDP destination of a serial port ("set udpdest").
struct SimUdpDest {
    int nRange = 0;
    std::map<std::string, std::string> options;  // ipaddr, ipport, description
};

// What the command channel stored about one serial port since the last
// factory reset: the options of each command group, last value wins.
struct SimPortStore {
    int nPort = 0;
    std::map<std::string, std::string> port;      // set port: id, dev, auto, uid, group, dport, dest, autoservice
    std::map<std::string, std::string> profiles;  // set profiles: profile
    std::map<std::string, std::string> line;      // set line: baud, csize, parity, stopb
    std::map<std::string, std::string> flow;      // set flow: ixon, ixoff, forcedcd, rts, cts
    std::vector<SimUdpDest> udpdest;              // set udpdest, ordered by range
};

// The line of one serial port as the simulated port uses it now: from its
// last saved "set line"/"set flow" at boot, then from RFC 2217 clients.
struct SimLineState {
    int nPort = 0;
    serial::SerialLine line;
    uint64_t nBreaks = 0;  // BREAKs a client sent
    uint64_t nPurges = 0;  // PURGE-DATA requests a client sent
    bool bDtr = true;
    bool bRts = true;
};

struct SimStore {
    std::map<std::string, std::string> config;  // set config options, last value wins
    std::map<std::string, std::string> wlan;    // set wlan options, last value wins
    std::vector<SimPortStore> ports;            // one per serial port

    void ResetToFactory(int portCount);
};

// One command the device received, on either channel, in arrival order.
struct SimCommandRecord {
    std::string strChannel;  // "qlnx" or "http"
    std::string strText;     // the command (QLNX: "set-ip ...", "reboot", "dhcp on"; HTTP: the body)
    int nResult = 0;         // QLNX result byte (0, 255; -1 = no answer) or HTTP status
    std::string strOutput;   // HTTP response body (errors), QLNX message text
};

// A device while the simulator runs.
struct SimDevice {
    SimDeviceSpec spec;

    SimNetwork current;        // what it reports and where it listens
    SimNetwork pending;        // what it will use after the next reboot
    bool bMisconfigured = false;
    bool bAddressGiven = false;  // IP settings were written since the last boot (a reboot then clears a misconfiguration)
    SimWireless wireless;      // reported wireless values
    SimWireless pendingWireless;
    bool bOnline = true;
    int nRebootCount = 0;
    int nFactoryResets = 0;
    int nHttpCommands = 0;     // authenticated HTTP commands so far (for the fault counters)
    uint64_t nBootGeneration = 0;
    SimStore store;
    std::vector<SimCommandRecord> commands;  // the latest kMaxRecordedCommands, oldest first
    uint64_t nCommandsDropped = 0;           // older records no longer kept
    std::vector<SimLineState> lines;         // one per serial port

    explicit SimDevice(SimDeviceSpec s);
    // Product name, port count and defaults resolved.
    std::string ProductName() const { return EffectiveProductName(spec); }
    int PortCount() const { return EffectivePortCount(spec); }
};

// Bounds of what a device keeps about the commands it received, so that a
// client sending without end cannot fill the memory or make every state
// write huge: the latest 1000 records, each text and output cut at 1 KiB (a
// real command line is far shorter).
constexpr size_t kMaxRecordedCommands = 1000;
constexpr size_t kMaxRecordedText = 1024;

// Appends `record` to the device's command log within the bounds above; a
// cut text ends in "... (N bytes)" with its full length.
void RecordCommand(SimDevice& device, SimCommandRecord record);

}  // namespace kvr::sim
