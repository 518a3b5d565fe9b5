// kvrctl find MAC [--wait SECONDS] [--json] [--interface ADDR]... [--port N] [--local-port N]
//
// Looks for one device by its MAC address; exit code 0 when it answered,
// 1 when it did not. When nothing answered, the network diagnosis follows on
// standard error (with --json: {"found": false, "mac": ..., "diagnosis": {...}}
// on standard output).
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "core/discovery/discovered_device.h"
#include "core/discovery/network_diagnosis.h"
#include "core/discovery/qlnx_client.h"
#include "programs/kvrctl/cli_common.h"
#include "programs/kvrctl/commands.h"

namespace kvr::cli {

namespace {
struct FindOptions {
    QlnxOptions qlnx;
    std::string strMac;
    int nWaitSeconds = -1;  // -1: one search
    bool bJson = false;
};

int RunFind(const FindOptions& options, const CSettings& base) {
    CMacAddress mac;
    if (!ParseDeviceMac(options.strMac, mac, std::cerr, "find")) return kExitUsage;
    CSettings settings;
    if (!options.qlnx.Apply(base, settings, std::cerr, "find")) return kExitUsage;
    CQlnxClient client(settings);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CDiscoveredDevice> device =
        options.nWaitSeconds >= 0 ? client.WaitForDevice(mac, options.nWaitSeconds) : client.FindDevice(mac);
    ReportSweepProblems(client, std::cerr, "find");
    if (!device) {
        // A search pass runs to its end, so the whole search can outlast
        // --wait: say how long it really took.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cerr << "kvrctl find: no device with MAC address " << mac.Format() << " answered"
                  << (options.nWaitSeconds > 0 ? fmt::format(" in {:.1f} seconds of searching", seconds) : "") << "\n";
        // Another device may have answered: the diagnosis is for a search
        // in which nothing did.
        if (client.GetLastSweepStats().nAnswers == 0) {
            if (options.bJson)
                std::cout << "{\"found\": false, \"mac\": \"" << mac.Format()
                          << "\", \"diagnosis\": " << DiagnoseNetwork(settings).Json() << "}\n";
            else
                PrintNothingAnswered(settings, std::cerr, "find");
        }
        return kExitFailed;
    }
    ReportConflicts({device.get()}, std::cerr, "find");
    if (options.bJson) {
        std::cout << DeviceJson(*device) << "\n";
    } else {
        PrintDeviceTable({device.get()}, std::cout);
    }
    return kExitOk;
}
}  // namespace

void AddFindCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<FindOptions>();
    CLI::App* sub = app.add_subcommand("find", "Look for one device by its MAC address (exit code 1: not found)");
    sub->add_option("MAC", options->strMac, "MAC address of the device, e.g. 00:20:4A:12:34:56")->required();
    sub->add_option("--wait", options->nWaitSeconds, "Keep searching for SECONDS seconds (a search pass under way is finished first, so it can take longer)")
        ->check(CLI::Range(0, 86400));
    sub->add_flag("--json", options->bJson, "Print one JSON object");
    options->qlnx.AddTo(sub);
    sub->callback([options, &settings, &nExitCode] { nExitCode = RunFind(*options, settings); });
}

}  // namespace kvr::cli
