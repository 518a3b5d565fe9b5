/*
 * Speaks the client's half of the Telnet serial-port dialogue purely on byte buffers; the caller
 * moves `out` to the device and received bytes into Feed. Outgoing settings, queries, BREAK and
 * purges pass through Request, which encodes them and remembers them in m_pending. Feed drives
 * m_reader, which calls back the On... handlers; a decoded server answer ends in Answered, where
 * it is paired with its request, stored in m_reported and turned into a log line. Pairing goes by
 * command alone, so it relies on answers to the same command arriving in the order asked.
 */
#include "core/serial/com_port_client.h"

namespace kvr::serial {

using namespace telnet;

namespace {

// Codes without a known meaning fall back to the bare number, so whatever a device sends can be
// logged: stop size 3 gives "1.5 stop bits", 9 gives "stop bits value 9".
std::string ValueText(ComPortCommand command, uint32_t value) {
    switch (command) {
    case ComPortCommand::SetBaudRate: return std::to_string(value) + " baud";
    case ComPortCommand::SetDataSize: return std::to_string(value) + " data bits";
    case ComPortCommand::SetParity: {
        const auto p = ParityFromWire(value);
        return p ? std::string("parity ") + ParityName(*p) : "parity value " + std::to_string(value);
    }
    case ComPortCommand::SetStopSize: {
        const auto s = StopBitsFromWire(value);
        // One and a half needs its own text because the cast to int cannot carry the fraction.
        return s ? (s == StopBits::OneAndHalf ? std::string("1.5 stop bits")
                                              : std::to_string(static_cast<int>(StopBitsValue(*s))) + " stop bits")
                 : "stop bits value " + std::to_string(value);
    }
    case ComPortCommand::SetControl:
        switch (value) {
        case control::kFlowNone: return "no flow control";
        case control::kFlowXonXoff: return "XON/XOFF flow control";
        case control::kFlowHardware: return "RTS/CTS flow control";
        case control::kBreakOn: return "BREAK on";
        case control::kBreakOff: return "BREAK off";
        default: return "control value " + std::to_string(value);
        }
    case ComPortCommand::PurgeData: return "purge " + std::to_string(value);
    default: return std::to_string(value);
    }
}

}  // namespace

// The first list is what this side offers, the second what it wants from the device. The
// COM-PORT-OPTION stands only in the first, which is why ComPortAgreed asks for the local state.
CComPortClient::CComPortClient()
    : m_options({kOptBinary, kOptSuppressGoAhead, kOptComPort}, {kOptBinary, kOptSuppressGoAhead}) {}

void CComPortClient::Open(std::vector<uint8_t>& out) { m_options.AppendOpening(out); }

void CComPortClient::Feed(const uint8_t* bytes, size_t size, std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
    if (Failed()) return;
    // The handlers write through these two pointers without a null check, so they are set only
    // while the reader runs and cleared before the caller's vectors can go away.
    m_data = &data;
    m_out = &out;
    m_reader.Feed(bytes, size, *this);
    m_data = nullptr;
    m_out = nullptr;
}

void CComPortClient::OnData(std::span<const uint8_t> data) { m_data->insert(m_data->end(), data.begin(), data.end()); }

void CComPortClient::OnNegotiation(uint8_t verb, uint8_t option) { m_options.Answer(verb, option, *m_out); }

void CComPortClient::OnCommand(uint8_t) {}

void CComPortClient::OnSubnegotiation(uint8_t option, std::span<const uint8_t> payload) {
    if (option != kOptComPort) return;
    std::string problem;
    auto m = DecodeComPort(payload, problem);
    if (!m) {
        // A malformed message is only logged: it sets no fault, and the request it may have been
        // meant for stays pending.
        if (m_events.size() < kMaxClientEvents) m_events.push_back("device sent " + problem + " (ignored)");
        return;
    }
    if (!m->bFromServer) return;  // a request only a server answers
    Answered(*m);
}

void CComPortClient::Request(ComPortCommand command, uint32_t value, std::vector<uint8_t>& out) {
    AppendComPort(out, ComPortMessage{command, false, value, {}});
    // Dropping the oldest entry keeps the queue bounded when a device never answers. With 64
    // waiting, the 65th request pushes out the first.
    if (m_pending.size() >= kMaxPendingRequests) m_pending.erase(m_pending.begin());
    m_pending.push_back({command, value});
}

// Each chosen field is a separate request with its own answer, so a device may accept one and
// refuse another. Fields 5 (baud and parity) send two requests.
void CComPortClient::SendLine(const SerialLine& line, unsigned fields, std::vector<uint8_t>& out) {
    if (fields & kFieldBaud) Request(ComPortCommand::SetBaudRate, line.nBaud, out);
    if (fields & kFieldDataBits) Request(ComPortCommand::SetDataSize, line.nDataBits, out);
    if (fields & kFieldParity) Request(ComPortCommand::SetParity, ParityWire(line.parity), out);
    if (fields & kFieldStopBits) Request(ComPortCommand::SetStopSize, StopBitsWire(line.stopBits), out);
    if (fields & kFieldFlow) Request(ComPortCommand::SetControl, FlowWire(line.flow), out);
}

void CComPortClient::SendQuery(std::vector<uint8_t>& out) {
    Request(ComPortCommand::SetBaudRate, 0, out);
    Request(ComPortCommand::SetDataSize, 0, out);
    Request(ComPortCommand::SetParity, 0, out);
    Request(ComPortCommand::SetStopSize, 0, out);
    Request(ComPortCommand::SetControl, control::kRequestFlow, out);
}

// BREAK shares SET-CONTROL with flow control, so both kinds wait under the same command in
// m_pending.
void CComPortClient::SendBreak(bool on, std::vector<uint8_t>& out) {
    Request(ComPortCommand::SetControl, on ? control::kBreakOn : control::kBreakOff, out);
}

void CComPortClient::SendPurge(uint8_t which, std::vector<uint8_t>& out) { Request(ComPortCommand::PurgeData, which, out); }

// Takes the request off the queue, updates the known line, then logs. If 9600 was asked and 19200
// comes back, m_reported holds 19200 and the event reads "device refused 9600 baud (SET-BAUDRATE):
// it uses 19200 baud".
void CComPortClient::Answered(const ComPortMessage& m) {
    // The oldest request of this command is the one answered.
    std::optional<uint32_t> asked;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->command != m.command) continue;
        asked = it->value;
        m_pending.erase(it);
        break;
    }
    const uint32_t v = m.nValue;
    // Keep what the device says its line is.
    switch (m.command) {
    case ComPortCommand::SetBaudRate:
        if (v != 0) m_reported.nBaud = v, m_nReported |= kFieldBaud;
        break;
    case ComPortCommand::SetDataSize:
        // Sizes outside 5 to 8 are not kept, but still reach the log below.
        if (v >= 5 && v <= 8) m_reported.nDataBits = static_cast<uint8_t>(v), m_nReported |= kFieldDataBits;
        break;
    case ComPortCommand::SetParity:
        if (auto p = ParityFromWire(v)) m_reported.parity = *p, m_nReported |= kFieldParity;
        break;
    case ComPortCommand::SetStopSize:
        if (auto s = StopBitsFromWire(v)) m_reported.stopBits = *s, m_nReported |= kFieldStopBits;
        break;
    case ComPortCommand::SetControl:
        // Answers about BREAK also arrive here; FlowFromWire gives none for them, so the reported
        // flow control stays as it was.
        if (auto f = FlowFromWire(v)) m_reported.flow = *f, m_nReported |= kFieldFlow;
        break;
    default: break;
    }
    // Checked only after the queue and m_reported are updated, so a full event list costs log
    // lines and not state.
    if (m_events.size() >= kMaxClientEvents) return;
    const char* name = ComPortCommandName(m.command);
    if (!asked) {
        // Line and modem state notifications are sent by the device on its own, so they are not
        // logged as unasked.
        if (m.command != ComPortCommand::NotifyLineState && m.command != ComPortCommand::NotifyModemState)
            m_events.push_back(std::string("device sent ") + name + " " + ValueText(m.command, v) + " unasked");
        return;
    }
    // A query names no wanted value, so whatever comes back is information and not a refusal.
    const bool query = *asked == 0 || (m.command == ComPortCommand::SetControl && *asked == control::kRequestFlow);
    if (query || *asked == v) {
        m_events.push_back(std::string("device uses ") + ValueText(m.command, v));
    } else {
        m_events.push_back(std::string("device refused ") + ValueText(m.command, *asked) + " (" + name + "): it uses " +
                           ValueText(m.command, v));
    }
}

std::vector<std::string> CComPortClient::TakeEvents() {
    std::vector<std::string> events;
    // The swap also empties the member, which makes room for new events under kMaxClientEvents.
    events.swap(m_events);
    return events;
}

}  // namespace kvr::serial
