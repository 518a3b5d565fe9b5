#pragma once
// The receive side of a sweep: which of the sweep's cards an answer belongs
// to (core).
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "core/net/interfaces.h"
#include "core/net/udp_socket.h"

namespace kvr {

// Which card an answer came through, from the packet information of its
// datagram (anyone on the network may send one). The sweep's own addresses
// are the candidates.
class CCardFinder {
public:
    // `interfaces`: the machine's interfaces (net::ListLocalInterfaces).
    CCardFinder(const std::vector<uint32_t>& sweepAddresses, const std::vector<net::LocalInterface>& interfaces)
        : m_sweep(sweepAddresses) {
        for (const net::LocalInterface& li : interfaces) {
            if (li.nIndex <= 0) continue;
            Card& card = m_byIndex[li.nIndex];
            card.bLoopback = card.bLoopback || li.bLoopback;
            if (IsSweepAddress(li.dwAddress)) card.addresses.push_back(li.dwAddress);
        }
        for (uint32_t a : m_sweep) {
            if ((ntohl(a) >> 24) == 127) m_bLoopbackInSweep = true;
        }
        for (const auto& [index, card] : m_byIndex) {
            if (card.bLoopback && !card.addresses.empty()) m_bLoopbackInSweep = true;
        }
    }

    // The interface address to record for a datagram received in the pass
    // through `dwPass`; false when the datagram is to be dropped (it came in
    // through loopback, which the sweep leaves out).
    bool Find(const net::Datagram& d, uint32_t dwPass, uint32_t& dwCard) const {
        dwCard = dwPass;
        if (dwPass == 0 || d.nInterfaceIndex <= 0) return true;
        auto it = m_byIndex.find(d.nInterfaceIndex);
        // Through loopback, or from a loopback address (sent by a program of
        // this PC to a card's address, it shows that card), comes only what a
        // program of this PC sends (to the request looped back to it, say);
        // no device.
        const bool bLocal = (it != m_byIndex.end() && it->second.bLoopback) || (ntohl(d.fromAddr) >> 24) == 127;
        if (bLocal && !m_bLoopbackInSweep) return false;
        // Sent to one of our cards' own addresses: that card.
        if (IsSweepAddress(d.toAddr)) {
            dwCard = d.toAddr;
            return true;
        }
        if (it == m_byIndex.end()) return true;
        const Card& card = it->second;
        if (card.addresses.empty() ||
            std::find(card.addresses.begin(), card.addresses.end(), dwPass) != card.addresses.end())
            return true;
        dwCard = card.addresses.front();
        return true;
    }

private:
    struct Card {
        bool bLoopback = false;
        std::vector<uint32_t> addresses;  // the sweep's addresses on this card
    };
    bool IsSweepAddress(uint32_t a) const {
        return a != 0 && std::find(m_sweep.begin(), m_sweep.end(), a) != m_sweep.end();
    }

    std::vector<uint32_t> m_sweep;
    std::map<int, Card> m_byIndex;
    bool m_bLoopbackInSweep = false;
};

}  // namespace kvr
