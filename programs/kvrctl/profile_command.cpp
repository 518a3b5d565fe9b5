// kvrctl profile show FILE [--mac MAC] [--ip IP] [--commands]
//
// Reads a profile (every fault named with its field) and prints the
// configuration report it gives for a device of its kind, as the summary
// page shows it; --commands adds the command lines below a line of "=" (the
// network key masked). Exit 0, or 2 when the profile has faults.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "core/common/string_table.h"
#include "core/config/config_report.h"
#include "core/discovery/discovered_device.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/profile.h"
#include "programs/kvrctl/cli_common.h"
#include "programs/kvrctl/commands.h"

namespace kvr::cli {

namespace {

struct ProfileShowOptions {
    std::string strFile;
    std::string strMac = "00:00:00:00:00:00";
    std::string strIp = "0.0.0.0";
    bool bCommands = false;
};

int RunProfileShow(const ProfileShowOptions& options, const CSettings& settings) {
    const fleet::ProfileLoad load = fleet::LoadProfile(options.strFile);
    if (!load.profile) {
        for (const fleet::InputFault& f : load.faults) std::cerr << Printable(f.Text()) << "\n";
        return kExitUsage;
    }
    fleet::DeviceRow row;
    const auto mac = ParseMacArgument(options.strMac);
    const auto ip = CIpAddress::FromString(options.strIp);
    if (!mac || !ip) {
        std::cerr << "kvrctl profile show: --mac needs a MAC address and --ip an IPv4 address\n";
        return kExitUsage;
    }
    row.mac = *mac;
    row.ip = *ip;
    // A device of the profile's kind that reports nothing else yet.
    CDiscoveredDevice record(settings.strFactoryPassword);
    record.m_mac = row.mac;
    record.m_strProductName =
        load.profile->strProduct.empty() ? std::string(Str<12>()) : load.profile->strProduct;
    record.m_nPortCount = static_cast<uint8_t>(load.profile->nPortCount);
    record.m_nInfoLevel = load.profile->wireless ? 2 : 1;
    CDeviceList list;
    list.push_back(fleet::BuildDeviceData(*load.profile, row, record, settings.strFactoryPassword));
    std::string text = BuildConfigReport(list, options.bCommands);
    // The report's own line ends are CR LF (the saved file); a terminal wants LF.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::cout << Printable(text.substr(pos, end - pos)) << "\n";
        pos = end + 2;
    }
    return kExitOk;
}

}  // namespace

void AddProfileCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    CLI::App* profile = app.add_subcommand("profile", "Work with configuration profiles");
    profile->require_subcommand(1);
    auto options = std::make_shared<ProfileShowOptions>();
    CLI::App* show = profile->add_subcommand("show", "Print the report a profile gives for a device of its kind");
    show->add_option("FILE", options->strFile, "profile (JSON)")->required();
    show->add_option("--mac", options->strMac, "MAC address shown in the report");
    show->add_option("--ip", options->strIp, "IP address shown in the report");
    show->add_flag("--commands", options->bCommands, "also list the command lines");
    show->callback([options, &settings, &nExitCode] { nExitCode = RunProfileShow(*options, settings); });
}

}  // namespace kvr::cli
