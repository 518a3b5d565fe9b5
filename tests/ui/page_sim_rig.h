#pragma once
// Simulated devices for the page tests: an embedded kvrsim on 127.0.0.1
// (QLNX on a port of the test's own, web servers on the devices' loopback
// addresses when asked for) and the wizard's settings pointed at it, with
// shortened protocol timings. Run inside a private network namespace with
// lo up (ctest under ./run test does this).
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/settings.h"
#include "core/config/address_values.h"
#include "programs/kvrsim/simulator.h"
#include "ui/system/app_settings.h"

namespace kvrtest {

// A device description: `ip` empty = no address yet.
inline kvr::sim::SimDeviceSpec SimDevice(const std::string& mac, const std::string& ip, const std::string& product,
                                         const std::string& host = {}, int nPorts = 0) {
    kvr::sim::SimDeviceSpec s;
    s.mac = kvr::CMacAddress(mac);
    s.productName = product;
    if (nPorts > 0) s.portCount = nPorts;
    s.level = kvr::sim::InfoLevel::Network;
    if (!ip.empty()) {
        s.network.ip = *kvr::CIpAddress::FromString(ip);
        s.network.subnetMask = kvr::CIpAddress(255, 0, 0, 0);
    }
    s.network.strHostName = host;
    s.nRebootDelayMs = 100;
    return s;
}

class CPageSimRig {
public:
    // Starts the simulator with `devices` on QLNX port `nQlnxPort` and makes
    // the settings of the run point at it.
    CPageSimRig(std::vector<kvr::sim::SimDeviceSpec> devices, unsigned short nQlnxPort, bool bHttp = false,
                unsigned short nHttpPort = 8080) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        settings.interfaces = {"127.0.0.1"};
        settings.nQlnxPort = nQlnxPort;
        settings.nSilenceMs = 150;
        settings.nReplyWaitMs = 1500;
        settings.nPauseMs = 20;
        settings.nPassLimitMs = 3000;
        settings.nHttpPort = nHttpPort;
        settings.nHttpConnectTimeoutMs = 1000;
        settings.nHttpTransferTimeoutMs = 3000;
        kvr::sim::SimOptions o;
        o.strInterface = "127.0.0.1";
        o.nQlnxPort = nQlnxPort;
        o.nHttpPort = nHttpPort;
        o.bHttp = bHttp;
        o.log = [](const std::string&) {};
        sim = std::make_unique<kvr::sim::CSimulator>(o, std::move(devices));
        std::string error;
        if (!sim->Start(error)) throw std::runtime_error("simulator: " + error);
        kvr::SetAppSettings(settings);
    }
    ~CPageSimRig() { sim->Stop(); }

    kvr::CSettings settings;
    std::unique_ptr<kvr::sim::CSimulator> sim;
};

}  // namespace kvrtest
