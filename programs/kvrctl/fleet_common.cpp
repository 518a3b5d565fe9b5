/*
 * Turns a profile and a device table into a plan for each listed device and shows that plan as
 * text or JSON. LoadFleetInputs comes first and yields inputs only when neither file has a fault.
 * DiscoverAndPlan then searches the network and passes the answers, with those inputs, to
 * fleet::MakePlan. PrintPlan and PlanJson render the result; they take the inputs again because
 * the profile's details, and the host names of devices that have no device object in the plan,
 * come from there.
 */
#include "programs/kvrctl/fleet_common.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <ostream>

#include "core/common/json_text.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_discovery.h"
#include "core/save/save_sequence.h"

namespace kvr::cli {

// CLI11 writes into these members during parsing, so this object must stay at its address and
// outlive the parse.
void FleetOptions::AddTo(CLI::App* sub, const std::string& strResultsHelp) {
    sub->add_option("--profile", strProfile, "profile (JSON) with the configuration to apply")->required();
    sub->add_option("--devices", strDevices, "device table (CSV): one row per device by MAC address")->required();
    sub->add_option("--separator", strSeparator,
                    "separator of the device table's cells: ',' or ';' (default: the one the header line has more of)")
        ->check(CLI::IsMember({",", ";"}));
    sub->add_option("--results", strResults, strResultsHelp);
    qlnx.AddTo(sub);
}

// Without --results the file sits next to the table: "site.csv" gives "site.csv.results.jsonl".
std::string FleetOptions::ResultsPath() const {
    return strResults.empty() ? strDevices + ".results.jsonl" : strResults;
}

// The check in AddTo admits only one-character values, so the first character is the whole
// separator; 0 leaves the choice to LoadDeviceTable.
char FleetOptions::Separator() const { return strSeparator.empty() ? 0 : strSeparator[0]; }

// Warnings do not stop the command: they are printed only after a successful open, and the result
// is still true. A failed open prints the error alone.
bool ReadResults(const std::string& path, fleet::CResultsFile& results, std::ostream& err,
                 const std::string& strCommand) {
    std::vector<std::string> warnings;
    std::string error;
    if (!results.Open(path, warnings, error)) {
        err << "kvrctl " << strCommand << ": the results file " << Printable(error) << "\n";
        return false;
    }
    for (const std::string& w : warnings) err << "kvrctl " << strCommand << ": warning: " << Printable(w) << "\n";
    return true;
}

std::string PlannedHostName(const fleet::PlannedDevice& d, const FleetInputs& inputs) {
    // A device object in the plan already carries the name to be set, so it wins over the inputs,
    // even when its name is empty.
    if (d.device) return d.device->m_network.m_strHostName.empty() ? "-" : d.device->m_network.m_strHostName;
    // A host name in the row overrides the profile's. A cell that is present but empty also counts
    // as the row's choice and gives "-", not the profile's name.
    const std::string name = d.row.strHostName ? *d.row.strHostName : inputs.profile.network.strHostName.value_or("");
    return name.empty() ? "-" : name;
}

bool WillApply(const fleet::PlannedDevice& d) {
    return d.status == fleet::PlanStatus::Ready && d.verdict != fleet::Verdict::Unchanged;
}

// Collects faults from both files before giving up, so that one run shows as many as possible. The
// order is profile, table, row settings, host names. Any fault at all means no inputs are
// returned.
std::optional<FleetInputs> LoadFleetInputs(const FleetOptions& options, std::ostream& err,
                                           const std::string& strCommand) {
    fleet::ProfileLoad profile = fleet::LoadProfile(options.strProfile);
    fleet::DeviceTableLoad table = fleet::LoadDeviceTable(options.strDevices, options.Separator());
    fleet::InputFaults faults = profile.faults;
    faults.insert(faults.end(), table.faults.begin(), table.faults.end());
    // Rows can only be checked against a profile that loaded; without one, just the faults of the
    // two loads are reported.
    if (profile.profile) {
        // Every row that reads well is checked with the profile too, also
        // when other rows have faults: one run names every fault.
        const fleet::CDeviceTable& rows = table.table ? *table.table : table.rowsRead;
        for (const fleet::DeviceRow& row : rows.rows) {
            fleet::InputFaults rowFaults = fleet::CheckRowSettings(*profile.profile, row, options.strDevices);
            faults.insert(faults.end(), rowFaults.begin(), rowFaults.end());
        }
        // Host names are checked over all rows together, after the checks that look at one row at
        // a time.
        fleet::InputFaults nameFaults = fleet::CheckHostNames(*profile.profile, rows);
        faults.insert(faults.end(), nameFaults.begin(), nameFaults.end());
    }
    if (!faults.empty()) {
        for (const fleet::InputFault& f : faults) err << Printable(f.Text()) << "\n";
        err << "kvrctl " << strCommand << ": " << faults.size() << (faults.size() == 1 ? " fault" : " faults")
            << " in the input; nothing was sent\n";
        return std::nullopt;
    }
    // From here on an empty fault list is taken to mean that both the profile and the table hold a
    // value, which is why they are dereferenced without a test.
    if (table.table->bHasPasswords) {
        struct stat st {};
        // The mask 077 covers the group and other permission bits: mode 0644 leaves 044 and warns,
        // mode 0600 leaves 0 and stays quiet. This is only a warning, and a failing stat skips it.
        if (::stat(options.strDevices.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
            err << "kvrctl " << strCommand << ": warning: " << options.strDevices
                << " holds passwords and can be read by other users (chmod 600 it)\n";
        }
    }
    return FleetInputs{std::move(*profile.profile), std::move(*table.table)};
}

// Runs one sweep, optionally repeats it for rows that did not answer, and plans with everything
// collected. Returns nothing only when the first sweep could not be set up; devices that stay
// silent do not make it fail.
std::optional<fleet::CFleetPlan> DiscoverAndPlan(const FleetInputs& inputs, const CSettings& settings,
                                                 const fleet::FleetPasswords& passwords, std::ostream& err,
                                                 const std::string& strCommand, int nSearchAgainSeconds) {
    CQlnxDiscovery client(nullptr, settings);
    client.Discover();
    client.WaitForSweep();
    std::unique_ptr<CDeviceMap> found = client.GetDevices();
    ReportSweepProblems(client, err, strCommand);
    if (client.GetLastSweepStats().nSetupResult != 0) {
        err << "kvrctl " << strCommand << ": nothing was sent; check --interface (an address of this machine) "
                                          "and the [qlnx] settings\n";
        return std::nullopt;
    }
    // Captures found by reference, so calling it again after a merge counts against the enlarged
    // map.
    auto missing = [&] {
        std::size_t n = 0;
        for (const fleet::DeviceRow& row : inputs.table.rows) n += found->Lookup(row.mac) ? 0 : 1;
        return n;
    };
    if (std::size_t nMissing = missing(); nMissing > 0 && nSearchAgainSeconds > 0) {
        // A device that was rebooting when this run started (a run killed a
        // moment ago) answers again within the save run's wait.
        err << "kvrctl " << strCommand << ": " << nMissing << (nMissing == 1 ? " device" : " devices")
            << " of the table did not answer; searching again for up to " << nSearchAgainSeconds << " s...\n";
        err.flush();
        // steady_clock keeps the limit unaffected by changes to the system time. The deadline is
        // tested only between passes, so a pass that has begun runs to its end and the wait can
        // exceed nSearchAgainSeconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSearchAgainSeconds);
        while (nMissing > 0 && std::chrono::steady_clock::now() < deadline) {
            // The configured pause is held between 100 and 2000 ms: 0 becomes 100, so the loop
            // cannot spin, and 10000 becomes 2000, so one pause does not eat up a short search.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(settings.nPauseMs, 100, 2000)));
            client.Discover();
            client.WaitForSweep();
            // Unlike in the first sweep, a setup failure here only ends the repetition; the
            // devices found so far are still planned.
            if (client.GetLastSweepStats().nSetupResult != 0) break;
            const std::unique_ptr<CDeviceMap> again = client.GetDevices();
            // Merges new answers only: a MAC address already in found keeps its earlier record.
            // The record is copied because the map again owns it and is destroyed at the end of
            // each pass.
            for (const auto& [mac, record] : *again)
                if (record && !found->Lookup(mac)) found->SetAt(mac, std::make_unique<CDiscoveredDevice>(*record));
            nMissing = missing();
        }
        err << "kvrctl " << strCommand << ": "
            << (nMissing == 0 ? std::string("every device answered the second search")
                              : std::to_string(nMissing) + (nMissing == 1 ? " device" : " devices") +
                                    " still did not answer")
            << "\n";
    }
    // Tests the whole map, not the missing rows: an answer from a device outside the table is
    // enough to leave the diagnosis out.
    if (found->IsEmpty()) PrintNothingAnswered(settings, err, strCommand);
    return fleet::MakePlan(inputs.profile, inputs.table, *found, passwords);
}

namespace {

// Needs d.device to be set, so callers ask only for devices with status Ready. Port 80 is left out
// as the HTTP default; 8080 puts ":8080" after the host.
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

namespace {

// Status goes before verdict: for a device that was not found or is unfit, the verdict is not
// looked at.
std::string VerdictText(const fleet::PlannedDevice& d) {
    if (d.status == fleet::PlanStatus::NotFound) return "not found";
    if (d.status == fleet::PlanStatus::Unfit) return "unfit";
    switch (d.verdict) {
    case fleet::Verdict::New: return "new";
    case fleet::Verdict::Unchanged: return "unchanged (saved before with the same configuration)";
    case fleet::Verdict::Changed: return "changed since the last apply";
    case fleet::Verdict::NotApplied: return "not applied before";
    }
    // Reached only by a value outside the cases above; the function must still return something.
    return "new";
}

// The separator goes in front of a part only once out has text: "a" and "b" with "; " give "a; b",
// and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

}  // namespace

// Prints either one line per device or, with bDetails, a block per device, and then the same
// totals for both. The counters are filled before the two forms part, so the totals do not depend
// on bDetails.
void PrintPlan(fleet::CFleetPlan& plan, const FleetInputs& inputs, const CSettings& settings, std::ostream& out,
               bool bDetails) {
    // Unfit devices count as found, since they did answer.
    const std::size_t nFound = std::count_if(plan.devices.begin(), plan.devices.end(), [](const auto& d) {
        return d.status != fleet::PlanStatus::NotFound;
    });
    if (bDetails) {
        out << "Profile: " << (inputs.profile.strProduct.empty() ? std::string("any product") : Printable(inputs.profile.strProduct))
            << ", " << inputs.profile.nPortCount << (inputs.profile.nPortCount == 1 ? " port" : " ports") << "\n";
        out << "Devices: " << plan.devices.size() << " in the table, " << nFound << " of them found";
        if (!plan.unlisted.empty()) out << "; " << plan.unlisted.size() << " other devices answered (not in the table)";
        out << "\n";
    }
    std::size_t nNew = 0, nChanged = 0, nUnchanged = 0, nNotAppliedBefore = 0, nNotFound = 0, nUnfit = 0;
    for (fleet::PlannedDevice& d : plan.devices) {
        // Each device lands in exactly one counter. Status is tested first, so the verdict
        // counters hold no device that was not found or is unfit.
        if (d.status == fleet::PlanStatus::NotFound) ++nNotFound;
        else if (d.status == fleet::PlanStatus::Unfit) ++nUnfit;
        else if (d.verdict == fleet::Verdict::New) ++nNew;
        else if (d.verdict == fleet::Verdict::Changed) ++nChanged;
        else if (d.verdict == fleet::Verdict::Unchanged) ++nUnchanged;
        else ++nNotAppliedBefore;
        if (!bDetails) {
            // One line: MAC, address, host name, verdict, what changes (or why not).
            std::string what;
            // A device that is not ready shows its problems here, and a ready one its changes; an
            // unchanged one leaves this empty, and the colon is then dropped too.
            if (d.status != fleet::PlanStatus::Ready) what = OneLine(Joined(d.problems, "; "));
            else if (d.verdict != fleet::Verdict::Unchanged) what = Joined(fleet::PlannedChanges(d), ", ");
            std::string verdict = VerdictText(d);
            if (d.status == fleet::PlanStatus::Ready && !d.strVerdictReason.empty())
                verdict += " (" + OneLine(d.strVerdictReason) + ")";
            out << d.MacText() << "  " << d.row.ip.Format() << "  " << Printable(PlannedHostName(d, inputs)) << "  "
                << verdict << (what.empty() ? "" : ": " + Printable(what)) << "\n";
            continue;
        }
        out << "\n"
            << d.MacText() << " (line " << d.row.nLine << ", " << d.row.ip.Format()
            << "): " << fleet::PlanStatusName(d.status) << ", " << VerdictText(d) << "\n";
        if (!d.strVerdictReason.empty()) out << "    " << Printable(OneLine(d.strVerdictReason)) << "\n";
        for (const std::string& p : d.problems) out << "    " << Printable(p) << "\n";
        // Everything below dereferences d.device, so devices that are not ready must leave the
        // loop here.
        if (d.status != fleet::PlanStatus::Ready) continue;
        out << "    Steps:";
        for (const std::string& s : fleet::PlannedSteps(*d.device)) out << " " << s;
        out << "\n    Report:\n";
        for (const std::string& line : fleet::PlannedReport(*d.device)) out << "        " << Printable(line) << "\n";
        out << "    Commands to " << CommandUrl(d, settings) << ":\n";
        for (const std::string& line : fleet::PlannedCommands(*d.device)) out << "        " << Printable(line) << "\n";
    }
    // Leaves out unchanged, not found and unfit devices. With 3 new, 2 changed, 4 unchanged and 1
    // not found, apply would send to 5.
    const std::size_t nToApply = nNew + nChanged + nNotAppliedBefore;
    out << (bDetails ? "\n" : "") << plan.devices.size() << " devices: " << nNew << " new, " << nChanged
        << " changed since the last apply, " << nUnchanged << " unchanged, " << nNotAppliedBefore
        << " not applied before, " << nNotFound << " not found, " << nUnfit << " unfit";
    if (!plan.unlisted.empty()) out << "; " << plan.unlisted.size() << " other devices answered (not in the table)";
    out << ".\n" << plan.ReadyCount() << " of " << plan.devices.size() << " devices can be applied; apply would send to "
        << nToApply << ".\n";
}

std::string PlanJson(fleet::CFleetPlan& plan, const FleetInputs& inputs, const CSettings& settings,
                     const std::string& strResults) {
    using nlohmann::ordered_json;
    // ordered_json keeps the keys in the order they are assigned, so the output order follows the
    // statements below.
    ordered_json root;
    root["profile"] = {{"product", inputs.profile.strProduct}, {"portCount", inputs.profile.nPortCount}};
    root["results"] = strResults;
    root["total"] = plan.devices.size();
    root["ready"] = plan.ReadyCount();
    // The verdicts start at 0 so that they appear in the output even when no device has them.
    std::map<std::string, int> counts = {{"new", 0}, {"changed", 0}, {"unchanged", 0}, {"not-applied", 0}};
    std::size_t nToApply = 0;
    ordered_json devices = ordered_json::array();
    for (fleet::PlannedDevice& d : plan.devices) {
        ordered_json j;
        j["mac"] = d.MacText();
        j["line"] = d.row.nLine;
        j["ip"] = d.row.ip.Format();
        j["hostname"] = PlannedHostName(d, inputs);
        j["currentIp"] = d.strCurrentIp;
        j["status"] = fleet::PlanStatusName(d.status);
        j["verdict"] = fleet::VerdictName(d.verdict);
        j["verdictReason"] = d.strVerdictReason;
        j["willApply"] = WillApply(d);
        if (WillApply(d)) ++nToApply;
        // Counts the verdict whatever the status is, whereas PrintPlan counts devices that are not
        // found or unfit separately. The two sets of numbers can therefore differ for the same
        // plan.
        ++counts[std::string(fleet::VerdictName(d.verdict))];
        j["changes"] = WillApply(d) ? fleet::PlannedChanges(d) : std::vector<std::string>{};
        j["profileDigest"] = d.strProfileDigest;
        j["rowDigest"] = d.strRowDigest;
        j["problems"] = d.problems;
        // These keys exist only for ready devices, including unchanged ones that apply would skip;
        // readers of the JSON must expect them to be absent.
        if (d.status == fleet::PlanStatus::Ready) {
            j["steps"] = fleet::PlannedSteps(*d.device);
            j["url"] = CommandUrl(d, settings);
            j["report"] = fleet::PlannedReport(*d.device);
            j["commands"] = fleet::PlannedCommands(*d.device);
        }
        devices.push_back(j);
    }
    root["verdicts"] = counts;
    root["toApply"] = nToApply;
    root["devices"] = devices;
    ordered_json unlisted = ordered_json::array();
    for (const CMacAddress& mac : plan.unlisted) unlisted.push_back(mac.Format());
    root["unlisted"] = unlisted;
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw and lose the whole output. Escaping runs on the finished text, so it covers
    // every string in it.
    return EscapeHiddenControls(root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace kvr::cli
