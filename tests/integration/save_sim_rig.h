#pragma once
// Simulated devices on loopback for the save tests and the save benchmark:
// an embedded simulator on 127.0.0.1 (QLNX on a port of its own, web servers
// on the devices' addresses) and settings with shortened protocol timings.
// Must run inside a private network namespace with lo up.
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/settings.h"
#include "core/config/device_data.h"
#include "core/config/port_data.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "programs/kvrsim/simulator.h"

namespace kvrtest {

inline constexpr unsigned short kRigQlnxPort = 23623;
inline constexpr unsigned short kRigHttpPort = 8080;

// One device spec with the passwords the tests use by default.
inline kvr::sim::SimDeviceSpec RigDevice(const std::string& mac, const std::string& ip, int nPorts = 4) {
    kvr::sim::SimDeviceSpec s;
    s.mac = kvr::CMacAddress(mac);
    s.productName = "KVR-" + std::to_string(nPorts);
    s.portCount = nPorts;
    s.level = kvr::sim::InfoLevel::Network;
    if (!ip.empty()) {
        s.network.ip = *kvr::CIpAddress::FromString(ip);
        s.network.subnetMask = kvr::CIpAddress(255, 0, 0, 0);
    }
    s.strQlnxPassword = kvr::CSettings{}.strFactoryPassword;
    s.strWebPassword = s.strQlnxPassword;  // one password for both channels
    s.nRebootDelayMs = 100;
    return s;
}

struct SaveRig {
    kvr::CSettings settings;
    std::unique_ptr<kvr::sim::CSimulator> sim;
    std::unique_ptr<kvr::CQlnxClient> finder;  // plays the discovery page's engine

    // The settings of a run against the rig's devices (for a process of its
    // own too): its QLNX and web ports, shortened timings, no proxy.
    static kvr::CSettings Settings(int nPauseMs = 20, int nSilenceMs = 150) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        kvr::CSettings settings;
        settings.interfaces = {"127.0.0.1"};
        settings.nQlnxPort = kRigQlnxPort;
        settings.nSilenceMs = nSilenceMs;
        settings.nReplyWaitMs = 1500;
        settings.nPauseMs = nPauseMs;
        settings.nPassLimitMs = 3000;
        settings.nHttpPort = kRigHttpPort;
        settings.nHttpConnectTimeoutMs = 1000;
        settings.nHttpTransferTimeoutMs = 3000;
        return settings;
    }

    // `strSerialDir`: where the ports' instrument ends are linked (empty:
    // nowhere).
    explicit SaveRig(std::vector<kvr::sim::SimDeviceSpec> specs, int nPauseMs = 20, int nSilenceMs = 150,
                     const std::string& strSerialDir = {}) {
        settings = Settings(nPauseMs, nSilenceMs);
        kvr::sim::SimOptions o;
        o.strInterface = "127.0.0.1";
        o.nQlnxPort = kRigQlnxPort;
        o.nHttpPort = kRigHttpPort;
        o.strSerialDir = strSerialDir;
        o.log = [](const std::string&) {};
        sim = std::make_unique<kvr::sim::CSimulator>(o, std::move(specs));
        std::string error;
        if (!sim->Start(error)) throw std::runtime_error("simulator: " + error);
        finder = std::make_unique<kvr::CQlnxClient>(settings);
    }

    // What the discovery page and the IP settings page leave behind for a
    // device: the record found by MAC, static settings, every port an
    // incoming TCP server.
    std::unique_ptr<kvr::CDeviceData> MakeDevice(const std::string& mac, const std::string& newIp,
                                                 const std::string& strHostName = "") {
        return MakeDevice(*finder, mac, newIp, strHostName);
    }
    // The same, found by a client of the caller's.
    static std::unique_ptr<kvr::CDeviceData> MakeDevice(kvr::CQlnxClient& finder, const std::string& mac,
                                                        const std::string& newIp, const std::string& strHostName = "") {
        std::unique_ptr<kvr::CDiscoveredDevice> rec = finder.FindDevice(kvr::CMacAddress(mac));
        if (!rec) throw std::runtime_error("device not found: " + mac);
        auto d = std::make_unique<kvr::CDeviceData>(rec->GetPortCount());
        d->m_strProductName = rec->m_strProductName;
        d->m_network.SetFromRecord(*rec);
        d->m_network.m_bDhcp = false;
        d->m_network.m_ip = *kvr::CIpAddress::FromString(newIp);
        d->m_network.m_subnetMask = kvr::CIpAddress(255, 0, 0, 0);
        d->m_network.m_gateway = kvr::CIpAddress();
        if (!strHostName.empty()) d->m_network.m_strHostName = strHostName;
        for (kvr::CPortData& p : d->m_ports) {
            p.m_nScenario = kvr::SCENARIO_TCP_SERVER;
            p.m_nState = kvr::PORT_STATE_CONFIGURED;
        }
        return d;
    }

    nlohmann::json State(const std::string& mac) const { return sim->StateJson(kvr::CMacAddress(mac)); }

    // The commands a device received on one channel ("http" or "qlnx"), as "text" or "text=result".
    std::vector<std::string> Commands(const std::string& mac, const std::string& channel, bool bResult = false) const {
        std::vector<std::string> out;
        const nlohmann::json state = State(mac);
        for (const auto& c : state["commands"]) {
            if (c["channel"] != channel) continue;
            std::string text = c["text"].get<std::string>();
            if (bResult) text += "=" + std::to_string(c["result"].get<int>());
            out.push_back(text);
        }
        return out;
    }
};

}  // namespace kvrtest
