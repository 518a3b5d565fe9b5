/*
 * Sends a device's configuration to its web server as one authenticated POST per command line,
 * normally after a factory reset, and appends the outcome to a user message and a log.
 * SubmitCommands refuses settings that cannot be sent, builds the lines and passes them with the
 * device's address to SubmitCommandLines, which stops at the first failed request. A password
 * typed during the reset loop replaces the caller's, so the later commands use it too. Replies
 * pass through CSecretScrubber before they are logged. Once the reset has succeeded, a failure
 * leaves a partly configured device, and AfterResetText picks the sentence for that state.
 */
#include "core/save/command_submission.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/common/string_table.h"
#include "core/config/device_data.h"
#include "core/save/http_client.h"
#include "core/save/log_text.h"

namespace kvr {

namespace {


void AppendBoth(std::string& strMessage, std::string& strLog, std::string_view line) {
    AppendLine(strMessage, line);
    AppendLine(strLog, line);
}

// Packs three bytes into 24 bits and cuts them into four 6-bit digits: "Man" is 0x4D616E, giving
// 19, 22, 5, 46 and so "TWFu". The result must match the Basic token exactly, padding included, or
// Scrub would not find it.
std::string Base64(std::string_view in) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                           static_cast<unsigned char>(in[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes are left over. The missing ones count as zero bits and "=" fills the group
    // up to four: "Ma" gives "TWE=", "M" gives "TQ==".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < in.size() ? kDigits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

void ReplaceAll(std::string& text, const std::string& what, std::string_view with) {
    if (what.empty()) return;
    // The search resumes behind the inserted text. A password of "****" equals its own mask, and
    // searching again from pos would never end.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
        text.replace(pos, what.size(), with);
    }
}

// The device's reply goes into the log; a device that echoes the request
// must not put the credentials there. Passwords shorter than four characters
// are not searched for (they would mask ordinary words of the reply).
class CSecretScrubber {
public:
    void Add(const std::string& strPassword) {
        const std::string token = Base64(std::string(kCommandUser) + ":" + strPassword);
        // Passwords are added again after each prompt, so the same one may come twice; each secret
        // is kept once.
        if (std::find(m_secrets.begin(), m_secrets.end(), token) == m_secrets.end()) m_secrets.push_back(token);
        if (strPassword.size() >= 4 && std::find(m_secrets.begin(), m_secrets.end(), strPassword) == m_secrets.end())
            m_secrets.push_back(strPassword);
    }
    std::string Scrub(std::string_view reply) const {
        std::string text(reply);
        for (const std::string& secret : m_secrets) ReplaceAll(text, secret, "****");
        return text;
    }

private:
    std::vector<std::string> m_secrets;
};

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

    CSecretScrubber scrubber;
    scrubber.Add(strPassword);

    // Replies cut short are noted in the log after the step's result line.
    std::vector<std::string> notes;
    int nRequest = 0;
    // Must run right after each request, because the next one clears the cut flag and the reply.
    // The count runs on through reset attempts and commands: after two reset attempts the first
    // command is request 3. The response length includes a closing NUL, hence the minus one.
    auto noteCut = [&] {
        ++nRequest;
        if (client.IsBodyCut())
            notes.push_back(FormatText(kCutReplyText, nRequest, std::max(0, client.GetResponseLength() - 1),
                                         client.GetStatusCode()));
    };
    auto appendNotes = [&] {
        for (const std::string& note : notes) AppendLine(strLog, note);
    };

    if (hooks.bFactoryReset) {
        const std::string reset = kFactoryResetCommand;
        bool bReset = false;
        // Only a 401 answer leads to another try with a new password; success, a transport error
        // or any other status ends the loop at once.
        for (int nAttempt = 1;; ++nAttempt) {
            bReset = client.Request(strUrl, CHttpClient::kVerbPost, reset.data(), reset.size(), kCommandUser,
                                    strPassword);
            noteCut();
            if (hooks.onReply) hooks.onReply(reset, client);
            if (bReset || client.HasError() || client.GetStatusCode() != 401) break;
            // The prompt works on a copy, so a cancelled prompt leaves the caller's password as it
            // was.
            std::string typed = strPassword;
            const bool bConfirmed = hooks.askPassword ? hooks.askPassword(typed) : false;
            if (!bConfirmed) break;
            strPassword = typed;
            // Added to the earlier passwords rather than replacing them, so that a reply is masked
            // for each password used so far.
            scrubber.Add(strPassword);
            // Checked after the prompt: the password typed after the third refusal is stored for
            // the caller but not sent here.
            if (nAttempt >= kFactoryResetAttempts) break;
        }
        if (!bReset) {
            // Ends the open step line first; the notes and error texts then follow on lines of
            // their own.
            AppendLine(strLog, Str<35>());
            appendNotes();
            if (!client.HasError() && client.GetStatusCode() == 401) {
                AppendBoth(strMessage, strLog, Str<5098>());
                AppendBoth(strMessage, strLog, Str<5053>());
            } else {
                AppendBoth(strMessage, strLog, Str<48>());
                AppendBoth(strMessage, strLog, client.GetErrorText());
            }
            return false;
        }
        if (!client.GetResponseText().empty()) {
            // The step line is still open: the reset's reply goes on a line
            // of its own only when there is one.
            AppendLine(strLog, scrubber.Scrub(client.GetResponseText()));
        }
        client.FreeResponse();
    }

    for (size_t nSent = 0; nSent < commands.size(); ++nSent) {
        const std::string& command = commands[nSent];
        // The line end belongs to the request body only; the onReply hook gets the command without
        // it.
        const std::string body = command + '\n';
        const bool bOk =
            client.Request(strUrl, CHttpClient::kVerbPost, body.data(), body.size(), kCommandUser, strPassword);
        noteCut();
        if (hooks.onReply) hooks.onReply(command, client);
        if (!bOk) {
            AppendLine(strLog, Str<35>());
            appendNotes();
            AppendBoth(strMessage, strLog, Str<49>());
            AppendBoth(strMessage, strLog, client.GetErrorText());
            // nSent is the index of the command that failed and so also the number written before
            // it. Without a reset the device still has its other settings, and the sentence would
            // not apply.
            if (hooks.bFactoryReset) AppendBoth(strMessage, strLog, AfterResetText(commands, nSent));
            return false;
        }
    }

    AppendLine(strLog, Str<34>());
    appendNotes();
    // Each request drops the reply before it, so what is logged here is the reply to the last
    // command.
    if (!client.GetResponseText().empty()) AppendLine(strLog, scrubber.Scrub(client.GetResponseText()));
    client.FreeResponse();
    return true;
}

// Chooses by what was written: nothing gives text 5162, a network line among the written ones
// 5163, other lines only 5164. The line that failed does not count: if the second command fails,
// nWritten is 1 and only commands[0] is examined.
std::string AfterResetText(const std::vector<std::string>& commands, size_t nWritten) {
    if (nWritten == 0) return std::string(Str<5162>());
    // The network lines (address, host name, wireless) change how the
    // device is reached, which happens only when it restarts.
    const auto isNetwork = [](const std::string& line) {
        return line.starts_with("set config") || line.starts_with("set wlan");
    };
    // The clamp keeps the end iterator inside the list even if nWritten is larger than it.
    const auto end = commands.begin() + static_cast<std::ptrdiff_t>(std::min(nWritten, commands.size()));
    if (std::any_of(commands.begin(), end, isNetwork)) return std::string(Str<5163>());
    return std::string(Str<5164>());
}

bool SubmitCommands(CDeviceData& device, unsigned short nPort, std::string& strPassword, CHttpClient& client,
                    std::string& strMessage, std::string& strLog, const CSubmitHooks& hooks) {
    // Checked before any request, so a device whose settings cannot be sent in full is not reset
    // first. The step text is opened here as well, because SubmitCommandLines is not reached and
    // the log should read the same.
    if (const std::string name = device.FindUnsendableSetting(); !name.empty()) {
        if (hooks.onProgress) hooks.onProgress(28);
        strLog.append(Str<28>());
        AppendLine(strLog, Str<35>());
        AppendBoth(strMessage, strLog, FormatText(kUnsendableValueText, name, device.m_network.m_mac.Format()));
        return false;
    }
    std::vector<std::string> commands;
    commands.reserve(10);
    device.BuildCommands(commands);
    // A device without an address has no web server to talk to; 0.0.0.0
    // would reach this machine instead. The empty host fails as an invalid
    // URL before any traffic.
    const CIpAddress& ip = device.m_network.m_device.m_ip;
    return SubmitCommandLines(ip.IsZero() ? std::string() : ip.Format(), nPort, commands, strPassword, client,
                              strMessage, strLog, hooks);
}

}  // namespace kvr
