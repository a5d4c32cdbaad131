// The command table: its rows, their order and the packed signature word.
#include "command/command_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

namespace {

// The codes from 0 to the highest are split between the table and the list of gaps: 83 rows and 28
// unused codes make the 111 codes from 0 to 110. Giving a new command one of the free codes means
// taking it out of the list here.
TEST(CommandTable, NamesAndCodesAreUniqueAndTheUnusedCodesAreExactlyTheGaps) {
    std::set<std::string> names;
    std::set<int> codes;
    for (const Command_Entry& e : Command_Table) {
        // insert reports false in its second member when the value is already in the set, so a
        // duplicate is named at the row that repeats it.
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        EXPECT_TRUE(codes.insert(e.code()).second) << e.name;
        // Lookup is case-sensitive, so a capital letter in a table name would make the command
        // unreachable for a host that sends lower case.
        for (const char* p = e.name; *p; ++p) EXPECT_FALSE(std::isupper(*p)) << e.name;
        // No command takes more than three strings; addfile and deletefile use all three.
        EXPECT_LE(e.string_count(), 3) << e.name;
        // Every usage text starts with its command word.
        EXPECT_EQ(std::strncmp(e.usage, e.name, std::strlen(e.name)), 0) << e.name;
    }
    const std::set<int> unused = {3,  5,  6,  7,  8,  9,  10, 22, 23, 24, 25, 26, 27, 28,
                                  29, 38, 43, 44, 45, 46, 47, 48, 49, 52, 57, 97, 98, 99};
    // Both counts are 0 or 1, so demanding that they differ means the code is in exactly one of
    // the sets. A code in both is a used one still listed as free, and a code in neither is an
    // unlisted gap.
    for (int code = 0; code <= kHighestCommandCode; ++code)
        EXPECT_NE(codes.count(code), unused.count(code)) << "code " << code;
}

TEST(CommandTable, HelpListingOfEntryZeroAndThirteenOnIsEighteenHundredTwentyOneChars) {
    // The help frame joins the usage texts of entry 0 and entries 13 to 82 with line feeds;
    // its length checks every usage text at once.
    std::string help = Command_Table[0].usage;
    // Entries 1 to 12, from listproject to adddisplay, are left out of the help text. The range is
    // fixed by position, so inserting or moving a row near the start changes what help shows.
    for (size_t i = 13; i < Command_Table.size(); ++i)
        help += std::string("\n") + Command_Table[i].usage;
    // The 71 texts are joined by 70 line feeds, which count towards the total, so the texts alone
    // come to 1751 characters. A wording change that keeps the length passes here and is caught
    // only by the row-by-row test.
    EXPECT_EQ(help.size(), 1821u);
    // The first text has 21 characters and "version" has 7; with a line feed after each that makes
    // 30, and it shows that entry 13 follows entry 0 directly.
    EXPECT_EQ(help.substr(0, 30), "setvqsinfo item value\nversion\n");
    EXPECT_EQ(Command_Table.back().usage, std::string("backlight status(0=off,1=on)"));
}

// Holds a second, independent copy of the table, so any change to a name, code, signature or usage
// text has to be made here too. Position matters as much as content, because the help listing
// selects its rows by index.
TEST(CommandTable, EveryRowInTableOrderWithItsSignatureAndUsageText) {
    struct Row {
        const char* name;
        // The counts say how many parameters of each type the command takes. They, and not the
        // usage text, are what is checked: readcalvqsadc names an input channel in its usage but
        // has a signature of no parameters.
        int code, ints, floats, strings;
        const char* usage;
    };
    // The whole table as the protocol defines it: order, codes, signatures and the usage
    // texts byte for byte (including their misspellings and the missing parenthesis).
    const Row rows[] = {
        {"setvqsinfo", 0, 0, 0, 2, "setvqsinfo item value"},
        {"listproject", 21, 0, 0, 0, "listproject"},
        {"listfile", 20, 0, 0, 1, "listfile projectname"},
        {"listdisplay", 19, 0, 0, 1, "listdisplay projectname"},
        {"getprojectsize", 18, 0, 0, 1, "getprojectsize projectname"},
        {"endofdatalogging", 34, 0, 0, 0, "endofdatalogging"},
        {"endcalibration", 100, 0, 0, 0, "endcalibration"},
        {"deleteproject", 16, 0, 0, 1, "deleteproject projectname"},
        {"deletefile", 15, 0, 0, 3, "deletefile projectname diplayname filename"},
        {"deletedisplay", 14, 0, 0, 2, "deletedisplay projectname displayname"},
        {"addproject", 13, 0, 0, 1, "addproject projectname"},
        {"addfile", 12, 0, 0, 3, "addfile projectname diplayname filename"},
        {"adddisplay", 11, 0, 0, 2, "adddisplay projectname displayname"},
        {"version", 4, 0, 0, 0, "version"},
        {"startlogging", 42, 0, 0, 0, "startlogging"},
        {"softwarecontrol", 83, 2, 0, 0, "softwarecontrol Cont_bitmask Data_bitmask"},
        {"slavefunction", 41, 1, 0, 0, "slavefunction mode(0 or 1)"},
        {"shortvlcd", 82, 1, 0, 0, "shortvlcd status(0=disable,1=enable"},
        {"set_trim_par", 85, 1, 0, 1, "set_trim_par drivername trimvalue"},
        {"setvtrim", 95, 1, 0, 0, "setvtrim char_value"},
        {"setpanleds", 40, 2, 0, 0, "setpanleds led_number function"},
        {"setgreylevel", 93, 1, 0, 0, "setgreylevel char_value"},
        {"setgammacurve", 94, 1, 0, 0, "setgammacurve char_value"},
        {"setdigitaldata", 80, 2, 0, 0, "setdigitaldata bitmask value"},
        {"setdigitalcont", 79, 2, 0, 0, "setdigitalcont bitmask value"},
        {"senduni", 84, 3, 0, 1, "senduni displayname red green blue"},
        {"sendimage", 78, 0, 0, 2, "sendimage displayname bitmapname"},
        {"senddmsimage", 90, 1, 0, 0, "senddmsimage image_number"},
        {"senddata", 77, 1, 0, 0, "senddata value"},
        {"sendcommand", 76, 1, 0, 0, "sendcommand value"},
        {"resetpower", 75, 0, 0, 0, "resetpower"},
        {"resetmodule", 92, 0, 0, 0, "resetmodule"},
        {"resetfpga", 74, 0, 0, 0, "resetfpga"},
        {"resetdriver", 73, 0, 0, 1, "resetdriver displayname"},
        {"readpanpot", 39, 1, 0, 0, "readpanpot potnumber"},
        {"readfpga12nc", 2, 0, 0, 0, "readfpga12nc"},
        {"readdigitaldata", 71, 0, 0, 0, "readdigitaldata"},
        {"readdigitalcont", 70, 0, 0, 0, "readdigitalcont"},
        {"readdata", 69, 2, 0, 0, "readdata addr byte_number"},
        {"readcommand", 72, 0, 0, 0, "readcommand"},
        {"readcaljigadc", 107, 1, 0, 0, "readcaljigadc inputchannel"},
        {"readcalvqsadc", 106, 0, 0, 0, "readcalvqsadc inputchannel"},
        {"readcaldac", 108, 1, 0, 0, "readcaldac outputchannel"},
        {"readcalcor", 109, 1, 0, 0, "readcalcor inputchannel"},
        {"pwm2", 68, 2, 0, 0, "pwm2 frequency dutycycle"},
        {"pwm1", 67, 2, 0, 0, "pwm1 frequency dutycycle"},
        {"playvideo", 66, 0, 0, 1, "playvideo filename"},
        {"output", 65, 1, 1, 0, "output channel value"},
        {"openshorttest", 64, 0, 0, 0, "openshorttest"},
        {"misc", 88, 1, 0, 0, "misc number"},
        {"misc4", 89, 2, 2, 0, "misc4 par1 par2 par3 par4"},
        {"measure", 63, 2, 0, 0, "measure channel number_of_measure"},
        {"jig", 37, 0, 0, 0, "jig"},
        {"inversescreen", 96, 1, 0, 0, "inversescreen value(0=disable,1=enable)"},
        {"initprotocol", 61, 0, 0, 1, "initprotocol displayname"},
        {"initpower", 60, 0, 0, 0, "initpower"},
        {"initpanpot", 36, 3, 0, 0, "initpanpot potnumber min max"},
        {"initmodule", 91, 0, 0, 0, "initmodule"},
        {"initdriver", 62, 0, 0, 1, "initdriver displayname"},
        {"help", 110, 0, 0, 0, "help"},
        {"getprojectinfo", 17, 0, 0, 1, "getprojectinfo project/9nc/program/author/lib/date"},
        {"getvqsinfo", 1, 0, 0, 1, "getvqsinfo main12nc/mainserial/maincaldate/jig12nc/etc"},
        {"freq", 81, 0, 1, 0, "freq frequency(in KHz)"},
        {"freeze_trim_par", 86, 1, 0, 1, "freeze_trim_par drivername trimvalue"},
        {"endoftest", 35, 0, 0, 0, "endoftest"},
        {"enavotp", 59, 1, 0, 0, "enavotp status(0=disable,1=enable)"},
        {"enavlcd", 58, 1, 0, 0, "enavlcd status(0=disable,1=enable)"},
        {"enableopentest", 56, 1, 0, 0, "enableopentest status(0=disable,1=enable)"},
        {"enableiout2", 55, 1, 0, 0, "enableiout2 status(0=disable,1=enable)"},
        {"enableiout1", 54, 1, 0, 0, "enableiout1 status(0=disable,1=enable)"},
        {"enableinput", 53, 2, 0, 0, "enableinput IOCONT8~15 IODATA0~15"},
        {"enablecalibrate", 105, 1, 0, 0, "enablecalibrate status(0=disable, 1=enable)"},
        {"enablebeeper", 51, 1, 0, 0, "enablebeeper status(0=disable,1=enable)"},
        {"electr_trim", 50, 2, 2, 1, "electr_trim drivername min_reg max_reg min_vop max_vop"},
        {"dispstring", 33, 0, 0, 1, "dispstring string_to_be_displayed"},
        {"datalogging", 32, 0, 0, 0, "datalogging"},
        {"cleardisplay", 31, 0, 0, 0, "cleardisplay"},
        {"caljigadc", 103, 1, 2, 0, "caljigadc inputchannel span offset"},
        {"calvqsadc", 101, 0, 2, 0, "calvqsadc span offset"},
        {"caldac", 102, 1, 2, 0, "caldac outputchannel span offset"},
        {"calcor", 104, 2, 1, 0, "calcor inputchannel outputchannel span"},
        {"beginoftest", 30, 0, 0, 0, "beginoftest"},
        {"backlight", 87, 1, 0, 0, "backlight status(0=off,1=on)"},
    };
    // Has to stop the test on a mismatch, because the loop below uses one index for both tables
    // and would otherwise run past the end of the shorter one.
    ASSERT_EQ(Command_Table.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const Command_Entry& e = Command_Table[i];
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(e.name, r.name) << i;
        EXPECT_EQ(e.code(), r.code) << r.name;
        EXPECT_EQ(e.int_count(), r.ints) << r.name;
        EXPECT_EQ(e.float_count(), r.floats) << r.name;
        EXPECT_EQ(e.string_count(), r.strings) << r.name;
        EXPECT_STREQ(e.usage, r.usage) << r.name;
        // The packed word holds the code in its lowest byte, then the counts of integers, floats
        // and strings in one byte each. For electr_trim, code 50 with 2 integers, 2 floats and 1
        // string, that is 0x01020232. Checking the whole word as well as the accessors above
        // proves that no stray bits are set and that the accessors read the right bytes.
        EXPECT_EQ(e.packed,
                  static_cast<uint32_t>(r.code | r.ints << 8 | r.floats << 16 | r.strings << 24))
            << r.name;
    }
}

// A word matches only in full. A shortened word, a different case, a trailing carriage return and
// an empty word all give a null pointer and never the nearest entry.
TEST(CommandTable, LookupIsExactAndCaseSensitive) {
    // Stops the test if the lookup fails, since the next line dereferences the result.
    ASSERT_NE(Find_Command("version"), nullptr);
    EXPECT_EQ(Find_Command("version")->code(), 4);
    EXPECT_EQ(Find_Command("VERSION"), nullptr);
    EXPECT_EQ(Find_Command("versio"), nullptr);
    // The lookup does not trim, so a caller that reads lines ending in a carriage return has to
    // remove it first.
    EXPECT_EQ(Find_Command("version\r"), nullptr);
    EXPECT_EQ(Find_Command(""), nullptr);
    // Every row is found by its own word, and a word just before or after it is not.
    for (const Command_Entry& e : Command_Table) {
        // Compares addresses: the lookup returns a pointer to the row in the table itself, not to
        // a copy. The loop variable must therefore stay a reference.
        EXPECT_EQ(Find_Command(e.name), &e) << e.name;
        // In ASCII '~' comes after every letter, digit and underscore, so "misc~" sorts behind
        // both "misc" and "misc4". A lookup that accepted a matching beginning or took a neighbour
        // in sorted order would return a row here.
        EXPECT_EQ(Find_Command((std::string(e.name) + "~").c_str()), nullptr) << e.name;
        // '!' sorts before every character used in the names, which puts this word ahead of the
        // whole table and tests the lower end of the search.
        EXPECT_EQ(Find_Command((std::string("!") + e.name).c_str()), nullptr) << e.name;
    }
}

}  // namespace
