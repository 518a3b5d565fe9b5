// kvrctl discover [--json | --csv] [--interface ADDR]... [--port N] [--local-port N]
//
// Searches every interface once and lists every device that answered. When
// nothing answers, the network diagnosis follows on standard error (with
// --json: an object {"devices": [], "diagnosis": {...}} instead of the array).
// --csv writes the devices as a device table for kvrctl plan and apply
// (mac,ip,mask,gateway,dns,hostname,domain with the values they have now;
// empty cells for values they do not report), the usual start of a site's
// table.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "core/common/string_table.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/network_diagnosis.h"
#include "core/discovery/qlnx_discovery.h"
#include "core/fleet/device_table.h"
#include "programs/kvrctl/cli_common.h"
#include "programs/kvrctl/commands.h"

namespace kvr::cli {

namespace {
struct DiscoverOptions {
    QlnxOptions qlnx;
    bool bJson = false;
    bool bCsv = false;
};

// One CSV cell of a device's text, made printable first.
std::string CsvCell(const std::string& raw) { return fleet::CsvCell(Printable(raw)); }

void PrintDeviceCsv(const std::vector<const CDiscoveredDevice*>& devices, std::ostream& out) {
    out << "mac,ip,mask,gateway,dns,hostname,domain\n";
    auto address = [](const CIpAddress& ip) { return ip.IsZero() ? std::string() : ip.Format(); };
    for (const CDiscoveredDevice* d : devices) {
        const bool bNetwork = d->m_nInfoLevel >= 1;
        out << d->m_mac.Format() << "," << (d->HasIpAddress() ? d->m_ip.Format() : std::string()) << ","
            << address(d->m_subnetMask) << "," << address(d->m_gateway) << "," << (bNetwork ? address(d->m_dns) : "")
            << "," << CsvCell(d->m_strHostName) << "," << (bNetwork ? CsvCell(d->m_strDomain) : "") << "\n";
    }
}

int RunDiscover(const DiscoverOptions& options, const CSettings& base) {
    CSettings settings;
    if (!options.qlnx.Apply(base, settings, std::cerr, "discover")) return kExitUsage;
    // The sweep the discovery page runs, waited for.
    CQlnxDiscovery client(nullptr, settings);
    client.Discover();
    client.WaitForSweep();
    const std::unique_ptr<CDeviceMap> devices = client.GetDevices();
    ReportSweepProblems(client, std::cerr, "discover");
    std::vector<const CDiscoveredDevice*> list;
    for (const auto& [mac, device] : *devices) list.push_back(device.get());
    ReportConflicts(list, std::cerr, "discover");
    if (options.bCsv) {
        PrintDeviceCsv(list, std::cout);
        if (list.empty()) PrintNothingAnswered(settings, std::cerr, "discover");
    } else if (options.bJson && list.empty()) {
        std::cout << "{\"devices\": [], \"diagnosis\": " << DiagnoseNetwork(settings).Json() << "}\n";
    } else if (options.bJson) {
        std::cout << DevicesJson(list) << "\n";
    } else if (list.empty()) {
        std::cout << Str<5066>() << "\n";
        PrintNothingAnswered(settings, std::cerr, "discover");
    } else {
        PrintDeviceTable(list, std::cout);
    }
    return client.GetLastSweepStats().nSetupResult == 0 ? kExitOk : kExitFailed;
}
}  // namespace

void AddDiscoverCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<DiscoverOptions>();
    CLI::App* sub = app.add_subcommand("discover", "List every device that answers the discovery request");
    CLI::Option* json = sub->add_flag("--json", options->bJson, "Print one JSON array");
    sub->add_flag("--csv", options->bCsv,
                  "Print a device table (mac,ip,mask,gateway,dns,hostname,domain) for kvrctl plan and apply")
        ->excludes(json);
    options->qlnx.AddTo(sub);
    sub->callback([options, &settings, &nExitCode] { nExitCode = RunDiscover(*options, settings); });
}

}  // namespace kvr::cli
