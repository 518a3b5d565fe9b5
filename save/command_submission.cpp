/*
 * Sends command lines to a device as HTTP POST requests, one per command and in order, and stops
 * at the first failure. SubmitCommands builds the lines from a device's configuration and leaves
 * the sending to SubmitCommandLines, which can send a factory reset ahead of them. The client
 * holds the state of its latest request, so status, error text and reply are read before the next
 * one goes out. The log is written on success and failure, the message only on failure.
 */
#include "save/command_submission.h"

#include <string>

#include "common/string_table.h"
#include "config/device_data.h"
#include "save/http_client.h"

namespace kvr {

namespace {

constexpr const char* kLineEnd = "\r\n";

void AppendLine(std::string& text, std::string_view line) {
    text.append(line);
    text.append(kLineEnd);
}

void AppendBoth(std::string& strMessage, std::string& strLog, std::string_view line) {
    AppendLine(strMessage, line);
    AppendLine(strLog, line);
}

}  // namespace

bool SubmitCommandLines(const std::string& strHost, unsigned short nPort, const std::vector<std::string>& commands,
                        std::string& strPassword, CHttpClient& client, std::string& strMessage, std::string& strLog,
                        const CSubmitHooks& hooks) {
    if (hooks.onProgress) hooks.onProgress(28);
    strLog.append(Str<28>());

    std::string strUrl;
    if (!CHttpClient::CreateUrl(CHttpClient::kSchemeHttp, strHost, nPort, kCommandPath, strUrl)) {
        // A host we cannot put into a URL: let the client report it as an
        // invalid URL, with no traffic.
        strUrl.clear();
    }

    if (hooks.bFactoryReset) {
        const std::string reset = kFactoryResetCommand;
        bool bReset = false;
        // Sends the reset at most kFactoryResetAttempts times. Only a 401 reply leads to a
        // password prompt; success, a client error, another status or a declined prompt ends the
        // loop.
        for (int nAttempt = 1;; ++nAttempt) {
            bReset = client.Request(strUrl, CHttpClient::kVerbPost, reset.data(), reset.size(), kCommandUser,
                                    strPassword);
            if (hooks.onReply) hooks.onReply(reset, client);
            if (bReset || client.HasError() || client.GetStatusCode() != 401) break;
            // The prompt works on a copy, so declining it leaves the caller's password as it was.
            std::string typed = strPassword;
            const bool bConfirmed = hooks.askPassword ? hooks.askPassword(typed) : false;
            if (!bConfirmed) break;
            // strPassword is the caller's own string: the commands below use the new password, and
            // the caller keeps it afterwards.
            strPassword = typed;
            if (nAttempt >= kFactoryResetAttempts) break;
        }
        if (!bReset) {
            AppendLine(strLog, Str<35>());
            if (!client.HasError() && client.GetStatusCode() == 401) {
                AppendBoth(strMessage, strLog, Str<5098>());
                AppendBoth(strMessage, strLog, Str<5053>());
            } else {
                AppendBoth(strMessage, strLog, Str<48>());
                AppendBoth(strMessage, strLog, client.GetErrorText());
            }
            return false;
        }
        if (!client.GetResponseText().empty()) AppendLine(strLog, client.GetResponseText());
        client.FreeResponse();
    }

    for (const std::string& command : commands) {
        const std::string body = command + '\n';
        const bool bOk =
            client.Request(strUrl, CHttpClient::kVerbPost, body.data(), body.size(), kCommandUser, strPassword);
        if (hooks.onReply) hooks.onReply(command, client);
        // No password prompt here: whatever makes a request fail ends the run. Commands sent
        // earlier are not undone, so the device may be left with part of the list.
        if (!bOk) {
            AppendLine(strLog, Str<35>());
            AppendBoth(strMessage, strLog, Str<49>());
            AppendBoth(strMessage, strLog, client.GetErrorText());
            return false;
        }
    }

    AppendLine(strLog, Str<34>());
    // Only the last reply reaches the log; a caller that wants the reply to each command takes it
    // in hooks.onReply.
    if (!client.GetResponseText().empty()) AppendLine(strLog, client.GetResponseText());
    client.FreeResponse();
    return true;
}

bool SubmitCommands(CDeviceData& device, unsigned short nPort, std::string& strPassword, CHttpClient& client,
                    std::string& strMessage, std::string& strLog, const CSubmitHooks& hooks) {
    std::vector<std::string> commands;
    commands.reserve(10);
    device.BuildCommands(commands);
    return SubmitCommandLines(device.m_network.m_device.m_ip.Format(), nPort, commands, strPassword, client,
                              strMessage, strLog, hooks);
}

}  // namespace kvr
