#pragma once
// Product settings. Defaults are the product's; an INI file
// ($KVR_CONFIG, else $XDG_CONFIG_HOME/kvrwiz/kvrwiz.conf, else
// ~/.config/kvrwiz/kvrwiz.conf) may override them. Without KVR_CONFIG and
// without an absolute HOME or XDG_CONFIG_HOME no file is read.
//
// [qlnx]
//   factory_password = qhmwk47       ; factory QLNX password of the devices
//   interfaces = auto                ; or a comma-separated list of IPv4 addresses
//   port = 2362                      ; UDP port of the protocol (tests may move it)
//   group = 224.0.5.128              ; multicast group (224.0.0.0 to 239.255.255.255)
//   local_port = 0                   ; local UDP port of the QLNX socket; 0: the system chooses.
//                                    ; A fixed port (2363 suggested) lets a host firewall rule
//                                    ; admit the devices' answers
//   request_repeats = 3              ; requests per discovery pass (1 to 10; 1: a single request).
//                                    ; A device command is sent again while no reply came only
//                                    ; when this is above 1
// [web]
//   default_password = wxkq          ; the device web interface's default password
//   port = 80                        ; TCP port of the devices' web servers
// [about]
//   web_site = http://www.kvr.example
// [timing]                           ; milliseconds; shortened only by tests
//   silence_ms = 1000, reply_wait_ms = 15000, pause_ms = 2000, pass_limit_ms = 30000
//   repeat_spacing_ms = 250          ; the repeats of a discovery request leave 250, 750, 1750 ...
//                                    ; ms after the first (the gap doubles)
//   resend_first_ms = 1000           ; a command without reply is sent again 1000, 3000, 7000 ...
//                                    ; ms after the first send, within reply_wait_ms
//   answered_grace_ms = 250          ; a fleet run's search for known devices ends this long
//                                    ; after the last of them answered (0 to silence_ms)
//   http_connect_timeout_ms = 10000, http_transfer_timeout_ms = 60000
// [browser]
//   anchor_color, anchor_color_visited, anchor_color_hover, use_hover, reuse_windows
//
// Every entry read from the file is also kept verbatim in `raw` under
// "section.key", so that a part of the program can read its own entries.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kvr {

struct CSettings {
    // QLNX
    std::string strFactoryPassword = "qhmwk47";
    std::vector<std::string> interfaces;  // empty: automatic
    unsigned short nQlnxPort = 2362;
    std::string strQlnxGroup = "224.0.5.128";
    unsigned short nLocalPort = 0;  // local UDP port of the QLNX socket; 0: chosen by the system
    // Discovery requests sent per pass (a lossy network loses some); 1: one
    // request, and device commands are not sent again either.
    int nRequestRepeats = 3;

    // Device web interface
    std::string strWebDefaultPassword = "wxkq";
    unsigned short nHttpPort = 80;

    // About box
    std::string strWebSite = "http://www.kvr.example";

    // Protocol timings (milliseconds)
    int nSilenceMs = 1000;         // a discovery pass ends after this much silence
    int nReplyWaitMs = 15000;      // wait for the reply to a device command
    int nPauseMs = 2000;           // pause between searches for a device
    int nPassLimitMs = 30000;      // hard bound of one discovery pass
    int nRepeatSpacingMs = 250;    // first gap between repeated discovery requests (then doubling)
    int nResendFirstMs = 1000;     // first gap before a command is sent again (then doubling)
    // A fleet run's search for known devices ends this long after the last
    // datagram once every device it asks for has answered, instead of after
    // the full silence: a second host answering for one of them (a conflict)
    // answers the same request within it.
    int nAnsweredGraceMs = 250;
    int nHttpConnectTimeoutMs = 10000;
    int nHttpTransferTimeoutMs = 60000;

    // Everything read from the file, "section.key" -> value.
    std::map<std::string, std::string> raw;

    // Returns raw["section.key"] or `fallback`.
    std::string Get(const std::string& sectionDotKey, const std::string& fallback = {}) const;
};

struct SettingsLoadResult {
    CSettings settings;
    bool bFileFound = false;
    // One message per problem, "<file>:<line>: <what>"; the entry keeps its default.
    std::vector<std::string> errors;
};

// Path of the settings file for this user; empty when there is none to read.
std::string DefaultSettingsPath();

// The largest settings file read.
constexpr size_t kMaxSettingsFileBytes = 1 << 20;

// Loads `path`. A missing file gives the defaults and no error; a path that
// is not a readable regular text file of at most kMaxSettingsFileBytes
// (directory, FIFO, device, too large) gives the defaults and one error.
SettingsLoadResult LoadSettings(const std::string& path);

// Parses INI text (as read from `nameForMessages`).
SettingsLoadResult ParseSettings(const std::string& text, const std::string& nameForMessages);

}  // namespace kvr
