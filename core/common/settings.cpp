/*
 * Finds, reads and checks the user's settings file and lays its entries over the built-in
 * defaults. LoadSettings reads the text and hands it to ParseSettings, where inih calls ReadLine
 * for each line and Handle for each entry. Both callbacks share one ParseState, whose line counter
 * lets a message name the line of the entry at fault. A bad value adds a message and leaves its
 * field alone, so loading always yields usable settings and the caller decides what to do with the
 * errors.
 */
#include "core/common/settings.h"

#include "core/common/text_file.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <arpa/inet.h>

namespace kvr {

std::string CSettings::Get(const std::string& sectionDotKey, const std::string& fallback) const {
    auto it = raw.find(sectionDotKey);
    return it == raw.end() ? fallback : it->second;
}

std::string DefaultSettingsPath() {
    // An explicit path is taken as it stands, even a relative one; a variable that is set but
    // empty counts as unset.
    if (const char* explicitPath = std::getenv("KVR_CONFIG"); explicitPath && *explicitPath) return explicitPath;
    // Only absolute folders count: a relative one would read a file of the
    // current folder, which may be anyone's. Without either, no file is
    // read and the defaults hold.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/kvrwiz/kvrwiz.conf";
    // Reached only when XDG_CONFIG_HOME is unset, empty or relative.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/.config/kvrwiz/kvrwiz.conf";
    return std::string();
}

namespace {

// Passed to inih both as the stream and as the user data. The pointers are not owned: they refer
// to locals of ParseSettings and are valid only during that call.
struct ParseState {
    SettingsLoadResult* result;
    std::string name;
    std::istringstream* stream;
    // Counts from 1 once ReadLine has delivered the first line.
    int line = 0;

    void Error(const std::string& what) { result->errors.push_back(name + ":" + std::to_string(line) + ": " + what); }
};

std::string Trim(std::string s) {
    // The unsigned char parameter is needed because isspace is undefined for negative values,
    // which bytes above 0x7F have where char is signed.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    // base() turns the reverse position of the last non-space into the forward position just after
    // it. Text made only of spaces is already empty by now.
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

bool ParseInt(const std::string& text, long minValue, long maxValue, long& out) {
    // strtol reads empty text as 0 and stops at the terminator, so without this test an empty
    // value would pass wherever 0 is allowed.
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not reset it on success, so an old error would reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // `end` must have reached the terminator, so "80x" is refused rather than read as 80. `out` is
    // written only on success.
    if (errno != 0 || *end != '\0' || v < minValue || v > maxValue) return false;
    out = v;
    return true;
}

bool IsIpv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// inih reads through this function one line at a time, which lets the
// handler know the line number of every entry.
char* ReadLine(char* buffer, int size, void* user) {
    auto* state = static_cast<ParseState*>(user);
    std::string line;
    if (!std::getline(*state->stream, line)) return nullptr;
    ++state->line;
    // getline removes the line feed; it is put back unless the text ended without one.
    if (!state->stream->eof()) line += '\n';
    // The terminator needs room too, so a line of exactly `size` characters is already too long.
    // An empty line takes its place, because returning null would end the parse and lose the rest
    // of the file.
    if (static_cast<int>(line.size()) >= size) {
        state->Error("line too long, ignored");
        line = "\n";
    }
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return buffer;
}

// Called by inih once per entry, after ReadLine has counted its line. Comparisons are exact, so
// section and key names are case-sensitive.
int Handle(void* user, const char* sectionC, const char* keyC, const char* valueC) {
    auto* state = static_cast<ParseState*>(user);
    CSettings& s = state->result->settings;
    const std::string section = sectionC, key = keyC, value = Trim(valueC);
    // Stored before any check, so `raw` also holds values that are refused below. When a key is
    // repeated, the last value stays.
    s.raw[section + "." + key] = value;

    // The range check comes before the cast, so limits must fit the field's type or the narrowing
    // would change the value.
    auto setInt = [&](int& field, long minValue, long maxValue) {
        long v = 0;
        if (ParseInt(value, minValue, maxValue, v))
            field = static_cast<int>(v);
        else
            state->Error("\"" + key + "\" must be a whole number from " + std::to_string(minValue) + " to " +
                         std::to_string(maxValue) + "; the default is kept");
    };
    auto setPort = [&](unsigned short& field) {
        long v = 0;
        if (ParseInt(value, 1, 65535, v))
            field = static_cast<unsigned short>(v);
        else
            state->Error("\"" + key + "\" must be a port number from 1 to 65535; the default is kept");
    };

    if (section == "qlnx") {
        if (key == "factory_password") {
            s.strFactoryPassword = value;
        } else if (key == "interfaces") {
            // An empty list means automatic, which is also the result of "auto" and of an empty
            // value.
            std::vector<std::string> list;
            if (value != "auto" && !value.empty()) {
                std::stringstream ss(value);
                std::string item;
                bool ok = true;
                // A comma at the very end adds no item, but two in a row give an empty one, which
                // is refused.
                while (std::getline(ss, item, ',')) {
                    item = Trim(item);
                    if (!IsIpv4(item)) {
                        state->Error("\"" + item + "\" is not an IPv4 address; interfaces stay automatic");
                        ok = false;
                        break;
                    }
                    list.push_back(item);
                }
                if (!ok) list.clear();
            }
            s.interfaces = list;
        } else if (key == "port") {
            setPort(s.nQlnxPort);
        } else if (key == "local_port") {
            // Not done with setPort, because 0 is a valid choice here.
            long v = 0;
            if (ParseInt(value, 0, 65535, v))
                s.nLocalPort = static_cast<unsigned short>(v);
            else
                state->Error("\"" + key + "\" must be 0 (chosen by the system) or a port number from 1 to 65535; "
                             "the default is kept");
        } else if (key == "request_repeats") {
            setInt(s.nRequestRepeats, 1, 10);
        } else if (key == "group") {
            in_addr a{};
            if (inet_pton(AF_INET, value.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 28) == 0xE)
                s.strQlnxGroup = value;
            else
                state->Error("\"" + value + "\" is not an IPv4 multicast address (224.0.0.0 to 239.255.255.255); "
                             "the default group is kept");
        }
    } else if (section == "web") {
        if (key == "default_password") s.strWebDefaultPassword = value;
        else if (key == "port") setPort(s.nHttpPort);
    } else if (section == "about") {
        if (key == "web_site") s.strWebSite = value;
    } else if (section == "timing") {
        // Only pause_ms and answered_grace_ms may be 0; the other times need at least 1. The pass
        // limit and the HTTP transfer may last up to an hour, the rest ten minutes.
        if (key == "silence_ms") setInt(s.nSilenceMs, 1, 600000);
        else if (key == "reply_wait_ms") setInt(s.nReplyWaitMs, 1, 600000);
        else if (key == "pause_ms") setInt(s.nPauseMs, 0, 600000);
        else if (key == "pass_limit_ms") setInt(s.nPassLimitMs, 1, 3600000);
        else if (key == "repeat_spacing_ms") setInt(s.nRepeatSpacingMs, 1, 600000);
        else if (key == "resend_first_ms") setInt(s.nResendFirstMs, 1, 600000);
        else if (key == "answered_grace_ms") setInt(s.nAnsweredGraceMs, 0, 600000);
        else if (key == "http_connect_timeout_ms") setInt(s.nHttpConnectTimeoutMs, 1, 600000);
        else if (key == "http_transfer_timeout_ms") setInt(s.nHttpTransferTimeoutMs, 1, 3600000);
    }
    // Unknown sections and keys are kept in `raw` only.
    return 1;
}

}  // namespace

SettingsLoadResult ParseSettings(const std::string& text, const std::string& nameForMessages) {
    SettingsLoadResult result;
    result.bFileFound = true;
    std::istringstream stream(text);
    ParseState state{&result, nameForMessages, &stream};
    // The result is 0 for a clean parse, a line number for a bad line, and negative when inih
    // itself fails.
    const int firstError = ini_parse_stream(ReadLine, &state, Handle, &state);
    if (firstError > 0) {
        // inih reports the first line it could not read as "key = value" or "[section]".
        result.errors.insert(result.errors.begin(),
                             nameForMessages + ":" + std::to_string(firstError) +
                                 ": not a \"[section]\" or \"key = value\" line; ignored");
    }
    return result;
}

SettingsLoadResult LoadSettings(const std::string& path) {
    // bFileFound stays false here and on a failed read; only ParseSettings sets it.
    if (path.empty()) return SettingsLoadResult();  // no settings file: the defaults
    // Only a regular file of sane size is read: a FIFO would block the
    // program, a device such as /dev/zero would never end.
    const TextFileResult file = ReadTextFile(path, kMaxSettingsFileBytes);
    if (!file.Ok()) {
        SettingsLoadResult result;
        // A missing file is normal and stays silent; any other failure is reported, so that a user
        // whose file is ignored learns why.
        if (file.status != TextFileStatus::Missing)
            result.errors.push_back(path + ": " + file.strError + "; the settings file must be a readable text file of "
                                    "at most " + std::to_string(kMaxSettingsFileBytes) + " bytes; defaults are used");
        return result;
    }
    return ParseSettings(file.strText, path);
}

}  // namespace kvr
