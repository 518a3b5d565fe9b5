#pragma once
// kvrctl exec: send device command lines over HTTP as the wizard does.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/common/settings.h"
#include "programs/kvrctl/cli_common.h"

namespace CLI {
class App;
}

namespace kvr::cli {

struct ExecOptions {
    std::string strHost;                     // device IPv4 address
    std::vector<std::string> commands;       // command lines from the command line
    std::string strFile;                     // file with more command lines (read first)
    PasswordOptions password;                // --password, --password-file, --password-stdin, --ask-password
    unsigned short nPort = 0;                // 0: the settings' HTTP port
    bool bNoReset = false;
    CSettings settings;
    // Password prompt (--ask-password, and after a refused reset); empty: ask
    // on the terminal.
    std::function<bool(std::string& strPassword)> askPassword;
};

// Runs the command; returns the exit code (0 done, 1 a request failed, 2 bad arguments).
int RunExec(const ExecOptions& options, std::ostream& out, std::ostream& err);

// Registers "exec" on `app`; `settings` and `nExitCode` must outlive parsing.
void AddExecCommand(CLI::App& app, const CSettings& settings, int& nExitCode);

}  // namespace kvr::cli
