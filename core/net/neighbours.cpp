/*
 * Looks up the link address behind an IPv4 address in the kernel's ARP table and compares it with
 * an expected one. CheckLinkAddress rules out loopback, then NeighbourOf reads the table and
 * FindNeighbour parses its text. The parser takes plain text, so it works on any table without
 * touching the system.
 */
#include "core/net/neighbours.h"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace kvr {

namespace {
// ATF_COM of <net/if_arp.h>: the entry is complete.
constexpr unsigned kEntryComplete = 0x2;
constexpr std::size_t kMaxTableBytes = 4 * 1024 * 1024;
}  // namespace

std::optional<CMacAddress> FindNeighbour(std::string_view table, const std::string& ip) {
    std::istringstream in{std::string(table)};
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, flags, hw;
        if (!(fields >> address >> type >> flags >> hw)) continue;
        // Compared as text, so `ip` must be written as the kernel writes it, without leading
        // zeros.
        if (address != ip) continue;
        unsigned long nFlags = 0;
        try {
            nFlags = std::stoul(flags, nullptr, 16);
        } catch (...) {
            continue;
        }
        // Flags are a bit set: 0x2 and 0x6 both pass, 0x0 is skipped and the search goes on.
        if ((nFlags & kEntryComplete) == 0) continue;
        CMacAddress mac;
        if (!mac.Parse(hw)) continue;
        return mac;
    }
    return std::nullopt;
}

std::optional<CMacAddress> NeighbourOf(const std::string& ip) {
    // A kernel file (it reports no size): read up to the bound.
    std::ifstream in("/proc/net/arp");
    if (!in) return std::nullopt;
    std::string text;
    char buf[8192];
    // The last, short read sets the stream's fail state but still reports its bytes through
    // gcount, so the tail is kept.
    while (text.size() < kMaxTableBytes && in.read(buf, sizeof buf).gcount() > 0)
        text.append(buf, static_cast<std::size_t>(in.gcount()));
    return FindNeighbour(text, ip);
}

LinkCheck CheckLinkAddress(const std::string& ip, const CMacAddress& expected, std::string& strSeen) {
    in_addr addr{};
    if (::inet_pton(AF_INET, ip.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127) return LinkCheck::Loopback;
    const std::optional<CMacAddress> seen = NeighbourOf(ip);
    if (!seen) return LinkCheck::NotOnLink;
    if (*seen == expected) return LinkCheck::Matches;
    strSeen = seen->Format();
    return LinkCheck::Differs;
}

}  // namespace kvr
