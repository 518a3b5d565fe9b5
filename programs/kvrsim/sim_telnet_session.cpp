/*
 * Applies what one Telnet client sends to a simulated serial port and queues the answers. Feed
 * hands the bytes to the reader, which calls back here for data, option negotiation, commands and
 * subnegotiations. Data goes on to the port, while answers are appended to the caller's buffer,
 * which the caller has to send. Port settings live in the SimLineState behind ISimPortLine, so
 * they outlast the session; only the break condition is kept here. The port and the buffer are
 * held by reference and must outlive the session.
 */
#include "programs/kvrsim/sim_telnet_session.h"

namespace kvr::sim {

using namespace serial;

CSimTelnetSession::CSimTelnetSession(ISimPortLine& port, std::vector<uint8_t>& out)
    : m_port(port), m_out(out),
      m_options({telnet::kOptBinary, telnet::kOptSuppressGoAhead, telnet::kOptComPort},
                {telnet::kOptBinary, telnet::kOptSuppressGoAhead, telnet::kOptComPort}) {}

void CSimTelnetSession::Open() { m_options.AppendOpening(m_out); }

void CSimTelnetSession::Feed(const uint8_t* data, size_t size) { m_reader.Feed(data, size, *this); }

void CSimTelnetSession::OnData(std::span<const uint8_t> data) { m_port.DataFromClient(data); }

void CSimTelnetSession::OnNegotiation(uint8_t verb, uint8_t option) { m_options.Answer(verb, option, m_out); }

// A Telnet break is a single event: it is counted and passed on, but m_bBreak, which follows the
// break-on and break-off requests, stays as it is. LineChanged gets false because no line setting
// changed.
void CSimTelnetSession::OnCommand(uint8_t command) {
    if (command != telnet::kBreak) return;
    ++m_port.LineState().nBreaks;
    m_port.Break();
    m_port.LineChanged(false);
}

void CSimTelnetSession::OnSubnegotiation(uint8_t option, std::span<const uint8_t> payload) {
    if (option != telnet::kOptComPort) return;
    std::string problem;
    auto m = DecodeComPort(payload, problem);
    if (!m) {
        m_port.Log(m_port.Name() + ": ignored " + problem);
        return;
    }
    // A message marked as coming from a server is itself an answer, so it is not treated as a
    // request.
    if (m->bFromServer) return;
    Answer(*m);
}

void CSimTelnetSession::Reply(ComPortCommand command, uint32_t value, std::string text) {
    AppendComPort(m_out, ComPortMessage{command, true, value, std::move(text)});
}

void CSimTelnetSession::Answer(const ComPortMessage& m) {
    SimLineState& state = m_port.LineState();
    SerialLine& line = state.line;
    // Taken before the switch so that one comparison at the end finds any changed setting, also
    // one made in SetControl. The cases that return early change nothing and skip the
    // notification.
    const SerialLine before = line;
    bool changed = false;
    switch (m.command) {
    case ComPortCommand::Signature: Reply(m.command, 0, "kvrsim " + m_port.Name()); return;
    case ComPortCommand::SetBaudRate:
        // An unusable value leaves the setting alone, and the answer reports what is in force. At
        // 9600 baud a request for 0 is thus a plain query answered with 9600; data size and parity
        // work the same way.
        if (m.nValue != 0 && SpeedConstant(m.nValue)) line.nBaud = m.nValue;
        Reply(m.command, line.nBaud);
        break;
    case ComPortCommand::SetDataSize:
        if (m.nValue >= 5 && m.nValue <= 8) line.nDataBits = static_cast<uint8_t>(m.nValue);
        Reply(m.command, line.nDataBits);
        break;
    case ComPortCommand::SetParity:
        if (auto p = ParityFromWire(m.nValue)) line.parity = *p;
        Reply(m.command, ParityWire(line.parity));
        break;
    case ComPortCommand::SetStopSize:
        if (auto s = StopBitsFromWire(m.nValue)) line.stopBits = *s;
        Reply(m.command, StopBitsWire(line.stopBits));
        break;
    case ComPortCommand::SetControl: SetControl(m.nValue, changed); break;
    case ComPortCommand::NotifyLineState: Reply(m.command, 0x60); return;   // transmitter empty
    case ComPortCommand::NotifyModemState: Reply(m.command, 0xB0); return;  // CD, DSR, CTS
    case ComPortCommand::FlowControlSuspend:
    case ComPortCommand::FlowControlResume: return;
    case ComPortCommand::SetLineStateMask:
    case ComPortCommand::SetModemStateMask: Reply(m.command, m.nValue); return;
    case ComPortCommand::PurgeData:
        // Only values in this range purge and count. Others are still echoed in the answer.
        if (m.nValue >= kPurgeReceive && m.nValue <= kPurgeBoth) {
            ++state.nPurges;
            changed = true;
            m_port.Purge(static_cast<uint8_t>(m.nValue));
        }
        Reply(m.command, m.nValue);
        break;
    }
    const bool lineChanged = !(line == before);
    if (changed || lineChanged) m_port.LineChanged(lineChanged);
}

void CSimTelnetSession::SetControl(uint32_t value, bool& changed) {
    SimLineState& s = m_port.LineState();
    using namespace control;
    switch (value) {
    case kRequestFlow:
    case kRequestInboundFlow: Reply(ComPortCommand::SetControl, FlowWire(s.line.flow)); return;
    case kFlowNone:
    case kFlowXonXoff:
    case kFlowHardware:
        // This does not set changed: Answer sees the new flow in its comparison and reports it as
        // a change of the line.
        s.line.flow = *FlowFromWire(value);
        Reply(ComPortCommand::SetControl, value);
        return;
    case kInboundNone:
    case kInboundXonXoff:
    case kInboundHardware: Reply(ComPortCommand::SetControl, value); return;
    case kRequestBreak: Reply(ComPortCommand::SetControl, m_bBreak ? kBreakOn : kBreakOff); return;
    case kBreakOn:
        // Only the step from off to on counts as a break. On, on, off, on adds two to nBreaks, and
        // each request is still answered.
        if (!m_bBreak) {
            ++s.nBreaks;
            changed = true;
            m_port.Break();
        }
        m_bBreak = true;
        Reply(ComPortCommand::SetControl, kBreakOn);
        return;
    case kBreakOff:
        m_bBreak = false;
        Reply(ComPortCommand::SetControl, kBreakOff);
        return;
    case kRequestDtr: Reply(ComPortCommand::SetControl, s.bDtr ? kDtrOn : kDtrOff); return;
    case kDtrOn:
    case kDtrOff:
        changed = s.bDtr != (value == kDtrOn);
        s.bDtr = value == kDtrOn;
        Reply(ComPortCommand::SetControl, value);
        return;
    case kRequestRts: Reply(ComPortCommand::SetControl, s.bRts ? kRtsOn : kRtsOff); return;
    case kRtsOn:
    case kRtsOff:
        changed = s.bRts != (value == kRtsOn);
        s.bRts = value == kRtsOn;
        Reply(ComPortCommand::SetControl, value);
        return;
    default:
        // DCD, DTR and DSR flow control are not modelled: the answer says
        // what is in use.
        Reply(ComPortCommand::SetControl, FlowWire(s.line.flow));
        return;
    }
}

}  // namespace kvr::sim
