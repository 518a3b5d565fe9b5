// Fuzz target: kvrsim's QLNX request decoder (what arrives from the network).
// Any datagram gives a request or none, without reading outside it; a
// decoded request has a known type and a password that fits the datagram, and
// encoding it again as the client would gives a datagram that decodes to the
// same request.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/discovery/qlnx_packets.h"
#include "fuzz/fuzz_check.h"
#include "programs/kvrsim/sim_qlnx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    const std::optional<sim::QlnxRequest> req = sim::ParseRequest(std::span<const uint8_t>(data, size));
    if (!req) return 0;
    KVR_FUZZ_CHECK(req->nType == QLNX_TYPE_DISCOVERY || req->nType == QLNX_TYPE_SET_IP ||
                   req->nType == QLNX_TYPE_REBOOT || req->nType == QLNX_TYPE_DHCP);
    KVR_FUZZ_CHECK(req->strPassword.size() <= 255 && req->strPassword.size() + QLNX_HEADER_SIZE < size);
    KVR_FUZZ_CHECK(sim::ReplyTypeFor(req->nType) != req->nType);

    std::vector<uint8_t> again;
    switch (req->nType) {
    case QLNX_TYPE_DISCOVERY: again = EncodeDiscoveryRequest(req->mac); break;
    case QLNX_TYPE_SET_IP:
        again = EncodeSetIpRequest(req->ip, req->subnetMask, req->gateway, req->mac, req->strPassword);
        break;
    case QLNX_TYPE_REBOOT: again = EncodeRebootRequest(req->mac, req->strPassword); break;
    case QLNX_TYPE_DHCP: again = EncodeDhcpRequest(req->bDhcp, req->mac, req->strPassword); break;
    }
    KVR_FUZZ_CHECK(!again.empty());
    const std::optional<sim::QlnxRequest> round = sim::ParseRequest(again);
    KVR_FUZZ_CHECK(round.has_value());
    KVR_FUZZ_CHECK(round->nType == req->nType && round->mac == req->mac && round->strPassword == req->strPassword);
    if (req->nType == QLNX_TYPE_SET_IP)
        KVR_FUZZ_CHECK(round->ip == req->ip && round->subnetMask == req->subnetMask && round->gateway == req->gateway);
    if (req->nType == QLNX_TYPE_DHCP) KVR_FUZZ_CHECK(round->bDhcp == req->bDhcp);
    return 0;
}
