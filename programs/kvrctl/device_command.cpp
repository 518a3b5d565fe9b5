/*
 * Registers the shared options of the device commands and runs one such command from argument
 * check to exit code. The run parses the MAC, applies the network options and resolves the
 * password, and a failure in any of these ends it with the usage code. It then searches for the
 * device, and only a found record without an address conflict reaches the caller's operation.
 * Errors and warnings go to standard error, the success text to standard output.
 */
#include "programs/kvrctl/device_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <iostream>

#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_packets.h"

namespace kvr::cli {

namespace {
constexpr int kMaxAttempts = 3;
}

void AddDeviceCommandOptions(CLI::App* sub, DeviceCommandOptions& options) {
    sub->add_option("MAC", options.strMac, "MAC address of the device, e.g. 00:20:4A:12:34:56")->required();
    options.password.AddTo(sub, "QLNX password of the device", "the factory password setting ([qlnx] factory_password)");
    options.qlnx.AddTo(sub);
}

int RunDeviceCommand(const DeviceCommandOptions& options, const CSettings& base, const std::string& strCommand,
                     const std::function<int(CDiscoveredDevice&)>& operation, const std::string& strDone) {
    CMacAddress mac;
    if (!ParseDeviceMac(options.strMac, mac, std::cerr, strCommand)) return kExitUsage;
    CSettings settings;
    if (!options.qlnx.Apply(base, settings, std::cerr, strCommand)) return kExitUsage;
    // Every input is read before the first datagram leaves.
    std::string strPassword;
    // The default comes from the settings with the options already applied, so this has to follow
    // Apply.
    if (!ResolvePassword(options.password, settings.strFactoryPassword, "QLNX password of " + mac.Format() + ": ",
                         strPassword, std::cerr, strCommand))
        return kExitUsage;

    // The device is addressed by MAC through the interface it answers on.
    CQlnxClient client(settings);
    std::unique_ptr<CDiscoveredDevice> device = client.FindDevice(mac);
    ReportSweepProblems(client, std::cerr, strCommand);
    if (!device) {
        std::cerr << "kvrctl " << strCommand << ": " << ResultMessage(QLNX_ERR_NO_RESPONSE) << " No device with MAC address "
                  << mac.Format() << " answered the search.\n";
        return kExitFailed;
    }
    if (device->IsInConflict()) {
        // The command carries the password: it must not reach a stranger.
        std::cerr << "kvrctl " << strCommand << ": " << ResultMessage(QLNX_ERR_CONFLICT) << " "
                  << ConflictWarning(*device) << ". Nothing was sent.\n";
        return kExitFailed;
    }

    // Without a terminal on standard input, as in a script or a pipe, the first refusal is final.
    const bool bTerminal = ::isatty(STDIN_FILENO) != 0;
    int nResult = 0;
    // Only a refused password repeats the loop. With three attempts the user is asked again at
    // most twice: after refusals 1 and 2, while refusal 3 leaves the loop.
    for (int attempt = 1;; ++attempt) {
        device->m_strPassword = strPassword;
        // Cleared before each attempt so that the detail printed below cannot stem from an earlier
        // one.
        CQlnxClient::ClearLastErrorText();
        nResult = operation(*device);
        if (nResult != QLNX_ERR_ACCESS_DENIED || attempt >= kMaxAttempts || !bTerminal) break;
        std::cerr << ResultMessage(nResult) << "\n";
        // When no new password is read, nResult still holds the refusal, which is then reported
        // below.
        if (!AskPasswordOnTerminal("QLNX password of " + mac.Format() + ": ", strPassword)) break;
    }
    for (const std::string& note : client.TakeIgnoredReplies())
        std::cerr << "kvrctl " << strCommand << ": warning: " << OneLine(note) << "\n";
    if (nResult == 0) {
        std::cout << strDone << "\n";
        return kExitOk;
    }
    std::cerr << "kvrctl " << strCommand << ": " << ResultMessage(nResult);
    const std::string detail = OneLine(CQlnxClient::GetLastErrorText());
    switch (nResult) {
        case QLNX_ERR_ACCESS_DENIED:
            std::cerr << " The device refused the command; check the password";
            if (!detail.empty()) std::cerr << " (the device says: " << detail << ")";
            std::cerr << ".";
            break;
        case QLNX_ERR_NO_RESPONSE:
            // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 1000 ms stays 1.
            std::cerr << " No valid answer came within " << (settings.nReplyWaitMs + 999) / 1000 << " seconds.";
            break;
        case QLNX_ERR_NETWORK:
            if (!detail.empty()) std::cerr << " (" << detail << ")";
            break;
        default:
            break;
    }
    std::cerr << "\n";
    return kExitFailed;
}

}  // namespace kvr::cli
