// Fuzz target: the readers of the fleet's input files. The first byte picks
// the reader (profile JSON or device table CSV); the rest is the file. Every
// input must give either a result or faults, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/fleet/device_table.h"
#include "core/fleet/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        const kvr::fleet::ProfileLoad load = kvr::fleet::ParseProfile(text, "fuzz.json");
        if (load.profile && !load.faults.empty()) __builtin_trap();
        if (load.profile) (void)kvr::fleet::ProfileText(*load.profile);
    } else {
        const kvr::fleet::DeviceTableLoad load = kvr::fleet::ParseDeviceTable(text, "fuzz.csv");
        if (load.table && !load.faults.empty()) __builtin_trap();
    }
    return 0;
}
