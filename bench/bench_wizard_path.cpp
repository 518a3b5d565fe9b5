// The wizard's main path for one single-port device, driven through the real
// pages with real clicks (welcome, discovery, IP settings, serial settings,
// summary, save), against what the same work costs the core alone: one
// discovery sweep and the save run. Simulated devices on loopback; run it
// inside a private network namespace on the offscreen platform:
//   unshare -rn sh -c 'ip link set lo up; QT_QPA_PLATFORM=offscreen bench/bench_wizard_path'
// Two timings: shortened protocol waits (several rounds, the pages' own cost
// stands out) and the default waits (one round, what a user meets).
// Prints figures; asserts nothing about speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "core/discovery/qlnx_discovery.h"
#include "core/save/save_sequence.h"
#include "programs/kvrwiz/page_factory.h"
#include "tests/integration/save_sim_rig.h"
#include "tools/wizard_tour/wizard_driver.h"
#include "ui/framework/dialog.h"
#include "ui/pages/save_config_page.h"
#include "ui/shell/help_viewer.h"
#include "ui/system/app_settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kvr;

const std::string kMac = "00:80:C2:00:01:01";
constexpr int kWaitMs = 120000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

kvr::sim::SimDeviceSpec Device() {
    auto spec = kvrtest::RigDevice(kMac, "127.0.0.21", 1);
    spec.nRebootDelayMs = 100;
    return spec;
}

// The save run alone of the last CorePath.
double g_coreSaveMs = 0;

// Discovery sweep, then the save run of the device as the pages leave it.
double CorePath(kvrtest::SaveRig& rig) {
    const auto t0 = Clock::now();
    CQlnxDiscovery discovery({}, rig.settings);
    discovery.Discover();
    discovery.WaitForSweep();
    std::unique_ptr<CDeviceMap> found = discovery.GetDevices();
    const CDiscoveredDevice* record = found ? found->Lookup(CMacAddress(kMac)) : nullptr;
    if (record == nullptr) return -1;
    auto device = std::make_unique<CDeviceData>(record->GetPortCount());
    device->m_strProductName = record->m_strProductName;
    device->m_network.SetFromRecord(*record);
    device->m_ports[0].m_nScenario = SCENARIO_TCP_SERVER;
    device->m_ports[0].m_nState = PORT_STATE_CONFIGURED;
    CSaveSequence run(std::vector<CDeviceData*>{device.get()}, SCENARIO_TCP_SERVER, rig.settings, {});
    const auto tSave = Clock::now();
    if (!run.SaveAll()) return -1;
    g_coreSaveMs = Ms(Clock::now() - tSave);
    return Ms(Clock::now() - t0);
}

// Time of each step of the page path (the last round's).
std::vector<std::pair<const char*, double>> g_steps;

// Next on the welcome page to the save page's success screen.
double PagePath() {
    CDeviceList devices;
    CWizardSheet sheet(10, nullptr, &devices, &CreateWizardPage);
    sheet.ShowFirstPage();
    sheet.show();
    kvrdrive::Settle();
    g_steps.clear();
    const auto t0 = Clock::now();
    auto last = t0;
    const auto step = [&](const char* name, bool bOk) {
        const auto now = Clock::now();
        g_steps.emplace_back(name, Ms(now - last));
        last = now;
        return bOk;
    };
    if (!step("welcome -> discovery, sweep, row chosen",
              kvrdrive::NextTo(sheet, 118, kWaitMs) && kvrdrive::ChooseDeviceRow(sheet, kMac, kWaitMs)) ||
        !step("-> IP settings", kvrdrive::NextTo(sheet, 120, kWaitMs)) ||
        !step("-> serial settings", kvrdrive::NextTo(sheet, 128, kWaitMs)) ||
        !step("-> summary", kvrdrive::NextTo(sheet, 124, kWaitMs)) ||
        !step("-> save page", kvrdrive::NextTo(sheet, 122, kWaitMs)))
        return -1;
    auto* save = qobject_cast<CSaveConfigPage*>(sheet.GetActivePage());
    if (save == nullptr || !kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs) || !save->IsSuccess())
        return -1;
    step("save run to its last screen", true);
    return Ms(Clock::now() - t0);
}

int Compare(const char* name, int nPauseMs, int nSilenceMs, int nRounds) {
    kvrtest::SaveRig rig({Device()}, nPauseMs, nSilenceMs);
    rig.settings.raw["timing.wait_for_device_s"] = "3";
    SetAppSettings(rig.settings);
    std::vector<double> core, pages, coreSave, pageSave;
    for (int i = 0; i < nRounds; ++i) {
        const double c = CorePath(rig);
        const double p = PagePath();
        if (c < 0 || p < 0) {
            std::printf("%s: round %d FAILED (core %.0f, pages %.0f)\n", name, i + 1, c, p);
            return 1;
        }
        core.push_back(c);
        pages.push_back(p);
        coreSave.push_back(g_coreSaveMs);
        // From Next on the summary page to the save page's last screen.
        pageSave.push_back(g_steps[g_steps.size() - 2].second + g_steps.back().second);
    }
    const double cs = *std::min_element(coreSave.begin(), coreSave.end());
    const double ps = *std::min_element(pageSave.begin(), pageSave.end());
    const double c = *std::min_element(core.begin(), core.end());
    const double p = *std::min_element(pages.begin(), pages.end());
    std::printf("%s (pause %d ms, silence %d ms), best of %d:\n", name, nPauseMs, nSilenceMs, nRounds);
    std::printf("  core alone (sweep + save run) %.0f ms; through the pages %.0f ms\n", c, p);
    std::printf("  the pages add %.0f ms, %.1f %% (target <= 5 %%)\n", p - c, 100.0 * (p - c) / c);
    std::printf("  save stage: the save run alone %.0f ms; Next on the summary to the save page's last screen %.0f ms;"
                " +%.1f %%\n", cs, ps, 100.0 * (ps - cs) / cs);
    std::printf("  steps of the last round through the pages:\n");
    for (const auto& [stepName, ms] : g_steps) std::printf("    %-42s %7.1f ms\n", stepName, ms);
    return 0;
}

// One page change on its own: Back and Next between the IP settings page
// and the serial settings page, many times; the mean of one change.
int PageChanges(int nChanges) {
    kvrtest::SaveRig rig({Device()});
    SetAppSettings(rig.settings);
    CDeviceList devices;
    CWizardSheet sheet(10, nullptr, &devices, &CreateWizardPage);
    sheet.ShowFirstPage();
    sheet.show();
    if (!kvrdrive::NextTo(sheet, 118, kWaitMs) || !kvrdrive::ChooseDeviceRow(sheet, kMac, kWaitMs) ||
        !kvrdrive::NextTo(sheet, 120, kWaitMs) || !kvrdrive::NextTo(sheet, 128, kWaitMs)) {
        std::printf("page changes: FAILED to reach the serial settings page\n");
        return 1;
    }
    const auto t0 = Clock::now();
    for (int i = 0; i < nChanges / 2; ++i) {
        if (!kvrdrive::ClickButton(sheet, ID_WIZBACK) || !kvrdrive::NextTo(sheet, 128, kWaitMs)) {
            std::printf("page changes: FAILED\n");
            return 1;
        }
    }
    const double ms = Ms(Clock::now() - t0);
    std::printf("page change (Back to IP settings, Next to serial settings), %d changes: mean %.2f ms\n",
                nChanges / 2 * 2, ms / (nChanges / 2 * 2));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    SetHelpHook([](int) { return true; });
    try {
        if (const char* n = std::getenv("KVR_BENCH_PAGE_CHANGES")) return PageChanges(std::atoi(n));
        int rc = PageChanges(200);
        rc |= Compare("shortened timings", 20, 150, 5);
        const CSettings defaults;
        rc |= Compare("default timings", defaults.nPauseMs, defaults.nSilenceMs, 1);
        return rc;
    } catch (const std::exception& e) {
        std::printf("bench_wizard_path: %s (run inside unshare -n with lo up)\n", e.what());
        return 1;
    }
}
