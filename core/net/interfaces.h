#pragma once
// The PC's local IPv4 interface addresses, in the order the system lists them.
#include <cstdint>
#include <string>
#include <vector>

namespace kvr::net {

struct LocalInterface {
    std::string strName;    // e.g. "eth0"
    uint32_t dwAddress = 0; // IPv4, network byte order
    uint32_t dwNetmask = 0; // its network's mask, network byte order (0 when not reported)
    bool bUp = false;
    bool bMulticast = false;
    bool bLoopback = false;
    int nIndex = 0;         // interface index (if_nametoindex), 0 when unknown
};

// Every IPv4 address of every interface (getifaddrs). Empty when the list
// cannot be read.
std::vector<LocalInterface> ListLocalInterfaces();

// One network interface with its state and its IPv4 addresses (none for an
// interface without an IPv4 address).
struct InterfaceInfo {
    std::string strName;
    bool bUp = false;
    bool bRunning = false;  // the link is up (a carrier)
    bool bMulticast = false;
    bool bLoopback = false;
    std::vector<uint32_t> addresses;  // IPv4, network byte order, in system order
};

// Every interface the system lists (getifaddrs), IPv4 or not, in system
// order. Empty when the list cannot be read.
std::vector<InterfaceInfo> ListAllInterfaces();

// The addresses a discovery sweep should use when none are configured: the
// interfaces that are up and multicast-capable, loopback left out, each
// address once, in system order.
std::vector<uint32_t> DefaultDiscoveryAddresses();

}  // namespace kvr::net
