/*
 * Checks the text lookups, the order of the tables and the printf-style formatting built on them.
 * Lookups go by number within a table, either as a template argument or at run time, and both ways
 * must give the same text. The last test scans the table's texts themselves, so a bad placeholder
 * is found here and not when a message is first formatted.
 */
#include "core/common/string_table.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

namespace kvr {
namespace {

TEST(StringTable, CompileTimeAndRunTimeLookupsAgree) {
    EXPECT_EQ(Str<10>(), "KVR Device Setup Wizard");
    EXPECT_EQ(LoadString(10), std::string(Str<10>()));
    EXPECT_EQ(LoadString(1, StringTableId::Launcher), "KVR Device Setup Wizard Launcher");
    EXPECT_EQ(LauncherStr<6>(), "Failed to start application!");
}

TEST(StringTable, MissingIdIsAnErrorNotAnEmptyText) {
    // 65535 is the highest id that tools/strgen accepts. FindString reports the gap through an
    // empty result, while the two functions that return text throw.
    EXPECT_FALSE(FindString(65535).has_value());
    EXPECT_THROW(LoadString(65535), MissingStringError);
    EXPECT_THROW(FormatString(65535, "x"), MissingStringError);
}

TEST(StringTable, TablesAreSortedWithoutDuplicates) {
    for (auto table : {StringTableId::Wizard, StringTableId::Launcher}) {
        std::set<int> seen;
        // Starts below the lowest possible id, so that a first entry with id 0 passes the strict
        // comparison.
        int previous = -1;
        for (const auto& e : GetStringTable(table)) {
            EXPECT_GT(e.id, previous);
            // Names a repeated id even when it is not adjacent: 5, 7, 5 fails here as well as in
            // the order check.
            EXPECT_TRUE(seen.insert(e.id).second);
            previous = e.id;
        }
    }
}

TEST(StringTable, PrintfStyleFormatting) {
    EXPECT_EQ(FormatString(5097, "1.0.2.0"), "Version 1.0.2.0");
    EXPECT_EQ(FormatText("%u.%u.%u.%u", 127u, 0u, 0u, 21u), "127.0.0.21");
    EXPECT_EQ(FormatText("%02X:%02X", 0x0au, 0xffu), "0A:FF");
    EXPECT_EQ(FormatText("%d ports", -1), "-1 ports");
    // A format that does not fit its argument is a programming error, reported, not printed as garbage.
    EXPECT_THROW(FormatText("%d", "text"), fmt::format_error);
}

TEST(StringTable, EveryPlaceholderIsAValidPrintfConversion) {
    // A stray '%' in a resource text would make formatting throw at run time.
    for (const auto& e : GetStringTable()) {
        std::string_view t = e.text;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] != '%') continue;
            // Makes sure a character follows the '%' before t[j] is read.
            ASSERT_LT(i + 1, t.size()) << "string " << e.id << " ends with '%'";
            size_t j = i + 1;
            // Skips flags, width, precision and length: in "%02X" j passes '0' and '2' and stops
            // at 'X'. The cast matters because isdigit is undefined for negative char values,
            // which non-ASCII text can produce.
            while (j < t.size() && (std::isdigit(static_cast<unsigned char>(t[j])) || t[j] == '-' || t[j] == '.' || t[j] == 'l'))
                ++j;
            ASSERT_LT(j, t.size()) << "string " << e.id;
            EXPECT_NE(std::string_view("%sudXxc").find(t[j]), std::string_view::npos)
                << "string " << e.id << " has an unknown conversion '%" << t[j] << "'";
            // Continues after the conversion character. For "%%" this steps over the second '%',
            // which would otherwise be taken as the start of a new placeholder.
            i = j;
        }
    }
}

}  // namespace
}  // namespace kvr
