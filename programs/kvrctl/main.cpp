// kvrctl: the command-line companion of the wizard.
//
//   kvrctl [--local-port N] SUBCOMMAND ...
//   kvrctl discover [--json] [--interface ADDR]... [--port N] [--local-port N]
//   kvrctl find MAC [--wait SECONDS] [--json] [--interface ADDR]... [--port N] [--local-port N]
//   kvrctl doctor [--json] [--interface ADDR]... [--port N] [--local-port N]
//   kvrctl set-ip MAC IP MASK GATEWAY [--password P] [--interface ADDR]... [--port N]
//   kvrctl reboot MAC [--password P] [--interface ADDR]... [--port N]
//   kvrctl dhcp on|off MAC [--password P] [--interface ADDR]... [--port N]
//   kvrctl exec IP [COMMAND...] (see programs/kvrctl/exec_command.h)
//   kvrctl profile show FILE [--commands]
//   kvrctl profile new --product NAME [--ports N] [-o FILE]
//   kvrctl plan --profile FILE --devices TABLE [--json]
//   kvrctl port-check IP PORT [--echo] [--wait SECONDS]
//   kvrctl apply --profile FILE --devices TABLE [--results FILE] [--jobs N] [--password P]
//   kvrctl results --devices TABLE [--results FILE] [--csv | --json]
//
// Settings come from the product's settings file (see core/common/settings.h).
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "core/common/safe_files.h"
#include "core/common/settings.h"
#include "programs/kvrctl/cli_common.h"
#include "programs/kvrctl/commands.h"
#include "programs/kvrctl/exec_command.h"

int main(int argc, char** argv) {
    using namespace kvr;
    // Passwords pass through this process (options, files, standard input):
    // no core dump of it, and no reading its memory through /proc or ptrace
    // by other processes of the same user.
    KeepSecretsOutOfDumps();
    const SettingsLoadResult loaded = LoadSettings(DefaultSettingsPath());
    for (const std::string& error : loaded.errors) std::cerr << "kvrctl: settings: " << error << "\n";
    // --local-port before the subcommand changes these before it runs.
    CSettings settings = loaded.settings;

    CLI::App app("kvrctl: find and set up KVR device servers from the command line");
    app.set_version_flag("--version", std::string("kvrctl ") + KVR_PRODUCT_VERSION, "Print the version and exit");
    app.require_subcommand(1);
    cli::AddGlobalOptions(app, settings);
    int nExitCode = 0;
    cli::AddDiscoverCommand(app, settings, nExitCode);
    cli::AddFindCommand(app, settings, nExitCode);
    cli::AddSetIpCommand(app, settings, nExitCode);
    cli::AddRebootCommand(app, settings, nExitCode);
    cli::AddDhcpCommand(app, settings, nExitCode);
    cli::AddDoctorCommand(app, settings, nExitCode);
    cli::AddExecCommand(app, settings, nExitCode);
    cli::AddProfileCommand(app, settings, nExitCode);
    cli::AddPlanCommand(app, settings, nExitCode);
    cli::AddApplyCommand(app, settings, nExitCode);
    cli::AddResultsCommand(app, nExitCode);
    cli::AddPortCheckCommand(app, settings, nExitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : cli::kExitUsage;
    }
    return nExitCode;
}
