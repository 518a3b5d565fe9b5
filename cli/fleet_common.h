#pragma once
// What kvrctl plan and kvrctl apply share: the options, reading the profile
// and the device table (every fault printed, nothing sent when there is one),
// the search, and printing the plan.
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/cli_common.h"
#include "fleet/device_table.h"
#include "fleet/fleet_plan.h"
#include "fleet/profile.h"

namespace kvr::cli {

struct FleetOptions {
    std::string strProfile;
    std::string strDevices;
    QlnxOptions qlnx;

    // --profile, --devices, --interface, --port.
    void AddTo(CLI::App* sub);
};

struct FleetInputs {
    fleet::CProfile profile;
    fleet::CDeviceTable table;
};

// Reads both files; prints every fault (file, line or field, reason) on
// `err` and returns nothing when there is one.
std::optional<FleetInputs> LoadFleetInputs(const FleetOptions& options, std::ostream& err,
                                           const std::string& strCommand);

// One search for every device (the discovery page's sweep), then the plan.
fleet::CFleetPlan DiscoverAndPlan(const FleetInputs& inputs, const CSettings& settings,
                                  const std::string& strDefaultPassword, std::ostream& err,
                                  const std::string& strCommand);

// The plan as text: per device its status, problems, steps, report and
// command lines; then a summary line.
void PrintPlan(fleet::CFleetPlan& plan, const FleetInputs& inputs, const CSettings& settings, std::ostream& out);
// The plan as one JSON object.
std::string PlanJson(fleet::CFleetPlan& plan, const FleetInputs& inputs, const CSettings& settings);

}  // namespace kvr::cli
