#pragma once
// Sending a device's command lines to its web server.
//
// Every command is one HTTP/1.0 POST to http://<device>:<port>/UE/ExecCmd as
// user "root" with the current password; the body is the command line alone:
// first "revert all=factory" (no line end), then every configuration line
// followed by exactly one LF. A request succeeds on status 200 without a
// transport error; the reply body is not interpreted, only logged.
//
// Texts: the step line "Saving device settings..." goes into the log without
// a line end so that "SUCCESS!" or "FAILED!" ends it; every other text added
// to the message or the log ends with CR LF. Passwords never appear in either:
// a reply that echoes the credentials (the Basic token, or a password of four
// or more characters used in this submission) is logged with "****" instead.
#include <functional>
#include <string>
#include <vector>

namespace kvr {

class CHttpClient;
class CDeviceData;

inline constexpr const char* kCommandPath = "/UE/ExecCmd";
inline constexpr const char* kCommandUser = "root";
inline constexpr const char* kFactoryResetCommand = "revert all=factory";
inline constexpr int kFactoryResetAttempts = 3;

struct CSubmitHooks {
    // Called once at the start with the step text id (28).
    std::function<void(int nTextId)> onProgress;
    // Asks the user for the device password after a refused factory reset.
    // `strPassword` holds the current password on entry and receives the typed
    // one. Returns whether the user confirmed. Missing: as if cancelled.
    std::function<bool(std::string& strPassword)> askPassword;
    // Called after every request with the command sent (without its LF) and
    // the client holding the reply (for tools that show every answer).
    std::function<void(const std::string& strCommand, const CHttpClient& client)> onReply;
    // FALSE skips the factory reset (tools only; the wizard always resets).
    bool bFactoryReset = true;
};

// Submits `commands` to the web server at strHost:nPort. `strPassword` is the
// current password and keeps a password typed at a prompt. Appends to
// `strMessage` and `strLog` as described above. TRUE when every request
// succeeded.
bool SubmitCommandLines(const std::string& strHost, unsigned short nPort, const std::vector<std::string>& commands,
                        std::string& strPassword, CHttpClient& client, std::string& strMessage, std::string& strLog,
                        const CSubmitHooks& hooks);

// What a device holds when its submission failed after the factory reset,
// with the first `nWritten` of `commands` written: one sentence for the
// message and the log.
std::string AfterResetText(const std::vector<std::string>& commands, size_t nWritten);

// The save step for one device: its current IP address, its BuildCommands
// lines, the HTTP port of the settings.
bool SubmitCommands(CDeviceData& device, unsigned short nPort, std::string& strPassword, CHttpClient& client,
                    std::string& strMessage, std::string& strLog, const CSubmitHooks& hooks);

}  // namespace kvr
