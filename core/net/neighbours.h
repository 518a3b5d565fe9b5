#pragma once
// The kernel's neighbour table (ARP for IPv4): which link address answers
// for an address on one of this PC's links. A run that is about to send a
// device's password over a connection asks it whether the address really
// belongs to the device's MAC address.
#include <optional>
#include <string>
#include <string_view>

#include "core/config/address_values.h"

namespace kvr {

// The complete entry for `ip` ("198.51.100.20") in `table` (the text of
// /proc/net/arp), or none (no entry, or one still being resolved).
std::optional<CMacAddress> FindNeighbour(std::string_view table, const std::string& ip);

// The same from the running kernel's table.
std::optional<CMacAddress> NeighbourOf(const std::string& ip);

// What the check of a connection's peer says.
enum class LinkCheck {
    Matches,    // the neighbour entry names the expected MAC address
    Differs,    // it names another one (strSeen)
    Loopback,   // the peer is a loopback address: nothing to check
    NotOnLink,  // no neighbour entry: the peer is reached through a router
};
LinkCheck CheckLinkAddress(const std::string& ip, const CMacAddress& expected, std::string& strSeen);

}  // namespace kvr
