#pragma once
// kvrctl's subcommands. Each registers itself on the application; its
// callback runs the command and stores the exit code in `nExitCode`.
// `settings` (loaded once by main) and `nExitCode` must outlive parsing.
#include "core/common/settings.h"

namespace CLI {
class App;
}

namespace kvr::cli {

void AddDiscoverCommand(CLI::App& app, const CSettings& settings, int& nExitCode);
void AddFindCommand(CLI::App& app, const CSettings& settings, int& nExitCode);
void AddSetIpCommand(CLI::App& app, const CSettings& settings, int& nExitCode);
void AddRebootCommand(CLI::App& app, const CSettings& settings, int& nExitCode);
void AddDhcpCommand(CLI::App& app, const CSettings& settings, int& nExitCode);
// The network diagnosis (interfaces, host firewall).
void AddDoctorCommand(CLI::App& app, const CSettings& settings, int& nExitCode);
// Fleets: profiles, plan and apply over a device table.
void AddProfileCommand(CLI::App& app, const CSettings& settings, int& nExitCode);
void AddPlanCommand(CLI::App& app, const CSettings& settings, int& nExitCode);
void AddApplyCommand(CLI::App& app, const CSettings& settings, int& nExitCode);
// The latest outcome of every row of a device table (reads files only).
void AddResultsCommand(CLI::App& app, int& nExitCode);
// A serial port's service: raw, Telnet, RFC 2217; an echo through a loopback plug.
void AddPortCheckCommand(CLI::App& app, const CSettings& settings, int& nExitCode);

}  // namespace kvr::cli
