/*
 * Works out which ports of a device can be reached over TCP and how to start kvrtty for them.
 * PortServices filters the ports and fills in address, TCP port and link name; KvrttyArguments
 * turns one such entry into words, and ShellCommandLine quotes them for pasting into a shell. The
 * link name is used in the unit name and in the path under the runtime directory, so LinkName
 * restricts its characters.
 */
#include "core/serial/port_services.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/config/device_data.h"

namespace kvr::serial {

std::string LinkName(const CDeviceData& device, int nPort) {
    std::string base;
    for (char c : device.m_network.m_strHostName) {
        const bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        // One unsuitable character rejects the whole host name instead of being dropped: "a.b"
        // leads to the MAC form, not to "ab".
        if (!bPlain) {
            base.clear();
            break;
        }
        base += c;
    }
    // 63 is the longest label DNS allows.
    if (base.empty() || base.size() > 63) {
        base = device.m_network.m_mac.Format();
        for (char& c : base)
            if (c == ':') c = '-';
    }
    return base + "-" + std::to_string(nPort);
}

std::string UnitName(const std::string& strLink) { return "kvrtty-" + strLink + ".service"; }

std::vector<PortService> PortServices(const CDeviceData& device) {
    std::vector<PortService> out;
    // The address the device answered with after its save, else the one it
    // was given.
    CIpAddress ip = device.m_network.m_device.m_ip;
    if (ip.IsZero()) ip = device.m_network.m_ip;
    if (ip.IsZero()) return out;
    for (const CPortData& port : device.m_ports) {
        const int n = port.m_nPort;
        // The limit of 99 keeps the two TCP ranges apart: Telnet ends at 2099 and raw TCP starts
        // at 2101. Port 3 becomes 2003 or 2103.
        if (n < 1 || n > 99) continue;
        if (port.m_nScenario != SCENARIO_TELNET_SERVER && port.m_nScenario != SCENARIO_TCP_SERVER) continue;
        PortService s;
        s.nPort = n;
        s.bTelnet = port.m_nScenario == SCENARIO_TELNET_SERVER;
        s.nTcpPort = static_cast<uint16_t>((s.bTelnet ? 2000 : 2100) + n);
        s.strAddress = ip.Format();
        s.strLink = LinkName(device, n);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> KvrttyArguments(const std::string& strKvrtty, const PortService& service) {
    return {strKvrtty, service.bTelnet ? "--telnet" : "--raw",
            service.strAddress + ":" + std::to_string(service.nTcpPort), service.strLink};
}

std::string ShellCommandLine(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        // An empty word must be quoted too, or the shell would drop it and shift the arguments
        // after it.
        const bool bPlain = !w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789-_./:=@,+") == std::string::npos;
        if (bPlain) {
            out += w;
            continue;
        }
        out += '\'';
        for (char c : w) {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'.
            if (c == '\'') out += "'\\''";
            else out += c;
        }
        out += '\'';
    }
    return out;
}

std::string UserServiceCommandLine(const std::string& strKvrtty, const PortService& service) {
    // The description contains a space, so ShellCommandLine puts that whole word in quotes.
    std::vector<std::string> words = {"systemd-run", "--user", "--unit=" + UnitName(service.strLink),
                                      "--description=kvrtty " + service.strLink};
    for (std::string& w : KvrttyArguments(strKvrtty, service)) words.push_back(std::move(w));
    return ShellCommandLine(words);
}

std::string FindKvrtty() {
    std::error_code ec;
    // On Linux this link names the running executable. Errors go into `ec` instead of being thrown
    // and lead to the plain name below.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path dir = self.parent_path();
        // Installed: beside the program; a build tree: programs/<name>/<name>.
        for (const std::filesystem::path& p : {dir / "kvrtty", dir.parent_path() / "kvrtty" / "kvrtty"})
            if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "kvrtty";
}

std::string LinkPath(const std::string& strLink) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path counts as unset too, so callers must expect an empty result.
    if (runtime == nullptr || *runtime != '/') return std::string();
    return std::string(runtime) + "/kvrtty/" + strLink;
}

}  // namespace kvr::serial
