// kvrctl plan --profile FILE --devices TABLE [--json] [--interface ADDR]... [--port N]
//
// A dry run of kvrctl apply: reads the profile and the device table (every
// fault printed; exit 2), searches the network once, matches every row by
// MAC, checks that the profile fits each device and that each row's address
// is free, and prints per device the steps, the report and the command lines
// that would be sent (the network key masked). Sends nothing but the
// discovery request. Exit 0 when every row can be applied, 1 otherwise.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/fleet_common.h"

namespace kvr::cli {

namespace {

struct PlanOptions {
    FleetOptions fleet;
    bool bJson = false;
};

int RunPlan(const PlanOptions& options, const CSettings& base) {
    CSettings settings;
    if (!options.fleet.qlnx.Apply(base, settings, std::cerr, "plan")) return kExitUsage;
    std::optional<FleetInputs> inputs = LoadFleetInputs(options.fleet, std::cerr, "plan");
    if (!inputs) return kExitUsage;
    fleet::CFleetPlan plan = DiscoverAndPlan(*inputs, settings, settings.strFactoryPassword, std::cerr, "plan");
    if (options.bJson)
        std::cout << PlanJson(plan, *inputs, settings) << "\n";
    else
        PrintPlan(plan, *inputs, settings, std::cout);
    return plan.AllReady() ? kExitOk : kExitFailed;
}

}  // namespace

void AddPlanCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<PlanOptions>();
    CLI::App* sub =
        app.add_subcommand("plan", "Show what apply would send to every device of a table (sends nothing)");
    options->fleet.AddTo(sub);
    sub->add_flag("--json", options->bJson, "Print one JSON object");
    sub->callback([options, &settings, &nExitCode] { nExitCode = RunPlan(*options, settings); });
}

}  // namespace kvr::cli
