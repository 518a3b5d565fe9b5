#pragma once
// The launcher's prerequisite checks: operating-system class, service pack,
// browser version and administrator rights, read through CSystemFacts.
#include <optional>
#include <string_view>

#include "core/launcher/system_facts.h"

namespace kvr {

// Launcher string ids (resources/launcher_strings.txt).
inline constexpr int IDS_LAUNCHER_CAPTION = 1;
inline constexpr int IDS_OS_NOT_SUPPORTED = 2;
inline constexpr int IDS_NT4_SERVICE_PACK = 3;
inline constexpr int IDS_BROWSER_REQUIRED = 4;
inline constexpr int IDS_ADMINISTRATOR_REQUIRED = 5;
inline constexpr int IDS_START_FAILED = 6;

// A system value is read into a buffer of this many bytes; only that much of
// a longer text is looked at.
inline constexpr size_t kMaxSystemValueBytes = 260;

inline constexpr int kMinNtServicePack = 5;
inline constexpr int kMinBrowserMajorVersion = 5;

// Service-pack number of a service-pack text: the decimal number that starts
// at the first character 0-9 ("Service Pack 6a" gives 6); 0 when the text
// holds no such character. Numbers too large for an int saturate.
int ParseServicePackNumber(std::string_view strText);

// Major version of a browser version text: the decimal number that starts at
// the first character 0-9, valid only when another character 0-9 follows
// somewhere after that first one ("5.50.4807.2300" gives 5; "6" is invalid).
std::optional<int> ParseBrowserMajorVersion(std::string_view strText);

// The checks on a provider's facts.
int GetWindowsClass(const CSystemFacts& facts);                  // 0..5
int GetNtServicePack(const CSystemFacts& facts);                 // 0 when missing
std::optional<int> GetIeVersion(const CSystemFacts& facts);      // major version; nullopt = failure
bool IsUserAdministrator(const CSystemFacts& facts);

// Runs the checks in the launcher's order (class, service pack, browser,
// administrator) and returns the string id of the first failing one's
// message, or 0 when every prerequisite is met.
int CheckPrerequisites(const CSystemFacts& facts);

}  // namespace kvr
