#pragma once
// The serial port of this PC that kvrtty offers: a pseudo-terminal whose
// other end kvrtty keeps open (so a program's descriptor outlives any loss
// of the network), linked under the name the user gave. Packet mode with
// EXTPROC reports every termios change the program makes; the new settings
// are read from the program's side. A Linux pseudo-terminal carries speed,
// stop bits and flow control, never data bits or parity (the kernel keeps
// CS8 and no parity whatever a program asks).
#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>

namespace kvr::tty {

class CPtyPort {
public:
    CPtyPort() = default;
    ~CPtyPort();
    CPtyPort(const CPtyPort&) = delete;
    CPtyPort& operator=(const CPtyPort&) = delete;

    // Makes the pseudo-terminal and links `link` to it (a link already there
    // is replaced; anything else there is refused). `group` and `mode`, when
    // given, are applied to the terminal device (a system service's port
    // for the group dialout).
    bool Open(const std::string& link, const std::string& group, std::optional<mode_t> mode, std::string& error);
    void Close();

    int Master() const { return m_master; }
    const std::string& DevicePath() const { return m_strDevice; }
    const std::string& Link() const { return m_strLink; }

    // The program's termios now; EXTPROC is set again if the program
    // cleared it (then changes are seen on the next check).
    bool ReadTermios(termios& tio);
    // The termios kvrtty gave the terminal before the link appeared: what a
    // program that opens the link at once may already have changed.
    const termios& StartTermios() const { return m_startTermios; }

private:
    termios m_startTermios{};
    int m_master = -1;
    int m_slave = -1;  // kept open: the terminal lives while kvrtty does
    std::string m_strDevice;
    std::string m_strLink;
};

// Where a LINK given as a bare name goes: $XDG_RUNTIME_DIR/kvrtty/NAME (the
// folder made private), else the name as it is.
std::string ResolveLink(const std::string& link, std::string& error);

}  // namespace kvr::tty
