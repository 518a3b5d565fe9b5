#pragma once
#include <string_view>

namespace kvr {

// One numbered text of a program's string table.
struct StringTableEntry {
    int id;
    std::string_view text;
};

}  // namespace kvr
