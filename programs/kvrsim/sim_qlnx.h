#pragma once
// The device's side of QLNX: reading the requests (types 1, 3, 5, 7) and
// building the answers (type 2 and the command results 4, 6, 8).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/config/address_values.h"
#include "programs/kvrsim/sim_device.h"

namespace kvr::sim {

struct QlnxRequest {
    uint16_t nType = 0;
    CMacAddress mac;       // the addressed device; FF:FF:FF:FF:FF:FF = every device (discovery)
    CIpAddress ip;         // set IP settings
    CIpAddress subnetMask;
    CIpAddress gateway;
    bool bDhcp = false;    // DHCP request: 1 = use DHCP
    std::string strPassword;
};

// Decodes one received datagram. Gives none for anything a device ignores:
// wrong magic, unknown type, payload shorter than the type needs (also a
// payload length beyond the datagram), a password running past the payload.
std::optional<QlnxRequest> ParseRequest(std::span<const uint8_t> data);

// Deliberate damage to an answer (fault switches).
struct ReplyDamage {
    bool bWrongMagic = false;
    bool bWrongType = false;
};

// The reply type that answers a request type: 3 -> 4, 5 -> 6, 7 -> 8.
uint16_t ReplyTypeFor(uint16_t requestType);

// A type-2 answer with the fields of the device's information level, from
// its current state.
std::vector<uint8_t> EncodeDiscoveryReply(const SimDevice& device, ReplyDamage damage = {});

// A command result: MAC, result byte and, for a refusal, the message text
// and an error number.
std::vector<uint8_t> EncodeCommandReply(uint16_t type, const CMacAddress& mac, uint8_t result,
                                        const std::string& message, ReplyDamage damage = {});

}  // namespace kvr::sim
