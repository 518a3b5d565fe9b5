#pragma once
// CTtyBridge: joins kvrtty's pseudo-terminal to a device port's service
// (Telnet with RFC 2217, or raw TCP) and keeps it joined: after a loss it
// connects again with a bounded backoff and sends the line settings again.
// While no connection stands, the program's writes are held up to
// kHoldBytes (then the pseudo-terminal fills and the program's writes
// block); what the device sends waits at most as much for the program.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/serial/serial_line.h"

namespace kvr::tty {

constexpr size_t kHoldBytes = 64 * 1024;

struct BridgeOptions {
    std::string strHost;
    uint16_t nPort = 0;
    bool bTelnet = true;
    // Data bits, parity and stop bits from --line; none: from the device.
    std::optional<serial::SerialLine> lineFormat;
    std::string strLink;  // resolved path of the link
    std::string strGroup;
    std::optional<unsigned> mode;
    int nFirstBackoffMs = 250;
    int nMaxBackoffMs = 5000;
    int nConnectTimeoutMs = 5000;
    std::function<void(const std::string&)> log;
};

// The status file beside a link: LINK.status.
std::string StatusPath(const std::string& link);

class CTtyBridge {
public:
    explicit CTtyBridge(BridgeOptions options);
    // Runs until SIGINT, SIGTERM or SIGHUP (which the caller has blocked);
    // returns the exit code (1 when the port cannot be made).
    int Run(int signalFd);

private:
    struct Impl;
    BridgeOptions m_options;
};

}  // namespace kvr::tty
