/*
 * Matches the rows of a device table with the devices a search found and decides which of them can
 * be set up. MakePlan makes one entry per row; BuildDeviceData merges row, profile and device
 * record into the data to save, and the IP settings are checked in that merged state. Only entries
 * without a problem keep their data. PlannedSteps, PlannedCommands and PlannedReport then describe
 * what saving such data would involve.
 */
#include "fleet/fleet_plan.h"

#include <map>

#include "common/string_table.h"
#include "config/config_report.h"
#include "discovery/discovered_device.h"
#include "discovery/qlnx_client.h"
#include "save/command_submission.h"
#include "save/save_sequence.h"

namespace kvr::fleet {

std::string_view PlanStatusName(PlanStatus status) {
    switch (status) {
    case PlanStatus::Ready: return "ready";
    case PlanStatus::NotFound: return "not-found";
    case PlanStatus::Unfit: return "unfit";
    }
    return "unfit";
}

// True for an empty plan too, since 0 equals 0.
bool CFleetPlan::AllReady() const { return ReadyCount() == devices.size(); }

std::size_t CFleetPlan::ReadyCount() const {
    std::size_t n = 0;
    for (const PlannedDevice& d : devices) n += d.status == PlanStatus::Ready ? 1 : 0;
    return n;
}

std::unique_ptr<CDeviceData> BuildDeviceData(const CProfile& profile, const DeviceRow& row,
                                             const CDiscoveredDevice& record, const std::string& strPassword) {
    auto d = std::make_unique<CDeviceData>(profile.nPortCount);
    d->m_strProductName = record.m_strProductName;
    CNetworkData& n = d->m_network;
    n.SetFromRecord(record);
    // The client that found the record (a search that is over) is not the
    // one the save run uses.
    n.m_device.m_pClient = nullptr;
    n.m_device.m_strPassword = strPassword;

    const ProfileNetwork& p = profile.network;
    n.m_bDhcp = false;
    n.m_ip = row.ip;
    if (auto v = row.subnetMask ? row.subnetMask : p.subnetMask) n.m_subnetMask = *v;
    if (auto v = row.gateway ? row.gateway : p.gateway) n.m_gateway = *v;
    if (auto v = row.dns ? row.dns : p.dns) n.m_dns = *v;
    if (auto v = row.strDomain ? row.strDomain : p.strDomain) n.m_strDomain = *v;
    if (auto v = row.strHostName ? row.strHostName : p.strHostName) n.m_strHostName = *v;

    if (profile.wireless) {
        n.m_bAutoSsid = profile.wireless->bAutoSsid;
        n.m_strSsid = profile.wireless->strSsid;
        n.m_nAuthentication = profile.wireless->nAuthentication;
        n.m_nEncryption = profile.wireless->nEncryption;
        n.m_nCountry = profile.wireless->nCountry;
    }

    // Bounded by both lists, whatever their lengths. The number is set again from the position, so
    // a copied port can't carry another port's number.
    for (std::size_t i = 0; i < d->m_ports.size() && i < profile.ports.size(); ++i) {
        d->m_ports[i] = profile.ports[i];
        d->m_ports[i].m_nPort = static_cast<int>(i) + 1;
    }
    // Must follow the copy above, which would otherwise overwrite the row's descriptions. Port
    // numbers start at 1 and vector positions at 0; a number beyond the ports is passed over here
    // and reported by CheckRowSettings.
    for (const auto& [nPort, text] : row.portDescriptions) {
        if (nPort >= 1 && static_cast<std::size_t>(nPort) <= d->m_ports.size())
            d->m_ports[static_cast<std::size_t>(nPort - 1)].m_strDescription = text;
    }
    return d;
}

namespace {

// CNetworkData holds plain addresses with no unset state, so zero stands for blank here.
IpFieldInput Field(const CIpAddress& ip) { return ip.IsZero() ? IpFieldInput::Blank() : IpFieldInput::Full(ip); }

}  // namespace

// Entries keep the table's order. Apart from a device that was not found, checking goes on after a
// problem, so one run shows the reasons together.
CFleetPlan MakePlan(const CProfile& profile, const CDeviceTable& table, const CDeviceMap& found,
                    const std::string& strDefaultPassword) {
    CFleetPlan plan;
    std::map<CIpAddress, CMacAddress> inUse;  // addresses of the devices found
    for (const auto& [mac, record] : found)
        if (record && record->HasIpAddress()) inUse.emplace(record->m_ip, mac);

    std::map<CMacAddress, bool> listed;
    for (const DeviceRow& row : table.rows) {
        listed[row.mac] = true;
        PlannedDevice pd;
        pd.row = row;
        const CDiscoveredDevice* record = found.Lookup(row.mac);
        if (!record) {
            pd.status = PlanStatus::NotFound;
            pd.problems.push_back(std::string(Str<5052>()) + " No device with this MAC address answered the search.");
            plan.devices.push_back(std::move(pd));
            continue;
        }
        pd.status = PlanStatus::Unfit;
        if (record->IsInConflict()) {
            // Its password could reach a stranger: nothing goes to it.
            pd.problems.push_back(fmt::format(
                "more than one host answers for this MAC address ({}); nothing that carries a password is sent to it",
                record->ConflictAddressesText()));
        }
        const int nPorts = record->GetPortCount();
        if (nPorts != profile.nPortCount) {
            pd.problems.push_back(fmt::format("the device ({}) has {} serial ports; the profile is for {}",
                                              record->m_strProductName, nPorts, profile.nPortCount));
        }
        if (!profile.strProduct.empty() && record->m_strProductName != profile.strProduct) {
            pd.problems.push_back(fmt::format("the device is a \"{}\"; the profile is for \"{}\"",
                                              record->m_strProductName, profile.strProduct));
        }
        if (profile.wireless && !record->IsExtended())
            pd.problems.push_back("the profile has wireless settings, but the device reports none");
        // A device that already has the address it is to get is no problem. Addresses are compared
        // as they are now, so two devices that are to swap addresses are both unfit: each wants
        // one the other still holds.
        if (auto it = inUse.find(row.ip); it != inUse.end() && it->second != row.mac) {
            pd.problems.push_back(
                fmt::format("{} is in use by the device {} on the network", row.ip.Format(), it->second.Format()));
        }
        const std::string strPassword = row.strPassword.value_or(strDefaultPassword);
        // Built even when problems were found, so that the IP settings are checked too; the result
        // is dropped unless the entry becomes ready.
        std::unique_ptr<CDeviceData> device = BuildDeviceData(profile, row, *record, strPassword);
        // The settings as they will be sent, checked as the IP settings page
        // checks them (values the row and the profile leave open are the
        // device's own).
        const CNetworkData& n = device->m_network;
        IpSettingsInput input;
        input.ip = Field(n.m_ip);
        input.mask = Field(n.m_subnetMask);
        input.gateway = Field(n.m_gateway);
        input.dns = Field(n.m_dns);
        input.strDomain = n.m_strDomain;
        input.strHostName = n.m_strHostName;
        if (const IpSettingsCheck check = CheckIpSettings(input); !check)
            pd.problems.push_back(LoadString(check.nMessageId));
        if (pd.problems.empty()) {
            pd.status = PlanStatus::Ready;
            pd.device = std::move(device);
        }
        plan.devices.push_back(std::move(pd));
    }
    // Devices that answered but have no row are listed apart and get no entry in the plan.
    for (const auto& [mac, record] : found)
        if (!listed.count(mac)) plan.unlisted.push_back(mac);
    return plan;
}

// Gives three steps without an IP save, five with one, and six when that save needs a reboot of
// its own. The IP part goes first.
std::vector<std::string> PlannedSteps(const CDeviceData& device) {
    std::vector<std::string> steps;
    if (NeedsIpSave(device)) {
        steps.emplace_back(Str<26>());
        if (NeedsRebootAfterIp(device)) steps.emplace_back(Str<36>());
        steps.emplace_back(Str<53>());
    }
    steps.emplace_back(Str<28>());
    steps.emplace_back(Str<36>());
    steps.emplace_back(Str<53>());
    return steps;
}

std::vector<std::string> PlannedCommands(const CDeviceData& planned) {
    // The commands are built when they are sent: after the IP settings were
    // saved over QLNX, the device was found again and reported its new
    // settings (the save run's UpdateFromRecord), so they no longer count as
    // changes.
    CDeviceData device = planned;
    // Done on the copy, so planned keeps its changes. The record gets the new address, mask and
    // gateway, with the rest as the device reported it, and UpdateFromRecord takes it as if the
    // device had been found again.
    if (NeedsIpSave(device)) {
        CDiscoveredDevice after = device.m_network.m_device;
        after.m_ip = device.m_network.m_ip;
        after.m_subnetMask = device.m_network.m_subnetMask;
        after.m_gateway = device.m_network.m_gateway;
        after.m_bMisconfigured = false;
        device.m_network.UpdateFromRecord(after);
    }
    std::vector<std::string> lines;
    device.BuildCommands(lines);
    std::vector<std::string> out;
    out.reserve(lines.size() + 1);
    out.emplace_back(kFactoryResetCommand);
    // Masked for display, so this list is not one to send.
    for (const std::string& line : lines) out.push_back(MaskCommandForReport(line));
    return out;
}

std::vector<std::string> PlannedReport(CDeviceData& device) {
    std::vector<std::string> lines;
    device.BuildReport(lines);
    return lines;
}

}  // namespace kvr::fleet
