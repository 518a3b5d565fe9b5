#pragma once
// The device side of one Telnet client of a serial port: the option
// negotiation (BINARY, SUPPRESS-GO-AHEAD and the COM-PORT-OPTION agreed,
// everything else refused) and the COM-PORT-OPTION requests (RFC 2217)
// applied to the port's line and answered with the value now in use. It
// knows the port only through ISimPortLine, so that it can be fuzzed
// without sockets.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/serial/com_port_option.h"
#include "core/serial/telnet_codec.h"
#include "programs/kvrsim/sim_device.h"

namespace kvr::sim {

class ISimPortLine {
public:
    virtual ~ISimPortLine() = default;
    virtual SimLineState& LineState() = 0;
    // Data from the client for the instrument end.
    virtual void DataFromClient(std::span<const uint8_t> data) = 0;
    // The line's settings or counters changed (termios: speed, stop bits or
    // flow changed and the instrument end must follow).
    virtual void LineChanged(bool termios) = 0;
    virtual void Purge(uint8_t which) = 0;
    virtual void Break() = 0;
    virtual void Log(const std::string& text) = 0;
    virtual std::string Name() const = 0;
};

class CSimTelnetSession : private serial::ITelnetSink {
public:
    // Answers go to `out` (the connection's send queue).
    CSimTelnetSession(ISimPortLine& port, std::vector<uint8_t>& out);

    void Open();
    void Feed(const uint8_t* data, size_t size);
    bool Failed() const { return m_reader.Failed(); }
    const std::string& Fault() const { return m_reader.Fault(); }

private:
    void OnData(std::span<const uint8_t> data) override;
    void OnNegotiation(uint8_t verb, uint8_t option) override;
    void OnCommand(uint8_t command) override;
    void OnSubnegotiation(uint8_t option, std::span<const uint8_t> payload) override;
    void Reply(serial::ComPortCommand command, uint32_t value, std::string text = {});
    void Answer(const serial::ComPortMessage& m);
    void SetControl(uint32_t value, bool& changed);

    ISimPortLine& m_port;
    std::vector<uint8_t>& m_out;
    serial::CTelnetReader m_reader;
    serial::CTelnetOptions m_options;
    bool m_bBreak = false;
};

}  // namespace kvr::sim
