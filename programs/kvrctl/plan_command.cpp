// kvrctl plan --profile FILE --devices TABLE [--results FILE] [--details | --json]
//             [--separator ,|;] [--interface ADDR]... [--port N]
//
// A dry run of kvrctl apply: reads the profile and the device table (every
// fault printed; exit 2), searches the network once, matches every row by
// MAC, checks that the profile fits each device and that each row's address
// is free, and judges each row against the results file of earlier applies
// (new, unchanged, changed since the last apply, not applied before). Prints
// one line per device (MAC, address, host name, verdict, what changes) and
// the totals; --details adds per device the steps, the report and the
// command lines that would be sent (the network key masked); --json prints
// one object. Sends nothing but the discovery request. Exit 0 when every row
// can be applied, 1 otherwise, 2 for bad input or a search that could not
// be set up.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "programs/kvrctl/commands.h"
#include "programs/kvrctl/fleet_common.h"

namespace kvr::cli {

namespace {

struct PlanOptions {
    FleetOptions fleet;
    bool bJson = false;
    bool bDetails = false;
};

int RunPlan(const PlanOptions& options, const CSettings& base) {
    CSettings settings;
    if (!options.fleet.qlnx.Apply(base, settings, std::cerr, "plan")) return kExitUsage;
    std::optional<FleetInputs> inputs = LoadFleetInputs(options.fleet, std::cerr, "plan");
    if (!inputs) return kExitUsage;
    const std::string strResults = options.fleet.ResultsPath();
    fleet::CResultsFile results;
    if (!ReadResults(strResults, results, std::cerr, "plan")) return kExitUsage;
    const fleet::FleetPasswords passwords{settings.strFactoryPassword, settings.strWebDefaultPassword};
    std::optional<fleet::CFleetPlan> plan = DiscoverAndPlan(*inputs, settings, passwords, std::cerr, "plan");
    if (!plan) return kExitUsage;
    fleet::JudgeAgainstResults(*plan, results.Latest());
    if (options.bJson)
        std::cout << PlanJson(*plan, *inputs, settings, strResults) << "\n";
    else
        PrintPlan(*plan, *inputs, settings, std::cout, options.bDetails);
    return plan->AllReady() ? kExitOk : kExitFailed;
}

}  // namespace

void AddPlanCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<PlanOptions>();
    CLI::App* sub =
        app.add_subcommand("plan", "Show what apply would send to every device of a table (sends nothing)");
    options->fleet.AddTo(sub, "results file of earlier applies, for the verdicts (default: TABLE.results.jsonl)");
    CLI::Option* json = sub->add_flag("--json", options->bJson, "Print one JSON object");
    sub->add_flag("--details", options->bDetails,
                  "Print per device the steps, the report and the command lines that would be sent")
        ->excludes(json);
    sub->callback([options, &settings, &nExitCode] { nExitCode = RunPlan(*options, settings); });
}

}  // namespace kvr::cli
