#pragma once
// The client side of a Telnet connection with the COM-PORT-OPTION (RFC 2217),
// without sockets: it opens the option negotiation, sends line settings,
// BREAK and purges, reads what the device sends (data for the program,
// negotiations answered, COM-PORT-OPTION answers checked against what was
// asked) and says what happened in log lines. Used by kvrtty and by
// `kvrctl port-check`; fuzzed as a reader of outside input.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/serial/com_port_option.h"
#include "core/serial/serial_line.h"
#include "core/serial/telnet_codec.h"

namespace kvr::serial {

// Which fields of a line to send.
enum LineField : unsigned {
    kFieldBaud = 1,
    kFieldDataBits = 2,
    kFieldParity = 4,
    kFieldStopBits = 8,
    kFieldFlow = 16,
    kFieldsAll = 31,
};

class CComPortClient : private ITelnetSink {
public:
    CComPortClient();

    // The negotiations a client opens with: BINARY both ways, SUPPRESS-GO-
    // AHEAD, and WILL COM-PORT-OPTION.
    void Open(std::vector<uint8_t>& out);
    // Reads bytes from the device: its data is appended to `data`, answers
    // to negotiations to `out`. After a fault (Failed) nothing more is read.
    void Feed(const uint8_t* bytes, size_t size, std::vector<uint8_t>& data, std::vector<uint8_t>& out);
    bool Failed() const { return m_reader.Failed() || !m_strFault.empty(); }
    std::string Fault() const { return m_reader.Failed() ? m_reader.Fault() : m_strFault; }

    // The device agreed to the COM-PORT-OPTION (DO after our WILL), or
    // refused it.
    bool ComPortAgreed() const { return m_options.LocalEnabled(telnet::kOptComPort); }
    bool ComPortRefused() const { return m_options.LocalRefused(telnet::kOptComPort); }
    bool BinaryAgreed() const { return m_options.LocalEnabled(telnet::kOptBinary); }

    // Sends the chosen fields of `line`.
    void SendLine(const SerialLine& line, unsigned fields, std::vector<uint8_t>& out);
    // Asks the device for every field of its line (the value 0 of each).
    void SendQuery(std::vector<uint8_t>& out);
    void SendBreak(bool on, std::vector<uint8_t>& out);
    void SendPurge(uint8_t which, std::vector<uint8_t>& out);
    // Data for the device, 0xFF doubled.
    static void AppendData(std::span<const uint8_t> data, std::vector<uint8_t>& out) { AppendTelnetData(out, data); }

    // The line as the device reported it (fields it answered so far), and
    // which fields those are.
    const SerialLine& Reported() const { return m_reported; }
    unsigned ReportedFields() const { return m_nReported; }
    // Requests sent and not answered yet.
    size_t Outstanding() const { return m_pending.size(); }
    // What happened since the last call, one log line each: answers that
    // match ("device uses 9600 baud"), refused or different values, ignored
    // messages.
    std::vector<std::string> TakeEvents();

private:
    void OnData(std::span<const uint8_t> data) override;
    void OnNegotiation(uint8_t verb, uint8_t option) override;
    void OnCommand(uint8_t command) override;
    void OnSubnegotiation(uint8_t option, std::span<const uint8_t> payload) override;
    void Request(ComPortCommand command, uint32_t value, std::vector<uint8_t>& out);
    void Answered(const ComPortMessage& m);

    struct Pending {
        ComPortCommand command;
        uint32_t value;
    };
    CTelnetReader m_reader;
    CTelnetOptions m_options;
    std::vector<uint8_t>* m_data = nullptr;
    std::vector<uint8_t>* m_out = nullptr;
    std::vector<Pending> m_pending;  // at most kMaxPending, oldest first
    SerialLine m_reported;
    unsigned m_nReported = 0;
    std::vector<std::string> m_events;  // at most kMaxEvents
    std::string m_strFault;
};

// Requests kept waiting for their answers; older ones are forgotten.
constexpr size_t kMaxPendingRequests = 64;
constexpr size_t kMaxClientEvents = 64;

}  // namespace kvr::serial
