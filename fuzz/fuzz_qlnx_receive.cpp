// Fuzz target: the receive path of the QLNX client: the packet information
// of a received datagram (the control data of recvmsg), the card finder that
// assigns the datagram to one of the sweep's cards, and the decoding of the
// datagram into a device record. The input is the control data and its
// flags, the sweep's addresses and interfaces, then the datagram, parted by
// lines "--". Whatever arrives, the control data is read only within its
// length, a datagram is given to the pass's card or to one of the sweep's
// addresses, and a record built from it keeps that card.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/discovery/card_finder.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_packets.h"
#include "fuzz/fuzz_check.h"

namespace {

uint32_t Word(std::string_view bytes, std::size_t at) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | (at + i < bytes.size() ? uint8_t(bytes[at + i]) : 0);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    if (size > 4096) return 0;
    const auto parts = fuzz::SplitParts(std::string_view(reinterpret_cast<const char*>(data), size), 3);

    // The control data: the first byte gives the flags, the rest the cmsgs,
    // in a buffer of their own length (so reading past it is seen).
    net::Datagram d;
    const std::string_view control = parts[0];
    if (!control.empty()) {
        std::vector<uint8_t> storage(control.size() - 1 + alignof(cmsghdr));
        uint8_t* aligned = storage.data() + (alignof(cmsghdr) - reinterpret_cast<uintptr_t>(storage.data()) % alignof(cmsghdr)) % alignof(cmsghdr);
        std::memcpy(aligned, control.data() + 1, control.size() - 1);
        msghdr msg{};
        msg.msg_control = control.size() > 1 ? aligned : nullptr;
        msg.msg_controllen = control.size() - 1;
        msg.msg_flags = (control[0] & 1) ? MSG_CTRUNC : 0;
        net::ReadPacketInfo(msg, d);
        if (msg.msg_flags & MSG_CTRUNC) KVR_FUZZ_CHECK(d.nInterfaceIndex == 0 && d.toAddr == 0);
    }

    // The sweep: up to four addresses and interfaces, from 12-byte records
    // (address, index, flags, pass).
    const std::string_view setup = parts[1];
    std::vector<uint32_t> sweep;
    std::vector<net::LocalInterface> interfaces;
    for (std::size_t at = 0; at + 12 <= setup.size() && interfaces.size() < 8; at += 12) {
        net::LocalInterface li;
        li.dwAddress = htonl(Word(setup, at));
        li.nIndex = static_cast<int>(Word(setup, at + 4) % 16);
        const uint32_t flags = Word(setup, at + 8);
        li.bLoopback = flags & 1;
        li.bUp = li.bMulticast = true;
        if (flags & 2) sweep.push_back(li.dwAddress);
        interfaces.push_back(li);
    }
    const uint32_t dwPass = sweep.empty() ? 0 : sweep[Word(setup, setup.size() >= 4 ? setup.size() - 4 : 0) % sweep.size()];
    d.fromAddr = htonl(Word(parts[2], 0));
    if (control.size() <= 1) d.nInterfaceIndex = static_cast<int>(Word(setup, 0) % 16);

    const CCardFinder cards(sweep, interfaces);
    uint32_t dwCard = 0xFFFFFFFF;
    if (cards.Find(d, dwPass, dwCard)) {
        bool bKnown = dwCard == dwPass;
        for (uint32_t a : sweep) bKnown = bKnown || a == dwCard;
        KVR_FUZZ_CHECK(bKnown);
        // The datagram itself, decoded as the sweep does.
        const std::string_view bytes = parts[2].size() > 4 ? parts[2].substr(4) : std::string_view();
        QlnxResponse response;
        if (ParseReply(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), response) ==
                QLNX_PARSE_OK &&
            response.nType == QLNX_TYPE_DISCOVERY_REPLY) {
            const std::unique_ptr<CDiscoveredDevice> record = CDiscoveredDevice::FromResponse(response, nullptr, dwCard);
            if (record) KVR_FUZZ_CHECK(record->m_dwInterface == dwCard && record->m_mac == response.mac);
        }
    } else {
        KVR_FUZZ_CHECK(dwPass != 0 && d.nInterfaceIndex > 0);
    }
    return 0;
}
