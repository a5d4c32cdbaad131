// The command table: its rows, their order and the packed signature word.
#include "command/command_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {

TEST(CommandTable, NamesAndCodesAreUniqueAndTheUnusedCodesAreExactlyTheGaps) {
    std::set<std::string> names;
    std::set<int> codes;
    for (const Command_Entry& e : Command_Table) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        EXPECT_TRUE(codes.insert(e.code()).second) << e.name;
        for (const char* p = e.name; *p; ++p) EXPECT_FALSE(std::isupper(*p)) << e.name;
        EXPECT_LE(e.string_count(), 3) << e.name;
        // Every usage text starts with its command word.
        EXPECT_EQ(std::strncmp(e.usage, e.name, std::strlen(e.name)), 0) << e.name;
    }
    const std::set<int> unused = {3,  5,  6,  7,  8,  9,  10, 22, 23, 24, 25, 26, 27, 28,
                                  29, 38, 43, 44, 45, 46, 47, 48, 49, 52, 57, 97, 98, 99};
    for (int code = 0; code <= kHighestCommandCode; ++code)
        EXPECT_NE(codes.count(code), unused.count(code)) << "code " << code;
}

TEST(CommandTable, HelpListingOfEntryZeroAndThirteenOnIsEighteenHundredTwentyOneChars) {
    // The help frame joins the usage texts of entry 0 and entries 13 to 82 with line feeds;
    // its length checks every usage text at once.
    std::string help = Command_Table[0].usage;
    for (size_t i = 13; i < Command_Table.size(); ++i)
        help += std::string("\n") + Command_Table[i].usage;
    EXPECT_EQ(help.size(), 1821u);
    EXPECT_EQ(help.substr(0, 30), "setvqsinfo item value\nversion\n");
    EXPECT_EQ(Command_Table.back().usage, std::string("backlight status(0=off,1=on)"));
}

TEST(CommandTable, RowsInTableOrderWithTheirSignatures) {
    struct Row {
        size_t index;
        const char* name;
        int code, ints, floats, strings;
    };
    // The first and last rows, the largest signatures and rows whose usage text names more
    // arguments than the signature holds.
    const Row rows[] = {
        {0, "setvqsinfo", 0, 0, 0, 2},    {1, "listproject", 21, 0, 0, 0},
        {8, "deletefile", 15, 0, 0, 3},   {11, "addfile", 12, 0, 0, 3},
        {13, "version", 4, 0, 0, 0},      {25, "senduni", 84, 3, 0, 1},
        {34, "readpanpot", 39, 1, 0, 0},  {41, "readcalvqsadc", 106, 0, 0, 0},
        {47, "output", 65, 1, 1, 0},      {50, "misc4", 89, 2, 2, 0},
        {56, "initpanpot", 36, 3, 0, 0},  {59, "help", 110, 0, 0, 0},
        {73, "electr_trim", 50, 2, 2, 1}, {80, "calcor", 104, 2, 1, 0},
        {82, "backlight", 87, 1, 0, 0},
    };
    ASSERT_EQ(Command_Table.size(), 83u);
    for (const Row& r : rows) {
        const Command_Entry& e = Command_Table[r.index];
        EXPECT_STREQ(e.name, r.name) << r.index;
        EXPECT_EQ(e.code(), r.code) << r.name;
        EXPECT_EQ(e.int_count(), r.ints) << r.name;
        EXPECT_EQ(e.float_count(), r.floats) << r.name;
        EXPECT_EQ(e.string_count(), r.strings) << r.name;
        EXPECT_EQ(e.packed,
                  static_cast<uint32_t>(r.code | r.ints << 8 | r.floats << 16 | r.strings << 24))
            << r.name;
    }
}

TEST(CommandTable, LookupIsExactAndCaseSensitive) {
    ASSERT_NE(Find_Command("version"), nullptr);
    EXPECT_EQ(Find_Command("version")->code(), 4);
    EXPECT_EQ(Find_Command("VERSION"), nullptr);
    EXPECT_EQ(Find_Command("versio"), nullptr);
    EXPECT_EQ(Find_Command("version\r"), nullptr);
    EXPECT_EQ(Find_Command(""), nullptr);
}

}  // namespace
