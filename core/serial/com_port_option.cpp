/*
 * Converts COM-PORT-OPTION messages to and from their payload bytes, and line settings to and from
 * their wire codes. DecodeComPort and AppendComPort mirror each other: one strips the server
 * offset of 100, the other adds it, and both consult OneByte for the value's width, so a change to
 * the format has to fit both. The FromWire functions search by calling the matching Wire function,
 * so each code is written down in one place.
 */
#include "core/serial/com_port_option.h"

#include "core/serial/telnet_codec.h"

namespace kvr::serial {

namespace {

// Names the exceptions: a text, a 4-byte rate, and two commands without a value. A command added
// to the enum counts as one byte wide unless it is listed here.
bool OneByte(ComPortCommand c) {
    return c != ComPortCommand::Signature && c != ComPortCommand::SetBaudRate &&
           c != ComPortCommand::FlowControlSuspend && c != ComPortCommand::FlowControlResume;
}

}  // namespace

const char* ComPortCommandName(ComPortCommand command) {
    switch (command) {
    case ComPortCommand::Signature: return "SIGNATURE";
    case ComPortCommand::SetBaudRate: return "SET-BAUDRATE";
    case ComPortCommand::SetDataSize: return "SET-DATASIZE";
    case ComPortCommand::SetParity: return "SET-PARITY";
    case ComPortCommand::SetStopSize: return "SET-STOPSIZE";
    case ComPortCommand::SetControl: return "SET-CONTROL";
    case ComPortCommand::NotifyLineState: return "NOTIFY-LINESTATE";
    case ComPortCommand::NotifyModemState: return "NOTIFY-MODEMSTATE";
    case ComPortCommand::FlowControlSuspend: return "FLOWCONTROL-SUSPEND";
    case ComPortCommand::FlowControlResume: return "FLOWCONTROL-RESUME";
    case ComPortCommand::SetLineStateMask: return "SET-LINESTATE-MASK";
    case ComPortCommand::SetModemStateMask: return "SET-MODEMSTATE-MASK";
    case ComPortCommand::PurgeData: return "PURGE-DATA";
    }
    return "?";
}

// The bytes 101, 0, 0, 37, 128 decode to SET-BAUDRATE from the server with 37 * 256 + 128 = 9600.
// On failure `problem` is a noun phrase that the caller can put into its own sentence.
std::optional<ComPortMessage> DecodeComPort(std::span<const uint8_t> payload, std::string& problem) {
    if (payload.empty()) {
        problem = "an empty COM-PORT-OPTION subnegotiation";
        return std::nullopt;
    }
    ComPortMessage m;
    uint8_t code = payload[0];
    // The offset comes off before the range check, so 13 to 99 and 113 upwards are both unknown
    // commands.
    if (code >= kComPortServerOffset) {
        m.bFromServer = true;
        code = static_cast<uint8_t>(code - kComPortServerOffset);
    }
    if (code > static_cast<uint8_t>(ComPortCommand::PurgeData)) {
        // Reports the byte as received, with the server offset still in it.
        problem = "an unknown COM-PORT-OPTION command " + std::to_string(payload[0]);
        return std::nullopt;
    }
    m.command = static_cast<ComPortCommand>(code);
    const auto value = payload.subspan(1);
    // Reads m.command when called, so it may be used only after the command has been set.
    const auto wrongLength = [&] {
        problem = std::string("a ") + ComPortCommandName(m.command) + " of " + std::to_string(value.size()) +
                  " value bytes";
        return std::nullopt;
    };
    if (m.command == ComPortCommand::Signature) {
        m.strText.assign(value.begin(), value.end());
    } else if (m.command == ComPortCommand::SetBaudRate) {
        if (value.size() != 4) return wrongLength();
        // Most significant byte first. The bytes are widened to uint32_t before shifting, because
        // a plain int would overflow when a top byte of 128 or more moves up 24 bits.
        m.nValue = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) | (uint32_t{value[2]} << 8) | value[3];
    } else if (m.command == ComPortCommand::NotifyLineState || m.command == ComPortCommand::NotifyModemState) {
        // A client may poll the states with no value.
        if (value.size() > 1) return wrongLength();
        // After decoding, a poll without a value looks the same as a state of 0.
        m.nValue = value.empty() ? 0 : value[0];
    } else if (OneByte(m.command)) {
        if (value.size() != 1) return wrongLength();
        m.nValue = value[0];
    } else if (!value.empty()) {
        // Only the flow-control suspend and resume get here, and they carry no value.
        return wrongLength();
    }
    return m;
}

// Builds the bare payload and leaves the framing to AppendSubnegotiation. A client's 9600 baud
// request becomes 1, 0, 0, 37, 128.
void AppendComPort(std::vector<uint8_t>& out, const ComPortMessage& message) {
    std::vector<uint8_t> payload;
    uint8_t code = static_cast<uint8_t>(message.command);
    if (message.bFromServer) code = static_cast<uint8_t>(code + kComPortServerOffset);
    payload.push_back(code);
    if (message.command == ComPortCommand::Signature) {
        payload.insert(payload.end(), message.strText.begin(), message.strText.end());
    } else if (message.command == ComPortCommand::SetBaudRate) {
        for (int shift : {24, 16, 8, 0}) payload.push_back(static_cast<uint8_t>(message.nValue >> shift));
    } else if (OneByte(message.command)) {
        // Only the low byte is sent, so callers must keep the value within 0 to 255.
        payload.push_back(static_cast<uint8_t>(message.nValue));
    }
    AppendSubnegotiation(out, telnet::kOptComPort, payload);
}

uint8_t ParityWire(Parity parity) {
    switch (parity) {
    case Parity::None: return 1;
    case Parity::Odd: return 2;
    case Parity::Even: return 3;
    case Parity::Mark: return 4;
    case Parity::Space: return 5;
    }
    // Reached only by a value outside the enum, which is sent as no parity.
    return 1;
}

// Gives none for 0, the query code, as well as for unknown codes.
std::optional<Parity> ParityFromWire(uint32_t value) {
    for (Parity p : {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space})
        if (value == ParityWire(p)) return p;
    return std::nullopt;
}

// The codes do not follow size: two stop bits are 2, one and a half are 3.
uint8_t StopBitsWire(StopBits stop) {
    switch (stop) {
    case StopBits::One: return 1;
    case StopBits::Two: return 2;
    case StopBits::OneAndHalf: return 3;
    }
    return 1;
}

std::optional<StopBits> StopBitsFromWire(uint32_t value) {
    for (StopBits s : {StopBits::One, StopBits::Two, StopBits::OneAndHalf})
        if (value == StopBitsWire(s)) return s;
    return std::nullopt;
}

uint8_t FlowWire(FlowControl flow) {
    switch (flow) {
    case FlowControl::None: return control::kFlowNone;
    case FlowControl::XonXoff: return control::kFlowXonXoff;
    case FlowControl::Hardware: return control::kFlowHardware;
    }
    return control::kFlowNone;
}

// Codes from 4 upwards concern BREAK, DTR, RTS and inbound flow and give none.
// CComPortClient::Answered depends on this to keep BREAK answers out of the reported flow.
std::optional<FlowControl> FlowFromWire(uint32_t value) {
    for (FlowControl f : {FlowControl::None, FlowControl::XonXoff, FlowControl::Hardware})
        if (value == FlowWire(f)) return f;
    return std::nullopt;
}

}  // namespace kvr::serial
