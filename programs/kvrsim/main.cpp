// kvrsim: simulated KVR device servers for tests and the demo.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/common/json_text.h"
#include "core/common/settings.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/simulator.h"

namespace {

constexpr const char* kDescription =
    "Simulated KVR device servers. Every device answers QLNX discovery and the\n"
    "set-IP, reboot and DHCP commands on one multicast group, and serves\n"
    "POST /UE/ExecCmd (HTTP Basic authentication, user root) on its own address.\n"
    "Prints \"ready\" on standard output once every socket listens; SIGUSR1 writes\n"
    "every device's state (to --state-dir, else to standard output); SIGINT or\n"
    "SIGTERM stops it.\n"
    "\n"
    "Device keys (JSON device file or --device key=value,...): mac, hardware_type,\n"
    "product, ports, level (basic|network|extended),\n"
    "answer (unicast|broadcast|directed|group|own_address), ip, mask, gateway, dns,\n"
    "domain, hostname, dhcp, misconfigured, qlnx_password, web_password,\n"
    "reboot_delay_ms; wireless: ssid, auto_ssid, authentication, encryption, key,\n"
    "country; faults: no_discovery_answer, no_command_answer, late_answer_ms,\n"
    "wrong_reply_type, wrong_magic, refuse_commands, http_401_always,\n"
    "http_500_on_command, http_cut_on_command, reboot_new_ip,\n"
    "reboot_misconfigured, reboot_never, reboot_product; serial (\"echo\": every port a loopback\n"
    "plug, or {\"<port>\": \"echo\"|\"pty\"}); commands (command lines the device holds\n"
    "from an earlier save).\n"
    "\n"
    "Each serial port serves its saved scenario on the device's address: raw TCP\n"
    "and UDP on 2100 + n, Telnet with RFC 2217 on 2000 + n, outgoing TCP and UDP,\n"
    "serial bridges. Its instrument end is a pseudo-terminal (--serial-dir DIR\n"
    "links DIR/<MAC with dashes>-<port> to it) or a loopback plug.";

}  // namespace

int main(int argc, char** argv) {
    using kvr::sim::SimDeviceSpec;
    // Supplies the default ports and group for the options below, and is passed to all three
    // device sources, so that files, --device texts and generated devices start from the same
    // settings.
    const kvr::CSettings defaults;

    CLI::App app{kDescription, "kvrsim"};
    app.set_version_flag("--version", std::string("kvrsim ") + KVR_PRODUCT_VERSION, "Print the version and exit");
    std::vector<std::string> deviceFiles;
    std::vector<std::string> deviceSpecs;
    int generate = 0;
    kvr::sim::SimOptions options;
    // These must be set before the options are registered: capture_default_str() copies the
    // variable's value at the moment it is called, and that copy is what --help shows as the
    // default.
    options.nQlnxPort = defaults.nQlnxPort;
    options.strGroup = defaults.strQlnxGroup;
    options.nHttpPort = defaults.nHttpPort;
    bool bNoHttp = false;

    app.add_option("--devices", deviceFiles,
                   "JSON device file (see README.md), a regular file of at most 16 MiB; may be given more than once");
    app.add_option("--device", deviceSpecs,
                   "one device as key=value pairs separated by commas, e.g.\n"
                   "\"mac=00:20:4A:00:00:01,ip=127.0.0.21,mask=255.0.0.0,ports=4,level=extended\";\n"
                   "a fault key alone switches it on (\",refuse_commands\"); may be repeated");
    app.add_option("--generate", generate,
                   "add N generated devices (MAC 00:20:4A:80:00:00 + i, address 127.100.0.1 + i, 4 ports)")
        ->check(CLI::Range(0, 100000));
    app.add_option("--interface", options.strInterface,
                   "the interface that joins the QLNX group: its IPv4 address or its name (an\n"
                   "interface without an address answers from 0.0.0.0); loopback unless\n"
                   "--allow-non-loopback or an isolated network namespace")
        ->capture_default_str();
    app.add_option("--group", options.strGroup, "QLNX multicast group")->capture_default_str();
    app.add_option("--qlnx-port", options.nQlnxPort, "QLNX UDP port")->capture_default_str();
    app.add_option("--http-port", options.nHttpPort, "TCP port of every device's web server")->capture_default_str();
    app.add_flag("--no-http", bNoHttp, "run no web servers (QLNX only; for large device counts)");
    app.add_option("--state-dir", options.strStateDir,
                   "write each device's state to DIR/<MAC with dashes>.json after every change");
    app.add_option("--serial-dir", options.strSerialDir,
                   "link each serial port's pseudo-terminal (its instrument end) as DIR/<MAC with dashes>-<port>");
    // Like bNoHttp, a negative flag that is turned into its positive option only after parsing.
    // Until then options.bHttp and options.bSerialLines do not reflect the command line.
    bool bNoSerial = false;
    app.add_flag("--no-serial", bNoSerial, "serial ports carry no data (no services, no pseudo-terminals)");
    app.add_option("--control-port", options.nControlPort,
                   "serve GET /state, GET /state/<MAC> and POST /faults/<MAC> on 127.0.0.1:N");
    app.add_flag("--allow-non-loopback", options.bAllowNonLoopback,
                 "allow a non-loopback interface and device addresses (never on a real network)");
    app.add_option("--pace-burst", options.nPaceBurst, "answers sent back to back before a pause (0: no pauses)")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000));
    app.add_option("--pace-gap-us", options.nPaceGapUs, "pause after each burst of answers, microseconds")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too. exit() prints the matching text
        // and returns 0 for those two; every real parse error becomes 2, the code used below for
        // bad input.
        return app.exit(e) == 0 ? 0 : 2;
    }
    options.bHttp = !bNoHttp;
    options.bSerialLines = !bNoSerial;

    std::vector<SimDeviceSpec> devices;
    // The device list is built in a fixed order: files first, then --device texts, then generated
    // devices. The first source that fails ends the program before any socket is opened, so a
    // partly loaded set never runs.
    for (const auto& file : deviceFiles) {
        auto loaded = kvr::sim::LoadDeviceFile(file, defaults);
        if (!loaded.Ok()) {
            std::cerr << "kvrsim: " << loaded.strError << std::endl;
            return 2;
        }
        devices.insert(devices.end(), loaded.devices.begin(), loaded.devices.end());
    }
    for (const auto& text : deviceSpecs) {
        // A fresh spec for each text, so keys given for one device do not carry over to the next.
        SimDeviceSpec spec;
        std::string error;
        if (!kvr::sim::DeviceFromKeyValues(text, defaults, spec, error)) {
            std::cerr << "kvrsim: --device \"" << text << "\": " << error << std::endl;
            return 2;
        }
        devices.push_back(std::move(spec));
    }
    // Zero is the default and adds nothing. A generated block can be combined with devices from
    // files and --device texts.
    if (generate > 0) {
        auto more = kvr::sim::GenerateDevices(generate, defaults);
        devices.insert(devices.end(), more.begin(), more.end());
    }
    if (devices.empty()) {
        std::cerr << "kvrsim: no devices (give --devices FILE, --device SPEC or --generate N)" << std::endl;
        return 2;
    }
    // Runs on the merged list, because a conflict between two sources, such as a file and a
    // generated block, cannot be seen while each is loaded on its own.
    if (std::string problem = kvr::sim::CheckDeviceSet(devices); !problem.empty()) {
        std::cerr << "kvrsim: " << problem << std::endl;
        return 2;
    }
    if (options.bHttp) {
        // Devices without an address get one (and a web server) later: count every device.
        if (std::string problem = kvr::sim::WebServerCountProblem(devices.size()); !problem.empty()) {
            std::cerr << "kvrsim: " << problem << std::endl;
            return 2;
        }
    }

    // Signals are taken by sigwait below; every thread inherits the mask.
    sigset_t signals;
    // The mask has to be in place before simulator.Start(). A thread started earlier would not
    // inherit it, and a signal delivered to that thread would take its default action and end the
    // process without Stop(). sigwait also requires its signals to be blocked.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // SIGHUP ends the program in the same orderly way as SIGINT and SIGTERM, since the loop below
    // leaves on any signal other than SIGUSR1. Closing the terminal therefore still reaches
    // Stop().
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection that the peer has closed then fails with EPIPE instead of killing
    // the whole simulator.
    std::signal(SIGPIPE, SIG_IGN);

    // Taken now because the vector is moved into the simulator below and its size can't be relied
    // on afterwards.
    const size_t count = devices.size();
    // Larger sets get only the one-line summary after the start: 64 devices are listed one by one,
    // 65 are not. The list goes to stderr, which leaves stdout to the ready line and the state
    // dumps.
    if (count <= 64) {
        for (const auto& d : devices) {
            std::cerr << "kvrsim: " << d.mac.Format() << "  "
                      << (d.network.ip.IsZero() ? std::string("(no address)") : d.network.ip.Format()) << "  "
                      << kvr::sim::EffectiveProductName(d) << ", " << kvr::sim::EffectivePortCount(d) << " port(s), "
                      << kvr::sim::InfoLevelName(d.level) << (d.bMisconfigured ? ", misconfigured" : "")
                      << (d.faults.Any() ? ", with faults" : "") << std::endl;
        }
    }
    kvr::sim::CSimulator simulator(options, std::move(devices));
    std::string error;
    // A failed start returns 1, while unusable options or devices return 2, so a calling script
    // can tell the two apart.
    if (!simulator.Start(error)) {
        std::cerr << "kvrsim: " << error << std::endl;
        return 1;
    }
    std::cerr << "kvrsim: " << count << " device(s), QLNX " << options.strGroup << ":" << options.nQlnxPort << " on "
              << options.strInterface;
    if (options.bHttp) std::cerr << ", web servers on port " << options.nHttpPort;
    if (!options.strStateDir.empty()) std::cerr << ", state in " << options.strStateDir;
    std::cerr << std::endl;
    // Printed only after Start() has succeeded. std::endl flushes it, which matters when stdout is
    // a pipe: without the flush a waiting test could block on a line still held in the buffer.
    std::cout << "ready" << std::endl;

    for (;;) {
        int sig = 0;
        // A nonzero result means that no signal was taken, so the wait is simply repeated.
        if (sigwait(&signals, &sig) != 0) continue;
        if (sig == SIGUSR1) {
            // A dump that throws, for example on a write error, is reported and the devices keep
            // running. Without this catch the exception would leave main and end the simulation.
            try {
                if (options.strStateDir.empty()) std::cout << kvr::EscapeHiddenControls(simulator.AllStatesJson().dump(2)) << std::endl;
                else simulator.DumpStates();
            } catch (const std::exception& e) {
                std::cerr << "kvrsim: cannot write the states: " << e.what() << std::endl;
            }
            continue;
        }
        break;
    }
    // Reached only through a stopping signal. The dropped answers are read after Stop() and
    // mentioned only when there were some, so a normal run ends with just the stopped line.
    simulator.Stop();
    if (const uint64_t dropped = simulator.AnswersDropped(); dropped > 0)
        std::cerr << "kvrsim: " << dropped << " QLNX answer(s) dropped because the answer queue was full" << std::endl;
    std::cerr << "kvrsim: stopped" << std::endl;
    return 0;
}
