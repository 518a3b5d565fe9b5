// kvrctl profile show FILE [--mac MAC] [--ip IP] [--commands]
// kvrctl profile new --product NAME [--ports N] [-o FILE]
//
// show: reads a profile (every fault named with its field) and prints the
// configuration report it gives for a device of its kind, as the summary
// page shows it; --commands adds the command lines below a line of "=" (the
// network key masked). Exit 0, or 2 when the profile has faults.
//
// new: a complete profile for devices of a product (every port listed with
// the wizard's defaults: scenario none, 9600 8N1, software flow control; no
// network values), for the user to edit; on standard output, or written to
// FILE (a new file: an existing one is not replaced). Exit 0, or 2.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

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

struct ProfileNewOptions {
    std::string strProduct;
    int nPorts = 1;
    std::string strOutput;
};

int RunProfileNew(const ProfileNewOptions& options) {
    if (options.strProduct.empty() || Printable(options.strProduct) != options.strProduct ||
        options.strProduct.size() > 255) {
        std::cerr << "kvrctl profile new: --product needs the product name the devices report (at most 255 bytes, "
                     "no control characters)\n";
        return kExitUsage;
    }
    const fleet::CProfile profile = fleet::NewProfile(options.strProduct, options.nPorts);
    const std::string text = fleet::ProfileText(profile);
    // What is written must read back as it is: the same checks as plan's.
    const fleet::ProfileLoad check = fleet::ParseProfile(text, options.strOutput.empty() ? "-" : options.strOutput);
    if (!check.profile) {
        for (const fleet::InputFault& f : check.faults) std::cerr << Printable(f.Text()) << "\n";
        return kExitUsage;
    }
    if (options.strOutput.empty()) {
        std::cout << text;
        return kExitOk;
    }
    struct stat st {};
    if (::lstat(options.strOutput.c_str(), &st) == 0) {
        std::cerr << "kvrctl profile new: " << Printable(options.strOutput)
                  << " exists; name a new file (or remove that one first)\n";
        return kExitUsage;
    }
    std::string error;
    if (!fleet::SaveProfile(profile, options.strOutput, error)) {
        std::cerr << "kvrctl profile new: " << Printable(error) << "\n";
        return kExitUsage;
    }
    std::cerr << "kvrctl profile new: wrote " << Printable(options.strOutput) << "; edit it, then check it with "
              << "kvrctl profile show " << Printable(options.strOutput) << " --commands\n";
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

    auto created = std::make_shared<ProfileNewOptions>();
    CLI::App* make = profile->add_subcommand(
        "new", "Print (or write) a complete profile for a product, every port at the wizard's defaults, to edit");
    make->add_option("--product", created->strProduct, "product name as the devices report it")->required();
    make->add_option("--ports", created->nPorts, "number of serial ports of the devices (default 1)")
        ->check(CLI::Range(1, fleet::kMaxProfilePorts));
    make->add_option("-o,--output", created->strOutput, "write the profile to this new file instead of printing it");
    make->callback([created, &nExitCode] { nExitCode = RunProfileNew(*created); });
}

}  // namespace kvr::cli
