#pragma once
// The PC's local IPv4 interface addresses, in the order the system lists them.
#include <cstdint>
#include <string>
#include <vector>

namespace kvr::net {

struct LocalInterface {
    std::string strName;    // e.g. "eth0"
    uint32_t dwAddress = 0; // IPv4, network byte order
    bool bUp = false;
    bool bMulticast = false;
    bool bLoopback = false;
    int nIndex = 0;         // interface index (if_nametoindex), 0 when unknown
};

// Every IPv4 address of every interface (getifaddrs). Empty when the list
// cannot be read.
std::vector<LocalInterface> ListLocalInterfaces();

// The addresses a discovery sweep should use when none are configured: the
// interfaces that are up and multicast-capable, loopback left out, each
// address once, in system order.
std::vector<uint32_t> DefaultDiscoveryAddresses();

}  // namespace kvr::net
