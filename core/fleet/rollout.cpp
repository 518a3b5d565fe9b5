/*
 * Copies the configuration of one saved device to others of the same product and port count.
 * SetDevices turns a search result into candidates, Choose or Import marks the ones to configure,
 * and Assign works out address, host name and problem text for them. Table and Plan build the
 * fleet plan from those values, so Assign has to run again after a change of devices, choice, mode
 * or pattern. CPasswordTries picks the password a device gets next after a refusal. The remaining
 * functions read tables and find and restore earlier runs from files stored beside the results
 * file.
 */
#include "core/fleet/rollout.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "core/common/safe_files.h"
#include "core/common/settings.h"
#include "core/config/command_text.h"
#include "core/config/port_data.h"
#include "core/discovery/qlnx_client.h"
#include "core/fleet/file_text.h"
#include "core/fleet/results_file.h"

namespace kvr::fleet {

// An empty text means that the configuration can be copied. A serial bridge refuses at once, on
// any port; custom and Comshade ports refuse only when no other port has something to copy, or
// when `nScenario` itself is one of them. One custom port beside a TCP server port is therefore
// accepted.
std::string RolloutRefusal(const CDeviceData& saved, int nScenario, std::size_t nDevices) {
    if (nScenario == SCENARIO_SERIAL_BRIDGE || nDevices != 1 || !saved.m_bridgePairings.empty())
        return "a serial bridge pairs two particular devices";
    // Stays false for a device without ports as well, which is then refused too.
    bool bCopyable = false;
    for (const CPortData& port : saved.m_ports) {
        if (port.m_nScenario == SCENARIO_SERIAL_BRIDGE) return "a serial bridge pairs two particular devices";
        if (port.m_nScenario != SCENARIO_CUSTOM && port.m_nScenario != SCENARIO_COMSHADE &&
            port.m_nScenario != SCENARIO_NONE)
            bCopyable = true;
    }
    if (!bCopyable || nScenario == SCENARIO_CUSTOM || nScenario == SCENARIO_COMSHADE)
        return "the configuration is left to the web interface or to the Comshade driver";
    return {};
}

// With n = 3, "till-{n}" gives "till-3"; a MAC address ending in 01:02:0F turns "{mac}" into
// "01020F". An empty result can also come from an empty pattern, so callers tell a failure by
// `strError`.
std::string ExpandHostPattern(std::string_view pattern, int n, const CMacAddress& mac, std::string& strError) {
    strError.clear();
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '{') {
            const std::size_t close = pattern.find('}', i);
            const std::string_view name =
                close == std::string_view::npos ? std::string_view() : pattern.substr(i + 1, close - i - 1);
            if (name == "n") {
                out += std::to_string(n);
            } else if (name == "mac") {
                const auto& o = mac.GetOctets();
                out += fmt::format("{:02X}{:02X}{:02X}", o[3], o[4], o[5]);
            } else {
                strError = close == std::string_view::npos
                               ? std::string("a \"{\" without its \"}\"")
                               : "\"{" + std::string(name) + "}\" is not known; use {n} or {mac}";
                return {};
            }
            // Continues at the closing brace, which the loop's ++i then steps over; otherwise it
            // would be reported as a "}" without its "{".
            i = close;
        } else if (c == '}') {
            strError = "a \"}\" without its \"{\"";
            return {};
        } else {
            out += c;
        }
    }
    return out;
}

CRollout::CRollout(const CDeviceData& saved)
    : m_profile(ProfileFromDevice(saved)),
      m_savedMac(saved.m_network.m_mac),
      m_savedIp(saved.m_network.m_ip),
      m_strProduct(saved.m_strProductName),
      m_nPortCount(saved.GetPortCount()),
      m_pFound(std::make_unique<CDeviceMap>()) {
    // The devices must report the saved device's product, as kvrctl's
    // profiles name theirs.
    m_profile.strProduct = m_strProduct;
    // Numbering starts after the saved device's own address, the first
    // one a user would give the next device.
    if (!m_savedIp.IsZero() && m_savedIp.GetHostOrder() != 0xFFFFFFFFu)
        m_start = CIpAddress(m_savedIp.GetHostOrder() + 1);
}

// Replaces the candidates with the matching devices of a new search. The choice and the imported
// row survive by MAC address; the assigned address, host name and problem do not, so Assign must
// follow. A device that is missing from this search loses its choice.
void CRollout::SetDevices(const CDeviceMap& found) {
    std::map<CMacAddress, RolloutCandidate> before;
    for (RolloutCandidate& c : m_candidates) before.emplace(c.record.m_mac, std::move(c));
    m_candidates.clear();
    // The full search result is kept, devices of other products included, because their addresses
    // are in use too and Assign has to avoid them.
    m_pFound = found.Clone();
    for (const auto& [mac, record] : found) {
        if (!record || mac == m_savedMac) continue;
        if (record->m_strProductName != m_strProduct || record->GetPortCount() != m_nPortCount) continue;
        RolloutCandidate c;
        c.record = *record;
        // The copy outlives the search it came from, so it keeps no pointer to the search's
        // client.
        c.record.m_pClient = nullptr;
        if (auto it = before.find(mac); it != before.end()) {
            c.bChosen = it->second.bChosen;
            c.imported = it->second.imported;
        }
        m_candidates.push_back(std::move(c));
    }
}

// Returns the index in m_candidates, or -1. SetDevices rebuilds that list, so an index must not be
// kept across it.
int CRollout::Find(const CMacAddress& mac) const {
    for (std::size_t i = 0; i < m_candidates.size(); ++i)
        if (m_candidates[i].record.m_mac == mac) return static_cast<int>(i);
    return -1;
}

void CRollout::Choose(std::size_t index, bool bChosen) {
    if (index < m_candidates.size()) m_candidates[index].bChosen = bChosen;
}

void CRollout::ChooseAll(bool bChosen) {
    for (RolloutCandidate& c : m_candidates) c.bChosen = bChosen;
}

std::size_t CRollout::ChosenCount() const {
    return static_cast<std::size_t>(
        std::count_if(m_candidates.begin(), m_candidates.end(), [](const auto& c) { return c.bChosen; }));
}

// The start is taken over in the numbering mode alone; the other modes leave the earlier start in
// place for a return to numbering.
void CRollout::SetAddressMode(AddressMode mode, const CIpAddress& start) {
    m_mode = mode;
    if (mode == AddressMode::NumberFrom) m_start = start;
}

// The trial expansion uses the number 1 and a default MAC address, since only the braces matter
// here. The answer also depends on the choice: "till" is fine for one chosen device and a problem
// for two.
std::string CRollout::HostPatternProblem() const {
    if (m_strPattern.empty()) return {};
    std::string error;
    ExpandHostPattern(m_strPattern, 1, CMacAddress(), error);
    if (!error.empty()) return error;
    if (ChosenCount() > 1 && m_strPattern.find("{n}") == std::string::npos &&
        m_strPattern.find("{mac}") == std::string::npos)
        return "the pattern gives every device the same host name; put {n} or {mac} into it";
    return {};
}

// Works in passes over the candidates: address and host name for the chosen ones, then names given
// twice, then the checks of the fleet plan. A later pass fills strProblem only where it is still
// empty, so the user sees the first reason found. Devices that are not chosen end with no values
// and no problem.
void CRollout::Assign() {
    // Every address answered with, and the device that answered with it: a
    // device's own address is never in use against itself, so a choice
    // repeated after a run gives the devices it saved the same numbers.
    std::multimap<CIpAddress, CMacAddress> inUse;
    if (!m_savedIp.IsZero()) inUse.emplace(m_savedIp, m_savedMac);
    for (const auto& [mac, record] : *m_pFound)
        if (record && record->HasIpAddress()) inUse.emplace(record->m_ip, mac);
    // Several devices may answer with one address, hence the multimap: the address is free for
    // `self` only if no other entry holds it.
    auto usedByAnother = [&inUse](const CIpAddress& ip, const CMacAddress& self) {
        const auto [first, last] = inUse.equal_range(ip);
        for (auto it = first; it != last; ++it)
            if (it->second != self) return true;
        return false;
    };

    const std::string strPatternProblem = HostPatternProblem();
    // Without a subnet mask in the profile the numbering assumes 255.255.255.0.
    const uint32_t mask = m_profile.network.subnetMask ? m_profile.network.subnetMask->GetHostOrder() : 0xFFFFFF00u;
    uint64_t next = m_start.GetHostOrder();
    const uint32_t net = m_start.GetHostOrder() & mask;
    // Never a number the device cannot hold or this PC could not reach: the
    // gateway and this PC's own addresses are skipped, and without a gateway
    // the start must lie in the network the devices answered on.
    const std::vector<net::LocalInterface> local = net::ListLocalInterfaces();
    const std::optional<CIpAddress> gateway =
        m_profile.network.gateway && !m_profile.network.gateway->IsZero() ? m_profile.network.gateway : std::nullopt;
    std::string strStartProblem;
    if (m_mode == AddressMode::NumberFrom && !m_start.IsZero()) {
        uint32_t dwCard = 0;
        for (const RolloutCandidate& c : m_candidates)
            if (c.bChosen && c.record.m_dwInterface != 0) {
                dwCard = c.record.m_dwInterface;
                break;
            }
        // Only the network matters here: a start that is itself the
        // gateway or this PC is skipped like any address in use.
        const std::string p = NewAddressProblem(m_start, CIpAddress(mask), gateway, dwCard, {});
        // The match is on a word in the text NewAddressProblem returns, so rewording that text
        // there would switch this check off.
        if (p.find("outside") != std::string::npos) strStartProblem = "the start " + p;
    }
    auto isLocal = [&local](uint32_t hostOrder) {
        for (const net::LocalInterface& li : local)
            if (li.dwAddress == CIpAddress(hostOrder).GetNetworkOrder()) return true;
        return false;
    };
    int n = 0;
    for (RolloutCandidate& c : m_candidates) {
        c.newIp.reset();
        c.strHostName.clear();
        c.strProblem.clear();
        if (!c.bChosen) continue;
        // Counts the chosen devices, including those that end with a problem, so {n} follows the
        // position in the choice and does not depend on which addresses were free.
        ++n;
        switch (m_mode) {
        case AddressMode::Keep:
            if (c.HasAddress()) c.newIp = c.record.m_ip;
            else c.strProblem = "the device has no address to keep";
            break;
        case AddressMode::NumberFrom: {
            if (m_start.IsZero()) {
                c.strProblem = "no start address";
                break;
            }
            if (!strStartProblem.empty()) {
                c.strProblem = strStartProblem;
                break;
            }
            // The next address of the start's network that no device
            // answered with and that can be a host's.
            while (next <= 0xFFFFFFFFu) {
                const uint32_t a = static_cast<uint32_t>(next);
                if ((a & mask) != net) break;
                const uint32_t host = a & ~mask;
                // Host parts of all zeros or all ones name the network and its broadcast address,
                // not a host. A device's own current address is acceptable when the count reaches
                // it on that device's turn.
                if (host != 0 && host != (~mask) && !usedByAnother(CIpAddress(a), c.record.m_mac) &&
                    !(gateway && *gateway == CIpAddress(a)) && !isLocal(a))
                    break;
                ++next;
            }
            // The range is tested before the cast: a value just past the highest address would be
            // cut to 0 and look like an ordinary address.
            if (next > 0xFFFFFFFFu || (static_cast<uint32_t>(next) & mask) != net) {
                c.strProblem = fmt::format("no free address left in the network of {}", m_start.Format());
                break;
            }
            c.newIp = CIpAddress(static_cast<uint32_t>(next));
            // Moves on past the address just given, so two devices do not get the same number. The
            // count does not go back to addresses it skipped.
            ++next;
            break;
        }
        case AddressMode::Table:
            if (c.imported) c.newIp = c.imported->ip;
            else c.strProblem = "the device is not in the imported table";
            break;
        }
        // A host name in the imported row wins over the pattern, even an empty one. A row without
        // the value falls through to the pattern.
        if (c.imported && m_mode == AddressMode::Table && c.imported->strHostName) {
            c.strHostName = *c.imported->strHostName;
        } else if (!m_strPattern.empty()) {
            if (!strPatternProblem.empty()) {
                if (c.strProblem.empty()) c.strProblem = "host name: " + strPatternProblem;
            } else {
                std::string error;
                c.strHostName = ExpandHostPattern(m_strPattern, n, c.record.m_mac, error);
            }
        }
        if (!c.strHostName.empty() && c.strProblem.empty())
            if (std::string p = HostNameProblem(c.strHostName); !p.empty())
                c.strProblem = c.strHostName + ": " + p;
    }
    // One name per device: a name given twice (a {mac} pattern over two
    // devices whose MAC addresses end alike, say) is a problem of both.
    std::map<std::string, RolloutCandidate*> names;
    // Names are compared in lower case, so "Till-01" and "till-01" clash. A third device with the
    // name is compared with the first one, whose problem text keeps naming the second.
    for (RolloutCandidate& c : m_candidates) {
        if (!c.bChosen || c.strHostName.empty()) continue;
        std::string key = c.strHostName;
        for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto [it, bNew] = names.emplace(key, &c);
        if (bNew) continue;
        RolloutCandidate& first = *it->second;
        if (first.strProblem.empty())
            first.strProblem = fmt::format("host name {} is also given to {}", first.strHostName, c.MacText());
        if (c.strProblem.empty())
            c.strProblem = fmt::format("host name {} is also given to {}", c.strHostName, first.MacText());
    }
    // The plan's own checks (the IP settings rules, an address in use by
    // another device) for the rows that passed the ones above.
    const CFleetPlan plan = Plan(FleetPasswords{});
    for (const PlannedDevice& d : plan.devices) {
        const int i = Find(d.row.mac);
        if (i < 0 || d.status == PlanStatus::Ready) continue;
        RolloutCandidate& c = m_candidates[static_cast<std::size_t>(i)];
        if (c.strProblem.empty()) {
            std::string text;
            for (const std::string& p : d.problems) text += (text.empty() ? "" : "; ") + p;
            c.strProblem = text;
        }
    }
}

// Reports the first problem in candidate order. It reads what Assign left behind, so a choice
// changed since then is judged by old results.
bool CRollout::CanApply(std::string& strWhy) const {
    strWhy.clear();
    if (ChosenCount() == 0) {
        strWhy = "no device is chosen";
        return false;
    }
    for (const RolloutCandidate& c : m_candidates) {
        if (c.bChosen && !c.strProblem.empty()) {
            strWhy = c.MacText() + ": " + c.strProblem;
            return false;
        }
    }
    return true;
}

// Builds the device table a file would have given. Chosen devices without a new address are left
// out, so the table can be shorter than the choice; CanApply is what reports them.
CDeviceTable CRollout::Table() const {
    CDeviceTable table;
    table.strFile = "(chosen devices)";
    int nLine = 1;
    for (const RolloutCandidate& c : m_candidates) {
        if (!c.bChosen || !c.newIp) continue;
        DeviceRow row;
        // The imported row also brings its own mask, gateway, DNS server, domain and passwords. In
        // the other modes these stay out, even though the candidate still holds the row.
        if (c.imported && m_mode == AddressMode::Table) row = *c.imported;
        row.nLine = ++nLine;
        row.mac = c.record.m_mac;
        row.ip = *c.newIp;
        if (!c.strHostName.empty()) row.strHostName = c.strHostName;
        if (row.strPassword || row.strWebPassword) table.bHasPasswords = true;
        table.rows.push_back(std::move(row));
    }
    return table;
}

CFleetPlan CRollout::Plan(const FleetPasswords& passwords) const {
    return MakePlan(m_profile, Table(), *m_pFound, passwords);
}

// Puts the password each device is due next into its row before the plan is made, so a plan for a
// retry must be made anew after a refusal.
CFleetPlan CRollout::Plan(const CPasswordTries& tries) const {
    CDeviceTable table = Table();
    for (DeviceRow& row : table.rows) row = tries.WithPasswords(std::move(row));
    CFleetPlan plan = MakePlan(m_profile, table, *m_pFound, tries.Defaults());
    // This local table now holds passwords in plain text, so they are wiped before it is released.
    for (DeviceRow& row : table.rows) {
        if (row.strPassword) WipeSecret(*row.strPassword);
        if (row.strWebPassword) WipeSecret(*row.strWebPassword);
    }
    return plan;
}

// Compares a new search with the records the choice was made on and names the first difference per
// device: missing, other product or port count, other address, changed misconfigured state. An
// empty list means that the choice still fits what the devices report.
std::vector<std::pair<CMacAddress, std::string>> CRollout::ChosenChangedIn(const CDeviceMap& found) const {
    std::vector<std::pair<CMacAddress, std::string>> changed;
    for (const RolloutCandidate& c : m_candidates) {
        if (!c.bChosen) continue;
        const CDiscoveredDevice* now = found.Lookup(c.record.m_mac);
        std::string what;
        if (now == nullptr) {
            what = "it did not answer the new search";
        } else if (now->m_strProductName != m_strProduct || now->GetPortCount() != m_nPortCount) {
            what = fmt::format("it now reports {} with {} ports", now->m_strProductName, int(now->GetPortCount()));
        } else if (now->HasIpAddress() != c.record.HasIpAddress() ||
                   (now->HasIpAddress() && now->m_ip != c.record.m_ip)) {
            what = fmt::format("its address is now {}", now->HasIpAddress() ? now->m_ip.Format() : "none");
        } else if (now->IsMisconfigured() != c.record.IsMisconfigured()) {
            what = now->IsMisconfigured() ? "it is now misconfigured" : "it is no longer misconfigured";
        }
        if (!what.empty()) changed.emplace_back(c.record.m_mac, what);
    }
    return changed;
}

namespace {

std::string Cell(const std::optional<CIpAddress>& ip) { return ip ? ip->Format() : std::string(); }

}  // namespace

// Writes the rows the plan would use, after Assign. Passwords of an imported table have no column
// here and so do not reach the file. Host name and domain are free text and go through CsvCell.
std::string CRollout::ExportCsv() const {
    std::string out = "mac,ip,mask,gateway,dns,hostname,domain\n";
    for (const DeviceRow& row : Table().rows) {
        out += row.mac.Format() + "," + row.ip.Format() + "," + Cell(row.subnetMask) + "," + Cell(row.gateway) + "," +
               Cell(row.dns) + "," + CsvCell(row.strHostName.value_or("")) + "," +
               CsvCell(row.strDomain.value_or("")) + "\n";
    }
    return out;
}

CRollout::ImportResult CRollout::Import(std::string_view text, const std::string& strFile) {
    return Import(ParseDeviceTable(text, strFile));
}

CRollout::ImportResult CRollout::Import(const DeviceTableLoad& load) {
    ImportResult result;
    result.faults = load.faults;
    const CDeviceTable& rows = load.table ? *load.table : load.rowsRead;
    // Rows with a fault are not in rowsRead; rows of the table that clash
    // with another (a duplicate address) are refused as a whole.
    std::set<int> faultLines;
    for (const InputFault& f : load.faults) faultLines.insert(f.nLine);
    // A table of which nothing can be taken leaves the choice as it was.
    bool bAny = false;
    for (const DeviceRow& row : rows.rows) {
        if (faultLines.count(row.nLine)) continue;
        if (Find(row.mac) >= 0) bAny = true;
        else result.notListed.push_back(row.mac.Format());
    }
    if (!bAny) return result;
    const TakeResult taken = TakeRows(rows, faultLines);
    result.nTaken = taken.nTaken;
    result.nOwnPasswords = taken.nOwnPasswords;
    // Replaces the list gathered above, which was needed for the early return; adding to it would
    // name the same devices twice.
    result.notListed = taken.notListed;
    return result;
}

// The table becomes the whole choice: earlier choices and imported rows are cleared first, then
// the rows of listed devices are taken and the mode changes to Table. Assign has to follow to turn
// the rows into addresses and names.
CRollout::TakeResult CRollout::TakeRows(const CDeviceTable& table, const std::set<int>& skipLines) {
    TakeResult result;
    for (RolloutCandidate& c : m_candidates) {
        c.bChosen = false;
        c.imported.reset();
    }
    for (const DeviceRow& row : table.rows) {
        if (skipLines.count(row.nLine)) continue;
        const int i = Find(row.mac);
        if (i < 0) {
            result.notListed.push_back(row.mac.Format());
            continue;
        }
        RolloutCandidate& c = m_candidates[static_cast<std::size_t>(i)];
        c.bChosen = true;
        c.imported = row;
        ++result.nTaken;
        if (row.strPassword || row.strWebPassword) ++result.nOwnPasswords;
    }
    m_mode = AddressMode::Table;
    return result;
}

// --- Passwords ---------------------------------------------------------------

PasswordChannel ChannelOfStep(int nTextId) { return nTextId == 28 ? PasswordChannel::Web : PasswordChannel::Qlnx; }

// The passwords are moved into this object, which wipes them in its destructor, along with the
// typed ones and those from the table.
CPasswordTries::CPasswordTries(FleetPasswords defaults, std::string strSaved)
    : m_defaults(std::move(defaults)), m_strSaved(std::move(strSaved)) {}

CPasswordTries::~CPasswordTries() {
    WipeSecret(m_defaults.strQlnx);
    WipeSecret(m_defaults.strWeb);
    WipeSecret(m_strSaved);
    for (std::string& typed : m_typed) WipeSecret(typed);
    for (auto& [mac, own] : m_own)
        for (std::optional<std::string>& password : own)
            if (password) WipeSecret(*password);
}

// Replaces what was known for a MAC address, including by "no password" when the cell was not
// given. The order of the two values must match Index(), which Untyped and pick use to read them.
void CPasswordTries::Remember(const CDeviceTable& table) {
    for (const DeviceRow& row : table.rows) m_own[row.mac] = {row.strPassword, row.strWebPassword};
}

// The passwords to try before asking the user. One from the device's own row stands alone;
// otherwise it is the default of the channel, then the saved one unless it is the same. The list
// has at least one entry, which front() here and the index in WithPasswords depend on.
std::vector<std::string> CPasswordTries::Untyped(const CMacAddress& mac, PasswordChannel channel) const {
    if (auto it = m_own.find(mac); it != m_own.end() && it->second[Index(channel)])
        return {*it->second[Index(channel)]};
    std::vector<std::string> list{channel == PasswordChannel::Qlnx ? m_defaults.strQlnx : m_defaults.strWeb};
    if (!m_strSaved.empty() && m_strSaved != list.front()) list.push_back(m_strSaved);
    return list;
}

// Notes a refusal and says whether another password can be tried without asking. With a default
// and a different saved password, the first refusal moves `next` to 1 and returns true, the second
// moves it to 2 and returns false. The channels count separately.
bool CPasswordTries::Refused(const DeviceRow& row, PasswordChannel channel) {
    const std::size_t c = Index(channel);
    if (m_typedFor[c].erase(row.mac) > 0) {
        // The typed password was refused too: nothing left.
        m_typedRefused[c].insert(row.mac);
        return false;
    }
    std::size_t& next = m_next[row.mac][c];
    const std::size_t nUntyped = Untyped(row.mac, channel).size();
    // Stops at the length of the list, so further refusals do not push the count beyond it.
    if (next < nUntyped) ++next;
    return next < nUntyped;
}

// A dialog that was dismissed still counts as asked, but changes no password. A confirmed one
// replaces the typed password for the channel and assigns it to the given devices, even to those
// that refused an earlier typed one.
void CPasswordTries::Answer(PasswordChannel channel, bool bConfirmed, const std::string& strTyped,
                            const std::vector<CMacAddress>& macs) {
    const std::size_t c = Index(channel);
    m_asked[c] = true;
    if (!bConfirmed) return;
    m_confirmed[c] = true;
    WipeSecret(m_typed[c]);
    m_typed[c] = strTyped;
    for (const CMacAddress& mac : macs) m_typedFor[c].insert(mac);
}

// Lets a further device use the password already typed, without a new question. False when none
// was confirmed or when this device has refused a typed one.
bool CPasswordTries::UseTyped(const CMacAddress& mac, PasswordChannel channel) {
    const std::size_t c = Index(channel);
    if (!m_confirmed[c] || m_typedRefused[c].count(mac)) return false;
    m_typedFor[c].insert(mac);
    return true;
}

bool CPasswordTries::HasTyped(const CMacAddress& mac, PasswordChannel channel) const {
    return m_typedFor[Index(channel)].count(mac) > 0;
}

// Fills both passwords of the row. A typed password assigned to the device goes before the list of
// Untyped.
DeviceRow CPasswordTries::WithPasswords(DeviceRow row) const {
    auto pick = [&](PasswordChannel channel) -> std::string {
        if (HasTyped(row.mac, channel)) return m_typed[Index(channel)];
        const std::vector<std::string> list = Untyped(row.mac, channel);
        std::size_t next = 0;
        if (auto it = m_next.find(row.mac); it != m_next.end()) next = it->second[Index(channel)];
        // Once the list is used up, `next` equals its size; the limit then picks the last entry
        // again instead of reading past the end.
        return list[std::min(next, list.size() - 1)];
    };
    std::string qlnx = pick(PasswordChannel::Qlnx);
    std::string web = pick(PasswordChannel::Web);
    row.strPassword = std::move(qlnx);
    row.strWebPassword = std::move(web);
    return row;
}

// --- Settings of the dialog ---------------------------------------------------

namespace {

// A value outside the range gives the default, not the nearest limit: 90000 for
// fleet.list_max_age_s gives 30. Trailing text, as in "30s", also gives the default, and errno is
// cleared first because strtol reports an overflow through it.
long SettingNumber(const CSettings& settings, const std::string& key, long nMin, long nMax, long nDefault) {
    const std::string text = settings.Get(key);
    if (text.empty()) return nDefault;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || n < nMin || n > nMax) return nDefault;
    return n;
}

}  // namespace

int ListMaxAgeSeconds(const CSettings& settings) {
    return static_cast<int>(SettingNumber(settings, "fleet.list_max_age_s", 0, 86400, 30));
}

std::size_t MaxTableRows(const CSettings& settings) {
    return static_cast<std::size_t>(
        SettingNumber(settings, "fleet.max_table_rows", 1, static_cast<long>(kMaxTableRows), 5000));
}

// --- Reading a table to import ----------------------------------------------

std::size_t CountTableRows(std::string_view text) {
    // A quick count that skips the full parsing, so an oversized table can be refused early. The
    // first record with content is taken as the header: a header and two device lines give 2, and
    // blank lines or lines of bare separators do not count.
    std::size_t nRecords = 0;
    bool bQuoted = false, bHasCell = false, bHeader = true;
    auto endRecord = [&] {
        if (bHasCell) {
            if (bHeader) bHeader = false;
            else ++nRecords;
        }
        bHasCell = false;
    };
    for (const char c : text) {
        if (c == '"') {
            // A doubled quote inside a cell flips the state twice and so leaves it unchanged. Line
            // breaks within quotes do not end the record.
            bQuoted = !bQuoted;
        } else if (!bQuoted && (c == '\n' || c == '\r')) {
            // CR LF calls this twice; the second call finds no content and adds nothing.
            endRecord();
        } else if (c != ',' && c != ';' && c != ' ' && c != '\t') {
            bHasCell = true;
        }
    }
    // The last line may lack its line break and is closed here.
    endRecord();
    return nRecords;
}

// Cancelling takes effect between the steps, not inside the reading or the parsing. On success the
// status keeps its initial value, and faults in the table are reported in `load`, not as a failed
// read.
TableFileRead ReadTableFile(const std::string& path, std::size_t nMaxRows, const std::atomic<bool>& cancel,
                            const std::function<void(int)>& progress) {
    TableFileRead read;
    read.strPath = path;
    auto report = [&](int n) {
        if (progress) progress(n);
    };
    report(0);
    std::string text;
    if (!ReadWholeFile(path, kMaxTableBytes, text, read.strError)) {
        read.status = TableFileRead::Status::Unreadable;
        return read;
    }
    if (cancel) {
        read.status = TableFileRead::Status::Cancelled;
        return read;
    }
    report(20);
    read.nRows = CountTableRows(text);
    // The count comes before the parsing, so a table beyond the limit costs no parsing and leaves
    // `load` empty.
    if (read.nRows > nMaxRows) {
        read.status = TableFileRead::Status::TooManyRows;
        return read;
    }
    if (cancel) {
        read.status = TableFileRead::Status::Cancelled;
        return read;
    }
    report(40);
    read.load = ParseDeviceTable(text, path);
    WipeSecret(text);  // the text may hold password cells
    if (cancel) {
        read.status = TableFileRead::Status::Cancelled;
        // A cancelled import hands back no rows, even though the parsing was already done.
        read.load = {};
        return read;
    }
    report(100);
    return read;
}

// --- Results of the dialog's runs -------------------------------------------

namespace {

// Makes every missing folder of `path` with mode 0700.
bool MakeFolders(const std::filesystem::path& path, std::string& strError) {
    // Grows the path part by part, so "/home/u/.local/state" tests /home, then /home/u, and so on.
    // Folders that exist keep their mode.
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        struct stat st {};
        if (::lstat(partial.c_str(), &st) == 0) continue;
        // EEXIST is accepted because another process may make the folder between lstat and mkdir.
        if (errno != ENOENT || (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)) {
            strError = partial.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// HOME goes first, then the entry of the effective user in the user database. Relative paths are
// refused, as they would depend on the current folder. The result is a copy, because getpwuid
// returns storage that a later call may overwrite.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return {};
}

// "Zarn Hub 4" becomes "zarn-hub-4": a run of other characters turns into one hyphen, with none at
// the start. RolloutResultsName writes this text and FindResumableRun searches for it, so a change
// here hides the files of earlier runs.
std::string ProductSlug(std::string_view product) {
    std::string slug;
    for (char c : product) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80) slug += static_cast<char>(std::tolower(u));
        else if (!slug.empty() && slug.back() != '-') slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? "device" : slug.substr(0, 48);
}

}  // namespace

// A relative XDG_STATE_HOME is ignored, as the XDG base directory rules ask. The folders above are
// made as needed, and the last one goes through MakePrivateFolder. An empty result means failure,
// with the reason in `strError`.
std::string RolloutStateFolder(std::string& strError) {
    strError.clear();
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) {
            strError = "no home folder for the results (HOME is not an absolute path)";
            return {};
        }
        base = std::filesystem::path(home) / ".local" / "state";
    }
    if (!MakeFolders(base, strError)) return {};
    const std::string folder = (base / "kvrwiz").string();
    if (!MakePrivateFolder(folder, strError)) return {};
    return folder;
}

// Gives a name such as "rollout-2026-12-15-073102-zarn-hub-4.jsonl". The stamp is UTC with fixed
// widths from year to second, so for one product the order of names is the order of time.
std::string RolloutResultsName(std::string_view product, std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &tm);
    return fmt::format("rollout-{}-{}.jsonl", stamp, ProductSlug(product));
}

// Looks for the latest unfinished run of this product whose devices are all listed now. A run
// without a readable table beside it, with an unlisted device or with all its devices saved is
// passed over and the next older one is tried.
std::optional<ResumableRun> FindResumableRun(const std::string& folder, const CRollout& rollout,
                                             std::size_t* pUnlistedStarted) {
    if (pUnlistedStarted) *pUnlistedStarted = 0;
    const std::string suffix = "-" + ProductSlug(rollout.ProductName()) + ".jsonl";
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets `ec` and gives no entries, so the result is simply that
    // no run was found.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("rollout-", 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    // The names sort by time: the latest first.
    std::sort(names.rbegin(), names.rend());
    // The digest of the present profile decides what counts as saved: after a change of the
    // configuration, devices saved with the old one are due again.
    const std::string strDigest = ProfileDigest(rollout.Profile());
    for (const std::string& name : names) {
        const std::string results = folder + "/" + name;
        std::string text, error;
        if (!ReadWholeFile(results + kRolloutTableSuffix, kMaxTableBytes, text, error)) continue;
        DeviceTableLoad load = ParseDeviceTable(text, results + kRolloutTableSuffix);
        if (!load.table || load.table->rows.empty()) continue;
        std::map<std::string, DeviceRecordState> records = ReadDeviceRecords(results, *load.table, strDigest);
        std::size_t nUnlisted = 0, nUnlistedStarted = 0;
        for (const DeviceRow& row : load.table->rows) {
            if (rollout.Find(row.mac) >= 0) continue;
            ++nUnlisted;
            if (records[row.mac.Format()].kind == DeviceRecordState::Kind::Started) ++nUnlistedStarted;
        }
        if (nUnlisted > 0) {
            // When the missing devices were all left in the middle of a run, the search ends here
            // and the caller gets their number instead of an older run. For two missing devices of
            // which one was started, it goes on with the older names.
            if (pUnlistedStarted && nUnlistedStarted == nUnlisted) {
                *pUnlistedStarted = nUnlisted;
                return std::nullopt;
            }
            continue;
        }
        std::size_t nSaved = 0, nStarted = 0;
        for (const auto& [mac, state] : records) {
            nSaved += state.kind == DeviceRecordState::Kind::Saved ? 1 : 0;
            nStarted += state.kind == DeviceRecordState::Kind::Started ? 1 : 0;
        }
        // Nothing is left to do in this run, but an older one may still be unfinished.
        if (nSaved == load.table->rows.size()) continue;
        ResumableRun run{results, std::move(*load.table), nSaved, nStarted, std::move(records),
                         LoadRolloutChoice(results)};
        return run;
    }
    return std::nullopt;
}

void TakeResumedTable(CRollout& rollout, const CDeviceTable& table) { rollout.TakeRows(table, {}); }

namespace {

// These words are stored in the choice file and read back by LoadRolloutChoice, so both must
// change together.
const char* ModeName(AddressMode mode) {
    switch (mode) {
    case AddressMode::Keep: return "keep";
    case AddressMode::NumberFrom: return "number";
    case AddressMode::Table: return "table";
    }
    return "table";
}

}  // namespace

// Stored beside the results file under the same name plus a suffix. A start that is not set is
// left out, and reading then keeps the default.
bool SaveRolloutChoice(const std::string& results, const RolloutChoice& choice, std::string& strError) {
    nlohmann::ordered_json j;
    j["mode"] = ModeName(choice.mode);
    if (!choice.start.IsZero()) j["start"] = choice.start.Format();
    j["pattern"] = choice.strPattern;
    return WriteFileReplacing(results + kRolloutChoiceSuffix,
                              j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", strError, 0600);
}

// A missing file or an unknown mode makes the choice unusable as a whole. A start that does not
// parse or a pattern over 256 bytes is dropped alone, and the rest is still used.
std::optional<RolloutChoice> LoadRolloutChoice(const std::string& results) {
    std::string text, error;
    if (!ReadWholeFile(results + kRolloutChoiceSuffix, 64 * 1024, text, error)) return std::nullopt;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("mode") || !j["mode"].is_string()) return std::nullopt;
    RolloutChoice choice;
    const std::string mode = j["mode"].get<std::string>();
    if (mode == "keep") choice.mode = AddressMode::Keep;
    else if (mode == "number") choice.mode = AddressMode::NumberFrom;
    else if (mode == "table") choice.mode = AddressMode::Table;
    else return std::nullopt;
    if (j.contains("start") && j["start"].is_string()) {
        std::string ipError;
        if (auto ip = ParseIpv4Text(j["start"].get<std::string>(), ipError)) choice.start = *ip;
    }
    if (j.contains("pattern") && j["pattern"].is_string()) choice.strPattern = j["pattern"].get<std::string>();
    if (choice.strPattern.size() > 256) choice.strPattern.clear();
    return choice;
}

// Gives an entry for each row of the table, even when the results file is missing or cannot be
// read; such rows keep the initial state. Lines of devices outside the table are ignored.
std::map<std::string, DeviceRecordState> ReadDeviceRecords(const std::string& results, const CDeviceTable& table,
                                                           const std::string& strProfileDigest) {
    std::map<std::string, DeviceRecordState> states;
    for (const DeviceRow& row : table.rows) states[row.mac.Format()];
    CResultsFile file;
    std::vector<std::string> warnings;
    std::string error;
    if (!file.Open(results, warnings, error)) return states;
    const auto latest = file.Latest();
    for (const DeviceRow& row : table.rows) {
        const std::string mac = row.mac.Format();
        auto it = latest.find(mac);
        if (it == latest.end()) continue;
        DeviceRecordState& state = states[mac];
        state.latest = it->second;
        // "saved" counts only if both profile and row are the ones that would be sent now. A row
        // whose address was edited after the run has another digest and falls through to Failed,
        // as does "not-applied", so the device is not taken as done.
        if (it->second.strOutcome == "saved" && it->second.strProfileDigest == strProfileDigest &&
            it->second.strRowDigest == RowDigest(row)) {
            state.kind = DeviceRecordState::Kind::Saved;
        } else if (it->second.strOutcome == "started") {
            state.kind = DeviceRecordState::Kind::Started;
            state.nStep = it->second.nStep;
        } else {
            state.kind = DeviceRecordState::Kind::Failed;
        }
    }
    return states;
}

// Builds the report with CR LF throughout. Short fields go through SingleLineText so that a
// device's text cannot break the layout, with "-" for an empty address or host name; message and
// log keep their lines.
std::string RolloutReportText(const std::string& strProduct, const std::vector<RolloutReportEntry>& entries) {
    const std::string crlf = "\r\n";
    auto lines = [&](const std::string& text) {
        // The run's texts end their lines with CR LF (or LF): one CR LF each.
        std::string out;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out += line + crlf;
            // Steps over the line break, so a text that ends with one gives no extra empty line:
            // "a\nb\n" and "a\nb" give the same result.
            pos = end + 1;
        }
        return out;
    };
    // The product is the device's own text: one clean line, as in every report.
    std::string out = SingleLineText(strProduct) + ": " + std::to_string(entries.size()) +
                      (entries.size() == 1 ? " device" : " devices") + crlf + crlf;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RolloutReportEntry& e = entries[i];
        out += SingleLineText(e.strMac) + "  " + (e.strIp.empty() ? std::string("-") : SingleLineText(e.strIp)) + "  " +
               (e.strHostName.empty() ? std::string("-") : SingleLineText(e.strHostName)) + "  " +
               SingleLineText(e.strOutcome) + crlf + crlf;
        for (const std::string& line : e.reportLines) out += line + crlf;
        if (!e.strMessage.empty()) out += crlf + lines(e.strMessage);
        if (!e.strLog.empty()) out += crlf + lines(e.strLog);
        // The rule of hyphens separates two devices and is left out after the last one.
        if (i + 1 < entries.size()) out += crlf + std::string(100, '-') + crlf + crlf;
    }
    return out;
}

}  // namespace kvr::fleet
