// libFuzzer target: decoding of QLNX replies and building device records
// from them. Any datagram must decode without reading outside its bytes and
// leave every slot within its documented range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_packets.h"

namespace {

void Check(bool condition) {
    // Aborting, unlike assert, still stops the run when NDEBUG is defined, and libFuzzer then
    // keeps the input as a crash.
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    QlnxResponse response;
    std::string message;
    const int result = ParseReply(data, size, response, &message);

    Check(result == QLNX_PARSE_OK || result == QLNX_PARSE_INVALID || result == QLNX_PARSE_REFUSED);
    // These range checks run for every result, so a datagram that is invalid or refused must also
    // leave the slots within bounds.
    Check(response.nHardwareType <= 16);
    Check(response.nValue7 <= 127);
    for (const std::string* text : {&response.strHostName, &response.strDomain, &response.strText8,
                                    &response.strMessage, &response.strProductName, &response.strSsid,
                                    &response.strEncryptionKey}) {
        Check(text->size() <= QLNX_MAX_TEXT);
        // A std::string can hold a zero byte, and code reading it through c_str() would then see a
        // shorter text.
        Check(text->find('\0') == std::string::npos);
    }
    Check(message.size() <= QLNX_MAX_MESSAGE);
    Check(response.countryList.empty() || response.countryList.size() == kQlnxCountryList.size());
    // This holds one way only: a filled list requires HasCountry(), but HasCountry() with an empty
    // list passes.
    Check(response.countryList.empty() || response.HasCountry());
    if (result == QLNX_PARSE_REFUSED) Check(message == response.strMessage);
    else Check(message.empty());

    // Without a message buffer the result is the same.
    QlnxResponse again;
    // Only the result code is compared here, not the decoded slots.
    Check(ParseReply(data, size, again, nullptr) == result);

    if (result == QLNX_PARSE_OK && response.nType == QLNX_TYPE_DISCOVERY_REPLY) {
        auto device = CDiscoveredDevice::FromResponse(response, nullptr, 0);
        Check(device->m_nInfoLevel >= 0 && device->m_nInfoLevel <= 2);
        Check(device->m_nCountryCount == device->m_countryList.size());
        const uint8_t ports = device->GetPortCount();
        // A reply stating 4 ports must give exactly 4; a stated count of 0, or none at all, leaves
        // GetPortCount() free to return another number.
        Check(!response.HasPortCount() || ports == response.nPortCount || response.nPortCount == 0);
        (void)CDiscoveredDevice::GetCountryName(device->m_nCountry);
        CDiscoveredDevice copy(*device);
        Check(copy.m_mac == device->m_mac);
    }
    return 0;
}
