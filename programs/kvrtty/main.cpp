// kvrtty: a serial port of this PC for a device server's port.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "core/serial/serial_line.h"
#include "programs/kvrtty/pty_port.h"
#include "programs/kvrtty/tty_bridge.h"

namespace {

// The --help text. Its port ranges and exit codes repeat what main and PrintStatus decide, so
// change both together.
constexpr const char* kDescription =
    "kvrtty - a serial port of this PC for a device server's port.\n"
    "\n"
    "  kvrtty [--telnet|--raw] [--line 7E1] HOST:PORT LINK\n"
    "  kvrtty --status LINK\n"
    "\n"
    "Makes a pseudo-terminal, links LINK to it and joins it to the device's\n"
    "service: Telnet with RFC 2217 (the default for ports 2001-2099) or raw TCP\n"
    "(the default for 2101-2199). A LINK without a slash goes to\n"
    "$XDG_RUNTIME_DIR/kvrtty/LINK.\n"
    "\n"
    "Telnet: the speed, stop bits and RTS/CTS or XON/XOFF flow control that the\n"
    "program using LINK sets are sent to the device when it sets them; tcflush\n"
    "sends a purge. A Linux pseudo-terminal cannot carry data bits or parity (the\n"
    "kernel keeps 8 data bits and no parity whatever a program sets): they come\n"
    "from --line, else from what the device reports when kvrtty connects.\n"
    "Raw: the device's own line settings apply; the program's are ignored.\n"
    "\n"
    "kvrtty stays up: the link and the program's open descriptor survive a lost\n"
    "connection; it connects again (at most 5 s between tries) and sends the\n"
    "line settings again. Meanwhile up to 64 KiB of the program's writes are\n"
    "held, then its writes block. State changes are logged to standard error.\n"
    "\n"
    "Exit codes: 0 stopped by a signal, 1 the port could not be made or --status\n"
    "found no kvrtty, 2 bad arguments.";

// Splits at the last colon, so the colons of an IPv6 address stay in the host: "[::1]:2001" gives
// host "::1" and port 2001, with the brackets dropped because the resolver takes the bare address.
// An empty host or port is refused. The outputs may already be written when this returns false, so
// use them only after true.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string number = text.substr(colon + 1);
    // Digits only, and five at most, keep std::stoul from throwing. 70000 still passes here and is
    // refused by the range check below.
    if (number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::stoul(number);
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return host.find_first_of(" \t\r\n") == std::string::npos;
}

// Reads the status file that the running bridge keeps next to its link. Returns 0 when a status
// was printed, 1 when no kvrtty serves the link and 2 when the link name cannot be used.
int PrintStatus(const std::string& linkArg) {
    std::string error;
    const std::string link = kvr::tty::ResolveLink(linkArg, error);
    if (link.empty()) {
        std::cerr << "kvrtty: " << error << "\n";
        return 2;
    }
    std::ifstream in(kvr::tty::StatusPath(link));
    if (!in) {
        std::cout << link << ": no kvrtty runs for this link\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    // However long the file is, no more than 4096 bytes of it are printed.
    const std::string status = text.str().substr(0, 4096);
    // A status left by a kvrtty that no longer runs says so.
    const auto at = status.find("pid: ");
    if (at != std::string::npos) {
        // "pid: " is five characters long, hence at + 5; strtol stops at the end of that line. A
        // text without a pid line is printed as it is.
        const long pid = std::strtol(status.c_str() + at + 5, nullptr, 10);
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH counts
        // as gone: EPERM, for a process of another user, means that it runs. Zero and negative
        // numbers are caught first because kill would take them as process groups.
        if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
            std::cout << link << ": no kvrtty runs for this link (it ended without cleaning up)\n";
            return 1;
        }
    }
    std::cout << status;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "kvrtty"};
    app.set_version_flag("--version", std::string("kvrtty ") + KVR_PRODUCT_VERSION, "Print the version and exit");
    bool bTelnet = false;
    bool bRaw = false;
    std::string lineText;
    std::string status;
    std::string group;
    std::string modeText;
    std::string service;
    std::string link;
    app.add_flag("--telnet", bTelnet, "Telnet with RFC 2217: the program sets the line (default for ports 2001-2099)");
    app.add_flag("--raw", bRaw, "raw TCP: the device's line settings apply (default for ports 2101-2199)");
    app.add_option("--line", lineText, "data bits, parity and stop bits, e.g. 8N1 or 7E1 (a pseudo-terminal cannot carry data bits or parity)");
    app.add_option("--status", status, "print the state of the kvrtty that serves LINK and exit")->type_name("LINK");
    app.add_option("--group", group, "give the port to this group (e.g. dialout, for a system service)");
    app.add_option("--mode", modeText, "permission bits of the port in octal (e.g. 0660)");
    app.add_option("service", service, "HOST:PORT of the device port's service");
    app.add_option("link", link, "the serial port's name: a path, or a name under $XDG_RUNTIME_DIR/kvrtty/");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for --help and --version too; exit prints the matching text and gives the
        // exit code.
        return app.exit(e);
    }
    // Returns the exit code as well, so each check can print and leave main in one statement.
    auto usage = [](const std::string& text) {
        std::cerr << "kvrtty: " << text << " (see kvrtty --help)\n";
        return 2;
    };
    // Handled before the check for HOST:PORT and LINK, which --status does without.
    if (!status.empty()) {
        if (!service.empty()) return usage("--status takes only LINK");
        return PrintStatus(status);
    }
    if (service.empty() || link.empty()) return usage("HOST:PORT and LINK are required");
    if (bTelnet && bRaw) return usage("--telnet and --raw exclude each other");

    kvr::tty::BridgeOptions options;
    if (!SplitHostPort(service, options.strHost, options.nPort)) return usage("'" + service + "' is not HOST:PORT");
    // An explicit flag wins; otherwise the port decides. 2101 to 2199 are raw, and every other
    // port, such as 2001 or 23, is Telnet.
    options.bTelnet = bRaw ? false : bTelnet ? true : !(options.nPort >= 2101 && options.nPort <= 2199);
    if (!lineText.empty()) {
        kvr::serial::SerialLine line;
        if (!kvr::serial::ParseLineFormat(lineText, line)) return usage("--line expects data bits (5-8), parity (N, O, E, M, S) and stop bits (1, 1.5, 2), e.g. 7E1");
        // This check needs bTelnet settled above: a raw connection has no commands that could
        // carry the format.
        if (!options.bTelnet) return usage("--line needs Telnet (RFC 2217); a raw port uses the device's settings");
        options.lineFormat = line;
    }
    if (!modeText.empty()) {
        if (modeText.size() > 4 || modeText.find_first_not_of("01234567") != std::string::npos)
            return usage("--mode expects octal permission bits, e.g. 0660");
        // At most four octal digits passed the check, so the conversion cannot overflow; "0660"
        // becomes 6*64 + 6*8 = 432.
        options.mode = static_cast<unsigned>(std::stoul(modeText, nullptr, 8));
    }
    options.strGroup = group;
    std::string error;
    options.strLink = kvr::tty::ResolveLink(link, error);
    if (options.strLink.empty()) {
        std::cerr << "kvrtty: " << error << "\n";
        return 1;
    }
    options.log = [](const std::string& text) {
        std::fprintf(stderr, "kvrtty: %s\n", text.c_str());
        std::fflush(stderr);
    };

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // The signals must be blocked before signalfd can deliver them: unblocked, their default
    // action would end the process at once, and the bridge could not remove its link and status
    // file.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("kvrtty: signalfd");
        return 1;
    }
    kvr::tty::CTtyBridge bridge(std::move(options));
    // Blocks until a signal arrives or the port fails. signalFd stays owned here and must stay
    // open until Run returns.
    const int rc = bridge.Run(signalFd);
    close(signalFd);
    return rc;
}
