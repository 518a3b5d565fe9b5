// kvrctl apply --profile FILE --devices TABLE [--results FILE] [--jobs N]
//              [--password P | --password-file FILE | --password-stdin | --ask-password]
//              [--interface ADDR]... [--port N]
//
// The checks of kvrctl plan (faults in the files: exit 2, nothing sent), then
// the wizard's save run for every device that can be applied, --jobs devices
// at a time (default 8). Every finished device is added at once to the
// results file (JSON Lines; default TABLE.results.jsonl); a device whose
// latest line there says "saved" is skipped, so a run that was stopped
// resumes where it was. The first Ctrl-C starts no new device and lets the
// running ones finish; a second one stops at once and says which devices
// were left in which step.
//
// Passwords: a row's password column, else the password the shared password
// options give (--password, --password-file, --password-stdin,
// --ask-password; without them $KVR_PASSWORD, else the factory password
// setting). It is read before anything is sent. Nothing asks for a password
// while the devices run: a refused one fails that device with the wizard's
// texts.
//
// Exit 0 when every device of the table is saved (now or by an earlier run),
// 1 when any was not, 2 for bad input.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "cli/apply_progress.h"
#include "cli/commands.h"
#include "cli/fleet_common.h"
#include "common/string_table.h"
#include "discovery/qlnx_client.h"
#include "fleet/fleet_run.h"
#include "fleet/results_file.h"

namespace kvr::cli {

namespace {

struct ApplyOptions {
    FleetOptions fleet;
    std::string strResults;
    int nJobs = 8;
    PasswordOptions password;
};

std::string StepText(int nTextId) { return nTextId > 0 ? LoadString(nTextId) : std::string("starting"); }

int WaitForDeviceSeconds(const CSettings& settings) {
    // Shortened by tests only, like the other protocol timings.
    const std::string text = settings.Get("timing.wait_for_device_s");
    if (text.empty()) return 60;
    try {
        const int n = std::stoi(text);
        return n >= 0 && n <= 3600 ? n : 60;
    } catch (...) {
        return 60;
    }
}

int RunApply(const ApplyOptions& options, const CSettings& base) {
    CSettings settings;
    if (!options.fleet.qlnx.Apply(base, settings, std::cerr, "apply")) return kExitUsage;
    std::optional<FleetInputs> inputs = LoadFleetInputs(options.fleet, std::cerr, "apply");
    if (!inputs) return kExitUsage;
    // The password of rows without one, read (or asked for) before anything
    // is written or sent.
    std::string strPassword;
    if (!ResolvePassword(options.password, settings.strFactoryPassword, "QLNX password of the devices: ",
                         strPassword, std::cerr, "apply"))
        return kExitUsage;

    fleet::CResultsFile results;
    const std::string strResults =
        options.strResults.empty() ? options.fleet.strDevices + ".results.jsonl" : options.strResults;
    {
        std::vector<std::string> warnings;
        std::string error;
        if (!results.Open(strResults, warnings, error)) {
            std::cerr << "kvrctl apply: " << error << "\n";
            return kExitUsage;
        }
        for (const std::string& w : warnings) std::cerr << "kvrctl apply: warning: " << w << "\n";
    }
    const std::set<std::string> saved = results.SavedMacs();

    // Signals are taken by a thread of our own (sigwait), so every thread
    // started from here on has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    fleet::CFleetPlan plan = DiscoverAndPlan(*inputs, settings, strPassword, std::cerr, "apply");

    std::vector<fleet::PlannedDevice*> toRun;
    std::size_t nSkipped = 0, nNotApplied = 0;
    const bool bLive = ::isatty(STDOUT_FILENO) != 0;
    for (fleet::PlannedDevice& d : plan.devices) {
        if (saved.count(d.MacText())) {
            ++nSkipped;
            std::cout << d.MacText() << " skipped: saved by an earlier run (" << strResults << ")\n";
            continue;
        }
        if (d.status == fleet::PlanStatus::Ready) {
            toRun.push_back(&d);
            continue;
        }
        ++nNotApplied;
        std::string message;
        for (const std::string& p : d.problems) message += p + "\r\n";
        std::cout << d.MacText() << " not applied (" << fleet::PlanStatusName(d.status)
                  << "): " << OneLine(message) << "\n";
        fleet::ResultRecord r{d.MacText(), d.row.nLine, d.row.ip.Format(), "not-applied", message, "", ""};
        if (std::string error; !results.Append(r, error)) std::cerr << "kvrctl apply: " << error << "\n";
    }
    std::cout.flush();

    CApplyProgress progress(std::cout, bLive, toRun.size());
    std::atomic<bool> bResultsFailed{false};
    fleet::FleetEvents events;
    events.onStep = [&progress](const fleet::PlannedDevice& d, int nTextId) {
        progress.Step(d.MacText(), StepText(nTextId));
    };
    events.onFinished = [&](const fleet::FleetOutcome& o) {
        const fleet::PlannedDevice& d = *o.pDevice;
        fleet::ResultRecord r{d.MacText(), d.row.nLine, d.row.ip.Format(), o.bSaved ? "saved" : "failed",
                              o.strMessage, o.strLog, ""};
        std::string error;
        if (!results.Append(r, error)) {
            bResultsFailed = true;
            progress.Note("kvrctl apply: " + error);
        }
        progress.Finished(d.MacText(), o.bSaved, o.strMessage);
    };

    fleet::FleetRunOptions runOptions;
    runOptions.nJobs = options.nJobs;
    runOptions.settings = settings;
    runOptions.nWaitForDeviceSeconds = WaitForDeviceSeconds(settings);
    auto qlnx = std::make_shared<CQlnxClient>(settings);
    qlnx->SetSharedSweeps(true);
    fleet::CFleetRun run(toRun, runOptions, events, qlnx);

    std::atomic<bool> bDone{false};
    std::thread signalThread([&] {
        int nInterrupts = 0;
        const timespec tick{0, 200 * 1000 * 1000};
        while (!bDone) {
            const int sig = sigtimedwait(&signals, nullptr, &tick);
            if (sig < 0) continue;
            if (sig == SIGINT && ++nInterrupts == 1) {
                run.StopStarting();
                progress.Note("Stopping: no new device starts; the running ones finish. Press Ctrl-C again to stop "
                              "at once.");
                continue;
            }
            // Second Ctrl-C (or SIGTERM): stop now and say what was left where.
            progress.Close();
            std::cerr << "kvrctl apply: stopped.\n";
            for (const auto& r : run.Running())
                std::cerr << "  " << r.pDevice->MacText() << " left in step: " << StepText(r.nTextId) << "\n";
            const auto notStarted = run.NotStarted();
            if (!notStarted.empty())
                std::cerr << "  " << notStarted.size() << " devices not started\n";
            std::cerr << "Finished devices are in " << strResults << "; apply again with it to go on.\n";
            std::cerr.flush();
            std::cout.flush();
            std::_Exit(kExitFailed);
        }
    });

    run.Run();
    bDone = true;
    signalThread.join();
    progress.Close();

    const std::size_t nNotStarted = run.NotStarted().size();
    std::cout << progress.Saved() << " saved, " << progress.Failed() << " failed, " << nNotApplied
              << " not applied, " << nSkipped << " skipped (saved before)";
    if (nNotStarted) std::cout << ", " << nNotStarted << " not started";
    std::cout << ". Results: " << strResults << "\n";
    const bool bAll = progress.Failed() == 0 && nNotApplied == 0 && nNotStarted == 0 && !bResultsFailed;
    return bAll ? kExitOk : kExitFailed;
}

}  // namespace

void AddApplyCommand(CLI::App& app, const CSettings& settings, int& nExitCode) {
    auto options = std::make_shared<ApplyOptions>();
    CLI::App* sub = app.add_subcommand("apply", "Apply a profile to every device of a device table");
    options->fleet.AddTo(sub);
    sub->add_option("--results", options->strResults,
                    "results file (JSON Lines) to add to and to resume from (default: TABLE.results.jsonl)");
    sub->add_option("--jobs", options->nJobs, "devices in a saving step at the same time (default 8); a device that reboots leaves its job to the next")
        ->check(CLI::Range(1, 256));
    options->password.AddTo(sub, "QLNX password of the rows without one",
                            "the factory password setting ([qlnx] factory_password)");
    sub->callback([options, &settings, &nExitCode] { nExitCode = RunApply(*options, settings); });
}

}  // namespace kvr::cli
