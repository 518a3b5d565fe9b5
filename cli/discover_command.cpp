// kvrctl discover [--json] [--interface ADDR]... [--port N] [--local-port N]
//
// Searches every interface once and lists every device that answered. When
// nothing answers, the network diagnosis follows on standard error (with
// --json: an object {"devices": [], "diagnosis": {...}} instead of the array).
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "common/string_table.h"
#include "discovery/discovered_device.h"
#include "discovery/network_diagnosis.h"
#include "discovery/qlnx_discovery.h"

namespace kvr::cli {

namespace {
struct DiscoverOptions {
    QlnxOptions qlnx;
    bool bJson = false;
};

int RunDiscover(const DiscoverOptions& options, const CSettings& base) {
    CSettings settings;
    if (!options.qlnx.Apply(base, settings, std::cerr, "discover")) return kExitUsage;
    // The sweep the discovery page runs, waited for.
    CQlnxDiscovery client(nullptr, settings);
    client.Discover();
    client.WaitForSweep();
    const std::unique_ptr<CDeviceMap> devices = client.GetDevices();
    ReportSweepProblems(client, std::cerr, "discover");
    std::vector<const CDiscoveredDevice*> list;
    for (const auto& [mac, device] : *devices) list.push_back(device.get());
    ReportConflicts(list, std::cerr, "discover");
    if (options.bJson && list.empty()) {
        std::cout << "{\"devices\": [], \"diagnosis\": " << DiagnoseNetwork(settings).Json() << "}\n";
    } else if (options.bJson) {
        std::cout << DevicesJson(list) << "\n";
    } else if (list.empty()) {
        std::cout << Str<5066>() << "\n";
        PrintNothingAnswered(settings, std::cerr, "discover");
    } else {
        PrintDeviceTable(list, std::cout);
    }
    return client.GetLastSweepStats().nSetupResult == 0 ? kExitOk : kExitFailed;
}
}  // namespace

void AddDiscoverCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<DiscoverOptions>();
    CLI::App* sub = app.add_subcommand("discover", "List every device that answers the discovery request");
    sub->add_flag("--json", options->bJson, "Print one JSON array");
    options->qlnx.AddTo(sub);
    sub->callback([options, &settings, &nExitCode] { nExitCode = RunDiscover(*options, settings); });
}

}  // namespace kvr::cli
