#pragma once
// The plan of a fleet run: every row of a device table matched by MAC with
// the devices a discovery sweep found, the profile checked against each
// device (port count, product, wireless), each row's address checked against
// the devices found, and for every device that can be applied the
// configuration the wizard would hold for it, with its report and its
// command lines.
#include <memory>
#include <string>
#include <vector>

#include "core/config/device_data.h"
#include "core/fleet/device_table.h"
#include "core/fleet/profile.h"
#include "core/fleet/results_file.h"
#include "core/net/interfaces.h"

namespace kvr {
class CDeviceMap;
class CDiscoveredDevice;
}  // namespace kvr

namespace kvr::fleet {

enum class PlanStatus {
    Ready,     // can be applied
    NotFound,  // no device with the row's MAC answered the search
    Unfit,     // found, but the profile or the row's values do not fit it
};
std::string_view PlanStatusName(PlanStatus status);  // "ready", "not-found", "unfit"

// A row against the results file of earlier runs (the latest line of its
// MAC address).
enum class Verdict {
    New,         // no earlier line
    Unchanged,   // saved before with the same profile and row: apply skips it
    Changed,     // saved before, but the profile or the row changed since
    NotApplied,  // the latest run did not save it (failed, not found, unfit)
};
std::string_view VerdictName(Verdict verdict);  // "new", "unchanged", "changed", "not-applied"

// The passwords of rows that do not give their own: QLNX (the factory
// password setting by default) and the web interface (the web default
// password setting by default).
struct FleetPasswords {
    std::string strQlnx;
    std::string strWeb;
};

struct PlannedDevice {
    DeviceRow row;
    PlanStatus status = PlanStatus::NotFound;
    std::vector<std::string> problems;  // why it is not ready (the wizard's texts where there is one)
    std::unique_ptr<CDeviceData> device;  // the configuration to save (Ready only); QLNX password in its record
    std::string strWebPassword;           // the password of the HTTP commands (Ready only)
    std::string strProfileDigest, strRowDigest;  // ConfigurationDigest
    Verdict verdict = Verdict::New;
    std::string strVerdictReason;  // Changed: what changed; NotApplied: the latest outcome and message
    std::string strCurrentIp;      // the address the device answered with (empty when not found)

    std::string MacText() const { return row.mac.Format(); }
};

struct CFleetPlan {
    std::vector<PlannedDevice> devices;  // in table order
    std::vector<CMacAddress> unlisted;   // found on the network, not in the table
    bool AllReady() const;
    std::size_t ReadyCount() const;
};

// Why `ip` cannot be given to a device as its new address (empty when it
// can): the network or broadcast address of its network (`mask`), the
// gateway, an address of this PC (`local`), or an address outside the
// network it is meant for: the gateway's when there is one, else the network
// of this PC's interface `dwCard` (network byte order) that the device
// answered on, without which this PC could not reach the device afterwards.
std::string NewAddressProblem(const CIpAddress& ip, const CIpAddress& mask, const std::optional<CIpAddress>& gateway,
                              uint32_t dwCard, const std::vector<net::LocalInterface>& local);

// The network "198.51.100.0/25" of `ip` under `mask`.
std::string NetworkText(const CIpAddress& ip, const CIpAddress& mask);

// The configuration the wizard would hold for the row's device after its
// pages: the discovered record as the starting point (SetFromRecord), static
// settings from the profile and the row (the row wins; a value neither gives
// keeps what the device reports, as the IP settings page shows it), the
// profile's wireless values (the device's own key stays) and ports, the row's
// port descriptions. The record's password becomes `strPassword`.
std::unique_ptr<CDeviceData> BuildDeviceData(const CProfile& profile, const DeviceRow& row,
                                             const CDiscoveredDevice& record, const std::string& strPassword);

// Matches and checks every row. `strDefaultPassword` is the password of rows
// without one of their own.
CFleetPlan MakePlan(const CProfile& profile, const CDeviceTable& table, const CDeviceMap& found,
                    const FleetPasswords& defaults);
// The same with `strQlnxPassword` and the web default password setting's
// default.
CFleetPlan MakePlan(const CProfile& profile, const CDeviceTable& table, const CDeviceMap& found,
                    const std::string& strQlnxPassword);

// The digests of what a row's device is sent: the profile's content (its
// canonical text, so that spacing and key order do not count) and the row's
// own values (not its passwords). 16 hex digits each.
std::string ProfileDigest(const CProfile& profile);
std::string RowDigest(const DeviceRow& row);

// Sets every device's verdict from the latest lines of an earlier run.
void JudgeAgainstResults(CFleetPlan& plan, const std::map<std::string, ResultRecord>& latest);

// What the device changes, in short: "ip 127.0.17.1 -> 127.0.18.1",
// "hostname -> till-1", "ports 1-4 from the profile" (Ready only).
std::vector<std::string> PlannedChanges(const PlannedDevice& device);

// What a ready device goes through, as the step texts of the save run
// ("Saving IP settings...", ...).
std::vector<std::string> PlannedSteps(const CDeviceData& device);
// The command lines that would be sent, in order, the factory reset first;
// a network key shown as one "*" per character. For a device that gets its
// IP settings over QLNX first, the lines as built after that step.
std::vector<std::string> PlannedCommands(const CDeviceData& device);
// The device's report lines (BuildReport).
std::vector<std::string> PlannedReport(CDeviceData& device);

}  // namespace kvr::fleet
