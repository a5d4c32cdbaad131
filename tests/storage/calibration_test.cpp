/*
 * Saves the calibration tables to a file on a simulated station disk and loads them back, then
 * gives the loader unusual files and the saver failing disk operations. The tables are globals
 * shared by the tests, so the fixture resets them around each one, and the round trips reset them
 * again between save and load so that only the file can supply the values. StationFiles reads and
 * plants the same file from outside. Both calls return 1 on success and -1 for a missing file or
 * failed save; the loader returns 0 at a header it does not know.
 */
#include "storage/calibration.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/storage/station_files.h"

namespace {

using storagetest::StationFiles;

constexpr const char* kCal = "/usr/vqs/calibration.inf";

// A value as it comes back from the file: printed with six decimals, read as float.
float printed(float v) {
    // Room enough for the largest float: sign, 39 digits, point and six decimals are 47 characters
    // and the terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return static_cast<float>(std::strtod(text, nullptr));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // The newline at the end of the last line adds no empty entry, so the count equals the number
    // of written lines.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class CalibrationFile : public ::testing::Test {
protected:
    StationFiles files;
    void SetUp() override { Calibration_Reset(); }
    void TearDown() override { Calibration_Reset(); }

    // Gives the rows of each table different values, so a row or column that lands in the wrong
    // place is noticed. Some have more than six decimals, such as -1/7, and do not come back
    // unchanged.
    void fill_distinct() {
        main_input = {0.0125f, 1.0023f};
        for (int i = 0; i < kMainOutputRows; ++i)
            main_output[i] = {i * 0.5f - 3.0f, 1.0f + i / 1000.0f};
        for (int i = 0; i < kZuzaInputRows; ++i)
            zuza_input[i] = {-i / 7.0f, 2.0f + i, static_cast<float>(i % 13) - 1.0f, i * 0.001f};
        for (int i = 0; i < kZuzaOutputRows; ++i) zuza_output[i] = {i * 1e-3f, 3.0e4f + i};
    }
};

TEST_F(CalibrationFile, WrittenTablesComeBackToTheirPrintedPrecision) {
    fill_distinct();
    // Copies, because the tables are cleared before loading and would leave nothing to compare
    // with.
    const auto mi = main_input;
    const auto mo = std::vector<Calibration_Row>(main_output, main_output + kMainOutputRows);
    const auto zi = std::vector<Calibration_Corrected_Row>(zuza_input, zuza_input + kZuzaInputRows);
    const auto zo = std::vector<Calibration_Row>(zuza_output, zuza_output + kZuzaOutputRows);
    const int syncs = files.board.sync_count();
    ASSERT_EQ(drvSaveCalibration(), 1);
    EXPECT_EQ(files.board.sync_count(), syncs + 1);

    const auto lines = lines_of(files.read(kCal));
    // Four headers and 1 + 13 + 26 + 13 rows make 57 lines.
    ASSERT_EQ(lines.size(), 57u);
    EXPECT_EQ(lines[0], "[main_input]");
    EXPECT_EQ(lines[1], "0.012500,1.002300");
    EXPECT_EQ(lines[2], "[main_output]");
    EXPECT_EQ(lines[16], "[zuza_input]");
    EXPECT_EQ(lines[18], "-0.142857,3.000000,0.000000,0.001000");
    EXPECT_EQ(lines[43], "[zuza_output]");
    EXPECT_EQ(lines[56], "0.012000,30012.000000");

    Calibration_Reset();
    ASSERT_EQ(drvLoadCalibration(), 1);
    // Exact comparison works because the expected value takes the same way through six decimals
    // and back; -0.142857 is expected, not -1/7.
    EXPECT_EQ(main_input.offset, printed(mi.offset));
    EXPECT_EQ(main_input.span, printed(mi.span));
    for (int i = 0; i < kMainOutputRows; ++i) {
        EXPECT_EQ(main_output[i].offset, printed(mo[i].offset)) << i;
        EXPECT_EQ(main_output[i].span, printed(mo[i].span)) << i;
    }
    for (int i = 0; i < kZuzaInputRows; ++i) {
        EXPECT_EQ(zuza_input[i].offset, printed(zi[i].offset)) << i;
        EXPECT_EQ(zuza_input[i].span, printed(zi[i].span)) << i;
        EXPECT_EQ(zuza_input[i].correction_channel, printed(zi[i].correction_channel)) << i;
        EXPECT_EQ(zuza_input[i].correction_span, printed(zi[i].correction_span)) << i;
    }
    for (int i = 0; i < kZuzaOutputRows; ++i) {
        EXPECT_EQ(zuza_output[i].offset, printed(zo[i].offset)) << i;
        EXPECT_EQ(zuza_output[i].span, printed(zo[i].span)) << i;
    }
}

TEST_F(CalibrationFile, TheLongestLineFitsItsBuffer) {
    // The most negative float prints as 47 characters. Four of them and three commas make a line
    // of 191, below the limit checked here.
    for (auto& r : zuza_input) r = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    ASSERT_EQ(drvSaveCalibration(), 1);
    const auto lines = lines_of(files.read(kCal));
    ASSERT_EQ(lines.size(), 57u);
    EXPECT_LT(lines[17].size(), 255u);
    Calibration_Reset();
    ASSERT_EQ(drvLoadCalibration(), 1);
    // Row 25 is the last of the 26. The value is a whole number, so printing it with six decimals
    // loses nothing.
    EXPECT_EQ(zuza_input[25].correction_span, -3.4028235e38f);
}

TEST_F(CalibrationFile, MissingFileLeavesTheTables) {
    main_input = {1.5f, 2.5f};
    EXPECT_EQ(drvLoadCalibration(), -1);
    EXPECT_EQ(main_input.offset, 1.5f);
    EXPECT_EQ(main_input.span, 2.5f);
}

// Loading a file over tables that hold 9.0 everywhere.
struct LoadCase {
    const char* name;
    const char* text;
    int result;
    std::function<void()> check;
};

TEST_F(CalibrationFile, LoaderCases) {
    const LoadCase cases[] = {
        {"only two zuza_output rows", "[zuza_output]\n1.5,2.5\n3.5,4.5\n", 1,
         [] {
             EXPECT_EQ(zuza_output[0].offset, 1.5f);
             EXPECT_EQ(zuza_output[1].span, 4.5f);
             // Rows that the file does not mention keep the 9.0 they had before.
             EXPECT_EQ(zuza_output[2].offset, 9.0f);
             EXPECT_EQ(main_input.offset, 9.0f);
         }},
        {"blanks around a header name", "[ main_output ]\n1,2\n", 1,
         [] {
             EXPECT_EQ(main_output[0].offset, 1.0f);
             EXPECT_EQ(main_output[0].span, 2.0f);
         }},
        {"case of a header name", "[main_output]\n1,2\n[Main_Input]\n5,6\n", 0,
         [] {
             EXPECT_EQ(main_output[0].offset, 1.0f);  // rows read before it stay
             EXPECT_EQ(main_input.offset, 9.0f);
         }},
        {"second main_input line wins", "[main_input]\n1,2\n3,4\n", 1,
         [] {
             // This table has a single row, so each further line overwrites it.
             EXPECT_EQ(main_input.offset, 3.0f);
             EXPECT_EQ(main_input.span, 4.0f);
         }},
        {"reading ends after the 13th zuza_output row",
         "[zuza_output]\n0,0\n1,1\n2,2\n3,3\n4,4\n5,5\n6,6\n7,7\n8,8\n9,9\n10,10\n11,11\n12,12\n"
         "13,13\n14,14\n[main_input]\n7,7\n[bogus]\n",
         1,
         [] {
             // Result 1 proves that reading stopped: going on would have changed main_input and
             // then met [bogus], an unknown header, which gives 0.
             EXPECT_EQ(zuza_output[12].offset, 12.0f);
             EXPECT_EQ(zuza_output[0].offset, 0.0f);
             EXPECT_EQ(main_input.offset, 9.0f);
         }},
        {"short lines are skipped",
         "[zuza_input]\n1,2,3,4\n\n5,6,7\n8,9,10,11\n[main_input]\n\n1\n", 1,
         [] {
             EXPECT_EQ(zuza_input[0].correction_span, 4.0f);
             EXPECT_EQ(zuza_input[1].offset, 8.0f);  // the short lines took no row
             EXPECT_EQ(zuza_input[2].offset, 9.0f);
             // The lone 1 lacks its second number, so it is skipped whole and does not set even
             // the offset.
             EXPECT_EQ(main_input.offset, 9.0f);
         }},
        {"numbers as strtod reads them", "[main_input]\n  -1.5e2 ,  2.5xyz\n", 1,
         [] {
             // Leading blanks are passed over and a number ends at the first character that does
             // not belong to it, so 2.5xyz reads as 2.5.
             EXPECT_EQ(main_input.offset, -150.0f);
             EXPECT_EQ(main_input.span, 2.5f);
         }},
        {"rows beyond a table are ignored", nullptr, 1,
         [] {
             // Of 20 lines for 13 rows, those numbered 13 to 19 are dropped, and of 30 for 26
             // rows, 26 to 29. Full tables do not end the reading here: the section after
             // main_output is still loaded.
             EXPECT_EQ(main_output[12].offset, 12.0f);
             EXPECT_EQ(zuza_input[25].offset, 25.0f);
             EXPECT_EQ(zuza_input[0].offset, 0.0f);
         }},
        {"lines before any section are ignored", "1,2\n[main_input]\n3,4\n", 1,
         [] { EXPECT_EQ(main_input.offset, 3.0f); }},
    };
    std::string overflow = "[main_output]\n";
    for (int i = 0; i < 20; ++i) overflow += std::to_string(i) + "," + std::to_string(i) + "\n";
    overflow += "[zuza_input]\n";
    for (int i = 0; i < 30; ++i) overflow += std::to_string(i) + ",1,2,3\n";

    for (const auto& c : cases) {
        // Refilled for each case, so a value left by the case before cannot pass for a loaded one.
        main_input = {9, 9};
        for (auto& r : main_output) r = {9, 9};
        for (auto& r : zuza_input) r = {9, 9, 9, 9};
        for (auto& r : zuza_output) r = {9, 9};
        files.write(kCal, c.text ? c.text : overflow);
        EXPECT_EQ(drvLoadCalibration(), c.result) << c.name;
        // Adds the case name to failures inside the check functions, which do not know which case
        // they belong to.
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST_F(CalibrationFile, AFaultAtAnyStepOfTheRewriteKeepsTheOldFile) {
    files.write(kCal, "[main_input]\n1.000000,2.000000\n");
    main_input = {5, 6};
    // Runs through the faults by pointer to member, one at a time. Each is cleared at the end of
    // its round so that the next one acts alone.
    for (int sim::Faults::*fault :
         {&sim::Faults::write_errno, &sim::Faults::fsync_errno, &sim::Faults::rename_errno}) {
        files.board.faults().*fault = ENOSPC;
        EXPECT_EQ(drvSaveCalibration(), -1);
        EXPECT_EQ(files.read(kCal), "[main_input]\n1.000000,2.000000\n");
        // Nothing but the old file may remain in the directory, so a failed save must also remove
        // any file it was still writing.
        EXPECT_EQ(files.entries("/usr/vqs"), std::vector<std::string>{"calibration.inf"});
        files.board.faults().*fault = 0;
    }
    EXPECT_EQ(main_input.offset, 5.0f);  // the new values stay in memory
    // With the faults cleared, the same values can be saved from memory without setting them
    // again.
    ASSERT_EQ(drvSaveCalibration(), 1);
    EXPECT_EQ(lines_of(files.read(kCal))[1], "5.000000,6.000000");
}

TEST_F(CalibrationFile, SaveFailsWhenTheDirectoryIsMissing) {
    // The save does not create the directory itself; it reports the failure.
    std::filesystem::remove_all(files.host("/usr/vqs"));
    EXPECT_EQ(drvSaveCalibration(), -1);
}

}  // namespace
