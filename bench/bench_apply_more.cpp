// "Apply to More Devices" with 200 devices of one kind: the time from the
// end of a sweep to the filled list (the dialog's handler of the sweep's
// end: the candidates, every chosen device's new address and host name
// checked as the plan checks them, and the rows), with every device chosen,
// numbered from an address and named by a pattern. Target: under 100 ms in
// a release build. Run it on the offscreen platform inside a private
// network namespace:
//   QT_QPA_PLATFORM=offscreen unshare -n sh -c 'ip link set lo up; build/release/bench/bench_apply_more'
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include "discovery/qlnx_discovery.h"
#include "platform/system/app_settings.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/list_ctrl.h"
#include "save/apply_more_dlg.h"
#include "simulator/simulator.h"

using namespace kvr;

namespace {

constexpr unsigned short kPort = 24396;
constexpr int kRounds = 9;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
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

    CDeviceData saved(4);
    saved.m_strProductName = "Zarn Hub 4";
    if (const CDiscoveredDevice* first = found->Lookup(devices[0].mac)) saved.m_network.SetFromRecord(*first);
    saved.m_network.m_bDhcp = false;
    for (CPortData& p : saved.m_ports) {
        p.m_nScenario = SCENARIO_TCP_SERVER;
        p.m_nState = PORT_STATE_CONFIGURED;
    }
    CApplyMoreDlg dialog(saved, settings);
    dialog.Create();
    dialog.show();
    QElapsedTimer wait;
    wait.start();
    while (dialog.GetState() != CApplyMoreDlg::State::Choosing && wait.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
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
