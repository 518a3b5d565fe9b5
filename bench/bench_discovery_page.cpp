// The discovery page taking the results of many devices.
//
// 1,000 simulated devices (default; a count may be given) answer one sweep
// of the page's real engine on 127.0.0.1. Once the sweep has ended, the
// page's FinishedDiscovery handler runs again several times on those
// results: the time from the message to the filled, sorted and painted list
// is printed, then the time of a re-sort by each other column (a heading
// click). Target: under 100 ms each in a release build. Run it on the
// offscreen platform inside a private network namespace:
//   QT_QPA_PLATFORM=offscreen unshare -n sh -c 'ip link set lo up; build/release/bench/bench_discovery_page'
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include "core/discovery/qlnx_discovery.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/simulator.h"
#include "programs/kvrwiz/page_factory.h"
#include "ui/pages/discovery_page.h"
#include "ui/shell/wizard_sheet.h"
#include "ui/system/app_settings.h"

using namespace kvr;

namespace {

constexpr unsigned short kPort = 24395;
constexpr int kRounds = 7;

// Devices that differ in every column: addresses in another order than the
// MAC addresses, some without an address or misconfigured, mixed names.
std::vector<sim::SimDeviceSpec> MakeDevices(int count) {
    std::vector<sim::SimDeviceSpec> devices = sim::GenerateDevices(count, CSettings{});
    static const char* const products[] = {"Zarn Solo A", "Zarn Hub 4", "Zarn Hub 16", "Zarn Solo B Comshade",
                                           "Zarn Hub 2X", "Zarn Solo D"};
    for (int i = 0; i < count; ++i) {
        sim::SimDeviceSpec& d = devices[size_t(i)];
        const uint32_t scrambled = (uint32_t(i) * 7919u) % uint32_t(count);
        d.network.ip = CIpAddress((127u << 24) | (100u << 16) | (scrambled + 1));
        d.network.strHostName = "host" + std::to_string((uint32_t(i) * 104729u) % 100003u);
        d.productName = products[i % 6];
        if (i % 10 == 3) d.network.ip = CIpAddress();
        if (i % 17 == 5) d.bMisconfigured = true;
    }
    return devices;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    CSettings settings;
    settings.interfaces = {"127.0.0.1"};
    settings.nQlnxPort = kPort;
    settings.nSilenceMs = 400;
    settings.nPassLimitMs = 20000;
    SetAppSettings(settings);

    sim::SimOptions options;
    options.strInterface = "127.0.0.1";
    options.nQlnxPort = kPort;
    options.bHttp = false;
    options.log = [](const std::string&) {};
    sim::CSimulator simulator(options, MakeDevices(count));
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }

    CDeviceList devices;
    CWizardSheet sheet(10, nullptr, &devices, &CreateWizardPage);
    sheet.ShowFirstPage();
    sheet.show();
    sheet.GetButton(ID_WIZNEXT)->click();
    auto* page = qobject_cast<CDiscoveryPage*>(sheet.GetActivePage());
    if (page == nullptr) {
        std::fprintf(stderr, "the discovery page did not open\n");
        return 1;
    }
    QElapsedTimer sweep;
    sweep.start();
    while (!page->IsSearchDone() && sweep.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    const size_t found = page->GetSnapshot() ? page->GetSnapshot()->GetCount() : 0;
    std::printf("discovery page, %d devices answering: %zu found, %d rows listed (sweep %.0f ms)\n", count, found,
                page->GetRowCount(), double(sweep.elapsed()));
    if (found == 0) return 1;

    // FinishedDiscovery to the filled, sorted list.
    std::vector<double> fill;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer t;
        t.start();
        SendMessage(page, FinishedDiscoveryMessage());
        QApplication::processEvents();  // the list paints
        fill.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("  FinishedDiscovery -> filled sorted list: median %.2f ms, best %.2f ms (target < 100 ms)\n",
                Median(fill), *std::min_element(fill.begin(), fill.end()));

    // Re-sorts by a heading click, every column in turn, both directions.
    const char* const names[] = {"IP address", "MAC address", "host name", "product name"};
    for (int column : {1, 2, 3, 0}) {
        std::vector<double> sorts;
        for (int i = 0; i < kRounds; ++i) {
            QElapsedTimer t;
            t.start();
            page->OnColumnClick(column);
            QApplication::processEvents();
            sorts.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("  re-sort by %-12s: median %.2f ms, best %.2f ms (target < 100 ms)\n", names[column],
                    Median(sorts), *std::min_element(sorts.begin(), sorts.end()));
    }
    return 0;
}
