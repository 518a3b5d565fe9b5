// Fuzz target: the fleet plan, which joins the rows of a device table with
// what devices answered (MakePlan, BuildDeviceData and the row checks). The
// input holds a profile (JSON), a device table (CSV) and discovery answers,
// parted by lines "--"; each answer is a length byte and the datagram. When
// the profile and the table read, the plan has one entry per row in table
// order; a ready entry has a configuration whose steps, command lines and
// report can be built, a network key never shows in its command lines, and
// an entry that is not ready says why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/config/device_data.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_packets.h"
#include "core/fleet/device_table.h"
#include "core/fleet/fleet_plan.h"
#include "core/fleet/profile.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    using namespace kvr::fleet;
    if (size > 128 * 1024) return 0;
    const auto parts = fuzz::SplitParts(std::string_view(reinterpret_cast<const char*>(data), size), 3);
    const ProfileLoad profile = ParseProfile(parts[0], "fuzz.json");
    const DeviceTableLoad table = ParseDeviceTable(parts[1], "fuzz.csv");
    if (!profile.profile || !table.table) return 0;

    CDeviceMap found;
    std::string_view answers = parts[2];
    while (!answers.empty() && found.GetCount() < 64) {
        const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(answers[0]), answers.size() - 1);
        const auto datagram = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(answers.data()) + 1, n);
        answers.remove_prefix(n + 1);
        QlnxResponse response;
        if (ParseReply(datagram, response) != QLNX_PARSE_OK || response.nType != QLNX_TYPE_DISCOVERY_REPLY) continue;
        std::unique_ptr<CDiscoveredDevice> record = CDiscoveredDevice::FromResponse(response, nullptr, 0x0100007F);
        if (record) {
            const CMacAddress mac = record->m_mac;
            found.SetAt(mac, std::move(record));
        }
    }

    CFleetPlan plan = MakePlan(*profile.profile, *table.table, found, "factory");
    KVR_FUZZ_CHECK(plan.devices.size() == table.table->rows.size());
    std::size_t ready = 0;
    for (std::size_t i = 0; i < plan.devices.size(); ++i) {
        PlannedDevice& p = plan.devices[i];
        KVR_FUZZ_CHECK(p.row.nLine == table.table->rows[i].nLine && p.row.mac == table.table->rows[i].mac);
        if (p.status != PlanStatus::Ready) {
            KVR_FUZZ_CHECK(!p.problems.empty() && !p.device);
            if (p.status == PlanStatus::NotFound) KVR_FUZZ_CHECK(found.Lookup(p.row.mac) == nullptr);
            continue;
        }
        ++ready;
        KVR_FUZZ_CHECK(p.device != nullptr && found.Lookup(p.row.mac) != nullptr);
        KVR_FUZZ_CHECK(!PlannedSteps(*p.device).empty());
        const std::string key = p.device->m_network.m_strEncryptionKey;
        for (const std::string& line : PlannedCommands(*p.device)) {
            KVR_FUZZ_CHECK(line.find('\n') == std::string::npos);
            if (key.size() >= 4 && key.find_first_not_of('*') != std::string::npos)
                KVR_FUZZ_CHECK(line.find("encryption_key=\"" + key + "\"") == std::string::npos);
        }
        (void)PlannedReport(*p.device);
    }
    KVR_FUZZ_CHECK(ready == plan.ReadyCount());
    KVR_FUZZ_CHECK(plan.AllReady() == (ready == plan.devices.size()));
    for (const CMacAddress& mac : plan.unlisted) KVR_FUZZ_CHECK(found.Lookup(mac) != nullptr);
    return 0;
}
