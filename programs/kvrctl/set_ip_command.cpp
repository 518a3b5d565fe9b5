// kvrctl set-ip MAC IP MASK GATEWAY [--password P] [--interface ADDR]... [--port N]
//
// Writes a static IP address, subnet mask and gateway into the device over
// QLNX (the device takes them on at its next reboot).
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "core/discovery/discovered_device.h"
#include "programs/kvrctl/commands.h"
#include "programs/kvrctl/device_command.h"

namespace kvr::cli {

namespace {
// Checks the three addresses of the command line, then passes RunDeviceCommand a lambda that
// stores them in the device object and sends them with one SetIpSettings call.
struct SetIpOptions {
    DeviceCommandOptions device;
    std::string strIp, strMask, strGateway;
};

int RunSetIp(const SetIpOptions& options, const CSettings& settings) {
    // The order of this table fixes the indexes used below: 0 is the address, 1 the mask, 2 the
    // gateway.
    const struct {
        const char* name;
        const std::string& text;
    } fields[] = {{"IP address", options.strIp}, {"subnet mask", options.strMask}, {"gateway", options.strGateway}};
    CIpAddress values[3];
    for (size_t i = 0; i < 3; ++i) {
        const auto parsed = CIpAddress::FromString(fields[i].text);
        // The first bad value ends the command before RunDeviceCommand is called, so a valid IP
        // with a mistyped mask changes nothing on the device.
        if (!parsed) {
            std::cerr << "kvrctl set-ip: the " << fields[i].name << " \"" << fields[i].text
                      << "\" is not an IPv4 address such as 192.168.1.20\n";
            return kExitUsage;
        }
        values[i] = *parsed;
    }
    return RunDeviceCommand(
        options.device, settings, "set-ip",
        [&](CDiscoveredDevice& device) {
            // The setters come first, as SetIpSettings takes no arguments and relies on what the
            // device object holds.
            device.SetNewIp(values[0]);
            device.SetNewSubnetMask(values[1]);
            device.SetNewGateway(values[2]);
            return device.SetIpSettings();
        },
        "IP settings sent: " + values[0].Format() + " mask " + values[1].Format() + " gateway " +
            values[2].Format() + ".");
}
}  // namespace

void AddSetIpCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<SetIpOptions>();
    CLI::App* sub = app.add_subcommand("set-ip", "Write a static IP address, subnet mask and gateway into a device");
    // CLI11 fills positional arguments in the order they are added; this call stays ahead of IP so
    // that MAC comes first.
    AddDeviceCommandOptions(sub, options->device);
    sub->add_option("IP", options->strIp, "New IP address")->required();
    sub->add_option("MASK", options->strMask, "New subnet mask")->required();
    sub->add_option("GATEWAY", options->strGateway, "New default gateway")->required();
    sub->callback([options, &settings, &nExitCode] { nExitCode = RunSetIp(*options, settings); });
}

}  // namespace kvr::cli
