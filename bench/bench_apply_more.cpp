// "Apply to More Devices" with 200 devices of one kind, in two parts:
//
//  list  the time from the end of a sweep to the filled list (the dialog's
//        handler of the sweep's end: the candidates, every chosen device's
//        new address and host name checked as the plan checks them, and the
//        rows), with every device chosen, numbered from an address and named
//        by a pattern. Target: under 100 ms in a release build.
//  run   the dialog's whole job (its sweep, every device chosen, numbered
//        and named, Apply, until the last device is done) against kvrctl
//        apply --jobs 32 with the same profile and table, on the same
//        devices (a kvrsim process started afresh before every run, web
//        servers on, a reboot taking each device 3 s off the network, the
//        protocol's own timings). The rounds alternate which goes first.
//        Target: the dialog adds no more than 5 % to kvrctl's wall time.
//        A single round says little: whether a device is back in time for
//        the first search after its reboot shifts a run by a pause of 2 s
//        either way, so compare the medians and means of many rounds.
//        While it waits, the dialog's event loop sleeps as the program's
//        does (a loop that spins would take a core from the devices).
//
// Run it on the offscreen platform inside a private network namespace:
//   QT_QPA_PLATFORM=offscreen unshare -n sh -c 'ip link set lo up; build/release/bench/bench_apply_more'
// Arguments: [--only list|run] [--devices N] [--rounds N] [--timeline] (how
// many devices finished in each second of every run). Asserts nothing.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/common/settings.h"
#include "core/common/string_table.h"
#include "core/discovery/qlnx_discovery.h"
#include "core/fleet/profile.h"
#include "core/fleet/rollout.h"
#include "programs/kvrsim/simulator.h"
#include "tests/integration/kvrctl_process.h"
#include "tests/integration/sim_process.h"
#include "ui/dialogs/apply_more_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/framework/dialog_template.h"
#include "ui/framework/ip_address_ctrl.h"
#include "ui/framework/list_ctrl.h"
#include "ui/system/app_settings.h"

using namespace kvr;

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned short kPort = 24396;
constexpr int kRounds = 9;
constexpr uint16_t kRunQlnxPort = 24397;
constexpr uint16_t kRunHttpPort = 18926;
constexpr const char* kProduct = "Zarn Hub 4";
bool g_bTimeline = false;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Runs the event loop, idle between events as in the program, until `done`
// (looked at every 10 ms) or `ms` have passed.
template <typename F>
bool PumpUntil(F done, int ms) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer wait;
    wait.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || wait.elapsed() > ms) loop.quit();
    });
    poll.start(10);
    loop.exec();
    return done();
}

// The device the configuration was saved to: every port an incoming TCP
// server, static address `ip`, mask 255.0.0.0.
CDeviceData SavedDevice(const CIpAddress& ip) {
    CDeviceData saved(4);
    saved.m_strProductName = kProduct;
    saved.m_network.m_bDhcp = false;
    saved.m_network.m_ip = ip;
    saved.m_network.m_subnetMask = CIpAddress(255, 0, 0, 0);
    for (CPortData& p : saved.m_ports) {
        p.m_nScenario = SCENARIO_TCP_SERVER;
        p.m_nState = PORT_STATE_CONFIGURED;
    }
    return saved;
}

int ListFill(int count);
int RunAgainstKvrctl(int count, int rounds);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string only;
    int count = 200;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--devices" && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--timeline") g_bTimeline = true;
        else if (std::isdigit(static_cast<unsigned char>(a[0]))) count = std::max(1, std::atoi(a.c_str()));
        else {
            std::fprintf(stderr, "usage: bench_apply_more [--only list|run] [--devices N] [--rounds N] [--timeline]\n");
            return 2;
        }
    }
    int rc = 0;
    if (only.empty() || only == "list") rc |= ListFill(count);
    if (only.empty() || only == "run") rc |= RunAgainstKvrctl(count, rounds);
    return rc;
}

namespace {

int ListFill(int count) {
    std::vector<sim::SimDeviceSpec> devices;
    for (int i = 0; i <= count; ++i) {
        sim::SimDeviceSpec d;
        d.mac = CMacAddress(0x00, 0x20, 0x4A, 0x26, uint8_t(i >> 8), uint8_t(i & 0xFF));
        d.productName = "Zarn Hub 4";
        d.portCount = 4;
        d.level = sim::InfoLevel::Network;
        if (i % 10 != 3) {
            d.network.ip = CIpAddress((127u << 24) | (26u << 16) | uint32_t(i + 1));
            d.network.subnetMask = CIpAddress(255, 0, 0, 0);
        }
        devices.push_back(d);
    }
    sim::SimOptions options;
    options.strInterface = "127.0.0.1";
    options.nQlnxPort = kPort;
    options.bHttp = false;
    options.log = [](const std::string&) {};
    sim::CSimulator simulator(options, devices);
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    CSettings settings;
    settings.interfaces = {"127.0.0.1"};
    settings.nQlnxPort = kPort;
    settings.nSilenceMs = 300;
    SetAppSettings(settings);

    // The sweep the dialog's handler gets.
    CQlnxDiscovery sweep(nullptr, settings);
    sweep.Discover();
    sweep.WaitForSweep();
    std::unique_ptr<CDeviceMap> found = sweep.GetDevices();
    std::printf("devices answered: %zu\n", found->GetCount());

    CDeviceData saved = SavedDevice(CIpAddress());
    if (const CDiscoveredDevice* first = found->Lookup(devices[0].mac)) saved.m_network.SetFromRecord(*first);
    saved.m_network.m_bDhcp = false;
    CApplyMoreDlg dialog(saved, settings);
    dialog.Create();
    dialog.show();
    PumpUntil([&] { return dialog.GetState() == CApplyMoreDlg::State::Choosing; }, 60000);
    qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_MORE_SELECT_ALL))->click();
    SetDlgItemText(&dialog, IDC_MORE_PATTERN, "line-{n}-{mac}");
    QApplication::processEvents();

    std::vector<double> ms;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        dialog.ShowDevices(*found);
        dialog.repaint();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    auto* list = GetDlgItemAs<CListCtrl>(&dialog, IDC_MORE_LIST);
    std::printf("rows listed: %d, chosen: %zu\n", list ? list->GetItemCount() : 0, dialog.Rollout().ChosenCount());
    std::printf("sweep end to filled list (%d rounds): median %.1f ms, max %.1f ms (target < 100 ms)\n", kRounds,
                Median(ms), *std::max_element(ms.begin(), ms.end()));
    simulator.Stop();
    return 0;
}

// --- The run against kvrctl apply -------------------------------------------

std::string RunMac(int n) { return fmt::format("00:20:4A:27:{:02X}:{:02X}", n / 256, n % 256); }

// The settings both use: loopback, the run's ports, the protocol's own
// timings; the dialog's jobs as kvrctl's --jobs.
std::string RunSettingsText(int nJobs) {
    return fmt::format("[qlnx]\ninterfaces = 127.0.0.1\nport = {}\n[web]\nport = {}\n[fleet]\njobs = {}\n",
                       kRunQlnxPort, kRunHttpPort, nJobs);
}

// With --timeline: how many devices were recorded in each second of the run
// (the results file's times, whole seconds of UTC).
void PrintTimeline(const char* who, const std::string& results, std::time_t start) {
    if (!g_bTimeline) return;
    std::map<long, int> perSecond;
    std::ifstream in(results);
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("time")) continue;
        std::tm tm{};
        if (!strptime(j["time"].get<std::string>().c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) continue;
        ++perSecond[long(timegm(&tm) - start)];
    }
    std::printf("  %s finished per second:", who);
    for (const auto& [second, n] : perSecond) std::printf(" %ld:%d", second, n);
    std::printf("\n");
}

struct RunFigures {
    double dSweep = 0;     // the dialog only: its sweep until the list is filled
    double dLastSaved = 0; // the dialog only: the last row shown "Saved"
    double dTotal = 0;
    double dCpu = 0;       // CPU seconds (user and system) of the program
    int nSaved = 0;
    bool bOk = false;
};

// Lines of a results file that say "saved" (one per device in these runs).
int CountSaved(const std::string& results) {
    int n = 0;
    std::ifstream in(results);
    for (std::string line; std::getline(in, line);)
        if (line.find("\"outcome\":\"saved\"") != std::string::npos) ++n;
    return n;
}

double CpuSeconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

RunFigures KvrctlRun(const std::string& dir, int nJobs) {
    RunFigures f;
    std::filesystem::remove(dir + "/devices.csv.results.jsonl");
    test::CKvrctl ctl(dir, RunSettingsText(nJobs));
    const std::time_t wallStart = std::time(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = ctl.Start({"apply", "--profile", dir + "/profile.json", "--devices", dir + "/devices.csv",
                                 "--web-password", CSettings{}.strWebDefaultPassword, "--jobs", std::to_string(nJobs)});
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.dTotal = Seconds(t0);
    f.dCpu = CpuSeconds(usage);
    f.nSaved = CountSaved(dir + "/devices.csv.results.jsonl");
    f.bOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    PrintTimeline("kvrctl", dir + "/devices.csv.results.jsonl", wallStart);
    if (!f.bOk)
        std::fprintf(stderr, "kvrctl apply ended with status %d:\n%s\n", status,
                     ctl.ReadFile(ctl.ErrPath()).substr(0, 2000).c_str());
    return f;
}

// The dialog's job: opened (its sweep), every device chosen and numbered
// from 127.0.40.1 with host names "line-{n}", Apply, until Done. With
// `tableOut`, the dialog's table of the run is copied there (for kvrctl).
RunFigures DialogRun(const CDeviceData& saved, int nExpected, const std::string& tableOut, fleet::CProfile* pProfile) {
    RunFigures f;
    const std::time_t wallStart = std::time(nullptr);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = Clock::now();
    CApplyMoreDlg dialog(saved, AppSettings());
    dialog.Create();
    dialog.show();
    if (!PumpUntil([&] { return dialog.GetState() == CApplyMoreDlg::State::Choosing; }, 120000)) return f;
    f.dSweep = Seconds(t0);
    if (auto* list = GetDlgItemAs<CListCtrl>(&dialog, IDC_MORE_LIST); !list || list->GetItemCount() != nExpected) {
        std::fprintf(stderr, "the dialog listed %d devices, not %d\n", list ? list->GetItemCount() : -1, nExpected);
        return f;
    }
    qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_MORE_SELECT_ALL))->click();
    qobject_cast<QRadioButton*>(dialog.GetDlgItem(IDC_MORE_NUMBER))->click();
    GetDlgItemAs<CIpAddressCtrl>(&dialog, IDC_MORE_START)->SetAddress(127, 0, 40, 1);
    SetDlgItemText(&dialog, IDC_MORE_PATTERN, "line-{n}");
    auto* list = GetDlgItemAs<CListCtrl>(&dialog, IDC_MORE_LIST);
    const std::string savedText = LoadString(5307);  // "Saved"
    QObject::connect(list->model(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex&) {
        if (dialog.GetState() == CApplyMoreDlg::State::Running && from.column() <= kColState &&
            list->GetItemText(from.row(), kColState) == savedText)
            f.dLastSaved = Seconds(t0);
    });
    qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_MORE_APPLY))->click();
    if (dialog.GetState() != CApplyMoreDlg::State::Running) {
        std::fprintf(stderr, "Apply did not start the run\n");
        return f;
    }
    // Each device waits up to 60 s after its reboot; far more than enough.
    if (!PumpUntil([&] { return dialog.GetState() == CApplyMoreDlg::State::Done; }, 600000)) {
        std::fprintf(stderr, "the dialog's run did not end\n");
        return f;
    }
    f.dTotal = Seconds(t0);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    f.dCpu = CpuSeconds(after) - CpuSeconds(before);
    f.nSaved = CountSaved(dialog.ResultsPath());
    PrintTimeline("dialog", dialog.ResultsPath(), wallStart);
    if (!tableOut.empty())
        std::filesystem::copy_file(dialog.ResultsPath() + fleet::kRolloutTableSuffix, tableOut,
                                   std::filesystem::copy_options::overwrite_existing);
    if (pProfile) *pProfile = dialog.Rollout().Profile();
    f.bOk = true;
    return f;
}

int RunAgainstKvrctl(int count, int rounds) {
    constexpr int kJobs = 32;
    char templ[] = "/tmp/kvr-bench-more-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    // "Apply this configuration to N devices?" is answered OK. A resumable
    // run is never offered here (every run saves every device); should one
    // be, it is declined.
    SetMessageBoxHook([](const MessageBoxRequest& r) { return r.nButtons == MB_OKCANCEL ? IDOK : IDNO; });
    const std::string factory = CSettings{}.strFactoryPassword;
    nlohmann::json devices = nlohmann::json::array();
    for (int i = 1; i <= count; ++i) {
        devices.push_back({{"mac", RunMac(i)}, {"product", kProduct}, {"ports", 4}, {"level", "network"},
                           {"ip", fmt::format("127.0.{}.{}", 30 + i / 250, 1 + i % 250)}, {"mask", "255.0.0.0"},
                           // Factory-fresh: the QLNX factory password and the web
                           // default password, which both the dialog and kvrctl
                           // try first.
                           {"qlnx_password", factory}, {"web_password", CSettings{}.strWebDefaultPassword},
                           {"reboot_delay_ms", 3000}});
    }
    std::ofstream(dir + "/devices.json") << nlohmann::json{{"devices", devices}}.dump();
    SettingsLoadResult loaded = ParseSettings(RunSettingsText(kJobs), "bench");
    SetAppSettings(loaded.settings);
    std::printf("settings: jobs %s\n", AppSettings().Get("fleet.jobs", "(none)").c_str());
    const CDeviceData saved = SavedDevice(CIpAddress(127, 0, 29, 1));

    auto startDevices = [&](test::CSimProcess& sim) {
        if (sim.Start({"--devices", dir + "/devices.json"}, kRunQlnxPort, kRunHttpPort, 120000)) return true;
        std::fprintf(stderr, "kvrsim did not start with %d devices: %s\n", count, sim.Error().c_str());
        return false;
    };

    // A first dialog run gives the table and profile kvrctl gets.
    {
        test::CSimProcess sim;
        if (!startDevices(sim)) return 1;
        fleet::CProfile profile;
        const RunFigures first = DialogRun(saved, count, dir + "/devices.csv", &profile);
        if (!first.bOk) return 1;
        std::string error;
        if (!fleet::SaveProfile(profile, dir + "/profile.json", error)) {
            std::fprintf(stderr, "profile: %s\n", error.c_str());
            return 1;
        }
        std::printf("warm-up dialog run: %.1f s, saved %d of %d\n", first.dTotal, first.nSaved, count);
    }

    std::vector<double> dialogTimes, ctlTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        RunFigures dlg, ctl;
        for (int turn = 0; turn < 2; ++turn) {
            const bool bDialog = (turn == 0) == (round % 2 == 0);
            test::CSimProcess sim;
            if (!startDevices(sim)) return 1;
            if (bDialog) dlg = DialogRun(saved, count, {}, nullptr);
            else ctl = KvrctlRun(dir, kJobs);
        }
        if (!dlg.bOk || !ctl.bOk) return 1;
        std::printf("round %d: dialog %.2f s (sweep %.2f s, last saved %.2f s, CPU %.2f s), saved %d; "
                    "kvrctl apply %.2f s (CPU %.2f s), saved %d; added %+.1f %%\n",
                    round + 1, dlg.dTotal, dlg.dSweep, dlg.dLastSaved, dlg.dCpu, dlg.nSaved, ctl.dTotal, ctl.dCpu, ctl.nSaved,
                    100.0 * (dlg.dTotal / ctl.dTotal - 1));
        std::fflush(stdout);
        dialogTimes.push_back(dlg.dTotal);
        ctlTimes.push_back(ctl.dTotal);
        ratios.push_back(dlg.dTotal / ctl.dTotal);
    }
    auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); };
    std::printf("run of %d devices, jobs %d, %d rounds: dialog median %.2f s, mean %.2f s; kvrctl apply median %.2f s, "
                "mean %.2f s\n",
                count, kJobs, rounds, Median(dialogTimes), mean(dialogTimes), Median(ctlTimes), mean(ctlTimes));
    std::printf("added by the dialog: %+.1f %% by the medians, %+.1f %% by the means (target: at most +5 %%); "
                "single rounds from %+.1f %% to %+.1f %%\n",
                100.0 * (Median(dialogTimes) / Median(ctlTimes) - 1), 100.0 * (mean(dialogTimes) / mean(ctlTimes) - 1),
                100.0 * (*std::min_element(ratios.begin(), ratios.end()) - 1),
                100.0 * (*std::max_element(ratios.begin(), ratios.end()) - 1));
    SetMessageBoxHook({});
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}

}  // namespace
