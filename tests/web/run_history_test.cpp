// The runs the front panel shows from the station's datalog: each run's verdict with the
// reason of a failure, the session's counters and the last runs.
#include "tools/station-sim/web/run_history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <string>
#include <vector>

namespace {

using stationsim::web::LimitTable;
using stationsim::web::RunHistory;

// One run: the handshake, its lines, its closing line.
void run(RunHistory& h, const std::vector<std::string>& lines, bool pass) {
    h.frame("datalogready%,", 0);
    for (const std::string& l : lines) h.frame(l, 1);
    // The closing line joins the verdict to the number of lines, so a failed run with two lines
    // ends in "Error Status % Fail!2".
    h.frame(std::string("Error Status % ") + (pass ? "Pass!" : "Fail!") +
                std::to_string(lines.size()),
            2);
}

// A line counts as failed when its value ends in "_E". The reason comes from the first such line,
// so the passing "WY =%7.9E+02," is passed over and Wx is named. With no such line the reason is
// plain "FAIL".
TEST(RunHistory, AFailedRunNamesItsFirstFailedTestItsValueAndTheLimitItBroke) {
    // WY has no high limit, so a reading can only break its low one: 2.998000E+02 is shown as
    // 299.8, which is below 450.
    const LimitTable limits = {{"WY", {450.0, std::nullopt, "cd/m²"}},
                               {"Wx", {0.28, 0.31, ""}}};
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string reason;
    } cases[] = {
        {"a float test below its low limit, unit from the table",
         {"WY =%2.998000E+02_E,"}, "FAIL WY 299.8 cd/m² below 450"},
        {"above its high limit", {"WY =%7.9E+02,", "Wx =%3.2E-01_E,"}, "FAIL Wx 0.32 above 0.31"},
        {"the first failure of several", {"Wx =%2.0E-01_E,", "WY =%1.0E+02_E,"},
         "FAIL Wx 0.2 below 0.28"},
        {"an integer test's limits from its line", {"Lines (Max=16,Min=16)%12_E,"},
         "FAIL Lines 12 below 16"},
        {"a volt test's unit from its line, limits unknown", {"Vcc (V)%3.600000E+00_E,"},
         "FAIL Vcc 3.6 V"},
        {"a program's own datalog line", {"data_VCOM=12_E\n"}, "FAIL VCOM 12"},
        {"a value that is no number", {"Id:%none_E,"}, "FAIL Id none"},
        {"no failing line", {"WY =%7.9E+02,"}, "FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh history for each case keeps last() at exactly one run.
        RunHistory h(limits);
        run(h, c.lines, false);
        ASSERT_EQ(h.last().size(), 1u);
        EXPECT_FALSE(h.last()[0].passed);
        EXPECT_EQ(h.last()[0].reason, c.reason);
        EXPECT_EQ(h.last()[0].lines, c.lines.size());
    }
}

TEST(RunHistory, CountsTheSessionAndKeepsTheLastRunsNewestFirst) {
    RunHistory h;
    EXPECT_EQ(h.tested(), 0u);
    EXPECT_FALSE(h.yield());
    // Runs 5, 10, 15, 20 and 25 fail, which gives 20 passes of 25 and a yield of 0.8. The last run
    // is a failure, so the newest entry has a reason and the one behind it reads "PASS".
    for (int i = 1; i <= 25; ++i)
        run(h, {i % 5 == 0 ? "I (Max=5,Min=1)%9_E," : "I (Max=5,Min=1)%3,"}, i % 5 != 0);
    EXPECT_EQ(h.tested(), 25u);
    EXPECT_EQ(h.passed(), 20u);
    EXPECT_EQ(h.failed(), 5u);
    EXPECT_DOUBLE_EQ(*h.yield(), 0.8);
    ASSERT_EQ(h.last().size(), RunHistory::kKeep);
    EXPECT_EQ(h.last().front().run, 25u);
    EXPECT_EQ(h.last().front().reason, "FAIL I 9 above 5");
    EXPECT_EQ(h.last()[1].reason, "PASS");
    // The kept runs are consecutive: a keep of 10, for example, would leave runs 16 to 25.
    EXPECT_EQ(h.last().back().run, 25u - RunHistory::kKeep + 1);
}

TEST(RunHistory, AFailureOfARunThatNeverClosedIsNotTheNextRunsReason) {
    RunHistory h;
    h.frame("datalogready%,", 0);
    h.frame("WY =%1.0E+02_E,", 1);  // the run ends here: no closing line came
    // The second handshake has to drop the WY failure left by the unfinished run. This run fails
    // without a "_E" line, so a leftover would show up as its reason.
    run(h, {"Wx =%2.9E-01,"}, false);
    ASSERT_EQ(h.tested(), 1u);
    EXPECT_EQ(h.last()[0].reason, "FAIL");
    // Frames outside the datalog's forms change nothing.
    h.frame("done", 3);
    // A closing line whose verdict is neither "Pass!" nor "Fail!" is not counted as a run.
    h.frame("Error Status % Maybe!1", 3);
    EXPECT_EQ(h.tested(), 1u);
}

TEST(RunHistory, LimitsFileGivesEachTestItsLimitsAndUnit) {
    // The process id keeps test processes that run side by side from writing the same file.
    const std::string path = testing::TempDir() + "limits_" + std::to_string(getpid()) + ".csv";
    auto load = [&](const std::string& text, LimitTable& table, std::string& error) {
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before load_limits opens it.
        std::ofstream(path, std::ios::trunc) << text;
        return stationsim::web::load_limits(path, table, error);
    };
    LimitTable table;
    std::string error;
    // The text also covers a label that needs cleaning, a carriage return before the line end, an
    // empty limit and a blank last line, which adds no entry.
    ASSERT_TRUE(load("label,low,high,unit\nWY = ,450,,cd/m²\r\nWx,0.28,0.31,\n\n", table, error))
        << error;
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table["WY"].low, 450.0);
    EXPECT_FALSE(table["WY"].high);
    EXPECT_EQ(table["WY"].unit, "cd/m²");
    EXPECT_EQ(table["Wx"].high, 0.31);

    struct Bad {
        const char* text;
        const char* says;
    } bad[] = {
        {"WY,450,,cd/m²\n", "line 1: not the header"},
        {"label,low,high,unit\nWY,450,cd/m²\n", "line 2"},
        {"label,low,high,unit\nWx,0.28,0.31,\nWY,four hundred,,cd/m²\n", "line 3"},
        {"label,low,high,unit\n,1,2,V\n", "line 2"},
    };
    for (const Bad& b : bad) {
        LimitTable t;
        EXPECT_FALSE(load(b.text, t, error)) << b.text;
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
    }
    std::remove(path.c_str());
    EXPECT_FALSE(stationsim::web::load_limits(path, table, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

// Blanks around the label and a trailing "=" or ":" go, while an "=" inside it stays. A lone "="
// leaves an empty label.
TEST(RunHistory, CleanLabels) {
    for (auto [raw, clean] : std::vector<std::pair<const char*, const char*>>{
             {"WY =", "WY"}, {"  Wx: ", "Wx"}, {"Vcc", "Vcc"}, {"a = b =", "a = b"}, {"=", ""}})
        EXPECT_EQ(stationsim::web::clean_label(raw), clean) << raw;
}

}  // namespace
