#include "command/command_table.h"

#include <cstring>
#include <utility>

namespace {
// Table order matters: "help" lists the usage texts in this order.
constexpr std::array<Command_Entry, kCommandCount> make_table() {
    using enum Command_Code;
    return {{
        {"setvqsinfo", Command_Pack(setvqsinfo, 0, 0, 2), "setvqsinfo item value"},      // 0
        {"listproject", Command_Pack(listproject, 0, 0, 0), "listproject"},              // 1
        {"listfile", Command_Pack(listfile, 0, 0, 1), "listfile projectname"},           // 2
        {"listdisplay", Command_Pack(listdisplay, 0, 0, 1), "listdisplay projectname"},  // 3
        {"getprojectsize", Command_Pack(getprojectsize, 0, 0, 1),
         "getprojectsize projectname"},                                                        // 4
        {"endofdatalogging", Command_Pack(endofdatalogging, 0, 0, 0), "endofdatalogging"},     // 5
        {"endcalibration", Command_Pack(endcalibration, 0, 0, 0), "endcalibration"},           // 6
        {"deleteproject", Command_Pack(deleteproject, 0, 0, 1), "deleteproject projectname"},  // 7
        {"deletefile", Command_Pack(deletefile, 0, 0, 3),
         "deletefile projectname diplayname filename"},  // 8
        {"deletedisplay", Command_Pack(deletedisplay, 0, 0, 2),
         "deletedisplay projectname displayname"},                                    // 9
        {"addproject", Command_Pack(addproject, 0, 0, 1), "addproject projectname"},  // 10
        {"addfile", Command_Pack(addfile, 0, 0, 3),
         "addfile projectname diplayname filename"},  // 11
        {"adddisplay", Command_Pack(adddisplay, 0, 0, 2),
         "adddisplay projectname displayname"},                                 // 12
        {"version", Command_Pack(version, 0, 0, 0), "version"},                 // 13
        {"startlogging", Command_Pack(startlogging, 0, 0, 0), "startlogging"},  // 14
        {"softwarecontrol", Command_Pack(softwarecontrol, 2, 0, 0),
         "softwarecontrol Cont_bitmask Data_bitmask"},  // 15
        {"slavefunction", Command_Pack(slavefunction, 1, 0, 0),
         "slavefunction mode(0 or 1)"},  // 16
        {"shortvlcd", Command_Pack(shortvlcd, 1, 0, 0),
         "shortvlcd status(0=disable,1=enable"},  // 17
        {"set_trim_par", Command_Pack(set_trim_par, 1, 0, 1),
         "set_trim_par drivername trimvalue"},                                                // 18
        {"setvtrim", Command_Pack(setvtrim, 1, 0, 0), "setvtrim char_value"},                 // 19
        {"setpanleds", Command_Pack(setpanleds, 2, 0, 0), "setpanleds led_number function"},  // 20
        {"setgreylevel", Command_Pack(setgreylevel, 1, 0, 0), "setgreylevel char_value"},     // 21
        {"setgammacurve", Command_Pack(setgammacurve, 1, 0, 0), "setgammacurve char_value"},  // 22
        {"setdigitaldata", Command_Pack(setdigitaldata, 2, 0, 0),
         "setdigitaldata bitmask value"},  // 23
        {"setdigitalcont", Command_Pack(setdigitalcont, 2, 0, 0),
         "setdigitalcont bitmask value"},                                                     // 24
        {"senduni", Command_Pack(senduni, 3, 0, 1), "senduni displayname red green blue"},    // 25
        {"sendimage", Command_Pack(sendimage, 0, 0, 2), "sendimage displayname bitmapname"},  // 26
        {"senddmsimage", Command_Pack(senddmsimage, 1, 0, 0), "senddmsimage image_number"},   // 27
        {"senddata", Command_Pack(senddata, 1, 0, 0), "senddata value"},                      // 28
        {"sendcommand", Command_Pack(sendcommand, 1, 0, 0), "sendcommand value"},             // 29
        {"resetpower", Command_Pack(resetpower, 0, 0, 0), "resetpower"},                      // 30
        {"resetmodule", Command_Pack(resetmodule, 0, 0, 0), "resetmodule"},                   // 31
        {"resetfpga", Command_Pack(resetfpga, 0, 0, 0), "resetfpga"},                         // 32
        {"resetdriver", Command_Pack(resetdriver, 0, 0, 1), "resetdriver displayname"},       // 33
        {"readpanpot", Command_Pack(readpanpot, 1, 0, 0), "readpanpot potnumber"},            // 34
        {"readfpga12nc", Command_Pack(readfpga12nc, 0, 0, 0), "readfpga12nc"},                // 35
        {"readdigitaldata", Command_Pack(readdigitaldata, 0, 0, 0), "readdigitaldata"},       // 36
        {"readdigitalcont", Command_Pack(readdigitalcont, 0, 0, 0), "readdigitalcont"},       // 37
        {"readdata", Command_Pack(readdata, 2, 0, 0), "readdata addr byte_number"},           // 38
        {"readcommand", Command_Pack(readcommand, 0, 0, 0), "readcommand"},                   // 39
        {"readcaljigadc", Command_Pack(readcaljigadc, 1, 0, 0),
         "readcaljigadc inputchannel"},  // 40
        {"readcalvqsadc", Command_Pack(readcalvqsadc, 0, 0, 0),
         "readcalvqsadc inputchannel"},                                                    // 41
        {"readcaldac", Command_Pack(readcaldac, 1, 0, 0), "readcaldac outputchannel"},     // 42
        {"readcalcor", Command_Pack(readcalcor, 1, 0, 0), "readcalcor inputchannel"},      // 43
        {"pwm2", Command_Pack(pwm2, 2, 0, 0), "pwm2 frequency dutycycle"},                 // 44
        {"pwm1", Command_Pack(pwm1, 2, 0, 0), "pwm1 frequency dutycycle"},                 // 45
        {"playvideo", Command_Pack(playvideo, 0, 0, 1), "playvideo filename"},             // 46
        {"output", Command_Pack(output, 1, 1, 0), "output channel value"},                 // 47
        {"openshorttest", Command_Pack(openshorttest, 0, 0, 0), "openshorttest"},          // 48
        {"misc", Command_Pack(misc, 1, 0, 0), "misc number"},                              // 49
        {"misc4", Command_Pack(misc4, 2, 2, 0), "misc4 par1 par2 par3 par4"},              // 50
        {"measure", Command_Pack(measure, 2, 0, 0), "measure channel number_of_measure"},  // 51
        {"jig", Command_Pack(jig, 0, 0, 0), "jig"},                                        // 52
        {"inversescreen", Command_Pack(inversescreen, 1, 0, 0),
         "inversescreen value(0=disable,1=enable)"},                                        // 53
        {"initprotocol", Command_Pack(initprotocol, 0, 0, 1), "initprotocol displayname"},  // 54
        {"initpower", Command_Pack(initpower, 0, 0, 0), "initpower"},                       // 55
        {"initpanpot", Command_Pack(initpanpot, 3, 0, 0), "initpanpot potnumber min max"},  // 56
        {"initmodule", Command_Pack(initmodule, 0, 0, 0), "initmodule"},                    // 57
        {"initdriver", Command_Pack(initdriver, 0, 0, 1), "initdriver displayname"},        // 58
        {"help", Command_Pack(help, 0, 0, 0), "help"},                                      // 59
        {"getprojectinfo", Command_Pack(getprojectinfo, 0, 0, 1),
         "getprojectinfo project/9nc/program/author/lib/date"},  // 60
        {"getvqsinfo", Command_Pack(getvqsinfo, 0, 0, 1),
         "getvqsinfo main12nc/mainserial/maincaldate/jig12nc/etc"},       // 61
        {"freq", Command_Pack(freq, 0, 1, 0), "freq frequency(in KHz)"},  // 62
        {"freeze_trim_par", Command_Pack(freeze_trim_par, 1, 0, 1),
         "freeze_trim_par drivername trimvalue"},                                           // 63
        {"endoftest", Command_Pack(endoftest, 0, 0, 0), "endoftest"},                       // 64
        {"enavotp", Command_Pack(enavotp, 1, 0, 0), "enavotp status(0=disable,1=enable)"},  // 65
        {"enavlcd", Command_Pack(enavlcd, 1, 0, 0), "enavlcd status(0=disable,1=enable)"},  // 66
        {"enableopentest", Command_Pack(enableopentest, 1, 0, 0),
         "enableopentest status(0=disable,1=enable)"},  // 67
        {"enableiout2", Command_Pack(enableiout2, 1, 0, 0),
         "enableiout2 status(0=disable,1=enable)"},  // 68
        {"enableiout1", Command_Pack(enableiout1, 1, 0, 0),
         "enableiout1 status(0=disable,1=enable)"},  // 69
        {"enableinput", Command_Pack(enableinput, 2, 0, 0),
         "enableinput IOCONT8~15 IODATA0~15"},  // 70
        {"enablecalibrate", Command_Pack(enablecalibrate, 1, 0, 0),
         "enablecalibrate status(0=disable, 1=enable)"},  // 71
        {"enablebeeper", Command_Pack(enablebeeper, 1, 0, 0),
         "enablebeeper status(0=disable,1=enable)"},  // 72
        {"electr_trim", Command_Pack(electr_trim, 2, 2, 1),
         "electr_trim drivername min_reg max_reg min_vop max_vop"},  // 73
        {"dispstring", Command_Pack(dispstring, 0, 0, 1),
         "dispstring string_to_be_displayed"},                                  // 74
        {"datalogging", Command_Pack(datalogging, 0, 0, 0), "datalogging"},     // 75
        {"cleardisplay", Command_Pack(cleardisplay, 0, 0, 0), "cleardisplay"},  // 76
        {"caljigadc", Command_Pack(caljigadc, 1, 2, 0),
         "caljigadc inputchannel span offset"},                                               // 77
        {"calvqsadc", Command_Pack(calvqsadc, 0, 2, 0), "calvqsadc span offset"},             // 78
        {"caldac", Command_Pack(caldac, 1, 2, 0), "caldac outputchannel span offset"},        // 79
        {"calcor", Command_Pack(calcor, 2, 1, 0), "calcor inputchannel outputchannel span"},  // 80
        {"beginoftest", Command_Pack(beginoftest, 0, 0, 0), "beginoftest"},                   // 81
        {"backlight", Command_Pack(backlight, 1, 0, 0), "backlight status(0=off,1=on)"},      // 82
    }};
}
constexpr std::array<Command_Entry, kCommandCount> kTable = make_table();
}  // namespace

// Other sources see this array, and Find_Command returns pointers into it. kTable is its constexpr
// source, needed because the checks and the sort below read the rows at compile time. Both hold
// the same rows at the same positions, so a row number from kByName is valid for either.
const std::array<Command_Entry, kCommandCount> Command_Table = kTable;

namespace {
// Match_Command_Line has numbers parsed into the fixed arrays of Command_Call using these counts,
// so a row that asked for more would run past them. The code limit matches the size of the
// executor's handler lookup. Example: "electr_trim" packs 50, 2, 2, 1 into 0x01020232, which gives
// 2 integers of 3 allowed, 2 floats of 2 and code 50 of 110. String counts are not tested here;
// Match_Command_Line compares them with kMaxStringArgs at run time.
constexpr bool fits_argument_slots() {
    for (const Command_Entry& e : kTable)
        if (e.int_count() > kMaxIntegerArgs || e.float_count() > kMaxFloatArgs ||
            e.code() > kHighestCommandCode)
            return false;
    return true;
}
// The limits are fully used: "senduni" takes three integers, "misc4" two floats, and "help" has
// code 110. Lowering one of the three constants therefore stops the build here.
static_assert(fits_argument_slots(), "a command's signature exceeds the argument slots");
}  // namespace

namespace {

// Stands in for std::strcmp, which cannot run in a constant expression. It must order names just
// as strcmp does, because Find_Command searches with strcmp the order that was sorted with this.
constexpr int compare_names(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of `a`, so a prefix sorts first: "misc"
    // against "misc4" gives 0 - '4', which is negative. Equal names end on two terminators and
    // give 0. The casts match strcmp, which compares characters as unsigned even where char is
    // signed.
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// The rows by name, so that a lookup is a binary search instead of a scan of the table.
constexpr std::array<uint8_t, kCommandCount> by_name() {
    std::array<uint8_t, kCommandCount> order{};
    // Begins with the rows in table order. A row number must fit a byte: the highest is 82 now,
    // and beyond 256 rows the cast would wrap.
    for (size_t i = 0; i < kCommandCount; ++i) order[i] = static_cast<uint8_t>(i);
    // Before pass i the first i entries are sorted, and row i then moves down by swaps until its
    // left neighbour is not greater. With the first three rows, 0 1 2 becomes 1 0 2 ("listproject"
    // before "setvqsinfo") and then 2 1 0 ("listfile" first). Testing j > 0 first keeps order[j -
    // 1] inside the array.
    for (size_t i = 1; i < kCommandCount; ++i)  // insertion sort: runs once, at compile time
        for (size_t j = i;
             j > 0 && compare_names(kTable[order[j]].name, kTable[order[j - 1]].name) < 0; --j)
            std::swap(order[j], order[j - 1]);
    return order;
}
// Maps a position in name order to a table row: position 0 holds 12 ("adddisplay") and position 82
// holds 13 ("version").
constexpr std::array<uint8_t, kCommandCount> kByName = by_name();

// Sorting puts equal names side by side, so comparing each entry with the one before it is enough.
constexpr bool names_are_unique() {
    for (size_t i = 1; i < kCommandCount; ++i)
        if (compare_names(kTable[kByName[i - 1]].name, kTable[kByName[i]].name) == 0) return false;
    return true;
}
// With a repeated word, the search would return whichever of the two rows it probed first, and the
// other could not be reached.
static_assert(names_are_unique(), "two rows share a command word");

}  // namespace

// The match is exact and case-sensitive, and `name` must be a terminated string, not null.
// Match_Command_Line passes the word after ending it in its working copy. An empty word sorts
// before every name and so finds nothing. The returned row lives as long as the program.
const Command_Entry* Find_Command(const char* name) {
    // A matching row can only lie at sorted positions from `low` up to but not including `high`.
    // For "version" the probes are 41, 62, 73, 78, 81 and 82; no search of 83 rows needs more than
    // seven.
    size_t low = 0, high = kCommandCount;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        // `mid` is a position in name order, so it has to go through kByName before it can index
        // the table.
        const Command_Entry& e = Command_Table[kByName[mid]];
        const int order = std::strcmp(name, e.name);
        if (order == 0) return &e;
        // Both branches drop `mid` itself, so the range shrinks on each pass and the loop ends.
        if (order < 0)
            high = mid;
        else
            low = mid + 1;
    }
    // Match_Command_Line turns this into Unknown_Command, which the executor answers with "unknown
    // command" and result 2.
    return nullptr;
}
