/*
 * Turns one command line into changes on a SimDevice. ExecuteCommand splits the line into tokens,
 * chooses a branch by verb and group, and runs each option through the table of checks for that
 * group before it writes anything. Accepted values are kept as text in device.store; config and
 * wlan values are also converted into the typed pending fields. Errors travel upward as plain
 * strings, where empty means success, until Fail turns them into the client's answer. A reboot is
 * only requested through the outcome, not carried out here.
 */
#include "programs/kvrsim/sim_commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <set>

#include "core/discovery/discovered_device.h"

namespace kvr::sim {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Adds the prefix that marks a failure for the client, so callers pass the bare reason.
CommandOutcome Fail(std::string text) {
    CommandOutcome out;
    out.bOk = false;
    out.strOutput = "Error: " + std::move(text);
    return out;
}

CommandOutcome Done() {
    CommandOutcome out;
    out.bOk = true;
    return out;
}

// Accepts plain decimal digits only, so signs, spaces and empty text fail. The limit of 9 digits
// keeps the largest value, 999999999, within a 32-bit int. Leading zeros are allowed: "007" gives
// 7. On refusal the digit checks return before value is written.
bool ParseInt(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

bool IsOnOff(const std::string& v) { return v == "on" || v == "off"; }

bool IsIp(const std::string& v) { return CIpAddress::FromString(v).has_value(); }

// Both bounds are inclusive, and text that is not a number counts as out of range.
bool InRange(const std::string& v, int lo, int hi) {
    int n = 0;
    return ParseInt(v, n) && n >= lo && n <= hi;
}

// Checks one option value; returns an empty string when it is acceptable.
using OptionCheck = std::function<std::string(const std::string&)>;

OptionCheck OnOffCheck() {
    return [](const std::string& v) { return IsOnOff(v) ? "" : "expects on or off"; };
}
// The limit is inclusive and empty text passes: with 32, a value of 32 bytes is accepted and one
// of 33 is refused.
OptionCheck TextCheck(size_t maxLen) {
    return [maxLen](const std::string& v) {
        return v.size() <= maxLen ? std::string() : "is longer than " + std::to_string(maxLen) + " characters";
    };
}
OptionCheck IpCheck() {
    return [](const std::string& v) { return IsIp(v) ? "" : "expects an IPv4 address"; };
}
// The bounds are captured by copy, because the returned check lives on in a static table long
// after this call has ended.
OptionCheck NumberCheck(int lo, int hi) {
    return [lo, hi](const std::string& v) {
        return InRange(v, lo, hi) ? std::string()
                                  : "expects a number from " + std::to_string(lo) + " to " + std::to_string(hi);
    };
}
// The choices are copied into a vector because the array behind an initializer_list ends with the
// calling expression, while the returned check is kept. Matching is exact and case-sensitive. An
// allowed empty value is shown as "" in the error text so that it stays visible.
OptionCheck ChoiceCheck(std::initializer_list<const char*> allowed) {
    std::vector<std::string> list(allowed.begin(), allowed.end());
    return [list](const std::string& v) {
        if (std::find(list.begin(), list.end(), v) != list.end()) return std::string();
        std::string text = "expects one of";
        for (const auto& a : list) text += " " + (a.empty() ? std::string("\"\"") : a);
        return text;
    };
}

// Pairs each option name of one command group with its check. A name missing here is refused by
// CollectOptions, so the table also defines which options the group has.
struct OptionTable {
    std::vector<std::pair<std::string, OptionCheck>> options;
    // Returns a pointer into the table, or null for an unknown name. The pointer stays valid
    // because the tables are function-local statics that are not changed after they are built.
    const OptionCheck* Find(const std::string& key) const {
        for (const auto& o : options) {
            if (o.first == key) return &o.second;
        }
        return nullptr;
    }
};

// Built on the first call and shared afterwards. Keys here go together with the branches in
// ApplyConfig: a key added only to this table would be stored as text but would not reach the
// pending network settings.
const OptionTable& ConfigOptions() {
    static const OptionTable table{{
        {"dhcp", OnOffCheck()},
        {"myname", TextCheck(64)},
        {"domain", TextCheck(255)},
        {"ip", IpCheck()},
        {"submask", IpCheck()},
        {"gateway", IpCheck()},
        {"dns", IpCheck()},
    }};
    return table;
}

// The empty choice for authentication lets a client send authentication= to clear it; ApplyWlan
// turns that into 0. Other keys added here need a branch there to have an effect beyond the stored
// text.
const OptionTable& WlanOptions() {
    static const OptionTable table{{
        {"country_code", TextCheck(64)},
        {"authentication", ChoiceCheck({"open_system", "shared_key", ""})},
        {"auto_ssid", OnOffCheck()},
        {"ssid", TextCheck(32)},
        {"encryption_mode", ChoiceCheck({"none", "64_bit", "128_bit"})},
        {"encryption_key", TextCheck(64)},
    }};
    return table;
}

const OptionTable& PortOptions() {
    static const OptionTable table{{
        {"id", TextCheck(32)},
        {"dev", ChoiceCheck({"cm", "prn", "min", "term", "mio"})},
        {"auto", OnOffCheck()},
        {"uid", NumberCheck(0, 65535)},
        {"group", TextCheck(32)},
        {"dport", NumberCheck(1, 65535)},
        {"dest", [](const std::string& v) {
             return !v.empty() && v.size() <= 64 ? std::string() : "expects a host (1 to 64 characters)";
         }},
        {"autoservice", ChoiceCheck({"raw", "rlogin", "telnet", "default"})},
    }};
    return table;
}

const OptionTable& ProfileOptions() {
    static const OptionTable table{{
        {"profile", ChoiceCheck({"comshade", "tcpsockets", "console", "tunneling", "udpsockets"})},
    }};
    return table;
}

// baud is checked as a range and not against a list of usual rates, so 12345 passes as well as
// 9600.
const OptionTable& LineOptions() {
    static const OptionTable table{{
        {"baud", NumberCheck(50, 921600)},
        {"csize", NumberCheck(5, 8)},
        {"parity", ChoiceCheck({"N", "E", "O", "M", "S"})},
        {"stopb", NumberCheck(1, 2)},
    }};
    return table;
}

const OptionTable& FlowOptions() {
    static const OptionTable table{{
        {"ixon", OnOffCheck()},
        {"ixoff", OnOffCheck()},
        {"forcedcd", OnOffCheck()},
        {"rts", OnOffCheck()},
        {"cts", OnOffCheck()},
    }};
    return table;
}

const OptionTable& UdpDestOptions() {
    static const OptionTable table{{
        {"ipaddr", [](const std::string& v) {
             return !v.empty() && v.size() <= 64 ? std::string() : "expects a host (1 to 64 characters)";
         }},
        {"ipport", NumberCheck(1, 65535)},
        {"description", TextCheck(32)},
    }};
    return table;
}

// Checks every option of `tokens` (from `first` on) against `table` and
// collects them in order. Returns an error text or empty.
std::string CollectOptions(const std::vector<CommandToken>& tokens, size_t first, const OptionTable& table,
                           const std::string& command, std::vector<std::pair<std::string, std::string>>& out) {
    // Stops at the first bad option. Callers write to the device only after an empty result, and
    // this is what keeps a failing command from being half applied.
    for (size_t i = first; i < tokens.size(); ++i) {
        const CommandToken& t = tokens[i];
        if (!t.bHasValue) return "unexpected word '" + t.strWord + "' in " + command;
        const OptionCheck* check = table.Find(t.strWord);
        if (!check) return "unknown option '" + t.strWord + "' for " + command;
        std::string problem = (*check)(t.strValue);
        if (!problem.empty()) return "option " + t.strWord + " of " + command + " " + problem;
        out.emplace_back(t.strWord, t.strValue);
    }
    // Catches a command that names its target but changes nothing, such as "set line range=1":
    // TakeOption has already removed the range, so no option is left. This relies on out being
    // empty on entry.
    if (out.empty()) return command + " needs at least one option";
    return {};
}

// Takes the option `key` out of `tokens` (which must hold it exactly once).
std::string TakeOption(std::vector<CommandToken>& tokens, size_t first, const std::string& key, std::string& value) {
    // The search begins at first so that the verb and group are skipped. A bare word equal to key
    // doesn't count, because only key=value tokens match.
    auto it = std::find_if(tokens.begin() + static_cast<std::ptrdiff_t>(first), tokens.end(),
                           [&](const CommandToken& t) { return t.bHasValue && t.strWord == key; });
    if (it == tokens.end()) return "missing option " + key;
    // The value is copied before the erase, which invalidates the iterator. Removing the token
    // matters too: range and port are not in the option tables, and CollectOptions would refuse
    // them as unknown.
    value = it->strValue;
    tokens.erase(it);
    auto again = std::find_if(tokens.begin() + static_cast<std::ptrdiff_t>(first), tokens.end(),
                              [&](const CommandToken& t) { return t.bHasValue && t.strWord == key; });
    if (again != tokens.end()) return "option " + key + " given twice";
    return {};
}

// "N" or "N-M" within 1..portCount.
std::string ParseRange(const std::string& text, int portCount, int& lo, int& hi) {
    // Without a dash both ends come from the same text: "3" gives 3 to 3 and "2-5" gives 2 to 5.
    // "2-" fails on its empty end, "1-2-3" because "2-3" is not a number, and "5-2" because it
    // runs backwards.
    const auto dash = text.find('-');
    const std::string a = dash == std::string::npos ? text : text.substr(0, dash);
    const std::string b = dash == std::string::npos ? text : text.substr(dash + 1);
    if (!ParseInt(a, lo) || !ParseInt(b, hi) || lo < 1 || hi < lo) return "bad range '" + text + "'";
    // Checking hi is enough, since lo is already known not to exceed it. With 4 ports "3-5" is
    // refused as a whole and not cut down to 3 to 4.
    if (hi > portCount) {
        return "range " + text + " beyond the last serial port (" + std::to_string(portCount) + ")";
    }
    return {};
}

void ApplyConfig(SimDevice& d, const std::vector<std::pair<std::string, std::string>>& opts) {
    // Expects options that have passed the ConfigOptions checks. The FromString results are
    // dereferenced without a test, which holds only because IpCheck has parsed the same text
    // before.
    for (const auto& [key, value] : opts) {
        d.store.config[key] = value;
        // Only the keys that concern the device's own addressing set this mark; myname, domain and
        // dns leave it as it was.
        if (key == "dhcp" || key == "ip" || key == "submask" || key == "gateway") d.bAddressGiven = true;
        if (key == "dhcp") d.pending.bDhcp = value == "on";
        else if (key == "myname") d.pending.strHostName = value;
        else if (key == "domain") d.pending.strDomain = value;
        else if (key == "ip") d.pending.ip = *CIpAddress::FromString(value);
        else if (key == "submask") d.pending.subnetMask = *CIpAddress::FromString(value);
        else if (key == "gateway") d.pending.gateway = *CIpAddress::FromString(value);
        else if (key == "dns") d.pending.dns = *CIpAddress::FromString(value);
    }
}

void ApplyWlan(SimDevice& d, const std::vector<std::pair<std::string, std::string>>& opts) {
    for (const auto& [key, value] : opts) {
        d.store.wlan[key] = value;
        SimWireless& w = d.pendingWireless;
        // open_system becomes 1, shared_key 2 and the empty choice 0. For the encryption mode
        // below, 64_bit and 128_bit both become 2, so the difference between them remains only in
        // the text kept in store.wlan.
        if (key == "authentication") w.nAuthentication = value == "open_system" ? 1 : value == "shared_key" ? 2 : 0;
        else if (key == "auto_ssid") w.bAutoSsid = value == "on";
        else if (key == "ssid") w.strSsid = value;
        else if (key == "encryption_mode") w.nEncryption = value == "none" ? 1 : 2;
        else if (key == "encryption_key") w.strEncryptionKey = value;
        else if (key == "country_code") {
            // Looks for the index whose country name equals the value exactly. A name that is not
            // found leaves nCountry unchanged, although the text has already been stored;
            // TextCheck limits only its length.
            for (unsigned i = 0; i < CDiscoveredDevice::kCountryCount; ++i) {
                if (CDiscoveredDevice::GetCountryName(i) == value) w.nCountry = static_cast<uint16_t>(i);
            }
        }
    }
}

}  // namespace

bool TokenizeCommand(const std::string& line, std::vector<CommandToken>& tokens, std::string& error) {
    // Clears what an earlier call left. When a later part of the line is faulty, the tokens before
    // it remain in the vector, so callers must look at the result first.
    tokens.clear();
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        while (i < n && IsSpace(line[i])) ++i;
        // Only blanks were left at the end of the line; without this check an empty token would be
        // added.
        if (i >= n) break;
        CommandToken tok;
        size_t start = i;
        while (i < n && !IsSpace(line[i]) && line[i] != '=' && line[i] != '"') ++i;
        tok.strWord = line.substr(start, i - start);
        // A quote may only open a value directly after the equals sign. This also keeps the loop
        // moving, since each pass either consumes characters or returns with an error.
        if (i < n && line[i] == '"') {
            error = "unexpected quote in '" + line.substr(start) + "'";
            return false;
        }
        if (i < n && line[i] == '=') {
            tok.bHasValue = true;
            ++i;
            if (tok.strWord.empty()) {
                error = "option without a name";
                return false;
            }
            if (i < n && line[i] == '"') {
                // The next quote ends the value and there is no escape character, so a quoted
                // value cannot contain a quote. For myname="Lab 3" the word is myname and the
                // value is Lab 3, blank included.
                const size_t close = line.find('"', i + 1);
                if (close == std::string::npos) {
                    error = "unterminated quote after " + tok.strWord + "=";
                    return false;
                }
                tok.strValue = line.substr(i + 1, close - i - 1);
                i = close + 1;
                // Requires a blank or the end of the line after the closing quote, so that
                // ssid="a"b is refused and not read as two tokens.
                if (i < n && !IsSpace(line[i])) {
                    error = "text after the closing quote of " + tok.strWord;
                    return false;
                }
            } else {
                start = i;
                // An unquoted value runs to the next blank and may contain further equals signs:
                // key=a=b gives the value a=b. Nothing after the equals sign gives an empty value
                // with bHasValue still true.
                while (i < n && !IsSpace(line[i])) {
                    if (line[i] == '"') {
                        error = "unexpected quote in the value of " + tok.strWord;
                        return false;
                    }
                    ++i;
                }
                tok.strValue = line.substr(start, i - start);
            }
        }
        tokens.push_back(std::move(tok));
    }
    return true;
}

CommandOutcome ExecuteCommand(SimDevice& device, const std::string& line) {
    if (line.find('\n') != std::string::npos) {
        // A single trailing line end belongs to the command; anything after it does not.
        const auto pos = line.find('\n');
        // "reboot\r\n" passes, while "reboot\nreboot" is refused. A line break inside a quoted
        // value is refused here as well, because at least the closing quote follows it.
        if (line.find_first_not_of("\r\n \t", pos) != std::string::npos) return Fail("one command per request");
    }
    std::vector<CommandToken> tokens;
    std::string error;
    if (!TokenizeCommand(line, tokens, error)) return Fail(error);
    if (tokens.empty()) return Fail("empty command");
    // The verb must be a bare word; "reboot=1" is answered as an unknown command.
    if (tokens[0].bHasValue) return Fail("unknown command '" + tokens[0].strWord + "'");
    const std::string& verb = tokens[0].strWord;

    if (verb == "revert") {
        if (tokens.size() == 2 && tokens[1].bHasValue && tokens[1].strWord == "all" && tokens[1].strValue == "factory") {
            // Clears the stored texts and rebuilds the port list with the device's port count, so
            // later port commands still find their entries. The counter records how often this has
            // happened.
            device.store.ResetToFactory(device.PortCount());
            ++device.nFactoryResets;
            return Done();
        }
        return Fail("unsupported revert (only revert all=factory)");
    }
    if (verb == "reboot") {
        if (tokens.size() != 1) return Fail("reboot takes no options");
        CommandOutcome out = Done();
        // Only raises the flag; the caller has to act on it.
        out.bReboot = true;
        return out;
    }
    if (verb != "set") return Fail("unknown command '" + verb + "'");
    if (tokens.size() < 2 || tokens[1].bHasValue) return Fail("set needs a group (config, wlan, port, profiles, line, flow, udpdest)");
    const std::string group = tokens[1].strWord;
    const std::string command = "set " + group;
    std::vector<std::pair<std::string, std::string>> opts;

    // These two groups concern the whole device and take no range, so their options start directly
    // after the group word.
    if (group == "config" || group == "wlan") {
        std::string problem = CollectOptions(tokens, 2, group == "config" ? ConfigOptions() : WlanOptions(), command, opts);
        if (!problem.empty()) return Fail(problem);
        if (group == "config") ApplyConfig(device, opts);
        else ApplyWlan(device, opts);
        return Done();
    }

    // Taken from the store and not from the spec, so that a port number accepted below is a valid
    // index into store.ports.
    const int portCount = static_cast<int>(device.store.ports.size());
    if (group == "udpdest") {
        std::string portText, rangeText;
        std::string problem = TakeOption(tokens, 2, "port", portText);
        // The second option is taken only if the first was found, so the answer names the first
        // problem. Both must be gone before CollectOptions sees the rest.
        if (problem.empty()) problem = TakeOption(tokens, 2, "range", rangeText);
        if (!problem.empty()) return Fail(command + ": " + problem);
        int port = 0, dest = 0;
        if (!ParseInt(portText, port) || port < 1 || port > portCount) {
            return Fail(command + ": no serial port '" + portText + "'");
        }
        if (!ParseInt(rangeText, dest) || dest < 1 || dest > 64) {
            return Fail(command + ": destination number '" + rangeText + "' outside 1 to 64");
        }
        problem = CollectOptions(tokens, 2, UdpDestOptions(), command, opts);
        if (!problem.empty()) return Fail(problem);
        auto& list = device.store.ports[static_cast<size_t>(port - 1)].udpdest;
        auto it = std::find_if(list.begin(), list.end(), [&](const SimUdpDest& u) { return u.nRange == dest; });
        // A new destination is inserted at its sorted place: with 1 and 4 present, 2 lands between
        // them. The iterator must be taken from insert, since the old one is invalid once the list
        // has grown.
        if (it == list.end()) {
            SimUdpDest u;
            u.nRange = dest;
            it = list.insert(std::upper_bound(list.begin(), list.end(), u,
                                              [](const SimUdpDest& a, const SimUdpDest& b) { return a.nRange < b.nRange; }),
                             u);
        }
        // Merges into the entry: options not named in this command keep their earlier values.
        for (const auto& [key, value] : opts) it->options[key] = value;
        return Done();
    }

    const OptionTable* table = nullptr;
    // Points to the map inside SimPortStore that the group fills. The four groups then share one
    // path for range, checks and writing, and a new group of this kind needs only another branch
    // below.
    std::map<std::string, std::string> SimPortStore::*member = nullptr;
    if (group == "port") {
        table = &PortOptions();
        member = &SimPortStore::port;
    } else if (group == "profiles") {
        table = &ProfileOptions();
        member = &SimPortStore::profiles;
    } else if (group == "line") {
        table = &LineOptions();
        member = &SimPortStore::line;
    } else if (group == "flow") {
        table = &FlowOptions();
        member = &SimPortStore::flow;
    } else {
        return Fail("unknown command '" + command + "'");
    }
    std::string rangeText;
    std::string problem = TakeOption(tokens, 2, "range", rangeText);
    if (!problem.empty()) return Fail(command + ": " + problem);
    int lo = 0, hi = 0;
    problem = ParseRange(rangeText, portCount, lo, hi);
    if (!problem.empty()) return Fail(command + ": " + problem);
    problem = CollectOptions(tokens, 2, *table, command, opts);
    if (!problem.empty()) return Fail(problem);
    // Port numbers start at 1 and the vector at 0, so range=2-4 writes entries 1 to 3. The same
    // options are merged into every port of the range, after all checks have passed.
    for (int p = lo; p <= hi; ++p) {
        auto& target = device.store.ports[static_cast<size_t>(p - 1)].*member;
        for (const auto& [key, value] : opts) target[key] = value;
    }
    return Done();
}

}  // namespace kvr::sim
