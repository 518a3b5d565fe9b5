#pragma once
// What kvrctl plan and kvrctl apply share: the options, reading the profile
// and the device table (every fault printed, nothing sent when there is one),
// the search, and printing the plan.
#include <iosfwd>
#include <optional>
#include <string>

#include "core/fleet/device_table.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/profile.h"
#include "core/fleet/results_file.h"
#include "programs/kvrctl/cli_common.h"

namespace kvr::cli {

struct FleetOptions {
    std::string strProfile;
    std::string strDevices;
    std::string strSeparator;  // --separator: "," or ";" (empty: found from the header)
    std::string strResults;    // --results (empty: TABLE.results.jsonl)
    QlnxOptions qlnx;

    // --profile, --devices, --separator, --results, --interface, --port.
    void AddTo(CLI::App* sub, const std::string& strResultsHelp);
    std::string ResultsPath() const;
    char Separator() const;  // 0: found from the header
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
// Rows whose device did not answer are searched for again for up to
// `nSearchAgainSeconds` (a device may be rebooting), the wait shown on
// `err`. When nothing answers, the network diagnosis follows on `err`.
// Nothing (the reason on `err`) when the search could not be set up (an
// interface that is not this machine's, say): a usage error.
std::optional<fleet::CFleetPlan> DiscoverAndPlan(const FleetInputs& inputs, const CSettings& settings,
                                                 const fleet::FleetPasswords& passwords, std::ostream& err,
                                                 const std::string& strCommand, int nSearchAgainSeconds = 0);

// How plan and apply name a device in their text: its row of the table, its
// MAC address as the row wrote it when that is another notation, and in the
// normal form ("row 4 0020.4A00.0103 = 00:20:4A:00:01:03"), so that it can
// be found in the sheet and in the output alike.
std::string DeviceLabel(const fleet::PlannedDevice& device);
// The MAC address as the row wrote it (the normal form when not known).
std::string MacAsWritten(const fleet::PlannedDevice& device);

// A device's host name as it will be set ("-" when none).
std::string PlannedHostName(const fleet::PlannedDevice& device, const FleetInputs& inputs);

// Whether apply would send anything to the device: ready, and not saved
// before with the same configuration (unless redone).
bool WillApply(const fleet::PlannedDevice& device);

// The plan as text: one line per device (MAC, address, host name, verdict,
// what changes) and the totals; with `bDetails` per device its status,
// problems, steps, report and command lines.
void PrintPlan(fleet::CFleetPlan& plan, const FleetInputs& inputs, const CSettings& settings, std::ostream& out,
               bool bDetails);
// The plan as one JSON object.
std::string PlanJson(fleet::CFleetPlan& plan, const FleetInputs& inputs, const CSettings& settings,
                     const std::string& strResults);

// Reads the results file of earlier runs (absent: none) for the verdicts;
// false with the reason on `err`.
bool ReadResults(const std::string& path, fleet::CResultsFile& results, std::ostream& err,
                 const std::string& strCommand);

}  // namespace kvr::cli
