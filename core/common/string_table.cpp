/*
 * Looks up numbered texts in one of two generated tables, the launcher's or the wizard's.
 * FindString reports an unknown id as an empty optional, while LoadString, built on it, throws.
 */
#include "core/common/string_table.h"

#include <string>

namespace kvr {

MissingStringError::MissingStringError(int id)
    : std::logic_error("string id " + std::to_string(id) + " is missing from the string table"), m_nId(id) {}

std::span<const StringTableEntry> GetStringTable(StringTableId table) {
    if (table == StringTableId::Launcher) return generated::kLauncherStrings;
    return generated::kWizardStrings;
}

std::optional<std::string_view> FindString(int id, StringTableId table) {
    auto entries = GetStringTable(table);
    // The binary search needs entries sorted by ascending id. It stops at the first id not below
    // the wanted one: with 10 and 13 stored, 11 lands on 13, so the id is compared again.
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const StringTableEntry& e, int value) { return e.id < value; });
    if (it == entries.end() || it->id != id) return std::nullopt;
    return it->text;
}

std::string LoadString(int id, StringTableId table) {
    auto text = FindString(id, table);
    if (!text) throw MissingStringError(id);
    return std::string(*text);
}

}  // namespace kvr
