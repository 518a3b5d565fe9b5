// libFuzzer target: kvrsim's device command language. The first byte picks
// the device's port count, the rest are command lines (one per line). Every
// line must execute or fail without touching memory it does not own, a
// failed command must change nothing, and the device's state must always
// turn into JSON text (whatever bytes the commands carried).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "programs/kvrsim/sim_commands.h"
#include "programs/kvrsim/sim_device.h"
#include "programs/kvrsim/sim_device_file.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr::sim;
    if (size == 0) return 0;
    SimDeviceSpec spec;
    spec.mac = kvr::CMacAddress(0x00, 0x20, 0x4A, 0x00, 0x00, 0x01);
    spec.portCount = 1 + data[0] % 16;
    SimDevice device(spec);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t begin = 0;
    for (int n = 0; begin <= text.size() && n < 64; ++n) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;

        const SimStore before = device.store;
        const SimNetwork pending = device.pending;
        const CommandOutcome outcome = ExecuteCommand(device, line);
        if (!outcome.bOk) {
            Check(outcome.strOutput.rfind("Error: ", 0) == 0);
            Check(device.store.config == before.config && device.store.wlan == before.wlan);
            Check(device.pending == pending);
        } else {
            Check(outcome.strOutput.empty());
        }
        Check(device.store.ports.size() == static_cast<size_t>(device.PortCount()));
        for (const SimPortStore& p : device.store.ports) {
            for (size_t i = 1; i < p.udpdest.size(); ++i) Check(p.udpdest[i - 1].nRange < p.udpdest[i].nRange);
        }
        RecordCommand(device, {"http", line, outcome.bOk ? 200 : 400, outcome.strOutput});
    }
    Check(device.commands.size() <= kMaxRecordedCommands);
    // The state file text: never an exception, always valid JSON.
    const std::string state = DeviceStateJson(device).dump(2);
    Check(!nlohmann::json::parse(state, nullptr, false).is_discarded());
    return 0;
}
