#pragma once
// The COM-PORT-OPTION of Telnet (RFC 2217): the subnegotiations by which a
// client sets and asks a remote serial port's line, and the server answers
// with the value the port now uses (command + 100).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/serial/serial_line.h"

namespace kvr::serial {

enum class ComPortCommand : uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
constexpr uint8_t kComPortServerOffset = 100;

// SET-CONTROL values.
namespace control {
constexpr uint8_t kRequestFlow = 0;
constexpr uint8_t kFlowNone = 1;
constexpr uint8_t kFlowXonXoff = 2;
constexpr uint8_t kFlowHardware = 3;
constexpr uint8_t kRequestBreak = 4;
constexpr uint8_t kBreakOn = 5;
constexpr uint8_t kBreakOff = 6;
constexpr uint8_t kRequestDtr = 7;
constexpr uint8_t kDtrOn = 8;
constexpr uint8_t kDtrOff = 9;
constexpr uint8_t kRequestRts = 10;
constexpr uint8_t kRtsOn = 11;
constexpr uint8_t kRtsOff = 12;
constexpr uint8_t kRequestInboundFlow = 13;
constexpr uint8_t kInboundNone = 14;
constexpr uint8_t kInboundXonXoff = 15;
constexpr uint8_t kInboundHardware = 16;
}  // namespace control

// PURGE-DATA values.
constexpr uint8_t kPurgeReceive = 1;
constexpr uint8_t kPurgeTransmit = 2;
constexpr uint8_t kPurgeBoth = 3;

// One COM-PORT-OPTION message: the command (without the server's +100) and
// its value. The value is a 4-byte rate for SET-BAUDRATE, a text for
// SIGNATURE, none for the flow-control suspend and resume, one byte
// otherwise.
struct ComPortMessage {
    ComPortCommand command = ComPortCommand::Signature;
    bool bFromServer = false;
    uint32_t nValue = 0;
    std::string strText;  // SIGNATURE
};

// Decodes a subnegotiation payload of option 44; none with `problem` set when
// the command is unknown or the value has the wrong length.
std::optional<ComPortMessage> DecodeComPort(std::span<const uint8_t> payload, std::string& problem);
// The whole IAC SB 44 ... IAC SE of a message.
void AppendComPort(std::vector<uint8_t>& out, const ComPortMessage& message);

// "SET-BAUDRATE"... for logs.
const char* ComPortCommandName(ComPortCommand command);

// Wire values of the line fields (0 is a query in every one of them).
uint8_t ParityWire(Parity parity);
std::optional<Parity> ParityFromWire(uint32_t value);
uint8_t StopBitsWire(StopBits stop);
std::optional<StopBits> StopBitsFromWire(uint32_t value);
uint8_t FlowWire(FlowControl flow);
std::optional<FlowControl> FlowFromWire(uint32_t value);

}  // namespace kvr::serial
