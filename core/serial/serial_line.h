#pragma once
// The settings of one serial line (speed, data bits, parity, stop bits, flow
// control) with their names in files and on command lines, and the termios
// bits a Linux terminal can carry of them.
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kvr::serial {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, Two, OneAndHalf };
enum class FlowControl : uint8_t { None, XonXoff, Hardware };

struct SerialLine {
    uint32_t nBaud = 9600;
    uint8_t nDataBits = 8;  // 5..8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    FlowControl flow = FlowControl::None;

    bool operator==(const SerialLine&) const = default;
};

// "none", "odd", "even", "mark", "space"; "1", "2", "1.5";
// "none", "xon-xoff", "hardware".
const char* ParityName(Parity parity);
std::optional<Parity> ParityFromName(const std::string& name);
const char* FlowName(FlowControl flow);
std::optional<FlowControl> FlowFromName(const std::string& name);
// The stop bits as a number of a file (1 or 2; 1.5 reads as 1.5).
double StopBitsValue(StopBits stop);

// The letter of a parity in "8N1": N, O, E, M, S.
char ParityLetter(Parity parity);
std::optional<Parity> ParityFromLetter(char letter);

// Data bits, parity and stop bits written as "8N1" (stop bits 1, 2 or 1.5):
// what `--line` takes. Only those three fields of `line` change.
bool ParseLineFormat(const std::string& text, SerialLine& line);
std::string LineFormat(const SerialLine& line);
// "9600 8N1 none" for logs.
std::string DescribeLine(const SerialLine& line);

// The termios speed constant of a rate (B9600...), or none for a rate
// termios has no constant for.
std::optional<speed_t> SpeedConstant(uint32_t baud);
// The rate of a termios speed constant (0 for B0 or unknown).
uint32_t SpeedRate(speed_t speed);

// Writes speed, stop bits and flow control of `line` into `tio` (raw mode
// otherwise: no echo, no translation). Data bits and parity are written
// too; a pseudo-terminal's kernel side clears them again.
void LineToTermios(const SerialLine& line, termios& tio);
// The speed, stop bits and flow control that `tio` says; data bits and
// parity are taken from `base` (a pseudo-terminal cannot carry them).
SerialLine LineFromTermios(const termios& tio, const SerialLine& base);

}  // namespace kvr::serial
