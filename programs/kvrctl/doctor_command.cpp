// kvrctl doctor [--json] [--interface ADDR]... [--port N] [--local-port N]
//
// Prints the network diagnosis without searching: the interfaces a search
// would use and those it leaves out, the host firewall as far as this user
// can see it, and the commands that let the devices' answers in. Exit code 0
// when nothing that can be seen stands in the way, 1 otherwise.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "core/discovery/network_diagnosis.h"
#include "programs/kvrctl/cli_common.h"
#include "programs/kvrctl/commands.h"

namespace kvr::cli {

namespace {
struct DoctorOptions {
    QlnxOptions qlnx;
    bool bJson = false;
};

int RunDoctor(const DoctorOptions& options, const CSettings& base) {
    CSettings settings;
    if (!options.qlnx.Apply(base, settings, std::cerr, "doctor")) return kExitUsage;
    const NetworkDiagnosis diagnosis = DiagnoseNetwork(settings);
    if (options.bJson) std::cout << diagnosis.Json() << "\n";
    else std::cout << PrintableLines(diagnosis.Text());
    return diagnosis.IsClear() ? kExitOk : kExitFailed;
}
}  // namespace

void AddDoctorCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<DoctorOptions>();
    CLI::App* sub = app.add_subcommand(
        "doctor",
        "Check what could keep the devices' answers out: interfaces, host firewall (exit code 1: something does)");
    sub->add_flag("--json", options->bJson, "Print one JSON object");
    options->qlnx.AddTo(sub);
    sub->callback([options, &settings, &nExitCode] { nExitCode = RunDoctor(*options, settings); });
}

}  // namespace kvr::cli
