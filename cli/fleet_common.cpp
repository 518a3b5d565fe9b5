/*
 * Takes the fleet subcommands from two file names to a plan and prints that plan. LoadFleetInputs
 * must succeed first, since its result feeds DiscoverAndPlan, and that order keeps the network
 * untouched while the files have faults. DiscoverAndPlan runs one sweep and hands the devices
 * found to fleet::MakePlan. PrintPlan and PlanJson then render the same plan as text or JSON,
 * taking steps, report and commands from the same fleet functions, so a detail added to one
 * usually belongs in the other.
 */
#include "cli/fleet_common.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

#include "common/json_text.h"
#include "discovery/discovered_device.h"
#include "discovery/qlnx_discovery.h"
#include "save/save_sequence.h"

namespace kvr::cli {

// required() makes CLI11 refuse the command line before the callback runs, so the loaders always
// get both options.
void FleetOptions::AddTo(CLI::App* sub) {
    sub->add_option("--profile", strProfile, "profile (JSON) with the configuration to apply")->required();
    sub->add_option("--devices", strDevices, "device table (CSV): one row per device by MAC address")->required();
    qlnx.AddTo(sub);
}

std::optional<FleetInputs> LoadFleetInputs(const FleetOptions& options, std::ostream& err,
                                           const std::string& strCommand) {
    // Both files are loaded before any fault is judged, so one run shows the faults of both.
    fleet::ProfileLoad profile = fleet::LoadProfile(options.strProfile);
    fleet::DeviceTableLoad table = fleet::LoadDeviceTable(options.strDevices);
    fleet::InputFaults faults = profile.faults;
    faults.insert(faults.end(), table.faults.begin(), table.faults.end());
    // Checking a row against the profile needs both files. If either did not load, its own faults
    // are reported without these.
    if (profile.profile && table.table) {
        for (const fleet::DeviceRow& row : table.table->rows) {
            fleet::InputFaults rowFaults = fleet::CheckRowSettings(*profile.profile, row, table.table->strFile);
            faults.insert(faults.end(), rowFaults.begin(), rowFaults.end());
        }
    }
    // The dereferences below depend on this return: a loader that yields no profile or table has
    // to report at least one fault.
    if (!faults.empty()) {
        for (const fleet::InputFault& f : faults) err << Printable(f.Text()) << "\n";
        err << "kvrctl " << strCommand << ": " << faults.size() << (faults.size() == 1 ? " fault" : " faults")
            << " in the input; nothing was sent\n";
        return std::nullopt;
    }
    if (table.table->bHasPasswords) {
        struct stat st {};
        // 077 covers the group and other bits: mode 0644 leaves 044 and warns, 0600 leaves 0. This
        // is a warning only, and a failed stat just skips it.
        if (::stat(options.strDevices.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
            err << "kvrctl " << strCommand << ": warning: " << options.strDevices
                << " holds passwords and can be read by other users (chmod 600 it)\n";
        }
    }
    return FleetInputs{std::move(*profile.profile), std::move(*table.table)};
}

// The sweep runs in the background, so WaitForSweep has to come before the devices and statistics
// are read. Sweep problems are printed but do not stop the planning, which uses whatever answered.
fleet::CFleetPlan DiscoverAndPlan(const FleetInputs& inputs, const CSettings& settings,
                                  const std::string& strDefaultPassword, std::ostream& err,
                                  const std::string& strCommand) {
    CQlnxDiscovery client(nullptr, settings);
    client.Discover();
    client.WaitForSweep();
    const std::unique_ptr<CDeviceMap> found = client.GetDevices();
    ReportSweepProblems(client, err, strCommand);
    return fleet::MakePlan(inputs.profile, inputs.table, *found, strDefaultPassword);
}

namespace {

// Dereferences d.device, so both callers reach it for Ready devices only.
std::string CommandUrl(const fleet::PlannedDevice& d, const CSettings& settings) {
    // The commands go to the address the device has when they are sent:
    // its new one when the IP settings are saved over QLNX first.
    const CNetworkData& n = d.device->m_network;
    const CIpAddress& host = NeedsIpSave(*d.device) ? n.m_ip : n.m_device.m_ip;
    std::string url = "http://" + host.Format();
    if (settings.nHttpPort != 80) url += ":" + std::to_string(settings.nHttpPort);
    return url + "/UE/ExecCmd";
}

}  // namespace

void PrintPlan(fleet::CFleetPlan& plan, const FleetInputs& inputs, const CSettings& settings, std::ostream& out) {
    // Found means any status but NotFound, so devices with problems count here and this number can
    // exceed the ready count at the end.
    const std::size_t nFound = std::count_if(plan.devices.begin(), plan.devices.end(), [](const auto& d) {
        return d.status != fleet::PlanStatus::NotFound;
    });
    out << "Profile: " << (inputs.profile.strProduct.empty() ? std::string("any product") : Printable(inputs.profile.strProduct))
        << ", " << inputs.profile.nPortCount << (inputs.profile.nPortCount == 1 ? " port" : " ports") << "\n";
    out << "Devices: " << plan.devices.size() << " in the table, " << nFound << " of them found";
    if (!plan.unlisted.empty()) out << "; " << plan.unlisted.size() << " other devices answered (not in the table)";
    out << "\n";
    for (fleet::PlannedDevice& d : plan.devices) {
        out << "\n"
            << d.MacText() << " (line " << d.row.nLine << ", " << d.row.ip.Format()
            << "): " << fleet::PlanStatusName(d.status) << "\n";
        for (const std::string& p : d.problems) out << "    " << Printable(p) << "\n";
        // Problems are printed before this point so that a skipped row still shows its reasons.
        // The lines below need d.device.
        if (d.status != fleet::PlanStatus::Ready) continue;
        out << "    Steps:";
        for (const std::string& s : fleet::PlannedSteps(*d.device)) out << " " << s;
        out << "\n    Report:\n";
        for (const std::string& line : fleet::PlannedReport(*d.device)) out << "        " << Printable(line) << "\n";
        out << "    Commands to " << CommandUrl(d, settings) << ":\n";
        for (const std::string& line : fleet::PlannedCommands(*d.device)) out << "        " << Printable(line) << "\n";
    }
    out << "\n" << plan.ReadyCount() << " of " << plan.devices.size() << " devices can be applied.\n";
}

// ordered_json keeps the keys in the order they are inserted, where the plain json type would sort
// them by name.
std::string PlanJson(fleet::CFleetPlan& plan, const FleetInputs& inputs, const CSettings& settings) {
    using nlohmann::ordered_json;
    ordered_json root;
    root["profile"] = {{"product", inputs.profile.strProduct}, {"portCount", inputs.profile.nPortCount}};
    root["total"] = plan.devices.size();
    root["ready"] = plan.ReadyCount();
    ordered_json devices = ordered_json::array();
    for (fleet::PlannedDevice& d : plan.devices) {
        ordered_json j;
        j["mac"] = d.MacText();
        j["line"] = d.row.nLine;
        j["ip"] = d.row.ip.Format();
        j["status"] = fleet::PlanStatusName(d.status);
        j["problems"] = d.problems;
        // Rows that are not ready lack these four keys altogether; a consumer should look at
        // "status" first.
        if (d.status == fleet::PlanStatus::Ready) {
            j["steps"] = fleet::PlannedSteps(*d.device);
            j["url"] = CommandUrl(d, settings);
            j["report"] = fleet::PlannedReport(*d.device);
            j["commands"] = fleet::PlannedCommands(*d.device);
        }
        devices.push_back(j);
    }
    root["devices"] = devices;
    ordered_json unlisted = ordered_json::array();
    for (const CMacAddress& mac : plan.unlisted) unlisted.push_back(mac.Format());
    root["unlisted"] = unlisted;
    // With the default handler dump throws on invalid UTF-8; replace puts U+FFFD there instead.
    // EscapeHiddenControls works on the finished text, so it covers every string in the object.
    return EscapeHiddenControls(root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace kvr::cli
