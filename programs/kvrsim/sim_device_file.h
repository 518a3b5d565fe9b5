#pragma once
// Device descriptions (JSON device file, --device key=value lists) and the
// JSON form of a device's state.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/settings.h"
#include "programs/kvrsim/sim_device.h"

namespace kvr::sim {

// Outcome of reading descriptions: the devices, or the first problem found
// ("<where>: <what>").
struct DeviceLoadResult {
    std::vector<SimDeviceSpec> devices;
    std::string strError;
    bool Ok() const { return strError.empty(); }
};

// One device from a JSON object. Keys (all optional except "mac"):
//   mac, hardware_type, product (string or null), ports (number or null),
//   level ("basic" | "network" | "extended"), ip, mask, gateway, dns,
//   domain, hostname, dhcp, misconfigured, qlnx_password, web_password,
//   reboot_delay_ms, wireless {ssid, auto_ssid, authentication, encryption,
//   key, country}, faults {no_discovery_answer, no_command_answer,
//   late_answer_ms, wrong_reply_type, wrong_magic, refuse_commands,
//   http_401_always, http_500_on_command, http_cut_on_command,
//   reboot_new_ip, reboot_misconfigured, reboot_never, reboot_product}.
// The wireless and fault keys may also stand at the top level of the object.
// Numbers and flags may be given as strings ("4", "true", "on").
// Unknown keys are errors; "ip" must be a unicast address (or empty/0.0.0.0
// for a device without one). `defaults` fills the passwords.
bool DeviceFromJson(const nlohmann::json& object, const CSettings& defaults, SimDeviceSpec& spec, std::string& error);

// A device file: {"devices": [ {...}, ... ]} or a bare array of device
// objects. A key given twice in one object is an error. LoadDeviceFile reads
// only a regular text file of at most kMaxDeviceFileBytes.
DeviceLoadResult ParseDeviceFile(const std::string& text, const std::string& nameForMessages,
                                 const CSettings& defaults);
DeviceLoadResult LoadDeviceFile(const std::string& path, const CSettings& defaults);

// "mac=00:20:4A:00:00:01,ip=127.0.0.21,ports=4,refuse_commands" -- the same
// keys as the JSON object; a key without "=" means "true".
bool DeviceFromKeyValues(const std::string& text, const CSettings& defaults, SimDeviceSpec& spec, std::string& error);

// `count` devices for load tests: MACs 00:20:4A:80:00:00 + i, addresses
// 127.100.0.1 + i, 4-port hubs with network details.
std::vector<SimDeviceSpec> GenerateDevices(int count, const CSettings& defaults);

// Checks a whole set: unique MACs, unique non-zero addresses.
std::string CheckDeviceSet(const std::vector<SimDeviceSpec>& devices);

// The device's state for inspection (never its passwords). Texts keep the
// bytes the device received: valid UTF-8 as it is, every byte that is not
// part of valid UTF-8 as the four characters "\xNN" (JSON holds only UTF-8).
nlohmann::json DeviceStateJson(const SimDevice& device);

// `text` as JSON can hold it: unchanged when valid UTF-8, else every invalid
// byte written as "\xNN".
std::string JsonSafeText(const std::string& text);

// The largest device file read.
constexpr size_t kMaxDeviceFileBytes = 16 << 20;

// File name used for a device's state: the MAC with '-' between the octets.
std::string StateFileName(const CMacAddress& mac);

}  // namespace kvr::sim
