// kvrctl apply --profile FILE --devices TABLE [--results FILE] [--jobs N]
//              [--redo all|MAC,...] [--max-failures N] [--json] [--separator ,|;]
//              [--password P | --password-file FILE | --password-stdin | --ask-password]
//              [--web-password P | --web-password-file FILE | --web-password-stdin | --ask-web-password]
//              [--interface ADDR]... [--port N]
//
// The checks of kvrctl plan (faults in the files: exit 2, nothing sent), then
// the wizard's save run for every device that can be applied, --jobs devices
// at a time (default 8). Every finished device is added at once to the
// results file (JSON Lines; default TABLE.results.jsonl) with the digests of
// the profile and the row it was sent; a device whose latest line there says
// "saved" with the same digests is skipped, so a run that was stopped resumes
// where it was and a run after an edit applies what changed. --redo applies
// again on purpose.
//
// The results file: a regular file or an absent one in a folder that can be
// written, checked before the first request; one apply at a time (a lock
// beside it names the PID of the run that holds it; a second run ends with
// exit 2). When a line cannot be written, no new device starts; the devices
// running then are listed at the end.
//
// Each device's run proves it acts on the planned device (CFleetRun): its
// lock (a device another run holds is not started), a fresh answer for its
// MAC, the neighbour entry of its web server, and the product after its
// reboot; a "started" line before each of its steps survives a kill.
//
// Rows whose device did not answer the first search are searched for again
// (a device of a run killed a moment ago may be rebooting) for up to the
// save run's wait for a device.
//
// Signals: the first Ctrl-C (or SIGHUP, when the terminal goes away) starts
// no new device and lets the running ones finish; a second one stops at once
// (exit 130) and says which devices were left in which step.
//
// Passwords, one per channel: QLNX (search, IP settings, reboot) from a row's
// password column, else --password, --password-file, --password-stdin,
// --ask-password, else $KVR_PASSWORD, else the factory password setting; the
// web interface (the command lines over HTTP) from a row's web_password
// column, else the --web-password options, else $KVR_WEB_PASSWORD, else the
// web default password setting. With both --password-stdin and
// --web-password-stdin the first line is the QLNX password, the second the
// web one. They are read before anything is sent; nothing asks while the
// devices run: a refused one fails that device with the wizard's texts.
//
// --json: one JSON object per line on standard output instead of the text
// (see the README): {"event":"started",...}, {"event":"step",...},
// {"event":"finished","outcome":"saved"|"failed"|"not-applied"|"not-started"|"skipped",...},
// {"event":"stopping",...}, {"event":"done",...}.
//
// Exit 0 when every device of the table is saved (now or by an earlier run
// with the same configuration), 1 when any was not, 2 for bad input (files,
// options, results file, lock, a search that could not be set up), 130 after
// a second Ctrl-C.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/common/string_table.h"
#include "core/discovery/qlnx_client.h"
#include "core/fleet/fleet_run.h"
#include "core/fleet/results_file.h"
#include "programs/kvrctl/apply_progress.h"
#include "programs/kvrctl/commands.h"
#include "programs/kvrctl/fleet_common.h"

namespace kvr::cli {

namespace {

struct ApplyOptions {
    FleetOptions fleet;
    int nJobs = 8;
    std::string strRedo;
    int nMaxFailures = 0;  // 0: no limit
    bool bJson = false;
    PasswordOptions password;
    PasswordOptions webPassword;
};

std::string StepText(int nTextId) { return nTextId > 0 ? LoadString(nTextId) : std::string("starting"); }

// The events of --json, one object per line, written whole under a lock.
class CJsonEvents {
public:
    explicit CJsonEvents(bool bOn) : m_bOn(bOn) {}
    bool On() const { return m_bOn; }
    void Emit(nlohmann::ordered_json event) {
        if (!m_bOn) return;
        event["time"] = fleet::NowUtc();
        const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::lock_guard lock(m_mutex);
        std::cout << line << "\n";
        std::cout.flush();
    }

private:
    bool m_bOn;
    std::mutex m_mutex;
};

nlohmann::ordered_json DeviceEvent(const char* name, const fleet::PlannedDevice& d, const std::string& strHostName) {
    nlohmann::ordered_json j;
    j["event"] = name;
    j["mac"] = d.MacText();
    j["line"] = d.row.nLine;
    j["ip"] = d.row.ip.Format();
    j["hostname"] = strHostName;
    return j;
}

// --redo: "all", or MAC addresses of the table separated by commas.
bool ParseRedo(const std::string& text, const fleet::CDeviceTable& table, bool& bAll, std::set<std::string>& macs) {
    bAll = false;
    if (text.empty()) return true;
    if (text == "all") {
        bAll = true;
        return true;
    }
    std::set<std::string> inTable;
    for (const fleet::DeviceRow& row : table.rows) inTable.insert(row.mac.Format());
    std::stringstream in(text);
    bool bOk = true;
    for (std::string item; std::getline(in, item, ',');) {
        const auto first = item.find_first_not_of(' ');
        const auto last = item.find_last_not_of(' ');
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        const auto mac = fleet::ParseMacText(item);
        if (!mac) {
            std::cerr << "kvrctl apply: --redo: \"" << Printable(item)
                      << "\" is not a MAC address (give \"all\" or MAC addresses separated by commas)\n";
            bOk = false;
        } else if (!inTable.count(mac->Format())) {
            std::cerr << "kvrctl apply: --redo: " << mac->Format() << " is not in the device table\n";
            bOk = false;
        } else {
            macs.insert(mac->Format());
        }
    }
    return bOk;
}

int RunApply(const ApplyOptions& options, const CSettings& base) {
    // A write past a file size limit fails with an error (a results file
    // that cannot be written) instead of killing the program.
    ::signal(SIGXFSZ, SIG_IGN);
    CSettings settings;
    if (!options.fleet.qlnx.Apply(base, settings, std::cerr, "apply")) return kExitUsage;
    std::optional<FleetInputs> inputs = LoadFleetInputs(options.fleet, std::cerr, "apply");
    if (!inputs) return kExitUsage;
    bool bRedoAll = false;
    std::set<std::string> redo;
    if (!ParseRedo(options.strRedo, inputs->table, bRedoAll, redo)) return kExitUsage;

    // The passwords of rows without their own, read (or asked for) before
    // anything is written or sent: QLNX first, then the web interface's.
    fleet::FleetPasswords passwords;
    if (!ResolvePassword(options.password, settings.strFactoryPassword, "QLNX password of the devices: ",
                         passwords.strQlnx, std::cerr, "apply"))
        return kExitUsage;
    if (!ResolvePassword(options.webPassword, settings.strWebDefaultPassword,
                         "Web interface password of the devices: ", passwords.strWeb, std::cerr, "apply"))
        return kExitUsage;

    // The results file: checked, locked and read before the first request.
    const std::string strResults = options.fleet.ResultsPath();
    {
        std::string error;
        if (!fleet::CheckResultsPath(strResults, error)) {
            std::cerr << "kvrctl apply: " << Printable(error) << "; nothing was sent\n";
            return kExitUsage;
        }
    }
    fleet::CResultsLock lock;
    {
        long nHolder = 0;
        std::string error;
        if (!lock.Acquire(strResults, nHolder, error)) {
            if (nHolder >= 0)
                std::cerr << "kvrctl apply: another kvrctl apply"
                          << (nHolder > 0 ? " (PID " + std::to_string(nHolder) + ")" : std::string())
                          << " is using the results file " << Printable(strResults)
                          << "; wait for it to end, or give this run its own file with --results. Nothing was "
                             "sent.\n";
            else
                std::cerr << "kvrctl apply: " << Printable(error) << "; nothing was sent\n";
            return kExitUsage;
        }
    }
    fleet::CResultsFile results;
    if (!ReadResults(strResults, results, std::cerr, "apply")) return kExitUsage;

    // Signals are taken by a thread of our own (sigwait), so every thread
    // started from here on has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const int nWaitSeconds = fleet::WaitForDeviceSeconds(settings);
    std::optional<fleet::CFleetPlan> planned =
        DiscoverAndPlan(*inputs, settings, passwords, std::cerr, "apply", nWaitSeconds);
    if (!planned) return kExitUsage;
    fleet::CFleetPlan& plan = *planned;
    fleet::JudgeAgainstResults(plan, results.Latest());

    CJsonEvents json(options.bJson);
    std::ostream nowhere(nullptr);
    std::ostream& text = options.bJson ? nowhere : std::cout;

    std::vector<fleet::PlannedDevice*> toRun;
    std::vector<nlohmann::ordered_json> earlyEvents;  // after "started"
    std::size_t nSkipped = 0, nNotApplied = 0;
    std::atomic<bool> bResultsFailed{false};
    std::string strResultsError;
    for (fleet::PlannedDevice& d : plan.devices) {
        if (d.status == fleet::PlanStatus::Ready) {
            const bool bRedo = bRedoAll || redo.count(d.MacText()) > 0;
            if (d.verdict == fleet::Verdict::Unchanged && !bRedo) {
                ++nSkipped;
                text << d.MacText() << " skipped: saved before with the same configuration (" << strResults << ")\n";
                auto j = DeviceEvent("finished", d, PlannedHostName(d, *inputs));
                j["outcome"] = "skipped";
                j["reason"] = "saved before with the same configuration";
                j["changed"] = false;
                earlyEvents.push_back(j);
                continue;
            }
            toRun.push_back(&d);
            continue;
        }
        ++nNotApplied;
        std::string message;
        for (const std::string& p : d.problems) message += p + "\r\n";
        text << d.MacText() << " not applied (" << fleet::PlanStatusName(d.status) << "): " << OneLine(message) << "\n";
        auto j = DeviceEvent("finished", d, PlannedHostName(d, *inputs));
        j["outcome"] = "not-applied";
        j["reason"] = fleet::PlanStatusName(d.status);
        j["message"] = message;
        j["changed"] = false;
        earlyEvents.push_back(j);
        fleet::ResultRecord r{d.MacText(), d.row.nLine,       d.row.ip.Format(), "not-applied",   message,
                              "",          "",                PlannedHostName(d, *inputs), d.strProfileDigest, d.strRowDigest};
        if (std::string error; !bResultsFailed && !results.Append(r, error)) {
            bResultsFailed = true;
            strResultsError = error;
        }
    }
    text.flush();
    {
        nlohmann::ordered_json j;
        j["event"] = "started";
        j["total"] = plan.devices.size();
        j["toApply"] = toRun.size();
        j["skipped"] = nSkipped;
        j["notApplied"] = nNotApplied;
        j["jobs"] = options.nJobs;
        j["results"] = strResults;
        json.Emit(j);
        for (nlohmann::ordered_json& e : earlyEvents) json.Emit(std::move(e));
    }

    const bool bLive = !options.bJson && ::isatty(STDOUT_FILENO) != 0;
    CApplyProgress progress(text, bLive, toRun.size());
    std::mutex stateMutex;  // the texts below
    std::vector<std::string> runningAtWriteFailure;
    std::size_t nFailures = 0;
    std::atomic<bool> bMaxFailuresHit{false};
    fleet::CFleetRun* pRun = nullptr;  // set before the run starts
    auto hostOf = [&](const fleet::PlannedDevice& d) { return PlannedHostName(d, *inputs); };

    fleet::FleetEvents events;
    events.onStep = [&](const fleet::PlannedDevice& d, int nTextId) {
        progress.Step(d.MacText(), StepText(nTextId));
        auto j = DeviceEvent("step", d, hostOf(d));
        j["step"] = StepText(nTextId);
        json.Emit(j);
    };
    std::size_t nBusy = 0;  // left alone: another run was configuring them
    std::atomic<bool> bAnyFinished{false};
    events.onFinished = [&](const fleet::FleetOutcome& o) {
        const fleet::PlannedDevice& d = *o.pDevice;
        if (o.bNotStarted) {
            fleet::ResultRecord r{d.MacText(), d.row.nLine, d.row.ip.Format(), "not-started", o.strMessage,
                                  o.strLog,    "",          hostOf(d),         d.strProfileDigest, d.strRowDigest};
            std::string error;
            if (!bResultsFailed) results.Append(r, error);
            progress.Note(d.MacText() + " not started: " + OneLine(o.strMessage));
            auto j = DeviceEvent("finished", d, hostOf(d));
            j["outcome"] = "not-started";
            j["message"] = o.strMessage;
            j["changed"] = false;
            json.Emit(j);
            std::lock_guard lockState(stateMutex);
            ++nBusy;
            return;
        }
        bAnyFinished = true;
        fleet::ResultRecord r{d.MacText(), d.row.nLine, d.row.ip.Format(), o.bSaved ? "saved" : "failed", o.strMessage,
                              o.strLog,    "",          hostOf(d),         d.strProfileDigest,              d.strRowDigest};
        std::string error;
        const bool bRecorded = !bResultsFailed && results.Append(r, error);
        progress.Finished(d.MacText(), d.row.ip.Format() + " " + hostOf(d), o.bSaved, o.strMessage);
        auto j = DeviceEvent("finished", d, hostOf(d));
        j["outcome"] = o.bSaved ? "saved" : "failed";
        j["message"] = o.strMessage;
        j["changed"] = true;
        j["recorded"] = bRecorded;
        json.Emit(j);
        std::lock_guard lockState(stateMutex);
        if (!bRecorded && !bResultsFailed) {
            // No new device starts: what it did could not be recorded, and a
            // later run would not know it.
            bResultsFailed = true;
            strResultsError = error;
            pRun->StopStarting();
            for (const auto& running : pRun->Running())
                if (running.pDevice != &d)
                    runningAtWriteFailure.push_back(running.pDevice->MacText() + " " +
                                                    running.pDevice->row.ip.Format() + " " + hostOf(*running.pDevice) +
                                                    " (" + StepText(running.nTextId) + ")");
            progress.Note("kvrctl apply: " + Printable(error) + "; no new device starts");
            nlohmann::ordered_json s;
            s["event"] = "stopping";
            s["reason"] = "results-not-written";
            s["message"] = error;
            json.Emit(s);
        }
        if (!o.bSaved && options.nMaxFailures > 0 && ++nFailures == static_cast<std::size_t>(options.nMaxFailures)) {
            bMaxFailuresHit = true;
            pRun->StopStarting();
            progress.Note("kvrctl apply: " + std::to_string(nFailures) +
                          (nFailures == 1 ? " device" : " devices") +
                          " failed (--max-failures); no new device starts, the running ones finish");
            nlohmann::ordered_json s;
            s["event"] = "stopping";
            s["reason"] = "max-failures";
            json.Emit(s);
        }
    };

    fleet::FleetRunOptions runOptions;
    runOptions.nJobs = options.nJobs;
    runOptions.settings = settings;
    runOptions.nWaitForDeviceSeconds = nWaitSeconds;
    runOptions.strProgram = "kvrctl apply";
    runOptions.pResults = &results;
    runOptions.hostName = hostOf;
    auto qlnx = std::make_shared<CQlnxClient>(settings);
    qlnx->SetSharedSweeps(true);
    // A results file that could not take the lines of the rows not applied:
    // nothing starts.
    std::vector<fleet::PlannedDevice*> runList = bResultsFailed ? std::vector<fleet::PlannedDevice*>{} : toRun;
    fleet::CFleetRun run(runList, runOptions, events, qlnx);
    pRun = &run;
    if (bResultsFailed) run.StopStarting();

    std::atomic<bool> bDone{false};
    std::thread signalThread([&] {
        int nStops = 0;
        const timespec tick{0, 200 * 1000 * 1000};
        while (!bDone) {
            const int sig = sigtimedwait(&signals, nullptr, &tick);
            if (sig < 0) continue;
            if ((sig == SIGINT || sig == SIGHUP) && ++nStops == 1) {
                run.StopStarting();
                progress.Note(sig == SIGHUP ? "Stopping (the terminal went away): no new device starts; the running "
                                              "ones finish."
                                            : "Stopping: no new device starts; the running ones finish. Press Ctrl-C "
                                              "again to stop at once.");
                nlohmann::ordered_json s;
                s["event"] = "stopping";
                s["reason"] = sig == SIGHUP ? "hangup" : "interrupt";
                json.Emit(s);
                continue;
            }
            // Second Ctrl-C (or SIGTERM): stop now and say what was left where.
            progress.Close();
            std::cerr << "kvrctl apply: stopped.\n";
            for (const auto& r : run.Running())
                std::cerr << "  " << r.pDevice->MacText() << " left in step: " << StepText(r.nTextId) << "\n";
            const auto notStarted = run.NotStarted();
            if (!notStarted.empty()) std::cerr << "  " << notStarted.size() << " devices not started\n";
            if (bAnyFinished)
                std::cerr << "Finished devices are in " << strResults << "; apply again with it to go on.\n";
            else if (std::error_code ec; std::filesystem::exists(strResults, ec))
                std::cerr << "No device had finished; the steps they reached are in " << strResults << ".\n";
            else
                std::cerr << "No device had finished; nothing was recorded.\n";
            nlohmann::ordered_json s;
            s["event"] = "stopped";
            s["signal"] = sig;
            json.Emit(s);
            std::cerr.flush();
            std::cout.flush();
            std::_Exit(128 + sig);
        }
    });

    run.Run();
    bDone = true;
    signalThread.join();
    progress.Close();

    const std::size_t nNotStarted =
        (bResultsFailed && runList.empty() ? toRun.size() : run.NotStarted().size()) + nBusy;
    text << progress.Saved() << " saved, " << progress.Failed() << " failed, " << nNotApplied << " not applied, "
         << nSkipped << " skipped (saved before)";
    if (nNotStarted) text << ", " << nNotStarted << " not started";
    text << ". Results: " << strResults << "\n";
    text.flush();
    if (bResultsFailed) {
        std::cerr << "kvrctl apply: the results file could not be written (" << Printable(strResultsError)
                  << "); no new device was started after that.\n";
        if (!runningAtWriteFailure.empty()) {
            std::cerr << "Devices that were running then (their outcome above may be missing from the file):\n";
            for (const std::string& line : runningAtWriteFailure) std::cerr << "  " << Printable(line) << "\n";
        }
    }
    const bool bAll = progress.Failed() == 0 && nNotApplied == 0 && nNotStarted == 0 && !bResultsFailed;
    const int nExit = bAll ? kExitOk : kExitFailed;
    nlohmann::ordered_json j;
    j["event"] = "done";
    j["saved"] = progress.Saved();
    j["failed"] = progress.Failed();
    j["notApplied"] = nNotApplied;
    j["skipped"] = nSkipped;
    j["notStarted"] = nNotStarted;
    j["changed"] = progress.Saved() + progress.Failed() > 0;
    j["resultsWritten"] = !bResultsFailed;
    j["results"] = strResults;
    j["exitCode"] = nExit;
    json.Emit(j);
    return nExit;
}

}  // namespace

void AddApplyCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<ApplyOptions>();
    CLI::App* sub = app.add_subcommand("apply", "Apply a profile to every device of a device table");
    options->fleet.AddTo(sub, "results file (JSON Lines) to add to and to resume from (default: TABLE.results.jsonl)");
    sub->add_option("--jobs", options->nJobs, "devices in a saving step at the same time (default 8); a device that reboots leaves its job to the next")
        ->check(CLI::Range(1, 256));
    sub->add_option("--redo", options->strRedo,
                    "apply again to devices saved before with the same configuration: \"all\" or MAC addresses "
                    "separated by commas");
    sub->add_option("--max-failures", options->nMaxFailures,
                    "start no new device after N devices failed (default: no limit)")
        ->check(CLI::Range(1, 1000000));
    sub->add_flag("--json", options->bJson, "Write one JSON event per line instead of the text");
    options->password.AddTo(sub, "QLNX password of the rows without one",
                            "the factory password setting ([qlnx] factory_password)");
    options->webPassword.strPrefix = "web-";
    options->webPassword.AddTo(sub, "web interface password of the rows without one (for the command lines)",
                               "the web default password setting ([web] default_password)");
    sub->callback([options, &settings, &nExitCode] { nExitCode = RunApply(*options, settings); });
}

}  // namespace kvr::cli
