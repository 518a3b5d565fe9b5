// Fuzz target: kvrsim's device descriptions, a JSON device file or a
// --device key=value list (the first byte picks which). Any text gives
// devices or one error, never both and never a crash; every device read makes
// a simulated device whose state turns into JSON text with no password in it,
// with a state file name that stays inside its folder, and whose discovery
// answer the wizard's decoder takes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/settings.h"
#include "core/discovery/qlnx_packets.h"
#include "fuzz/fuzz_check.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/sim_qlnx.h"

namespace {

void CheckDevice(const kvr::sim::SimDeviceSpec& spec) {
    using namespace kvr;
    const sim::SimDevice device(spec);
    const std::string name = sim::StateFileName(spec.mac);
    KVR_FUZZ_CHECK(!name.empty() && name.find('/') == std::string::npos && name[0] != '.');
    const nlohmann::json state = sim::DeviceStateJson(device);
    (void)state.dump();  // throws on text that is not UTF-8
    for (const auto& [key, value] : state.items()) KVR_FUZZ_CHECK(key.find("password") == std::string::npos);
    QlnxResponse response;
    KVR_FUZZ_CHECK(ParseReply(sim::EncodeDiscoveryReply(device), response) == QLNX_PARSE_OK);
    KVR_FUZZ_CHECK(response.mac == spec.mac);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    if (size == 0 || size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const CSettings defaults;
    if (data[0] & 1) {
        sim::SimDeviceSpec spec;
        std::string error;
        if (sim::DeviceFromKeyValues(text, defaults, spec, error)) {
            KVR_FUZZ_CHECK(error.empty());
            CheckDevice(spec);
        } else {
            KVR_FUZZ_CHECK(!error.empty());
        }
        return 0;
    }
    const sim::DeviceLoadResult load = sim::ParseDeviceFile(text, "fuzz.json", defaults);
    if (!load.Ok()) {
        KVR_FUZZ_CHECK(load.strError.rfind("fuzz.json", 0) == 0);
        return 0;
    }
    for (std::size_t i = 0; i < load.devices.size() && i < 16; ++i) CheckDevice(load.devices[i]);
    (void)sim::CheckDeviceSet(load.devices);
    return 0;
}
