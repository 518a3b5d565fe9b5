/*
 * Converts one serial line's settings between a SerialLine, short texts such as "8N1" and the flag
 * bits of a termios. The functions that read a name or letter try each enum value against the
 * function that prints it, so both directions share one spelling. ParseLineFormat and LineFormat
 * build on the parity letters, and both termios functions look speeds up in one table.
 * LineFromTermios needs a base line, since it does not read every field back from the flags.
 */
#include "core/serial/serial_line.h"

#include <array>
#include <utility>

namespace kvr::serial {

namespace {

// The B0 row comes last and lets SpeedRate answer 0 for it; SpeedConstant skips that row. The
// count in the type has to grow with the rows, or the array does not compile.
constexpr std::array<std::pair<uint32_t, speed_t>, 31> kSpeeds{{
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    {0, B0},
}};

}  // namespace

const char* ParityName(Parity parity) {
    switch (parity) {
    case Parity::None: return "none";
    case Parity::Odd: return "odd";
    case Parity::Even: return "even";
    case Parity::Mark: return "mark";
    case Parity::Space: return "space";
    }
    return "none";
}

std::optional<Parity> ParityFromName(const std::string& name) {
    // A new parity has to join this list as well as the switch in ParityName, or its name would
    // print but not read back.
    for (Parity p : {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space})
        if (name == ParityName(p)) return p;
    return std::nullopt;
}

const char* FlowName(FlowControl flow) {
    switch (flow) {
    case FlowControl::None: return "none";
    case FlowControl::XonXoff: return "xon-xoff";
    case FlowControl::Hardware: return "hardware";
    }
    return "none";
}

std::optional<FlowControl> FlowFromName(const std::string& name) {
    for (FlowControl f : {FlowControl::None, FlowControl::XonXoff, FlowControl::Hardware})
        if (name == FlowName(f)) return f;
    return std::nullopt;
}

double StopBitsValue(StopBits stop) {
    switch (stop) {
    case StopBits::One: return 1;
    case StopBits::Two: return 2;
    case StopBits::OneAndHalf: return 1.5;
    }
    return 1;
}

char ParityLetter(Parity parity) {
    switch (parity) {
    case Parity::None: return 'N';
    case Parity::Odd: return 'O';
    case Parity::Even: return 'E';
    case Parity::Mark: return 'M';
    case Parity::Space: return 'S';
    }
    return 'N';
}

std::optional<Parity> ParityFromLetter(char letter) {
    // Small letters count too: 'a' - 'A' is 32, so 'n' (110) matches 'N' (78).
    for (Parity p : {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space})
        if (letter == ParityLetter(p) || letter == ParityLetter(p) + ('a' - 'A')) return p;
    return std::nullopt;
}

bool ParseLineFormat(const std::string& text, SerialLine& line) {
    // Three characters as in "8N1" or five as in "8N1.5". This check comes first because the next
    // ones index the text.
    if (text.size() != 3 && text.size() != 5) return false;
    if (text[0] < '5' || text[0] > '8') return false;
    const auto parity = ParityFromLetter(text[1]);
    if (!parity) return false;
    const std::string stop = text.substr(2);
    StopBits stopBits;
    if (stop == "1") stopBits = StopBits::One;
    else if (stop == "2") stopBits = StopBits::Two;
    else if (stop == "1.5") stopBits = StopBits::OneAndHalf;
    else return false;
    // Written only after every check has passed, so a rejected text leaves the line as it was.
    line.nDataBits = static_cast<uint8_t>(text[0] - '0');
    line.parity = *parity;
    line.stopBits = stopBits;
    return true;
}

std::string LineFormat(const SerialLine& line) {
    std::string text;
    text += static_cast<char>('0' + line.nDataBits);
    text += ParityLetter(line.parity);
    text += line.stopBits == StopBits::Two ? "2" : line.stopBits == StopBits::OneAndHalf ? "1.5" : "1";
    return text;
}

std::string DescribeLine(const SerialLine& line) {
    // A default line reads "9600 8N1 flow none".
    return std::to_string(line.nBaud) + " " + LineFormat(line) + " flow " + FlowName(line.flow);
}

std::optional<speed_t> SpeedConstant(uint32_t baud) {
    for (const auto& [rate, constant] : kSpeeds)
        if (rate == baud && rate != 0) return constant;
    return std::nullopt;
}

uint32_t SpeedRate(speed_t speed) {
    for (const auto& [rate, constant] : kSpeeds)
        if (constant == speed) return rate;
    return 0;
}

void LineToTermios(const SerialLine& line, termios& tio) {
    // Has to come first: cfmakeraw itself sets 8 data bits and no parity, and would undo the
    // settings below.
    cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    // CSIZE is a field of several bits, so it is cleared before a size is put in; CS7 over a
    // leftover CS8 would still read as CS8.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (line.nDataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    switch (line.parity) {
    case Parity::None: break;
    case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: tio.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is constant, and PARODD picks its value: set for mark (1), clear
    // for space (0).
    case Parity::Mark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    // Termios has one flag for more than one stop bit, so 1.5 and 2 are written alike.
    if (line.stopBits != StopBits::One) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (line.flow == FlowControl::XonXoff) tio.c_iflag |= IXON | IXOFF;
    if (line.flow == FlowControl::Hardware) tio.c_cflag |= CRTSCTS;
    // A rate with no constant, such as 12345, becomes 9600 here without notice to the caller.
    const speed_t speed = SpeedConstant(line.nBaud).value_or(B9600);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
}

SerialLine LineFromTermios(const termios& tio, const SerialLine& base) {
    SerialLine line = base;
    const uint32_t rate = SpeedRate(cfgetospeed(&tio));
    // B0 or an unknown constant gives 0, and the rate of the base line stays.
    if (rate != 0) line.nBaud = rate;
    line.stopBits = (tio.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    // CSTOPB alone cannot tell 1.5 from 2; the base line decides.
    if (base.stopBits == StopBits::OneAndHalf && (tio.c_cflag & CSTOPB)) line.stopBits = StopBits::OneAndHalf;
    if (tio.c_cflag & CRTSCTS) line.flow = FlowControl::Hardware;
    else if (tio.c_iflag & (IXON | IXOFF)) line.flow = FlowControl::XonXoff;
    else line.flow = FlowControl::None;
    return line;
}

}  // namespace kvr::serial
