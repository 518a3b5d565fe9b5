#pragma once
// The common run of kvrctl's QLNX device commands (set-ip, reboot, dhcp):
// find the device by MAC, send the command with the password, ask again for
// the password after a refusal when a terminal is there (3 attempts in all),
// report the result.
#include <functional>
#include <optional>
#include <string>

#include "programs/kvrctl/cli_common.h"

namespace kvr::cli {

struct DeviceCommandOptions {
    QlnxOptions qlnx;
    std::string strMac;
    PasswordOptions password;
};

// Adds MAC, the password options, --interface and --port to `sub`.
void AddDeviceCommandOptions(CLI::App* sub, DeviceCommandOptions& options);

// `strCommand` names the subcommand in messages; `operation` runs the command
// on the found record (its password already set) and returns the result code;
// `strDone` is printed on success.
int RunDeviceCommand(const DeviceCommandOptions& options, const CSettings& base, const std::string& strCommand,
                     const std::function<int(CDiscoveredDevice&)>& operation, const std::string& strDone);

}  // namespace kvr::cli
