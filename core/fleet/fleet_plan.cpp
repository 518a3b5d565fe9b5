/*
 * Works out, without sending anything, what a run would do to each device of a table. MakePlan
 * pairs every row with the record found for its MAC address, lets BuildDeviceData merge record,
 * profile and row, and either keeps the result as ready or lists the problems. JudgeAgainstResults
 * then compares the digests MakePlan stored with those of earlier results. The Planned functions
 * describe a device's changes, steps, commands and report for display, and PlannedChanges relies
 * on the record kept inside the planned settings as the old state.
 */
#include "core/fleet/fleet_plan.h"

#include <map>

#include <fmt/format.h>

#include "core/common/settings.h"
#include "core/common/string_table.h"
#include "core/config/config_report.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/save/command_submission.h"
#include "core/save/save_sequence.h"

namespace kvr::fleet {

std::string_view PlanStatusName(PlanStatus status) {
    switch (status) {
    case PlanStatus::Ready: return "ready";
    case PlanStatus::NotFound: return "not-found";
    case PlanStatus::Unfit: return "unfit";
    }
    // Reached only by a value outside the enumeration; it must not read as ready.
    return "unfit";
}

std::string_view VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::New: return "new";
    case Verdict::Unchanged: return "unchanged";
    case Verdict::Changed: return "changed";
    case Verdict::NotApplied: return "not-applied";
    }
    return "new";
}

namespace {

// FNV-1a, 64 bits: enough to tell an edited configuration from the one
// that was saved (a change detector, not a defence against forgery).
std::string Fnv1a64(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    // Padded with zeros to 16 digits, so digests have one length and compare as plain strings.
    return fmt::format("{:016x}", h);
}

void AddField(std::string& out, std::string_view name, const std::string& value) {
    // Length-prefixed, so that no value can run into the next.
    out += fmt::format("{}={}:{};", name, value.size(), value);
}

}  // namespace

std::string ProfileDigest(const CProfile& profile) { return Fnv1a64(ProfileText(profile)); }

// Hashes what the row itself gives, not the values it takes from the profile; those are covered by
// ProfileDigest. The QLNX and web passwords are left out, so a row in which only a password
// changed keeps its digest. Changing a field name, the order or the format here makes stored
// digests differ, and devices already saved would then be judged as changed.
std::string RowDigest(const DeviceRow& row) {
    std::string text;
    auto ip = [](const std::optional<CIpAddress>& v) { return v ? v->Format() : std::string("-"); };
    AddField(text, "mac", row.mac.Format());
    AddField(text, "ip", row.ip.Format());
    AddField(text, "mask", ip(row.subnetMask));
    AddField(text, "gateway", ip(row.gateway));
    AddField(text, "dns", ip(row.dns));
    // The "=" in front of a given name keeps a host name written as "-" apart from a row that
    // gives none: "=-" against "-".
    AddField(text, "hostname", row.strHostName ? "=" + *row.strHostName : "-");
    AddField(text, "domain", row.strDomain ? "=" + *row.strDomain : "-");
    // The map runs in port number order, so the order of the columns in the table does not affect
    // the digest.
    for (const auto& [nPort, description] : row.portDescriptions)
        AddField(text, fmt::format("port{}", nPort), description);
    return Fnv1a64(text);
}

// Sets the verdict of each device from its entry in `latest`, which is keyed by the text MacText()
// gives. The status is neither read nor changed, so devices that are not ready get a verdict too.
// The old reason is cleared first, so a plan can be judged again with newer results.
void JudgeAgainstResults(CFleetPlan& plan, const std::map<std::string, ResultRecord>& latest) {
    for (PlannedDevice& d : plan.devices) {
        const auto it = latest.find(d.MacText());
        d.strVerdictReason.clear();
        if (it == latest.end()) {
            d.verdict = Verdict::New;
            continue;
        }
        const ResultRecord& r = it->second;
        // An outcome other than "saved" settles the verdict before the digests are looked at:
        // equal digests would only show that the same settings were tried, not that the device has
        // them.
        if (r.strOutcome != "saved") {
            d.verdict = Verdict::NotApplied;
            std::string message = r.strMessage;
            // The reason has to stay on one line, so line breaks become spaces and those left at
            // the end are cut off.
            for (char& c : message)
                if (c == '\r' || c == '\n') c = ' ';
            while (!message.empty() && message.back() == ' ') message.pop_back();
            d.strVerdictReason = r.strOutcome + (message.empty() ? std::string() : ": " + message);
            continue;
        }
        const bool bProfile = r.strProfileDigest != d.strProfileDigest;
        const bool bRow = r.strRowDigest != d.strRowDigest;
        if (!bProfile && !bRow) {
            d.verdict = Verdict::Unchanged;
            continue;
        }
        d.verdict = Verdict::Changed;
        // Two empty digests differ from any computed one, so without this case the reason would
        // claim that both the profile and the row had changed.
        if (r.strProfileDigest.empty() && r.strRowDigest.empty())
            d.strVerdictReason = "saved by a run that kept no digest of what it sent";
        else if (bProfile && bRow)
            d.strVerdictReason = "the profile and the row changed since the last apply";
        else
            d.strVerdictReason = bProfile ? "the profile changed since the last apply" : "the row changed since the last apply";
    }
}

// Compares the planned settings (n) with the record they were built from (r). Only a ready device
// carries settings, so the list is empty for the others. The ports are not compared; one line says
// that they come from the profile.
std::vector<std::string> PlannedChanges(const PlannedDevice& d) {
    std::vector<std::string> out;
    if (!d.device) return out;
    const CNetworkData& n = d.device->m_network;
    const CDiscoveredDevice& r = n.m_device;
    auto address = [&](const char* name, const CIpAddress& from, const CIpAddress& to) {
        if (from != to) out.push_back(fmt::format("{} {} -> {}", name, from.IsZero() ? std::string("none") : from.Format(),
                                                  to.IsZero() ? std::string("none") : to.Format()));
    };
    address("ip", r.m_ip, n.m_ip);
    address("mask", r.m_subnetMask, n.m_subnetMask);
    address("gateway", r.m_gateway, n.m_gateway);
    // The DNS server and the domain are compared only for a record of info level 1 or higher; the
    // host name is compared at any level.
    if (r.m_nInfoLevel >= 1) address("dns", r.m_dns, n.m_dns);
    if (r.m_strHostName != n.m_strHostName)
        out.push_back(fmt::format("hostname {} -> {}", r.m_strHostName.empty() ? "none" : r.m_strHostName,
                                  n.m_strHostName.empty() ? "none" : n.m_strHostName));
    if (r.m_nInfoLevel >= 1 && r.m_strDomain != n.m_strDomain)
        out.push_back(fmt::format("domain {} -> {}", r.m_strDomain.empty() ? "none" : r.m_strDomain,
                                  n.m_strDomain.empty() ? "none" : n.m_strDomain));
    const std::size_t nPorts = d.device->m_ports.size();
    if (nPorts == 1) out.emplace_back("port 1 from the profile");
    else if (nPorts > 1) out.push_back(fmt::format("ports 1-{} from the profile", nPorts));
    return out;
}

// Also true for a plan without devices, so a caller that needs work to do must check for that
// itself.
bool CFleetPlan::AllReady() const { return ReadyCount() == devices.size(); }

std::size_t CFleetPlan::ReadyCount() const {
    std::size_t n = 0;
    for (const PlannedDevice& d : devices) n += d.status == PlanStatus::Ready ? 1 : 0;
    return n;
}

// Builds the settings in layers, and the order matters: first the record, then the profile and the
// row over it. What neither of them gives stays as the device reported it. The record's copy
// inside m_network keeps the old addresses and names, which PlannedChanges and PlannedCommands
// later compare against or build on.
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

    // The whole port is copied from the profile, its number included, so the number is set again
    // from the position: index 0 becomes port 1.
    for (std::size_t i = 0; i < d->m_ports.size() && i < profile.ports.size(); ++i) {
        d->m_ports[i] = profile.ports[i];
        d->m_ports[i].m_nPort = static_cast<int>(i) + 1;
    }
    // Must follow the copy above, which would overwrite the row's descriptions. Numbers outside
    // the device's ports are passed over here; CheckRowSettings is where they are reported.
    for (const auto& [nPort, text] : row.portDescriptions) {
        if (nPort >= 1 && static_cast<std::size_t>(nPort) <= d->m_ports.size())
            d->m_ports[static_cast<std::size_t>(nPort - 1)].m_strDescription = text;
    }
    return d;
}

namespace {

// The page's check knows an unset address as a blank field, not as 0.0.0.0.
IpFieldInput Field(const CIpAddress& ip) { return ip.IsZero() ? IpFieldInput::Blank() : IpFieldInput::Full(ip); }

}  // namespace

std::string NetworkText(const CIpAddress& ip, const CIpAddress& mask) {
    const uint32_t m = mask.GetHostOrder();
    int bits = 0;
    for (uint32_t b = m; b & 0x80000000u; b <<= 1) ++bits;
    return fmt::format("{}/{}", CIpAddress(ip.GetHostOrder() & m).Format(), bits);
}

// Returns the first reason why a device should not be given `ip`, or an empty string. The sums are
// done in host byte order, while dwCard and the local interfaces hold network order, so each
// comparison has to use the matching form. `local` lists this PC's interfaces and dwCard is the
// address of the one the device answered on.
std::string NewAddressProblem(const CIpAddress& ip, const CIpAddress& mask, const std::optional<CIpAddress>& gateway,
                              uint32_t dwCard, const std::vector<net::LocalInterface>& local) {
    const uint32_t a = ip.GetHostOrder();
    const uint32_t m = mask.GetHostOrder();
    if (m != 0 && m != 0xFFFFFFFFu) {
        if ((a & ~m) == 0) return fmt::format("{} is the network address of {}", ip.Format(), NetworkText(ip, mask));
        if ((a & ~m) == ~m) return fmt::format("{} is the broadcast address of {}", ip.Format(), NetworkText(ip, mask));
    }
    const bool bGateway = gateway && !gateway->IsZero();
    if (bGateway && *gateway == ip) return fmt::format("{} is the gateway", ip.Format());
    for (const net::LocalInterface& li : local)
        if (li.dwAddress == ip.GetNetworkOrder())
            return fmt::format("{} is an address of this PC ({})", ip.Format(), li.strName);
    // With a gateway, the device only has to share the gateway's network; this PC may be in
    // another one and reach it by routing, so the interface check below is skipped.
    if (bGateway) {
        if (m != 0 && (a & m) != (gateway->GetHostOrder() & m))
            return fmt::format("{} is outside {}, the network of the gateway {}", ip.Format(),
                               NetworkText(*gateway, mask), gateway->Format());
        return {};
    }
    for (const net::LocalInterface& li : local) {
        // Only the interface the device answered on counts. If it is unknown (0), no longer
        // present or has no mask, nothing can be compared and the address passes.
        if (li.dwAddress != dwCard || dwCard == 0 || li.dwNetmask == 0) continue;
        CIpAddress card, cardMask;
        card.SetFromNetworkOrder(li.dwAddress);
        cardMask.SetFromNetworkOrder(li.dwNetmask);
        if ((a & cardMask.GetHostOrder()) != (card.GetHostOrder() & cardMask.GetHostOrder()))
            return fmt::format("{} is outside {}, the network of this PC's interface {} that the device answered on; "
                               "without a gateway this PC could not reach it there",
                               ip.Format(), NetworkText(card, cardMask), card.Format());
    }
    return {};
}

// Makes one entry per table row, in table order, and collects all problems of a row instead of
// stopping at the first, so that one run shows everything to be put right. The results of earlier
// runs play no part here; JudgeAgainstResults adds the verdicts afterwards.
CFleetPlan MakePlan(const CProfile& profile, const CDeviceTable& table, const CDeviceMap& found,
                    const FleetPasswords& defaults) {
    CFleetPlan plan;
    const std::vector<net::LocalInterface> local = net::ListLocalInterfaces();
    const std::string strProfileDigest = ProfileDigest(profile);
    std::map<CIpAddress, CMacAddress> inUse;  // addresses of the devices found
    for (const auto& [mac, record] : found)
        if (record && record->HasIpAddress()) inUse.emplace(record->m_ip, mac);

    std::map<CMacAddress, bool> listed;
    for (const DeviceRow& row : table.rows) {
        // Noted before the lookup, for the list of unlisted devices at the end.
        listed[row.mac] = true;
        PlannedDevice pd;
        pd.row = row;
        pd.strProfileDigest = strProfileDigest;
        pd.strRowDigest = RowDigest(row);
        const CDiscoveredDevice* record = found.Lookup(row.mac);
        if (!record) {
            pd.status = PlanStatus::NotFound;
            pd.problems.push_back(std::string(Str<5052>()) + " No device with this MAC address answered the search.");
            plan.devices.push_back(std::move(pd));
            continue;
        }
        // Unfit until shown otherwise; only a row that gathers no problem is raised to ready
        // below.
        pd.status = PlanStatus::Unfit;
        if (record->HasIpAddress()) pd.strCurrentIp = record->m_ip.Format();
        if (record->IsInConflict()) {
            // Its password could reach a stranger: nothing goes to it.
            pd.problems.push_back(fmt::format(
                "more than one host answers for this MAC address ({}); nothing that carries a password is sent to it",
                record->ConflictAddressesText()));
        }
        const int nPorts = record->GetPortCount();
        // A device that reports no product is named by its hardware type;
        // type 0 names nothing ("Unknown").
        const bool bNoProduct = record->m_strProductName.empty() ||
                                (record->m_nHardwareType == 0 &&
                                 record->m_strProductName == CDiscoveredDevice::GetHardwareTypeName(0));
        if (nPorts == 0) {
            pd.problems.push_back(fmt::format(
                "the device did not report its {} (its answer to the search has no port count{}); the profile is "
                "for {} ports",
                bNoProduct ? "product or serial ports" : "serial ports",
                bNoProduct ? std::string(" and no product name")
                           : ", and its product \"" + record->m_strProductName + "\" is not a known model",
                profile.nPortCount));
        } else if (nPorts != profile.nPortCount) {
            pd.problems.push_back(fmt::format("the device ({}) has {} serial ports; the profile is for {}",
                                              bNoProduct ? std::string("no product reported")
                                                         : record->m_strProductName,
                                              nPorts, profile.nPortCount));
        }
        // A profile that names no product fits any product, as long as the port count matches.
        if (!profile.strProduct.empty() && record->m_strProductName != profile.strProduct) {
            if (bNoProduct)
                pd.problems.push_back(fmt::format("the device did not report its product; the profile is for \"{}\"",
                                                  profile.strProduct));
            else
                pd.problems.push_back(fmt::format("the device is a \"{}\"; the profile is for \"{}\"",
                                                  record->m_strProductName, profile.strProduct));
        }
        if (profile.wireless && !record->IsExtended())
            pd.problems.push_back("the profile has wireless settings, but the device reports none");
        // The device's own present address is no clash. An address held by another device is one
        // even when that device's row moves it elsewhere, so two devices cannot swap addresses in
        // one plan.
        if (auto it = inUse.find(row.ip); it != inUse.end() && it->second != row.mac) {
            pd.problems.push_back(
                fmt::format("{} is in use by the device {} on the network", row.ip.Format(), it->second.Format()));
        }
        const std::string strPassword = row.strPassword.value_or(defaults.strQlnx);
        // Built even when problems are already known, so that faults in the addresses and names
        // are reported along with them; the result is dropped unless the row turns out ready.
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
        if (const IpSettingsCheck check = CheckIpSettings(input); !check) {
            std::string text = LoadString(check.nMessageId);
            // The mask may come from the row, the profile or the device itself, so the message
            // shows which value was checked.
            if (check.nFocusId == ipcheck::kCtrlSubnetMask) text = n.m_subnetMask.Format() + ": " + text;
            // Runs only when the page's rules are met and the address really changes; a device
            // that keeps its address is not tested against the networks.
            pd.problems.push_back(text);
        } else if (n.m_ip != record->m_ip) {
            // A new address: one the device can hold and this PC can reach.
            const std::optional<CIpAddress> gateway =
                n.m_gateway.IsZero() ? std::nullopt : std::optional<CIpAddress>(n.m_gateway);
            if (std::string p = NewAddressProblem(n.m_ip, n.m_subnetMask, gateway, record->m_dwInterface, local);
                !p.empty())
                pd.problems.push_back(p);
        }
        // Settings and web password are filled in for ready rows only, so an entry with problems
        // carries nothing that could be sent.
        if (pd.problems.empty()) {
            pd.status = PlanStatus::Ready;
            pd.device = std::move(device);
            pd.strWebPassword = row.strWebPassword.value_or(defaults.strWeb);
        }
        plan.devices.push_back(std::move(pd));
    }
    // Devices that answered the search but have no row in the table; they are reported and get no
    // entry in the plan.
    for (const auto& [mac, record] : found)
        if (!listed.count(mac)) plan.unlisted.push_back(mac);
    return plan;
}

// For callers with only a QLNX password: the web password falls back to the default of a newly
// constructed CSettings, not to one a user may have set.
CFleetPlan MakePlan(const CProfile& profile, const CDeviceTable& table, const CDeviceMap& found,
                    const std::string& strQlnxPassword) {
    return MakePlan(profile, table, found, FleetPasswords{strQlnxPassword, CSettings{}.strWebDefaultPassword});
}

// Names the steps in the order they run. The last three are always there; saving the IP settings
// first puts two more in front, or three when the device must also reboot after it, so the list
// has three, five or six entries.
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
    // Only the address, mask and gateway are taken as already saved. DNS server, domain and host
    // name in `after` stay as the device first reported them. The change is made on the copy, so
    // the caller's plan keeps its old values for PlannedChanges.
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
    // The factory reset goes ahead of the built commands, which is why one more place is reserved.
    // The built lines pass through MaskCommandForReport because this list is meant to be shown.
    out.emplace_back(kFactoryResetCommand);
    for (const std::string& line : lines) out.push_back(MaskCommandForReport(line));
    return out;
}

// Unlike PlannedCommands, this works on the caller's object and not on a copy.
std::vector<std::string> PlannedReport(CDeviceData& device) {
    std::vector<std::string> lines;
    device.BuildReport(lines);
    return lines;
}

}  // namespace kvr::fleet
