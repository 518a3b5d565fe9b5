// kvrctl results --devices TABLE [--results FILE] [--separator ,|;] [--csv | --json]
//
// The latest outcome of every row of a device table, in the table's order,
// from the results file of its applies (default TABLE.results.jsonl; it is
// JSON Lines with one line per device per run, which a spreadsheet cannot
// open): the row's line (its row in the sheet), the MAC address as the row
// wrote it, the new address and host name, the outcome, the message (one
// line), the time, the profile's file name and its ports in one line. A row
// no apply has recorded has the outcome "none". As text, as CSV for a
// spreadsheet (--csv; cells that a spreadsheet would take for a formula are
// kept as text) or as one JSON object (--json). Sends nothing. Exit 0 when
// every row's latest outcome is "saved", 1 otherwise, 2 for a table or
// results file that cannot be read.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

#include "core/common/json_text.h"
#include "core/fleet/device_table.h"
#include "core/fleet/results_file.h"
#include "programs/kvrctl/cli_common.h"
#include "programs/kvrctl/commands.h"
#include "programs/kvrctl/fleet_common.h"

namespace kvr::cli {

namespace {

struct ResultsOptions {
    std::string strDevices;
    std::string strResults;
    std::string strSeparator;
    bool bCsv = false;
    bool bJson = false;
};

// One row of the table with its latest line.
struct RowOutcome {
    int nLine = 0;
    std::string strMacWritten, strMac, strIp, strHostName, strOutcome, strMessage, strTime, strProfile, strPorts;
};

int RunResults(const ResultsOptions& options) {
    const fleet::DeviceTableLoad load =
        fleet::LoadDeviceTable(options.strDevices, options.strSeparator.empty() ? 0 : options.strSeparator[0]);
    if (!load.table) {
        for (const fleet::InputFault& f : load.faults) std::cerr << Printable(f.Text()) << "\n";
        std::cerr << "kvrctl results: " << load.faults.size() << (load.faults.size() == 1 ? " fault" : " faults")
                  << " in the device table\n";
        return kExitUsage;
    }
    const std::string strResults =
        options.strResults.empty() ? options.strDevices + ".results.jsonl" : options.strResults;
    fleet::CResultsFile results;
    if (!ReadResults(strResults, results, std::cerr, "results")) return kExitUsage;
    const auto latest = results.Latest();

    std::vector<RowOutcome> rows;
    bool bAllSaved = true;
    for (const fleet::DeviceRow& row : load.table->rows) {
        RowOutcome o;
        o.nLine = row.nLine;
        o.strMac = row.mac.Format();
        o.strMacWritten = Printable(row.strMacText.empty() ? o.strMac : row.strMacText);
        o.strIp = row.ip.Format();
        o.strHostName = row.strHostName.value_or("");
        if (auto it = latest.find(o.strMac); it != latest.end()) {
            const fleet::ResultRecord& r = it->second;
            if (!r.strIp.empty()) o.strIp = Printable(r.strIp);
            if (!r.strHostName.empty()) o.strHostName = Printable(r.strHostName);
            o.strOutcome = Printable(r.strOutcome);
            o.strMessage = r.strMessage;
            o.strTime = Printable(r.strTime);
            o.strProfile = Printable(r.strProfile);
            o.strPorts = Printable(r.strPorts);
        } else {
            o.strOutcome = "none";
            o.strMessage = "no apply has recorded this device in " + strResults;
        }
        bAllSaved = bAllSaved && o.strOutcome == "saved";
        rows.push_back(std::move(o));
    }

    if (options.bJson) {
        nlohmann::ordered_json root;
        root["devices"] = options.strDevices;
        root["results"] = strResults;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const RowOutcome& o : rows) {
            nlohmann::ordered_json j;
            j["line"] = o.nLine;
            j["mac"] = o.strMac;
            j["macAsWritten"] = o.strMacWritten;
            j["ip"] = o.strIp;
            j["hostname"] = o.strHostName;
            j["outcome"] = o.strOutcome;
            j["message"] = o.strMessage;
            j["time"] = o.strTime;
            j["profile"] = o.strProfile;
            j["ports"] = o.strPorts;
            list.push_back(j);
        }
        root["rows"] = list;
        std::cout << EscapeHiddenControls(root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) << "\n";
    } else if (options.bCsv) {
        std::cout << "line,mac,ip,hostname,outcome,message,time,profile,ports\n";
        for (const RowOutcome& o : rows) {
            std::cout << o.nLine << "," << fleet::CsvCell(o.strMacWritten) << "," << fleet::CsvCell(o.strIp) << ","
                      << fleet::CsvCell(o.strHostName) << "," << fleet::CsvCell(o.strOutcome) << ","
                      << fleet::CsvCell(OneLine(o.strMessage)) << "," << fleet::CsvCell(o.strTime) << ","
                      << fleet::CsvCell(o.strProfile) << "," << fleet::CsvCell(o.strPorts) << "\n";
        }
    } else {
        for (const RowOutcome& o : rows) {
            std::cout << "row " << o.nLine << "  " << o.strMacWritten << "  " << o.strIp << "  "
                      << (o.strHostName.empty() ? "-" : o.strHostName) << "  " << o.strOutcome;
            if (!o.strTime.empty()) std::cout << "  " << o.strTime;
            if (!o.strProfile.empty()) std::cout << "  " << o.strProfile;
            if (!o.strPorts.empty()) std::cout << " (" << o.strPorts << ")";
            const std::string message = OneLine(o.strMessage);
            if (!message.empty()) std::cout << ": " << message;
            std::cout << "\n";
        }
    }
    return bAllSaved ? kExitOk : kExitFailed;
}

}  // namespace

void AddResultsCommand(CLI::App& app, int& nExitCode) {
    auto options = std::make_shared<ResultsOptions>();
    CLI::App* sub = app.add_subcommand(
        "results", "Show the latest outcome of every row of a device table, in its order (sends nothing)");
    sub->add_option("--devices", options->strDevices, "device table (CSV) of the applies")->required();
    sub->add_option("--results", options->strResults,
                    "results file of the applies (default: TABLE.results.jsonl)");
    sub->add_option("--separator", options->strSeparator,
                    "separator of the device table's cells: ',' or ';' (default: the one the header line has more of)")
        ->check(CLI::IsMember({",", ";"}));
    CLI::Option* csv = sub->add_flag("--csv", options->bCsv,
                                     "Print CSV for a spreadsheet: line,mac,ip,hostname,outcome,message,time,profile,ports");
    sub->add_flag("--json", options->bJson, "Print one JSON object")->excludes(csv);
    sub->callback([options, &nExitCode] { nExitCode = RunResults(*options); });
}

}  // namespace kvr::cli
