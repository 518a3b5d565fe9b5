/*
 * Reads the system's getifaddrs list into three views: one result per IPv4 address, one result per
 * interface with its addresses gathered, and a filtered set of addresses for discovery. The first
 * two each fetch a fresh list, so separate calls can see different states. The discovery view is
 * built on the per-address one, so a list that cannot be read reaches its caller as an empty
 * result too.
 */
#include "core/net/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

namespace kvr::net {

std::vector<LocalInterface> ListLocalInterfaces() {
    std::vector<LocalInterface> result;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return result;
    // The guard frees the whole list on return, so names and addresses have to be copied out of it
    // before then.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
    for (const ifaddrs* it = list.get(); it; it = it->ifa_next) {
        // ifa_addr may be null. The list has one entry per address, so an interface with two IPv4
        // addresses gives two results with the same name.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        LocalInterface li;
        li.strName = it->ifa_name ? it->ifa_name : "";
        li.dwAddress = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET)
            li.dwNetmask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
        li.bUp = (it->ifa_flags & IFF_UP) != 0;
        li.bMulticast = (it->ifa_flags & IFF_MULTICAST) != 0;
        li.bLoopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        li.nIndex = it->ifa_name ? static_cast<int>(::if_nametoindex(it->ifa_name)) : 0;
        result.push_back(std::move(li));
    }
    return result;
}

std::vector<InterfaceInfo> ListAllInterfaces() {
    std::vector<InterfaceInfo> result;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return result;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
    for (const ifaddrs* it = list.get(); it; it = it->ifa_next) {
        if (!it->ifa_name) continue;
        // Entries are merged by name: one interface listed for its link, its IPv4 and its IPv6
        // address ends as a single result.
        auto found = std::find_if(result.begin(), result.end(),
                                  [&](const InterfaceInfo& i) { return i.strName == it->ifa_name; });
        if (found == result.end()) {
            InterfaceInfo info;
            info.strName = it->ifa_name;
            // insert may move the vector's storage, so the iterator it returns replaces the old
            // one.
            found = result.insert(result.end(), std::move(info));
        }
        // Every entry of an interface carries its flags.
        found->bUp = (it->ifa_flags & IFF_UP) != 0;
        found->bRunning = (it->ifa_flags & IFF_RUNNING) != 0;
        found->bMulticast = (it->ifa_flags & IFF_MULTICAST) != 0;
        found->bLoopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET)
            found->addresses.push_back(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    }
    return result;
}

std::vector<uint32_t> DefaultDiscoveryAddresses() {
    std::vector<uint32_t> result;
    for (const LocalInterface& li : ListLocalInterfaces()) {
        if (!li.bUp || !li.bMulticast || li.bLoopback || li.dwAddress == 0) continue;
        if (std::find(result.begin(), result.end(), li.dwAddress) == result.end()) result.push_back(li.dwAddress);
    }
    return result;
}

}  // namespace kvr::net
