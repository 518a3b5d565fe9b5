#pragma once
// The device's command language, as its web server executes it:
//   revert all=factory
//   set config|wlan option=value ...
//   set port|profiles|line|flow range=N option=value ...
//   set udpdest port=N range=K option=value ...
//   reboot
// Values may stand between double quotes (then they may hold spaces).
#include <string>
#include <vector>

#include "programs/kvrsim/sim_device.h"

namespace kvr::sim {

struct CommandToken {
    std::string strWord;   // the word, or the key of key=value
    std::string strValue;  // the value of key=value (quotes removed)
    bool bHasValue = false;
};

// Splits one command line into words and key=value options. Returns false
// with `error` set for an unterminated quote or text glued to a closing quote.
bool TokenizeCommand(const std::string& line, std::vector<CommandToken>& tokens, std::string& error);

struct CommandOutcome {
    bool bOk = false;
    std::string strOutput;  // text for the client: empty on success, "Error: ..." otherwise
    bool bReboot = false;   // the command asks for a reboot
};

// Executes one command line on the device. A command that fails changes
// nothing. Network and wireless values go to `pending`/`pendingWireless` and
// take effect at the next reboot.
CommandOutcome ExecuteCommand(SimDevice& device, const std::string& line);

}  // namespace kvr::sim
