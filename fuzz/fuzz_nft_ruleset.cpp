// The evaluation of an nftables ruleset in its JSON form (the live ruleset
// as libnftables gives it): any text ends in Yes, No or Unknown, never in a
// crash or an endless walk through the chains.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/discovery/network_diagnosis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> places;
    for (uint16_t port : {uint16_t(0), uint16_t(2363)}) {
        const kvr::Tri t = kvr::NftDropsAnswers(text, port, "card1", places);
        if (t != kvr::Tri::Yes && t != kvr::Tri::No && t != kvr::Tri::Unknown) __builtin_trap();
    }
    return 0;
}
