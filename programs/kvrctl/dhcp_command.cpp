// kvrctl dhcp on|off MAC [--password P] [--interface ADDR]... [--port N]
#include <CLI/CLI.hpp>

#include <memory>

#include "core/discovery/discovered_device.h"
#include "programs/kvrctl/commands.h"
#include "programs/kvrctl/device_command.h"

namespace kvr::cli {

namespace {
struct DhcpOptions {
    std::string strMode;
    DeviceCommandOptions device;
};
}  // namespace

// CLI11 keeps references to the option fields and runs the callback while parsing, after this
// function has returned. The shared_ptr captured by the callback keeps those fields alive until
// then, whereas settings and nExitCode are captured by reference and must be kept alive by the
// caller.
void AddDhcpCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<DhcpOptions>();
    CLI::App* sub = app.add_subcommand("dhcp", "Switch a device's use of DHCP on or off");
    sub->add_option("MODE", options->strMode, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    AddDeviceCommandOptions(sub, options->device);
    sub->callback([options, &settings, &nExitCode] {
        // The check on MODE lets only "on" and "off" through, so not-on means off.
        const bool bOn = options->strMode == "on";
        nExitCode = RunDeviceCommand(
            options->device, settings, "dhcp",
            [bOn](CDiscoveredDevice& device) { return bOn ? device.EnableDhcp() : device.DisableDhcp(); },
            bOn ? "DHCP switched on." : "DHCP switched off.");
    });
}

}  // namespace kvr::cli
