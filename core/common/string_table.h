#pragma once
// Numbered texts of the programs (titles, messages, report lines, step labels).
//
// The texts live in resources/strings.txt (the wizard and its tools) and
// resources/launcher_strings.txt (the launcher); the build turns them into
// constexpr tables. Use:
//   kvr::Str<10>()                 compile-time checked id, std::string_view
//   kvr::LoadString(id)            run-time id; a missing id throws MissingStringError
//   kvr::FormatString(5097, "1.0") printf-style ("%s", "%u", "%d", "%02X") via fmt::sprintf
#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/printf.h>

#include "core/common/string_table_entry.h"
#include "generated/kLauncherStrings.h"
#include "generated/kWizardStrings.h"

namespace kvr {

// A lookup of an id that the table does not hold. It is a programming error
// (every id the code uses must be in the resource file), never an expected
// run-time condition; tests catch it.
class MissingStringError : public std::logic_error {
public:
    explicit MissingStringError(int id);
    int id() const { return m_nId; }

private:
    int m_nId;
};

namespace detail {
template <size_t N>
constexpr bool TableHas(const std::array<StringTableEntry, N>& table, int id) {
    return std::binary_search(table.begin(), table.end(), StringTableEntry{id, {}},
                              [](const StringTableEntry& a, const StringTableEntry& b) { return a.id < b.id; });
}
template <size_t N>
constexpr std::string_view TableGet(const std::array<StringTableEntry, N>& table, int id) {
    auto it = std::lower_bound(table.begin(), table.end(), StringTableEntry{id, {}},
                               [](const StringTableEntry& a, const StringTableEntry& b) { return a.id < b.id; });
    return it != table.end() && it->id == id ? it->text : std::string_view{};
}
}  // namespace detail

enum class StringTableId { Wizard, Launcher };

std::span<const StringTableEntry> GetStringTable(StringTableId table = StringTableId::Wizard);

// Run-time lookups.
std::optional<std::string_view> FindString(int id, StringTableId table = StringTableId::Wizard);
std::string LoadString(int id, StringTableId table = StringTableId::Wizard);  // throws MissingStringError

// Compile-time checked lookup of a wizard string.
template <int Id>
constexpr std::string_view Str() {
    static_assert(detail::TableHas(generated::kWizardStrings, Id), "string id missing from resources/strings.txt");
    return detail::TableGet(generated::kWizardStrings, Id);
}

// Compile-time checked lookup of a launcher string.
template <int Id>
constexpr std::string_view LauncherStr() {
    static_assert(detail::TableHas(generated::kLauncherStrings, Id),
                  "string id missing from resources/launcher_strings.txt");
    return detail::TableGet(generated::kLauncherStrings, Id);
}

// printf-style formatting of a text with type-safe arguments. A format that
// does not fit its arguments throws fmt::format_error (a programming error).
template <typename... Args>
std::string FormatText(std::string_view format, const Args&... args) {
    return fmt::sprintf(format, args...);
}

// Formats wizard string `id` with the arguments.
template <typename... Args>
std::string FormatString(int id, const Args&... args) {
    return FormatText(LoadString(id), args...);
}

}  // namespace kvr
