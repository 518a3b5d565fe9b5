// Port selection page with a 16-port device, on the offscreen platform:
//  1. the page shown (window built from its template, the 16 rows filled,
//     activated and painted),
//  2. Select All (16 rows ticked, buttons updated, painted),
//  3. Next (ports transferred, the scenario page built and shown).
// Each step runs on the user-interface thread from the event that starts it
// until the event queue is empty; the figure is the wall time of that. The
// user interface stays responsive when no step takes more than 50 ms.
// Prints figures; asserts nothing about speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

#include <QPushButton>
#include <QAbstractButton>
#include <QApplication>

#include "core/config/device_data.h"
#include "programs/kvrwiz/page_factory.h"
#include "ui/pages/port_selection_page.h"
#include "ui/shell/wizard_sheet.h"

using namespace kvr;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Drain() {
    // Until nothing is left to do (queued button updates, repaints).
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

struct Figures {
    std::vector<double> show, selectAll, next;
};

void Round(Figures& figures) {
    CDeviceList devices;
    devices.push_back(std::make_unique<CDeviceData>(16));
    CDeviceData* device = devices.front().get();
    device->m_strProductName = "KVR-16S";
    device->m_ports[0].m_nState = PORT_STATE_CONFIGURED;
    for (int i = 0; i < 16; ++i) device->m_ports[size_t(i)].m_strDescription = i % 2 ? "Line " + std::to_string(i) : "";

    bool first = true;
    CWizardSheet sheet(10, nullptr, &devices, [&](int nType, CDeviceData* pDevice) {
        if (first) {
            first = false;
            auto page = CreateWizardPage(PAGE_PORT_SELECTION, device);
            page->SetDevice(device);
            return page;
        }
        return CreateWizardPage(nType, pDevice);
    });
    sheet.show();
    Drain();

    auto t0 = Clock::now();
    sheet.ShowFirstPage();
    Drain();
    figures.show.push_back(Ms(Clock::now() - t0));

    auto* page = qobject_cast<CPortSelectionPage*>(sheet.GetActivePage());
    auto* selectAll = qobject_cast<QAbstractButton*>(page->GetDlgItem(IDC_PORT_SELECT_ALL));
    t0 = Clock::now();
    selectAll->click();
    Drain();
    figures.selectAll.push_back(Ms(Clock::now() - t0));

    t0 = Clock::now();
    sheet.GetButton(ID_WIZNEXT)->click();
    Drain();
    figures.next.push_back(Ms(Clock::now() - t0));
    if (device->GetUnconfiguredPortCount() != 0 || sheet.GetActivePage() == page)
        std::fprintf(stderr, "unexpected state after Next\n");
}

void Print(const char* name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    std::printf("  %-38s median %6.2f ms  mean %6.2f ms  max %6.2f ms  %s\n", name, v[v.size() / 2], mean, v.back(),
                v.back() <= 50.0 ? "(within 50 ms)" : "(ABOVE 50 ms)");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int kRounds = 20;
    Figures figures;
    Round(figures);  // warm-up: fonts, pictures, templates loaded once
    figures = {};
    for (int i = 0; i < kRounds; ++i) Round(figures);
    std::printf("port selection page, 16-port device, %d rounds (%s platform)\n", kRounds,
                qPrintable(QGuiApplication::platformName()));
    Print("show page (build, fill 16 rows, paint)", figures.show);
    Print("Select All", figures.selectAll);
    Print("Next (transfer, scenario page shown)", figures.next);
    return 0;
}
