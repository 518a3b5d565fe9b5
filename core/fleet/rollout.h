#pragma once
// Rolling a configuration that has just been saved to one device out to the
// other devices of its kind: the model behind the wizard's "Apply to More
// Devices" dialog. It is a front end of the fleet core, like kvrctl plan and
// apply: the profile comes from the saved device (ProfileFromDevice), the
// chosen devices become a device table (one DeviceRow each), and the plan
// is MakePlan's, so the wizard and kvrctl send the same command lines.
//
//   CRollout r(savedDevice);
//   r.SetDevices(*sweep);                  // candidates: same product and port count
//   r.Choose(i, true); ...
//   r.SetAddressMode(AddressMode::NumberFrom, start);
//   r.SetHostPattern("till-{n}");          // {n} running number, {mac} last three bytes
//   r.Assign();                            // new address, host name and problem per row
//   CFleetPlan plan = r.Plan(passwords);   // run with CFleetRun
//
// The results of a run go to a file of their own in the user's state folder
// (RolloutStateFolder), named by date and product; the table of the run is
// kept beside it (TABLE_SUFFIX), so that a later dialog with the same devices
// can resume the run (FindResumableRun).
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <array>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/device_data.h"
#include "core/discovery/discovered_device.h"
#include "core/fleet/device_table.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/profile.h"
#include "core/fleet/results_file.h"

namespace kvr {
class CDeviceMap;
struct CSettings;
}

namespace kvr::fleet {

enum class AddressMode {
    Keep,        // each device keeps the address it answered with
    NumberFrom,  // consecutive addresses from a start, skipping every address in use
    Table,       // the addresses of an imported table
};

struct RolloutCandidate {
    CDiscoveredDevice record;  // the device's answer to the sweep
    bool bChosen = false;
    std::optional<DeviceRow> imported;  // its row of an imported table
    // Filled by Assign for chosen devices (cleared for the others):
    std::optional<CIpAddress> newIp;
    std::string strHostName;  // empty: the device keeps its own
    std::string strProblem;   // why it cannot be applied as chosen; empty when it can

    std::string MacText() const { return record.m_mac.Format(); }
    bool HasAddress() const { return record.HasIpAddress(); }
    // The address it answered with, empty when it has none.
    std::string CurrentIpText() const { return HasAddress() ? record.m_ip.Format() : std::string(); }
    bool IsUnconfigured() const { return !record.HasIpAddress() || record.IsMisconfigured(); }
};

// Why a saved configuration cannot be rolled out (empty when it can): a
// serial bridge pairs two particular devices, and a configuration whose
// ports are all left to the web interface (custom) or to the Comshade
// driver of one PC is nothing to copy.
std::string RolloutRefusal(const CDeviceData& saved, int nScenario, std::size_t nDevices);

// The host name a pattern gives the device with running number `n` and MAC
// `mac`: "{n}" becomes the number, "{mac}" the last three bytes of the MAC
// in hexadecimal ("4D5E6F"). Empty `strError` when the pattern is well
// formed (another "{...}" or a lone brace is an error).
std::string ExpandHostPattern(std::string_view pattern, int n, const CMacAddress& mac, std::string& strError);

class CRollout {
public:
    explicit CRollout(const CDeviceData& saved);

    const CProfile& Profile() const { return m_profile; }
    const CMacAddress& SavedMac() const { return m_savedMac; }
    const std::string& ProductName() const { return m_strProduct; }

    // The devices of a new sweep: those with the saved device's product and
    // port count become the candidates (the saved device left out), in MAC
    // order; choices and imported rows of devices listed before are kept.
    // Every address answered by any device counts as in use.
    void SetDevices(const CDeviceMap& found);
    const std::vector<RolloutCandidate>& Candidates() const { return m_candidates; }
    // The index of a candidate by MAC, or -1.
    int Find(const CMacAddress& mac) const;

    void Choose(std::size_t index, bool bChosen);
    void ChooseAll(bool bChosen);
    std::size_t ChosenCount() const;

    void SetAddressMode(AddressMode mode, const CIpAddress& start = {});
    AddressMode GetAddressMode() const { return m_mode; }
    const CIpAddress& StartAddress() const { return m_start; }
    void SetHostPattern(std::string pattern) { m_strPattern = std::move(pattern); }
    const std::string& HostPattern() const { return m_strPattern; }
    // Why the pattern cannot be used (a brace error, or no {n} or {mac}
    // while more than one device is chosen); empty when it can.
    std::string HostPatternProblem() const;

    // Gives every chosen device its new address and host name and checks
    // them as the plan will (MakePlan's checks: the IP settings rules, an
    // address in use); the other rows are cleared.
    void Assign();
    // True when some device is chosen and no chosen device has a problem;
    // else false with the first reason.
    bool CanApply(std::string& strWhy) const;

    // The chosen devices as a device table (Assign first), rows numbered as
    // the lines of its CSV text.
    CDeviceTable Table() const;
    // The plan of the chosen devices.
    CFleetPlan Plan(const FleetPasswords& passwords) const;
    // The same with the passwords of each device's next try (see
    // CPasswordTries).
    CFleetPlan Plan(const class CPasswordTries& tries) const;

    // The chosen devices' table as CSV in the columns of kvrctl discover
    // --csv (mac,ip,mask,gateway,dns,hostname,domain); empty cells take the
    // profile's values. Passwords are never written.
    std::string ExportCsv() const;

    struct ImportResult {
        std::size_t nTaken = 0;             // rows whose device is a candidate
        std::size_t nOwnPasswords = 0;       // of them, rows that bring a password of their own
        std::vector<std::string> notListed;  // MACs of rows that are not candidates
        InputFaults faults;                  // rows that could not be read (not taken)
    };
    // Reads a device table (kvrctl's CSV): the rows that read well and
    // whose device is a candidate are chosen with their values, the others
    // are left unchosen, and the address mode becomes Table. When no row
    // can be taken the choice stays as it was.
    ImportResult Import(std::string_view text, const std::string& strFile);
    // The same with a table already read (ReadTableFile).
    ImportResult Import(const DeviceTableLoad& load);

    // Chosen devices whose answer to a new sweep differs from the one they
    // are listed with (another address, misconfigured or not, another
    // product or port count, or no answer at all), with what changed.
    // Call before SetDevices with the same sweep.
    std::vector<std::pair<CMacAddress, std::string>> ChosenChangedIn(const CDeviceMap& found) const;

    struct TakeResult {
        std::size_t nTaken = 0;
        std::size_t nOwnPasswords = 0;
        std::vector<std::string> notListed;
    };
    // Chooses exactly the table's devices (rows on `skipLines` left out)
    // with their values; the address mode becomes Table.
    TakeResult TakeRows(const CDeviceTable& table, const std::set<int>& skipLines);

private:
    CProfile m_profile;
    CMacAddress m_savedMac;
    CIpAddress m_savedIp;
    std::string m_strProduct;
    int m_nPortCount = 0;
    std::vector<RolloutCandidate> m_candidates;
    std::unique_ptr<CDeviceMap> m_pFound;
    AddressMode m_mode = AddressMode::NumberFrom;
    CIpAddress m_start;
    std::string m_strPattern;
};

// --- Passwords ---------------------------------------------------------------

// The two channels a device is reached on, each with its own password: QLNX
// (the IP settings, the reboot) and the web interface (the command lines).
enum class PasswordChannel { Qlnx, Web };

// The channel whose password a device refused, from the step it ended in:
// the command lines (text 28) go over HTTP, every other step over QLNX.
PasswordChannel ChannelOfStep(int nTextId);

// The passwords a dialog's run tries, per device and channel, in order:
// the row's own (an imported table's password or web_password column),
// else the setting's default (the factory password for QLNX, the web
// default password for HTTP) and then the password the wizard's own save
// has just used, each tried without asking; after those, the password the
// user types once per channel, for the devices that refused that channel
// alone (it beats a row's own).
class CPasswordTries {
public:
    CPasswordTries(FleetPasswords defaults, std::string strSaved);
    ~CPasswordTries();
    CPasswordTries(const CPasswordTries&) = delete;
    CPasswordTries& operator=(const CPasswordTries&) = delete;

    // The rows' own passwords (an imported table's columns), by MAC: call
    // with the table of the run before the first plan.
    void Remember(const CDeviceTable& table);

    // The device of `row` refused `channel` with its latest password: true
    // when another one is left to try without asking (the device's next
    // try uses it), false when only asking is left.
    bool Refused(const DeviceRow& row, PasswordChannel channel);
    // Whether the user has been asked for the channel's password.
    bool Asked(PasswordChannel channel) const { return m_asked[Index(channel)]; }
    // The user's answer for the devices of `macs`: confirmed with a
    // password, or cancelled (`strTyped` ignored).
    void Answer(PasswordChannel channel, bool bConfirmed, const std::string& strTyped,
                const std::vector<CMacAddress>& macs);
    // A device that refused the channel after the user was asked for it:
    // true (its next try uses the typed password) when a password was
    // typed and the device has not refused it yet.
    bool UseTyped(const CMacAddress& mac, PasswordChannel channel);
    // Whether the device's next try uses the typed password of the channel.
    bool HasTyped(const CMacAddress& mac, PasswordChannel channel) const;
    // `row` with the passwords of the device's next try in its columns.
    DeviceRow WithPasswords(DeviceRow row) const;
    const FleetPasswords& Defaults() const { return m_defaults; }

private:
    static std::size_t Index(PasswordChannel c) { return c == PasswordChannel::Qlnx ? 0 : 1; }
    // The passwords tried without asking, in order.
    std::vector<std::string> Untyped(const CMacAddress& mac, PasswordChannel channel) const;

    FleetPasswords m_defaults;
    std::string m_strSaved;
    std::map<CMacAddress, std::array<std::optional<std::string>, 2>> m_own;  // per device: its own of each channel
    std::map<CMacAddress, std::array<std::size_t, 2>> m_next;  // per device: the try of each channel
    std::array<bool, 2> m_asked{false, false};
    std::array<bool, 2> m_confirmed{false, false};
    std::array<std::set<CMacAddress>, 2> m_typedRefused;
    std::array<std::string, 2> m_typed;
    std::array<std::set<CMacAddress>, 2> m_typedFor;
};

// --- Settings of the dialog ---------------------------------------------------

// [fleet] list_max_age_s: the age in seconds above which the list is
// searched again before Apply (0 to 86400, default 30).
int ListMaxAgeSeconds(const CSettings& settings);
// [fleet] max_table_rows: the most rows an imported table may have (1 to
// kMaxTableRows, default 5000).
std::size_t MaxTableRows(const CSettings& settings);

// --- Reading a table to import ----------------------------------------------

struct TableFileRead {
    enum class Status { Read, Unreadable, TooManyRows, Cancelled };
    Status status = Status::Read;
    std::string strPath;      // the file
    std::string strError;     // Unreadable: why
    std::size_t nRows = 0;    // the rows the file holds (TooManyRows: all of them)
    DeviceTableLoad load;     // Read: the table
};

// The rows of a device table's text (records with a cell that is not
// empty, the header left out; quoted line breaks do not start a record),
// counted without reading the cells.
std::size_t CountTableRows(std::string_view text);

// Reads the table file at `path` for an import: refused at once when it
// holds more than `nMaxRows` rows; stops with Cancelled as soon as it sees
// `cancel` set. `progress` (may be empty) gets the part done, 0 to 100.
TableFileRead ReadTableFile(const std::string& path, std::size_t nMaxRows, const std::atomic<bool>& cancel,
                            const std::function<void(int)>& progress = {});

// --- Results of the dialog's runs -------------------------------------------

// The folder of the results files: $XDG_STATE_HOME/kvrwiz when that is an
// absolute path, else $HOME/.local/state/kvrwiz (HOME absolute, else the
// account's home folder). Missing folders are made with mode 0700 and the
// last one is checked to be private (MakePrivateFolder). Empty with
// `strError` when there is no such folder.
std::string RolloutStateFolder(std::string& strError);

inline constexpr const char* kRolloutTableSuffix = ".table.csv";

// "rollout-2026-12-15-183012-zarn-hub-4.jsonl": the time (UTC) and the
// product in lower case with every run of other characters as one "-".
std::string RolloutResultsName(std::string_view product, std::time_t when);

// The choice that made a run's table: the address mode, the start address
// and the host name pattern, kept beside the results file
// (kRolloutChoiceSuffix) so that a resumed dialog shows them again.
struct RolloutChoice {
    AddressMode mode = AddressMode::NumberFrom;
    CIpAddress start;
    std::string strPattern;
};
inline constexpr const char* kRolloutChoiceSuffix = ".choice.json";
bool SaveRolloutChoice(const std::string& results, const RolloutChoice& choice, std::string& strError);
std::optional<RolloutChoice> LoadRolloutChoice(const std::string& results);

// What the record of a run says of one device.
struct DeviceRecordState {
    enum class Kind { NotStarted, Started, Saved, Failed };
    Kind kind = Kind::NotStarted;
    int nStep = 0;             // Started: the text id of the step it reached (0 when not known)
    ResultRecord latest;       // its latest line (Started, Saved, Failed)
};

// The record of every device of `table` in the results file `results`:
// the latest line of its MAC ("saved" with the digests of `strProfileDigest`
// and the row: Saved; "started": Started with its "step"; any other:
// Failed), none: NotStarted.
std::map<std::string, DeviceRecordState> ReadDeviceRecords(const std::string& results, const CDeviceTable& table,
                                                           const std::string& strProfileDigest);

// An earlier run that can be resumed: its results file, the table of its
// devices, how many of them are saved, what its record says of each
// device, and the choice that made it (when kept).
struct ResumableRun {
    std::string strResults;
    CDeviceTable table;
    std::size_t nSaved = 0;
    std::size_t nStarted = 0;  // started and not finished
    std::map<std::string, DeviceRecordState> records;
    std::optional<RolloutChoice> choice;
};

// The latest run in `folder` for `product` whose devices are all
// candidates of `rollout` and of which some device is not saved yet (no
// line, or the latest line not "saved" with the digests of the current
// profile). With `pUnlistedStarted`: when the latest run has devices that
// are not listed and every one of them is recorded as started (a run
// killed a moment ago: they may still be rebooting), nothing is returned
// and their number is set, so that the caller can search again.
std::optional<ResumableRun> FindResumableRun(const std::string& folder, const CRollout& rollout,
                                             std::size_t* pUnlistedStarted = nullptr);

// Makes a resumed run's table the choice: the table's devices chosen with
// its values, the address mode Table.
void TakeResumedTable(CRollout& rollout, const CDeviceTable& table);

// One device's part of the combined report.
struct RolloutReportEntry {
    std::string strMac;
    std::string strIp;
    std::string strHostName;
    std::string strOutcome;               // "was configured", "failed", "not started", ...
    std::vector<std::string> reportLines;  // the configuration report (BuildReport)
    std::string strMessage;               // the run's message (CR LF line ends)
    std::string strLog;                   // the run's log
};

// The text of "Save Report...": per device a headline (MAC, address, host
// name, outcome), its configuration report, its message and its log; the
// devices separated as in the configuration report; CR LF line ends.
std::string RolloutReportText(const std::string& strProduct, const std::vector<RolloutReportEntry>& entries);

}  // namespace kvr::fleet
