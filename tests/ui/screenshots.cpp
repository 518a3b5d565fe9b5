// Renders every page and dialog of the wizard to PNG files:
//   kvrwiz_screenshots <output folder>
// Run it on the offscreen platform inside a private network namespace
// (scripts/screenshots.sh does both): some pages talk to the network.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "core/common/string_table.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/network_diagnosis.h"
#include "core/discovery/qlnx_client.h"
#include "programs/kvrsim/simulator.h"
#include "programs/kvrwiz/page_factory.h"
#include "tests/integration/qlnx_fake_device.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/dialogs/apply_more_dlg.h"
#include "ui/dialogs/port_use_dlg.h"
#include "ui/dialogs/diagnosis_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/framework/image_resources.h"
#include "ui/framework/ip_address_ctrl.h"
#include "ui/framework/list_ctrl.h"
#include "ui/pages/config_summary_page.h"
#include "ui/pages/discovery_page.h"
#include "ui/pages/port_settings_page.h"
#include "ui/pages/save_config_page.h"
#include "ui/shell/help_viewer.h"
#include "ui/shell/wizard_sheet.h"
#include "ui/system/app_settings.h"
#include "ui/system/browser.h"

using namespace kvr;

namespace {

QString g_dir;
int g_nFiles = 0;
int g_nFailures = 0;  // pages that did not reach the state they are shown in

void Save(QWidget* w, const QString& name) {
    w->show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = g_dir + "/" + name + ".png";
    if (w->grab().save(path)) {
        ++g_nFiles;
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }
}

std::unique_ptr<CDeviceData> SampleDevice() {
    auto device = std::make_unique<CDeviceData>(4);
    device->m_strProductName = "KVR-4S";
    device->m_network.m_mac = CMacAddress(0x00, 0x50, 0xC2, 0x12, 0x34, 0x56);
    return device;
}

// Processes events for a while (the pages below run real work).
void SpinFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool SpinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The port settings, summary and save pages, the save page against
// simulated devices on loopback: while saving, after success, after a
// failure (the device does not come back from its reboot).
void RenderPortSummaryAndSave() {
    constexpr unsigned short kQlnxPort = 23691;
    constexpr unsigned short kHttpPort = 8091;
    auto spec = [](const char* mac, const char* ip, bool bNeverBack) {
        sim::SimDeviceSpec s;
        s.mac = CMacAddress(mac);
        s.productName = "Zarn Solo A";
        s.portCount = 1;
        s.level = sim::InfoLevel::Network;
        s.network.ip = *CIpAddress::FromString(ip);
        s.network.subnetMask = CIpAddress(255, 0, 0, 0);
        s.network.gateway = CIpAddress(127, 0, 0, 1);
        s.network.strHostName = "press-line-1";
        s.nRebootDelayMs = 1500;
        s.faults.bRebootNever = bNeverBack;
        // One password for both channels, so that the save run needs no login.
        s.strQlnxPassword = s.strWebPassword = CSettings{}.strFactoryPassword;
        return s;
    };
    sim::SimOptions options;
    options.strInterface = "127.0.0.1";
    options.nQlnxPort = kQlnxPort;
    options.nHttpPort = kHttpPort;
    options.log = [](const std::string&) {};
    sim::CSimulator simulator(options, {spec("00:20:4A:3C:20:01", "127.0.0.41", false),
                                        spec("00:20:4A:3C:20:02", "127.0.0.42", true)});
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "simulated devices: %s (save pages not rendered)\n", error.c_str());
        ++g_nFailures;
        return;
    }
    const CSettings saved = AppSettings();
    CSettings settings = saved;
    settings.interfaces = {"127.0.0.1"};
    settings.nQlnxPort = kQlnxPort;
    settings.nHttpPort = kHttpPort;
    settings.nSilenceMs = 200;
    settings.nPauseMs = 300;
    settings.raw["timing.wait_for_device_s"] = "2";
    SetAppSettings(settings);
    // A dialog nobody answers would hold the renderer for ever: cancel it
    // and count it as a failure.
    SetDialogHook([](CDialog& dialog) {
        std::fprintf(stderr, "unexpected dialog \"%s\" cancelled\n", qPrintable(dialog.windowTitle()));
        ++g_nFailures;
        return IDCANCEL;
    });

    for (const char* mac : {"00:20:4A:3C:20:01", "00:20:4A:3C:20:02"}) {
        const bool bGood = std::string(mac).back() == '1';
        CQlnxClient finder(settings);
        std::unique_ptr<CDiscoveredDevice> record = finder.FindDevice(CMacAddress(mac));
        if (!record) {
            std::fprintf(stderr, "device %s not found\n", mac);
            ++g_nFailures;
            continue;
        }
        CDeviceList devices;
        auto device = std::make_unique<CDeviceData>(1);
        device->m_strProductName = record->m_strProductName;
        device->m_network.SetFromRecord(*record);
        device->m_network.m_bDhcp = false;
        device->m_ports[0].m_nState = PORT_STATE_SELECTED;
        CDeviceData* pDevice = device.get();
        devices.push_back(std::move(device));
        bool first = true;
        CWizardSheet sheet(10, nullptr, &devices, [&](int nType, CDeviceData* pDev) -> std::unique_ptr<CWizardPage> {
            if (first) {
                first = false;
                auto page = std::make_unique<CPortSettingsPage>();
                page->SetDevice(pDevice);
                page->ApplyScenario(pDevice, SCENARIO_TCP_SERVER);
                return page;
            }
            return CreateWizardPage(nType, pDev);
        });
        sheet.ShowFirstPage();
        if (bGood) Save(&sheet, "page_15_port_settings");
        sheet.GetButton(ID_WIZNEXT)->click();
        SpinFor(50);
        if (bGood) Save(&sheet, "page_16_summary");
        sheet.GetButton(ID_WIZNEXT)->click();
        auto* page = qobject_cast<CSaveConfigPage*>(sheet.GetActivePage());
        if (page == nullptr) continue;
        if (bGood) {
            SpinUntil([page] { return page->m_strProgress.find("Rebooting") != std::string::npos || !page->IsSaving(); },
                      30000);
            SpinFor(1200);  // a few seconds of the estimate
            Save(&sheet, "page_17_save_saving");
        }
        if (!SpinUntil([page] { return !page->IsSaving(); }, 60000)) {
            std::fprintf(stderr, "the save run of %s did not end\n", mac);
            ++g_nFailures;
        }
        SpinFor(50);
        if (page->IsSuccess() != bGood) {
            std::fprintf(stderr, "the save run of %s ended %s:\n%s", mac, page->IsSuccess() ? "well" : "badly",
                         page->GetLog().c_str());
            ++g_nFailures;
        }
        Save(&sheet, bGood ? "page_17_save_success" : "page_17_save_failed");
    }
    SetDialogHook({});
    SetAppSettings(saved);
}

// "Apply to More Devices" against simulated devices on loopback: choosing
// (four devices of the kind, one without an address, numbered from an
// address with host names from a pattern), running, and done with one
// failure (a device that does not come back from its reboot).
void RenderApplyMore() {
    constexpr unsigned short kQlnxPort = 23692;
    constexpr unsigned short kHttpPort = 8092;
    auto spec = [](const char* mac, const char* ip, bool bNeverBack) {
        sim::SimDeviceSpec s;
        s.mac = CMacAddress(mac);
        s.productName = "Zarn Hub 4";
        s.portCount = 4;
        s.level = sim::InfoLevel::Network;
        if (*ip) {
            s.network.ip = *CIpAddress::FromString(ip);
            s.network.subnetMask = CIpAddress(255, 0, 0, 0);
        }
        s.network.strHostName = "hub";
        s.nRebootDelayMs = 2500;
        s.faults.bRebootNever = bNeverBack;
        s.strQlnxPassword = s.strWebPassword = CSettings{}.strFactoryPassword;
        return s;
    };
    sim::SimOptions options;
    options.strInterface = "127.0.0.1";
    options.nQlnxPort = kQlnxPort;
    options.nHttpPort = kHttpPort;
    options.log = [](const std::string&) {};
    sim::CSimulator simulator(options, {spec("00:20:4A:3C:30:01", "127.0.0.81", false),
                                        spec("00:20:4A:3C:30:02", "127.0.0.82", false),
                                        spec("00:20:4A:3C:30:03", "", false),
                                        spec("00:20:4A:3C:30:04", "127.0.0.84", true),
                                        spec("00:20:4A:3C:30:05", "127.0.0.85", false)});
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "simulated devices: %s (Apply to More Devices not rendered)\n", error.c_str());
        ++g_nFailures;
        return;
    }
    // The results of the rendered run go to a folder of the renderer's own.
    QTemporaryDir state;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    const CSettings saved = AppSettings();
    CSettings settings = saved;
    settings.interfaces = {"127.0.0.1"};
    settings.nQlnxPort = kQlnxPort;
    settings.nHttpPort = kHttpPort;
    settings.nSilenceMs = 200;
    settings.nPauseMs = 100;
    settings.raw["timing.wait_for_device_s"] = "6";
    SetAppSettings(settings);
    SetDialogHook([](CDialog& dialog) {
        std::fprintf(stderr, "unexpected dialog \"%s\" cancelled\n", qPrintable(dialog.windowTitle()));
        ++g_nFailures;
        return IDCANCEL;
    });
    // "Apply this configuration to N devices?" is answered OK.
    SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    CQlnxClient finder(settings);
    std::unique_ptr<CDiscoveredDevice> record = finder.FindDevice(CMacAddress("00:20:4A:3C:30:01"));
    if (!record) {
        std::fprintf(stderr, "the saved device was not found\n");
        ++g_nFailures;
    } else {
        CDeviceData device(record->GetPortCount());
        device.m_strProductName = record->m_strProductName;
        device.m_network.SetFromRecord(*record);
        device.m_network.m_bDhcp = false;
        for (CPortData& p : device.m_ports) {
            p.m_nScenario = SCENARIO_TCP_SERVER;
            p.m_nState = PORT_STATE_CONFIGURED;
        }
        CApplyMoreDlg dialog(device, settings);
        dialog.Create();
        dialog.show();
        if (!SpinUntil([&] { return dialog.GetState() == CApplyMoreDlg::State::Choosing; }, 30000)) ++g_nFailures;
        qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_MORE_SELECT_ALL))->click();
        if (auto* start = GetDlgItemAs<CIpAddressCtrl>(&dialog, IDC_MORE_START)) start->SetAddress(127, 0, 0, 90);
        SetDlgItemText(&dialog, IDC_MORE_PATTERN, "line-{n}");
        SpinFor(100);
        Save(&dialog, "dialog_apply_more_choosing");
        qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_MORE_APPLY))->click();
        SpinUntil([&] { return !dialog.IsRunning() || dialog.DoneCount() > 0; }, 30000);
        SpinFor(300);
        Save(&dialog, "dialog_apply_more_running");
        if (!SpinUntil([&] { return dialog.GetState() == CApplyMoreDlg::State::Done; }, 120000)) {
            std::fprintf(stderr, "the run of Apply to More Devices did not end\n");
            ++g_nFailures;
        }
        SpinFor(50);
        Save(&dialog, "dialog_apply_more_done");

        // The login of a refused channel, with the count of the devices
        // that refused it.
        CFleetLoginDlg login(&dialog);
        login.SetRefusal(fleet::PasswordChannel::Web, 3);
        login.Create();
        Save(&login, "dialog_apply_more_password");

        // The faults of an imported table: as many as there are, in a
        // window that scrolls.
        std::string faults = "1 devices were taken from the table.\n2 rows bring their own passwords.\n\n" +
                             LoadString(5319) + "\n";
        for (int i = 0; i < 60; ++i)
            faults += "/home/site/devices.csv:" + std::to_string(i + 3) + ": ip: \"127.0.1." + std::to_string(256 + i) +
                      "\" is not an IPv4 address (four numbers 0-255 separated by dots)\n";
        faults += "\n" + LoadString(5320) + "\n00:20:4A:3C:40:01\n";
        CImportFaultsDlg importFaults(&dialog);
        importFaults.SetText(faults);
        importFaults.Create();
        Save(&importFaults, "dialog_apply_more_import_faults");
    }
    SetMessageBoxHook({});
    SetDialogHook({});
    SetAppSettings(saved);
    if (oldState.isNull()) qunsetenv("XDG_STATE_HOME");
    else qputenv("XDG_STATE_HOME", oldState);
}

// A page of the program shown as the first page of a sheet.
class CStepPage : public CWizardPage {
public:
    explicit CStepPage(int nStep) : CWizardPage(116), m_nShowStep(nStep) {}
    bool OnSetActive() override {
        CWizardPage::OnSetActive();
        SetStep(m_nShowStep);
        return true;
    }
    int m_nShowStep;
};

void SettleFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The discovery page in its states and the IP settings page, against
// simulated devices on 127.0.0.1 (the QLNX port is the renderer's own).
void RenderDiscoveryAndIpSettings() {
    constexpr unsigned short kPort = 23690;
    auto device = [](const char* mac, const char* ip, const char* product, const char* host) {
        sim::SimDeviceSpec s;
        s.mac = CMacAddress(mac);
        s.productName = product;
        s.level = sim::InfoLevel::Network;
        if (*ip) s.network.ip = *CIpAddress::FromString(ip);
        s.network.subnetMask = CIpAddress(255, 0, 0, 0);
        s.network.gateway = CIpAddress(127, 0, 0, 1);
        s.network.strHostName = host;
        return s;
    };
    std::vector<sim::SimDeviceSpec> devices = {
        device("00:20:4A:3C:10:01", "127.0.0.21", "Zarn Solo A", "press-line-1"),
        device("00:20:4A:3C:10:02", "", "Zarn Solo B", ""),
        device("00:20:4A:3C:10:03", "127.0.0.23", "Zarn Hub 4", "scales"),
        device("00:20:4A:3C:10:04", "127.0.0.24", "Zarn Hub 16", "lab-rack"),
        device("00:20:4A:3C:10:05", "127.0.0.25", "Zarn Solo D Comshade", "barcode"),
    };
    devices[2].bMisconfigured = true;
    sim::SimOptions options;
    options.strInterface = "127.0.0.1";
    options.nQlnxPort = kPort;
    options.bHttp = false;
    options.log = [](const std::string&) {};
    sim::CSimulator simulator(options, devices);
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "simulated devices: %s (discovery pages not rendered)\n", error.c_str());
        ++g_nFailures;
        return;
    }
    CSettings settings = AppSettings();
    settings.interfaces = {"127.0.0.1"};
    settings.nQlnxPort = kPort;
    settings.nSilenceMs = 300;
    SetAppSettings(settings);

    auto waitListed = [](CWizardSheet& sheet) {
        QElapsedTimer timer;
        timer.start();
        auto* page = qobject_cast<CDiscoveryPage*>(sheet.GetActivePage());
        while (page && timer.elapsed() < 20000 &&
               !GetDlgItem(page->GetSafeHwnd(), IDC_DISCOVERY_REFRESH)->isEnabled())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        SettleFor(100);
    };
    {
        CDeviceList list;
        CWizardSheet sheet(10, nullptr, &list, &CreateWizardPage);
        sheet.ShowFirstPage();
        sheet.show();
        sheet.GetButton(ID_WIZNEXT)->click();
        Save(&sheet, "page_02_discovery_searching");
        waitListed(sheet);
        Save(&sheet, "page_02_discovery_listed");
        if (auto* page = qobject_cast<CDiscoveryPage*>(sheet.GetActivePage())) {
            page->OnColumnClick(DISCOVERY_COL_HOST);
            page->OnColumnClick(DISCOVERY_COL_HOST);
            Save(&sheet, "page_02_discovery_sorted_by_host_descending");
            page->OnColumnClick(DISCOVERY_COL_IP);
            for (int row = 0; row < page->GetRowCount(); ++row)
                if (page->GetRowText(row, DISCOVERY_COL_MAC) == "00:20:4A:3C:10:01")
                    page->GetList()->SelectItem(row);
            sheet.GetButton(ID_WIZNEXT)->click();
            SettleFor(100);
            Save(&sheet, "page_03_ip_settings");
        }
    }
    {
        // Peer mode: the first device is configured already.
        CDeviceList list;
        auto first = std::make_unique<CDeviceData>(1);
        first->m_network.m_mac = CMacAddress("00:20:4A:3C:10:01");
        list.push_back(std::move(first));
        CWizardSheet sheet(10, nullptr, &list, [](int nType, CDeviceData* pDevice) -> std::unique_ptr<CWizardPage> {
            // The page before works under the serial bridge scenario.
            auto page = CreateWizardPage(nType, pDevice);
            if (nType == PAGE_WELCOME && page) page->ApplyScenario(nullptr, SCENARIO_SERIAL_BRIDGE);
            return page;
        });
        sheet.ShowFirstPage();
        sheet.show();
        sheet.GetButton(ID_WIZNEXT)->click();
        waitListed(sheet);
        Save(&sheet, "page_02_discovery_peer");
    }
    {
        // Nobody answers.
        settings.nQlnxPort = kPort + 1;
        SetAppSettings(settings);
        CDeviceList list;
        CWizardSheet sheet(10, nullptr, &list, &CreateWizardPage);
        sheet.ShowFirstPage();
        sheet.show();
        sheet.GetButton(ID_WIZNEXT)->click();
        waitListed(sheet);
        Save(&sheet, "page_02_discovery_none_found");
    }
    simulator.Stop();
}

// The diagnosis of a PC with one card behind an nftables input chain that
// drops new datagrams (no file of the real machine is read).
DiagnosisProbes FirewalledProbes() {
    DiagnosisProbes probes;
    probes.strRoot = QDir::tempPath().toStdString() + "/kvr-no-such-root";
    probes.strProcRoot = probes.strRoot;
    probes.listInterfaces = [] {
        net::InterfaceInfo card;
        card.strName = "enp3s0";
        card.bUp = card.bRunning = card.bMulticast = true;
        card.addresses = {htonl(0xC6336401)};  // 198.51.100.1
        return std::vector<net::InterfaceInfo>{card};
    };
    probes.bus = NoSystemBusProbe();
    probes.readNftRuleset = [] {
        return std::optional<std::string>(R"({"nftables": [{"chain": {"family": "inet", "table": "filter",
            "name": "input", "type": "filter", "hook": "input", "prio": 0, "policy": "drop"}}]})");
    };
    return probes;
}

// A second host answering for a device's MAC (the row in conflict), and a
// search that nothing answered behind a host firewall with the whole
// diagnosis behind "Details...". Scripted answers on 127.0.0.1: the device
// and its neighbours from 127.0.0.21, the stranger a little later from
// 127.0.0.66.
void RenderDiscoveryConflictAndDiagnosis() {
    constexpr unsigned short kPort = 23692;
    const CMacAddress claimed("00:20:4A:3C:10:01");
    auto answer = [](const CMacAddress& mac, const char* ip, const char* host, const char* product) {
        return test::PacketBuilder(2)
            .Mac(mac)
            .Ip(0x02, *CIpAddress::FromString(ip))
            .Ip(0x03, CIpAddress(255, 0, 0, 0))
            .Text(0x04, host)
            .Text(0x0D, product)
            .Build();
    };
    test::FakeQlnxDevice devices(
        kPort,
        [&](const test::SeenRequest& r) -> std::vector<std::vector<uint8_t>> {
            if (r.Type() != 1) return {};
            return {answer(claimed, "127.0.0.21", "press-line-1", "Zarn Solo A"),
                    answer(CMacAddress("00:20:4A:3C:10:03"), "127.0.0.23", "scales", "Zarn Hub 4"),
                    answer(CMacAddress("00:20:4A:3C:10:04"), "127.0.0.24", "lab-rack", "Zarn Hub 16")};
        },
        "224.0.5.128", "127.0.0.21");
    test::FakeQlnxDevice stranger(
        kPort,
        [&](const test::SeenRequest& r) -> std::vector<std::vector<uint8_t>> {
            if (r.Type() != 1) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return {answer(claimed, "127.0.0.66", "press-line-1", "Zarn Solo A")};
        },
        "224.0.5.128", "127.0.0.66");
    if (!devices.IsOk() || !stranger.IsOk()) {
        std::fprintf(stderr, "scripted answers cannot start (conflict page not rendered)\n");
        ++g_nFailures;
        return;
    }
    CSettings settings = AppSettings();
    settings.interfaces = {"127.0.0.1"};
    settings.nQlnxPort = kPort;
    settings.nSilenceMs = 300;
    SetAppSettings(settings);
    auto waitListed = [](CWizardSheet& sheet) {
        auto* page = qobject_cast<CDiscoveryPage*>(sheet.GetActivePage());
        const bool bDone = page && SpinUntil([page] {
            return GetDlgItem(page->GetSafeHwnd(), IDC_DISCOVERY_REFRESH)->isEnabled();
        }, 20000);
        SettleFor(100);
        return bDone;
    };
    {
        CDeviceList list;
        CWizardSheet sheet(10, nullptr, &list, &CreateWizardPage);
        sheet.ShowFirstPage();
        sheet.show();
        sheet.GetButton(ID_WIZNEXT)->click();
        auto* page = qobject_cast<CDiscoveryPage*>(sheet.GetActivePage());
        bool bConflict = false;
        if (waitListed(sheet) && page) {
            for (int row = 0; row < page->GetRowCount(); ++row) {
                const CDiscoveredDevice* record = page->GetRowRecord(row);
                if (record && record->IsInConflict()) bConflict = true;
            }
        }
        if (!bConflict) {
            std::fprintf(stderr, "no row in conflict on the discovery page\n");
            ++g_nFailures;
        }
        Save(&sheet, "page_02_discovery_conflict");
    }
    {
        // Nothing answers, and the host firewall is in the way.
        settings.nQlnxPort = kPort + 1;
        SetAppSettings(settings);
        CDeviceList list;
        CWizardSheet sheet(10, nullptr, &list, [](int nType, CDeviceData* pDevice) {
            std::unique_ptr<CWizardPage> page = CreateWizardPage(nType, pDevice);
            if (auto* discovery = qobject_cast<CDiscoveryPage*>(page.get()))
                discovery->SetDiagnosisProbes(FirewalledProbes());
            return page;
        });
        sheet.ShowFirstPage();
        sheet.show();
        sheet.GetButton(ID_WIZNEXT)->click();
        auto* page = qobject_cast<CDiscoveryPage*>(sheet.GetActivePage());
        if (!waitListed(sheet) || page == nullptr || page->GetDiagnosisText().empty()) {
            std::fprintf(stderr, "the discovery page shows no diagnosis\n");
            ++g_nFailures;
            return;
        }
        Save(&sheet, "page_02_discovery_none_found_firewall");
        CDiagnosisDlg details(&sheet);
        details.SetText(page->GetDiagnosisText());
        details.Create();
        Save(&details, "dialog_diagnosis_details");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvrwiz_screenshots <output folder>\n");
        return 2;
    }
    g_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_dir);
    SetShellOpenHook([](const std::string&) { return true; });

    CDeviceList devices;
    devices.push_back(SampleDevice());
    CDeviceData* device = devices.front().get();

    {
        CWizardSheet sheet(10, nullptr, &devices, &CreateWizardPage);
        sheet.ShowFirstPage();
        Save(&sheet, "page_01_welcome");
    }
    // Every other page the program has, as the first page of a sheet.
    RenderDiscoveryAndIpSettings();
    RenderDiscoveryConflictAndDiagnosis();
    RenderPortSummaryAndSave();
    RenderApplyMore();
    {
        // "Use a Port from This PC" for a device saved with a Telnet port
        // and a TCP server port.
        CDeviceData saved(4);
        saved.m_strProductName = "KVR-4S";
        saved.m_network.m_mac = CMacAddress(0x00, 0x50, 0xC2, 0x12, 0x34, 0x56);
        saved.m_network.m_strHostName = "press-1";
        saved.m_network.m_device.m_ip = *CIpAddress::FromString("198.51.100.21");
        saved.m_ports[0].m_nScenario = SCENARIO_TELNET_SERVER;
        saved.m_ports[1].m_nScenario = SCENARIO_TCP_SERVER;
        CPortUseDlg ports(saved, nullptr, "/usr/bin/kvrtty");
        ports.Create();
        Save(&ports, "dialog_port_use");
    }
    for (int type = 2; type <= 14; ++type) {
        // The discovery and IP settings pages are rendered with simulated
        // devices, the port settings, summary and save pages above.
        if (type == PAGE_DISCOVERY || type == PAGE_IP_SETTINGS) continue;
        if (type == 4 || (type >= 9 && type <= 11)) continue;  // no page of their own
        auto probe = CreateWizardPage(type, device);
        if (!probe) continue;
        probe.reset();
        bool first = true;
        CWizardSheet sheet(10, nullptr, &devices, [&](int nType, CDeviceData* pDevice) {
            if (first) {
                first = false;
                auto page = CreateWizardPage(type, device);
                if (page) page->SetDevice(device);
                return page;
            }
            return CreateWizardPage(nType, pDevice);
        });
        sheet.ShowFirstPage();
        Save(&sheet, QStringLiteral("page_%1").arg(type, 2, 10, QLatin1Char('0')));
    }
    // The serial port pages in the middle of a cycle: ports configured
    // earlier (greyed), a ticked port with its description, and outgoing
    // UDP destinations on the selected port.
    {
        CDeviceList cycleDevices;
        cycleDevices.push_back(std::make_unique<CDeviceData>(16));
        CDeviceData* cycle = cycleDevices.front().get();
        cycle->m_strProductName = "KVR-16S";
        const char* descriptions[] = {"Console", "", "Barcode scanner", "", "Scale"};
        for (int i = 0; i < 5; ++i) {
            cycle->m_ports[size_t(i)].m_nState = i == 3 ? PORT_STATE_SELECTED : i == 1 ? PORT_STATE_UNCONFIGURED : PORT_STATE_CONFIGURED;
            cycle->m_ports[size_t(i)].m_strDescription = descriptions[i];
        }
        CUdpClientData& udp = cycle->m_ports[3].m_udpClient;
        udp.Add(CDestinationData("Logger", "10.0.0.9", 5000));
        udp.Add(CDestinationData("", "collector.example", 5001));
        udp.Add(CDestinationData("Backup", "10.0.0.10", 5000));
        for (int type : {int(PAGE_PORT_SELECTION), int(PAGE_SCENARIO_OUTGOING_UDP)}) {
            bool first = true;
            CWizardSheet sheet(10, nullptr, &cycleDevices, [&](int nType, CDeviceData* pDevice) {
                if (first) {
                    first = false;
                    auto page = CreateWizardPage(type, cycle);
                    if (page) page->SetDevice(cycle);
                    return page;
                }
                return CreateWizardPage(nType, pDevice);
            });
            sheet.ShowFirstPage();
            Save(&sheet, QStringLiteral("page_%1_in_cycle").arg(type, 2, 10, QLatin1Char('0')));
        }
    }
    for (int step : {3, 5}) {
        CWizardSheet sheet(10, nullptr, &devices, [step](int, CDeviceData*) { return std::make_unique<CStepPage>(step); });
        sheet.ShowFirstPage();
        Save(&sheet, QStringLiteral("frame_step_%1").arg(step));
    }
    {
        CAboutDlg about;
        about.Create();
        Save(&about, "dialog_about");
    }
    {
        CConnectDlg connect;
        CDiscoveredDevice record;
        record.m_ip = CIpAddress(192, 168, 1, 20);
        connect.SetRecord(&record);
        connect.Create();
        Save(&connect, "dialog_connect");
    }
    {
        CErrorReportDlg report;
        std::string log;
        for (int i = 1; i <= 40; ++i)
            log += "Step " + std::to_string(i) + ": set port " + std::to_string(i % 4 + 1) + " ... OK\r\n";
        report.SetText(log);
        report.Create();
        Save(&report, "dialog_error_report");
    }
    for (int topic : {100, 1600, 2300}) {
        CWizardSheet sheet(10, nullptr, &devices, &CreateWizardPage);
        sheet.ShowFirstPage();
        sheet.show();
        ShowHelpTopic(topic, &sheet);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("HelpWindow") && w->isVisible())
                Save(w, QStringLiteral("help_%1").arg(topic));
        CloseHelp();
    }
    {
        // Every picture of the program, on white and on the panel's blue.
        const QStringList names = QDir(":/images").entryList({"*.svg", "*.png"}, QDir::Files, QDir::Name);
        const int cell = 150, columns = 6;
        const int rows = int((names.size() + columns - 1) / columns);
        QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        for (int i = 0; i < names.size(); ++i) {
            const QRect box((i % columns) * cell, (i / columns) * cell, cell, cell);
            painter.fillRect(box.adjusted(2, 2, -2 - cell / 2, -2), QColor(0x0c, 0x32, 0x72));
            const std::string name = QFileInfo(names[i]).completeBaseName().toStdString();
            QSize size = ResourceImageSize(name);
            size.scale(QSize(cell - 10, cell - 30), Qt::KeepAspectRatio);
            if (size.width() > ResourceImageSize(name).width() * 2) size = ResourceImageSize(name) * 2;
            const QImage image = LoadResourceImage(name, size, 1.0);
            painter.drawImage(box.center() - QPoint(image.width() / 2, image.height() / 2 + 8), image);
            painter.drawText(box.adjusted(0, 0, 0, -4), Qt::AlignHCenter | Qt::AlignBottom, QString::fromStdString(name));
        }
        painter.end();
        if (sheet.save(g_dir + "/artwork.png")) ++g_nFiles;
    }
    {
        // The welcome page and the dialogs in a dark theme: a dark header
        // band with light text, readable links.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(55, 55, 60));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
        dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
        dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
        QApplication::setPalette(dark);
        {
            CWizardSheet sheet(10, nullptr, &devices, &CreateWizardPage);
            sheet.ShowFirstPage();
            Save(&sheet, "dark_page_01_welcome");
        }
        {
            CAboutDlg about;
            about.Create();
            Save(&about, "dark_dialog_about");
        }
        {
            CConnectDlg connect;
            connect.Create();
            Save(&connect, "dark_dialog_connect");
        }
    }
    std::printf("%d files, %d failures\n", g_nFiles, g_nFailures);
    return g_nFiles > 0 && g_nFailures == 0 ? 0 : 1;
}
