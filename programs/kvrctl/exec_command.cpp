// kvrctl exec IP [--password P | --password-file FILE | --password-stdin | --ask-password] [--port N] [--no-reset] [--file FILE] [COMMAND...]
//
// Sends device command lines to a device's web server as the wizard does:
// "revert all=factory" first (unless --no-reset), then every command line
// with one line feed, one POST each to /UE/ExecCmd as user root. Prints every
// reply. On a refused password (401) during the reset it asks for the
// password on the terminal (up to three attempts); without a terminal the
// step fails. The password comes from one of the password options (see
// PasswordOptions), else $KVR_PASSWORD, else the web interface's default
// password setting. Every argument and file is read and checked before the
// first request. Replies are shown with credentials masked and terminal
// controls removed. Exit code 0 when every request succeeded, 1 when one
// failed (the wizard's message and error text go to stderr), 2 for bad
// arguments (nothing sent).

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/common/settings.h"
#include "core/config/address_values.h"
#include "core/save/command_submission.h"
#include "core/save/http_client.h"
#include "programs/kvrctl/cli_common.h"
#include "programs/kvrctl/exec_command.h"

namespace kvr::cli {

int RunExec(const ExecOptions& options, std::ostream& out, std::ostream& err) {
    if (!CIpAddress::FromString(options.strHost)) {
        err << "kvrctl exec: not an IPv4 address: " << options.strHost << "\n";
        return 2;
    }
    std::vector<std::string> lines;
    if (!options.strFile.empty() && !ReadCommandFile(options.strFile, lines, err, "exec")) return 2;
    lines.insert(lines.end(), options.commands.begin(), options.commands.end());
    for (const std::string& line : lines) {
        // One argument is one command: a line break would smuggle in another.
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            err << "kvrctl exec: a command line must not contain line breaks or NUL\n";
            return 2;
        }
    }

    CSettings settings = options.settings;
    if (options.nPort != 0) settings.nHttpPort = options.nPort;

    const std::string strPrompt = "Password for root@" + options.strHost + ": ";
    const std::function<bool(std::string&)> ask =
        options.askPassword ? options.askPassword
                            : [strPrompt](std::string& pw) { return AskPasswordOnTerminal(strPrompt, pw); };
    std::string strPassword;
    if (!ResolvePassword(options.password, settings.strWebDefaultPassword, strPrompt, strPassword, err, "exec", ask))
        return 2;

    CHttpClient client(settings);
    CSubmitHooks hooks;
    hooks.bFactoryReset = !options.bNoReset;
    hooks.askPassword = [&ask, &strPassword](std::string& pw) {
        if (!ask(pw)) return false;
        strPassword = pw;  // masked in later replies too
        return true;
    };
    hooks.onReply = [&out, &strPassword](const std::string& strCommand, const CHttpClient& c) {
        if (c.HasError()) return;
        out << "> " << Printable(strCommand) << "\n" << c.GetStatusCode();
        const std::string reply = SafeReplyText(std::string(c.GetResponseText()), "root", strPassword);
        if (!reply.empty()) {
            out << " " << reply;
            if (reply.back() != '\n') out << "\n";
        } else {
            out << "\n";
        }
    };

    std::string strMessage;
    std::string strLog;
    const bool bOk = SubmitCommandLines(options.strHost, settings.nHttpPort, lines, strPassword, client, strMessage,
                                        strLog, hooks);
    out.flush();
    if (!bOk) {
        err << strMessage;
        return 1;
    }
    return 0;
}

void AddExecCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<ExecOptions>();
    CLI::App* sub = app.add_subcommand("exec", "Send device command lines to a device's web server");
    sub->add_option("IP", options->strHost, "IPv4 address of the device")->required();
    sub->add_option("COMMAND", options->commands, "command lines, one per argument");
    sub->add_option("--file", options->strFile, "read command lines from FILE (blank and # lines skipped)");
    options->password.AddTo(sub, "device's web password", "the web interface's default password setting ([web] default_password)");
    sub->add_option("--port", options->nPort, "TCP port of the web server (default: settings, 80)")
        ->check(CLI::Range(1, 65535));
    sub->add_flag("--no-reset", options->bNoReset, "do not send \"revert all=factory\" first");
    sub->callback([options, &settings, &nExitCode] {
        options->settings = settings;
        nExitCode = RunExec(*options, std::cout, std::cerr);
    });
}

}  // namespace kvr::cli
