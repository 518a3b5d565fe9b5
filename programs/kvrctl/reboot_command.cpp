// kvrctl reboot MAC [--password P] [--interface ADDR]... [--port N]
#include <CLI/CLI.hpp>

#include <memory>

#include "core/discovery/discovered_device.h"
#include "programs/kvrctl/commands.h"
#include "programs/kvrctl/device_command.h"

namespace kvr::cli {

// Registers the reboot subcommand, whose callback hands RunDeviceCommand a lambda that calls
// Reboot on the device it is given.
void AddRebootCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    // Held by shared_ptr and captured by value, because the callback runs in app.parse, when this
    // function has long returned.
    auto options = std::make_shared<DeviceCommandOptions>();
    CLI::App* sub = app.add_subcommand("reboot", "Restart a device");
    AddDeviceCommandOptions(sub, *options);
    sub->callback([options, &settings, &nExitCode] {
        nExitCode = RunDeviceCommand(
            *options, settings, "reboot", [](CDiscoveredDevice& device) { return device.Reboot(); },
            "The device is restarting.");
    });
}

}  // namespace kvr::cli
