/*
 * Sets up a simulated device from its spec and holds the conversions and limits that go with it.
 * Construction copies the spec's network and wireless values into a current and a pending set,
 * then sizes the store and the serial lines to the port count. The name functions translate enum
 * values to text and back, and RecordCommand keeps a bounded command history.
 */
#include "programs/kvrsim/sim_device.h"

#include "core/discovery/discovered_device.h"

#include <utility>

namespace kvr::sim {

namespace {

// A device whose product is not in the model table accepts ports up to this.
constexpr int kMaxPortsWhenUnknown = 16;

}  // namespace

// The final return covers a value outside the enum, such as one made by a cast.
const char* InfoLevelName(InfoLevel level) {
    switch (level) {
    case InfoLevel::Basic: return "basic";
    case InfoLevel::Network: return "network";
    case InfoLevel::Extended: return "extended";
    }
    return "network";
}

// Takes the digits 0 to 2 as well as the names; matching is case-sensitive.
std::optional<InfoLevel> InfoLevelFromName(const std::string& name) {
    if (name == "basic" || name == "0") return InfoLevel::Basic;
    if (name == "network" || name == "1") return InfoLevel::Network;
    if (name == "extended" || name == "2") return InfoLevel::Extended;
    return std::nullopt;
}

namespace {
// One table serves both directions, so a mode added here is known to both functions below.
constexpr std::pair<AnswerMode, const char*> kAnswerModes[] = {
    {AnswerMode::Unicast, "unicast"},     {AnswerMode::Broadcast, "broadcast"},
    {AnswerMode::Directed, "directed"},   {AnswerMode::Group, "group"},
    {AnswerMode::OwnAddress, "own_address"},
};
}  // namespace

const char* AnswerModeName(AnswerMode mode) {
    for (const auto& [m, name] : kAnswerModes) {
        if (m == mode) return name;
    }
    return "unicast";
}

std::optional<AnswerMode> AnswerModeFromName(const std::string& name) {
    for (const auto& [m, text] : kAnswerModes) {
        if (name == text) return m;
    }
    return std::nullopt;
}

// A new fault has to be added here too, or a device that has only that fault would be listed at
// startup without its "with faults" note.
bool SimFaults::Any() const {
    return bNoDiscoveryAnswer || bNoCommandAnswer || nLateAnswerMs > 0 || bWrongReplyType ||
           bWrongMagic || bRefuseCommands || bHttp401Always || nHttp500OnCommand > 0 ||
           nHttpCutOnCommand > 0 || rebootNewIp.has_value() || bRebootMisconfigured || bRebootNever ||
           rebootProduct.has_value();
}

std::string EffectiveProductName(const SimDeviceSpec& spec) {
    if (spec.productName && !spec.productName->empty()) return *spec.productName;
    return CDiscoveredDevice::GetHardwareTypeName(spec.nHardwareType);
}

// A positive count in the spec wins, then the model table, then 16. A count of 0 is treated as not
// given.
int EffectivePortCount(const SimDeviceSpec& spec) {
    if (spec.portCount && *spec.portCount > 0) return *spec.portCount;
    const int ports = CDiscoveredDevice::GetModelPortCount(EffectiveProductName(spec));
    return ports > 0 ? ports : kMaxPortsWhenUnknown;
}

// Ports are cleared before the resize so that existing entries are rebuilt empty and not kept.
// Numbers start at 1.
void SimStore::ResetToFactory(int portCount) {
    config.clear();
    wlan.clear();
    ports.clear();
    ports.resize(static_cast<size_t>(portCount > 0 ? portCount : 0));
    for (size_t i = 0; i < ports.size(); ++i) ports[i].nPort = static_cast<int>(i + 1);
}

// The other members read spec and not s, which has been moved from. Members are initialised in
// declaration order, so spec must stay declared ahead of them.
SimDevice::SimDevice(SimDeviceSpec s)
    : spec(std::move(s)),
      current(spec.network),
      pending(spec.network),
      bMisconfigured(spec.bMisconfigured),
      wireless(spec.wireless),
      pendingWireless(spec.wireless) {
    store.ResetToFactory(PortCount());
    // Keeps one line per stored port, with the same index and number in both lists.
    lines.resize(store.ports.size());
    for (size_t i = 0; i < lines.size(); ++i) lines[i].nPort = static_cast<int>(i + 1);
}

void RecordCommand(SimDevice& device, SimCommandRecord record) {
    for (std::string* text : {&record.strText, &record.strOutput}) {
        if (text->size() > kMaxRecordedText) {
            // The full size is noted before the cut because the suffix reports it. The suffix
            // comes on top of the limit.
            const size_t full = text->size();
            text->resize(kMaxRecordedText);
            *text += "... (" + std::to_string(full) + " bytes)";
        }
    }
    if (device.commands.size() >= kMaxRecordedCommands) {
        // Makes room for the new record: with a limit of 3 and 3 held, 3 - 3 + 1 drops the oldest
        // one.
        const size_t drop = device.commands.size() - kMaxRecordedCommands + 1;
        device.commands.erase(device.commands.begin(), device.commands.begin() + static_cast<std::ptrdiff_t>(drop));
        device.nCommandsDropped += drop;
    }
    device.commands.push_back(std::move(record));
}

}  // namespace kvr::sim
