// The whole station on the simulated board, in virtual time: start-up, the information
// screen, runs on START, the datalog handshake, the verdicts, the ways out.
#include "core/station_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command/executor.h"
#include "core/project_info.h"
#include "drv/drv.h"
#include "sim/fpga_analog.h"
#include "sim/fpga_ident.h"
#include "sim/operator.h"
#include "sim/usb_host.h"
#include "test_api.h"
#include "testapi/run_framing.h"
#include "testapi/station_state.h"
#include "tests/station/scripted_program.h"
#include "tests/support/running_station.h"

namespace {

// Times given to the clock, the host and the operator are in nanoseconds, so 300 * kMs is
// 300,000,000 ns, or 300 ms of station time.
constexpr uint64_t kMs = 1000000;
const std::string kPromptStart = "***Press START Button to start test!***";
const std::string kPromptOpt0 = "***Turn on Key_Opt0 to return main menu";

// A test first installs hooks and schedules host frames, key presses and clock callbacks. One
// run_station call then takes the station from start-up to its end, and the checks read what it
// left behind. Anything scheduled after run_station returns comes too late for that run.
class StationMainTest : public testsupport::RunningStationTest {
protected:
    StationMainTest() : RunningStationTest({.bring_up = false, .host = true, .op = true}) {}
    void SetUp() override {
        // The base set-up comes first because the lines after it already use hw() and the
        // station's files.
        RunningStationTest::SetUp();
        scripted::reset();
        // The information screen is expected to show this identity as "1234.B".
        hw().fpga_ident.set(1234, 2000);
        // These are defaults for each test. A test that needs other contents overwrites or removes
        // the files before it calls run_station.
        write_station_files(
            "[currentproject] = Demo # the project loaded at start\n"
            "[main12nc] = 9322 000 00001\n",
            "[remark] = Demo remark\n");
    }
    void TearDown() override {
        // Hooks often capture locals of the test body by reference. Dropping them here keeps a
        // hook from outliving those locals or reaching the next test.
        scripted::reset();
        RunningStationTest::TearDown();
    }

    // Runs the station until it ends; Key_Opt0 goes on at `quit_at_ns`.
    int run_station(uint64_t quit_at_ns) {
        const testsupport::MainRun run = run_main(quit_at_ns);
        // The texts are replaced, not appended, so after a second run_station in the same test the
        // checks see only the second run's output.
        console_ = run.console;
        errors_ = run.errors;
        return run.status;
    }
    // The screen as it stands at a station time.
    void screen_at(uint64_t t_ns) {
        // The callback fills these rows later, while the station runs. Shared ownership keeps them
        // in place when screens_ grows and moves its elements. If the station ends before t_ns,
        // the rows stay empty.
        auto rows = std::make_shared<std::vector<std::string>>();
        board().clock().at(t_ns, [this, rows] { *rows = hw().lcd.rows(); });
        screens_.push_back(rows);
    }
    size_t count(const std::string& text, const std::string& what) const {
        size_t n = 0;
        // The search resumes one character after each match, so overlapping matches count too:
        // "aa" is found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    size_t frames_equal(const std::string& text) {
        size_t n = 0;
        // Whole frames are compared, not parts of them: "Error Status % Fail!4" does not count a
        // frame that ends in "Fail!40".
        for (const auto& f : host().frames()) n += f == text;
        return n;
    }
    bool all_closed() {
        for (const char* path :
             {"/dev/mem", "/dev/ttyS1", "/dev/vqs_usbd/0", "/dev/vqs_usbd/1", "/dev/vqs_lcd",
              "/dev/vqs_keyled", "/dev/vqs_encoder", "/dev/vqs_fpga"}) {
            sim::Device* d = board().find(path);
            // A path the board does not know gives a null device and is passed over, so only a
            // device that exists and is open makes the result false.
            if (d && d->is_open()) return false;
        }
        return true;
    }
    uint8_t colour_at(int row, int column) { return hw().lcd.cell(row, column).text; }

    // One entry for each screen_at call, in the order of the calls and not of their times.
    std::vector<std::shared_ptr<std::vector<std::string>>> screens_;
    std::string console_;
    std::string errors_;
};

// With the key on from time 0 the station still completes its start-up and draws the screen, then
// leaves without a run. That is an orderly end, hence status 0.
TEST_F(StationMainTest, KeyOpt0OnAtStartUpShowsTheFirstScreenAndEndsAtOnce) {
    const int status = run_station(0);
    EXPECT_EQ(status, 0);
    // The program number differs from the main12nc value that SetUp writes, so the row cannot have
    // come from the station information file. The remark takes row 8 and brings the blank row 9
    // with it, which puts the test count on row 10 and the result on row 11.
    const std::vector<std::string> expected = {
        "********* PROJECT INFORMATION **********",
        "Project Name   = Scripted",
        "Program 9nc    = 9322 111 22333",
        "Program Name   = Scripted program",
        "Program Author = Test suite",
        "Upgrade Date   = 20261218",
        "VQS Library Ver= 1.1.2",
        "FPGA 12NC/9NC  = 1234.B",
        "Project Remark = Demo remark",
        "",
        "Tested Number  = 0",
        "Last Result    =",  // trailing blanks are not kept: nothing follows the "= "
        "",
        kPromptStart,
        kPromptOpt0,
    };
    const std::vector<std::string> rows = hw().lcd.rows();
    // Stops the test here if the screen has too few rows, because the loop below indexes rows
    // without a bounds check.
    ASSERT_GE(rows.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(rows[r], expected[r]) << "row " << r;
    for (size_t r = expected.size(); r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << "row " << r;
    // "Tested Number  = %d \n": the blank after the count is written.
    EXPECT_NE(
        std::find(hw().lcd.writes().begin(), hw().lcd.writes().end(), "Tested Number  = 0 \n"),
        hw().lcd.writes().end());

    const uint8_t blue = drvColourByte(kColourDarkBlue);
    const uint8_t red = drvColourByte(kColourRed);
    EXPECT_EQ(colour_at(1, 0), blue);
    EXPECT_EQ(colour_at(13, 0), red);
    // The second prompt has 39 characters, so column 38 is its last one: the red must reach the
    // end of the text.
    EXPECT_EQ(colour_at(14, 38), red);
    EXPECT_EQ(hw().lcd.cell(0, 0).background, drvColourByte(kColourWhite));
    EXPECT_EQ(hw().lcd.text_colour(), blue);  // dark blue again after the prompt

    // No verdict, no loop: neither the leaving message nor a run.
    EXPECT_EQ(console_.find("PASS!"), std::string::npos);
    EXPECT_EQ(console_.find("OP0_Pressed"), std::string::npos);
    EXPECT_EQ(console_.find("Start Testprogram:"), std::string::npos);
    EXPECT_NE(console_.find("DONE!\n"), std::string::npos);
    // End_Of_Test set every DAC once, in ascending order; drvAllDeinit closed every device.
    std::vector<uint64_t> dacs;
    // DAC channel n is register 0x14 + n, so the 13 channels occupy 0x14 to 0x20. Subtracting 0x14
    // turns the address back into the channel: 0x20 gives 12. The trace keeps the order of writes,
    // so the comparison below also catches a repeated or misplaced channel.
    for (const auto& e : trace().of("fpga", "write"))
        if (e.a >= 0x14 && e.a <= 0x20) dacs.push_back(e.a - 0x14);
    EXPECT_EQ(dacs, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_TRUE(all_closed());
}

struct ScreenCase {
    const char* name;
    std::string stored_name;  // "currentproject" in the station information file
    std::string project;      // the directory that holds the project
    std::string project_inf;  // empty: the project has no information file
    std::vector<std::string> rows_from_7;
};
// GoogleTest picks this up for its messages, so a failing case is reported by name instead of as
// raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class ScreenLayoutTest : public StationMainTest,
                         public ::testing::WithParamInterface<ScreenCase> {};

// Names and remarks are cut to 31 characters. The 40-digit remark keeps 31: 23 fit behind the
// label and the other 8, "34567890", go on the next row. That extra row moves the count and the
// result down, but the start prompt stays on row 13, as it does when there is no remark at all. In
// the long-name case the remark is found only because the project directory carries the cut name.
TEST_P(ScreenLayoutTest, RemarkAndNamesAreCutToWhatTheScreenHolds) {
    const ScreenCase& c = GetParam();
    root().write("usr/vqs/vqs.inf", "[currentproject] = " + c.stored_name + "\n");
    // Removes the default project, so a case with an empty project_inf really has no information
    // file, and the long-name case cannot fall back on Demo.
    std::filesystem::remove_all(root() / "usr/projects/Demo");
    root().write("usr/projects/" + c.project + "/pattern/a.bmp", std::string(64, 'a'));
    if (!c.project_inf.empty()) root().write("usr/projects/" + c.project + "/p.inf", c.project_inf);
    ASSERT_EQ(run_station(0), 0);
    const std::vector<std::string> rows = hw().lcd.rows();
    // Row 7 is the FPGA row, the last one above the part whose layout depends on the remark. A
    // case may list fewer rows than the screen has; the rest go unchecked.
    for (size_t i = 0; i < c.rows_from_7.size(); ++i)
        EXPECT_EQ(rows.at(7 + i), c.rows_from_7[i]) << "row " << 7 + i;
}

// A remark longer than the 23 characters behind its label wraps onto the next row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenLayoutTest,
    ::testing::Values(
        ScreenCase{"NoRemarkNoBlankLine",
                   "Demo",
                   "Demo",
                   "[other] = x\n",
                   {"FPGA 12NC/9NC  = 1234.B", "Tested Number  = 0", "Last Result    =", "", "", "",
                    kPromptStart}},
        ScreenCase{"NoProjectInformationFile",
                   "Demo",
                   "Demo",
                   "",
                   {"FPGA 12NC/9NC  = 1234.B", "Tested Number  = 0", "Last Result    ="}},
        ScreenCase{"LongRemarkCutTo31",
                   "Demo",
                   "Demo",
                   "[remark] = 0123456789012345678901234567890123456789\n",
                   {"FPGA 12NC/9NC  = 1234.B", "Project Remark = 01234567890123456789012",
                    "34567890", "", "Tested Number  = 0", "Last Result    =", kPromptStart}},
        ScreenCase{"LongProjectNameCutTo31",
                   "Project_name_with_forty_characters_in_it",
                   "Project_name_with_forty_charact",
                   "[remark] = via cut name\n",
                   {"FPGA 12NC/9NC  = 1234.B", "Project Remark = via cut name", "",
                    "Tested Number  = 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationMainTest, StartHeldThenReleasedGivesOneRunThatPassesInGreen) {
    std::vector<uint64_t> runs;
    // The start time is recorded inside the hook, which allows both the number of runs and their
    // moment to be checked.
    scripted::hooks().test_program = [&] { runs.push_back(now_ns()); };
    // Held across many idle passes.
    op().press(sim::Operator::kStart, 200 * kMs, 1000 * kMs);
    ASSERT_EQ(run_station(2000 * kMs), 0);

    ASSERT_EQ(runs.size(), 1u);
    // The key goes down at 200 ms and is held for 1000 ms, so it is released at 1200 ms.
    EXPECT_GE(runs[0], 1200 * kMs);  // only after the release
    EXPECT_EQ(Station_Run_Count(), 1);
    EXPECT_EQ(count(console_, "Start Testprogram:\n"), 1u);
    EXPECT_EQ(count(console_, "PASS!\n"), 1u);
    EXPECT_NE(console_.find("datalog_flag :0\n"), std::string::npos);
    EXPECT_NE(console_.find("OP0_Pressed and return to Main Menu! \n"), std::string::npos);

    EXPECT_EQ(hw().lcd.row(10), "Tested Number  = 1");
    EXPECT_EQ(hw().lcd.row(11), "Last Result    = PASS!");
    // The label "Last Result    = " fills columns 0 to 16, so the verdict begins at column 17.
    // Checking both sides of that border shows that only the verdict is coloured.
    EXPECT_EQ(colour_at(11, 17), drvColourByte(kColourGreen));
    EXPECT_EQ(colour_at(11, 16), drvColourByte(kColourDarkBlue));
    EXPECT_EQ(hw().lcd.row(13), kPromptStart);
    // The verdict lights no lamp; datalog off sends nothing at the end.
    EXPECT_EQ(hw().keyled.lamp(2), 0);
    EXPECT_EQ(console_.find("USB send times"), std::string::npos);
    EXPECT_TRUE(host().frames().empty());
    EXPECT_TRUE(all_closed());
}

TEST_F(StationMainTest, EveryPressIsOneRunAndTheCountGoesOn) {
    int runs = 0;
    scripted::hooks().test_program = [&] { ++runs; };
    // The presses are 400 ms apart and last 100 ms each, so each key release comes well before the
    // next press.
    for (uint64_t t : {300, 700, 1100}) op().press(sim::Operator::kStart, t * kMs, 100 * kMs);
    ASSERT_EQ(run_station(1500 * kMs), 0);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(hw().lcd.row(10), "Tested Number  = 3");
}

TEST_F(StationMainTest, RunStartsFromAFreshFrame) {
    // Whatever the host left between runs: the run starts unaborted, with the digital lines
    // driven high, lamps 0 to 2 off, lamp 3 as it was, the datalog count at zero.
    uint8_t aborted_at_start = 9;
    // Starts at 9, a value the check does not accept, so the test fails if the hook never runs.
    uint32_t count_at_start = 9;
    int lamps[4] = {};
    uint32_t write_cont = 9;
    // The digital lines and switches as start-up left them, and as the run found them.
    auto frame = [this] {
        std::vector<uint32_t> f;
        for (uint32_t reg = 0x40; reg <= 0x45; ++reg) f.push_back(hw().fpga.reg(reg));
        for (uint32_t line : {1u, 2u, 6u, 7u}) f.push_back(drvGPIOGet(line));
        return f;
    };
    std::vector<uint32_t> after_start_up, in_run;
    // Everything is copied while the run is in progress, because the end of the run changes lamps,
    // lines and flags again.
    scripted::hooks().test_program = [&] {
        aborted_at_start = Program_Aborted;
        count_at_start = Station.Datalog_Count;
        for (int l = 0; l < 4; ++l) lamps[l] = hw().keyled.lamp(l);
        write_cont = drvGPIOGet(1);
        in_run = frame();
    };
    // The reference must be taken before the callback at 250 ms disturbs the lines, and that
    // callback must come before the press at 300 ms.
    board().clock().at(200 * kMs, [&] { after_start_up = frame(); });
    board().clock().at(250 * kMs, [] {
        // A count other than zero, so that the zero seen by the run proves a reset.
        Station.Datalog_Count = 7;
        Led1(1);
        Led3(1);
        GreenLed(1);
        // A host left the lines as inputs, out of software control, low; the currents on.
        Write_Data(0);
        EnableInputControl(1);
        EnableInputData(1);
        SelectDigitalSoftwareControl(0, 0);
        OutputDigitalControl(0);
        OutputDigitalData(0);
        Enable_Iout1(1);
        Enable_Iout2(1);
    });
    op().press(sim::Operator::kStart, 300 * kMs);
    ASSERT_EQ(run_station(1000 * kMs), 0);
    EXPECT_EQ(aborted_at_start, 0);
    EXPECT_EQ(count_at_start, 0u);
    EXPECT_EQ(lamps[0], 0);
    EXPECT_EQ(lamps[1], 0);
    EXPECT_EQ(lamps[2], 0);
    // Lamp 3 was lit between the runs and must survive, while lamps 0 to 2 are put out.
    EXPECT_EQ(lamps[3], 1);
    EXPECT_EQ(write_cont, 1u);
    // Every line under software control and driven as an output, both currents off.
    ASSERT_EQ(after_start_up.size(), 10u);
    EXPECT_EQ(after_start_up[1], 0xFFFFFFFFu);       // data lines all outputs
    EXPECT_EQ(after_start_up[2] & 0xFFFF, 0xFFFFu);  // control lines selected
    EXPECT_EQ(after_start_up[3], 0xFFFFFFFFu);       // data lines selected
    EXPECT_EQ(after_start_up[5], 0x00FFFFFFu);       // data levels high
    EXPECT_EQ((std::vector<uint32_t>(after_start_up.begin() + 6, after_start_up.end())),
              (std::vector<uint32_t>{1, 1, 0, 0}));
    // Compares all ten entries, including registers 0x40 and 0x44, which have no expected value of
    // their own above.
    EXPECT_EQ(in_run, after_start_up);
}

struct FailureCase {
    const char* name;
    bool continue_switch;
    bool in_run;  // RedLed in the run, else a host command between runs
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureVerdictTest : public StationMainTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// The failure comes either from the test program or from a host command before the run, each with
// the continue switch on and off. In all four cases the first run must end with FAIL and the
// second with PASS.
TEST_P(FailureVerdictTest, RecordedFailureEndsTheNextRunWithFailAndOnlyThatOne) {
    const FailureCase& c = GetParam();
    if (c.continue_switch) op().continue_switch(true, 0);
    // One input row is followed by one output row for each of the 13 channels. Without a
    // calibration file every DAC code is 0, and reading 0 between the runs would then prove
    // nothing about the reset.
    std::string calibration = "[main_input]\n0.0,10.0\n[main_output]\n";
    for (int ch = 0; ch < 13; ++ch) calibration += "0.0,10.0\n";
    root().write("usr/vqs/calibration.inf", calibration);
    int runs = 0;
    std::vector<uint8_t> failed_at_end;
    scripted::hooks().test_program = [&] {
        // Only the first run sets the output and may fail. The second does nothing, so a FAIL
        // there could only be left over from the first.
        if (++runs == 1) {
            Out_Dac(0, 2.0f);
            if (c.in_run) RedLed(1);
        }
        failed_at_end.push_back(Get_Test_Failed());
    };
    // This arrives at 200 ms, before the press at 400 ms, so the failure is already recorded when
    // the first run begins.
    if (!c.in_run) host().send_at(200 * kMs, "setpanleds 0 1");
    op().press(sim::Operator::kStart, 400 * kMs);
    // 900 ms lies between the two runs: the first press is at 400 ms and the second at 1000 ms.
    // The final screen shows only the second verdict, so the first has to be captured here.
    screen_at(900 * kMs);
    // The verdict clears the abort before the outputs are reset, so they do reach idle.
    uint32_t dac0_between_runs = 1;
    // The variable starts at 1, so the expected 0 also proves that this callback ran.
    board().clock().at(900 * kMs, [&] { dac0_between_runs = hw().fpga.reg(0x14); });
    op().press(sim::Operator::kStart, 1000 * kMs);
    ASSERT_EQ(run_station(1600 * kMs), 0);

    ASSERT_EQ(runs, 2);
    // The hook reads the flag at the end of each run: still 1 in the first, whichever way the
    // failure arose, and 0 in the second.
    EXPECT_EQ(failed_at_end, (std::vector<uint8_t>{1, 0}));  // Begin_Of_Test keeps it
    EXPECT_NE(hw().fpga.writes_to(0x14).size(), 0u);
    EXPECT_EQ(dac0_between_runs, 0u);
    const std::vector<std::string>& first = *screens_.at(0);
    EXPECT_EQ(first.at(11), "Last Result    = FAIL!");
    EXPECT_EQ(hw().lcd.row(11), "Last Result    = PASS!");
    EXPECT_EQ(count(console_, "FAIL!\n"), 1u);
    EXPECT_EQ(Station.Test_Failed, 0);
    EXPECT_EQ(Station.Program_Aborted, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureVerdictTest,
                         ::testing::Values(FailureCase{"InRunContinueOff", false, true},
                                           FailureCase{"InRunContinueOn", true, true},
                                           FailureCase{"BetweenRunsContinueOff", false, false},
                                           FailureCase{"BetweenRunsContinueOn", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationMainTest, FailShowsInRedAndReportsTheDatalogCount) {
    host().send_at(100 * kMs, "datalogging");
    host().send_at(250 * kMs, "startlogging");
    scripted::hooks().test_program = [&] {
        // The closing status frame and the console line must both carry this number.
        Station.Datalog_Count = 4;  // as four datalog lines would leave it
        RedLed(1);
    };
    op().press(sim::Operator::kStart, 300 * kMs);
    ASSERT_EQ(run_station(800 * kMs), 0);
    EXPECT_EQ(hw().lcd.row(11), "Last Result    = FAIL!");
    EXPECT_EQ(colour_at(11, 17), drvColourByte(kColourRed));
    EXPECT_EQ(frames_equal("Error Status % Fail!4"), 1u);
    const size_t usb = console_.find("\nUSB send times: 4, Test Result: Fail");
    const size_t fail = console_.find("FAIL!\n");
    ASSERT_NE(usb, std::string::npos);
    // Both values are offsets into the same console text, so the smaller one was printed earlier.
    EXPECT_LT(fail, usb);  // the verdict, then the count
    // The runtime lights no lamp for the verdict; the test program's red lamp stays on.
    EXPECT_EQ(hw().keyled.lamp(0), 1);
}

struct HandshakeCase {
    const char* name;
    int answer_after;  // the host answers "startlogging" after this many ready texts; 0 never
    size_t expected_sends;
};
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class HandshakeTest : public StationMainTest,
                      public ::testing::WithParamInterface<HandshakeCase> {};

// The station repeats the ready text until it is answered and gives up after 20. An answer to the
// third text therefore leaves exactly 3 sent, and a silent host gets all 20.
TEST_P(HandshakeTest, ReadyTextsUntilTheHostAnswersOrTwenty) {
    const HandshakeCase& c = GetParam();
    host().send_at(100 * kMs, "datalogging");
    auto ready = std::make_shared<int>(0);
    // The callback stays installed on the port, so it holds its own copy of the case and a share
    // of the counter instead of references to locals.
    hw().usb0.on_write([this, ready, c](std::string_view bytes) {
        // The text starts after 4 leading bytes and is 14 characters long, so a matching write has
        // at least 4 + 14 = 18 bytes. Testing the size first also keeps substr from throwing on a
        // write shorter than 4 bytes.
        if (bytes.size() < 18 || bytes.substr(4, 14) != "datalogready%,") return;
        // Equality makes the host answer once only. The counter is at least 1 when it is compared,
        // so an answer_after of 0 never matches and the host stays silent.
        if (++*ready == c.answer_after) host().send("startlogging");
    });
    size_t sent_before_run = 0;
    uint8_t host_ready_in_run = 9;
    scripted::hooks().test_program = [&] {
        // Counted when the run starts. The same number is expected after the station has ended,
        // which shows that no ready text is sent once the test program has begun.
        sent_before_run = frames_equal("datalogready%,");
        host_ready_in_run = Station.Datalog_Host_Ready;
    };
    op().press(sim::Operator::kStart, 300 * kMs);
    ASSERT_EQ(run_station(1500 * kMs), 0);

    EXPECT_EQ(sent_before_run, c.expected_sends);
    EXPECT_EQ(frames_equal("datalogready%,"), c.expected_sends);
    // A silent host does not block the run: the test program is still called, with the readiness
    // flag at 0.
    EXPECT_EQ(host_ready_in_run, c.answer_after != 0 ? 1 : 0);
    EXPECT_EQ(Station.Datalog_Host_Ready, 0);  // cleared after the run
    // The closing status is sent even to a host that never confirmed readiness, because
    // datalogging itself is on.
    EXPECT_EQ(frames_equal("Error Status % Pass!0"), 1u);
    EXPECT_NE(console_.find("\nUSB send times: 0, Test Result: Pass"), std::string::npos);
    EXPECT_NE(console_.find("datalog_flag :1\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandshakeTest,
                         ::testing::Values(HandshakeCase{"HostSilent", 0, 20},
                                           HandshakeCase{"HostAnswersAfterThird", 3, 3},
                                           HandshakeCase{"HostAnswersAtOnce", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationMainTest, ASilentHostCostsTwentyWaitsAndEveryRunAsksAgain) {
    host().send_at(100 * kMs, "datalogging");
    std::vector<uint64_t> starts;
    scripted::hooks().test_program = [&] { starts.push_back(now_ns()); };
    uint64_t released = 0;
    op().press(sim::Operator::kStart, 300 * kMs, 50 * kMs);
    // The press at 300 ms lasts 50 ms, so this callback marks the release from which the wait is
    // measured.
    board().clock().at(350 * kMs, [&] { released = now_ns(); });
    op().press(sim::Operator::kStart, 1000 * kMs, 50 * kMs);
    ASSERT_EQ(run_station(2000 * kMs), 0);
    ASSERT_EQ(starts.size(), 2u);
    // Two runs of 20 texts each: the first silence is not remembered, and the second run tries the
    // full number again.
    EXPECT_EQ(frames_equal("datalogready%,"), 40u);
    // Twenty waits of ten units, 10 ms of station time each.
    EXPECT_GE(starts[0] - released, 200 * kMs);
    // The waiting alone takes 20 * 10 ms = 200 ms. The bound leaves 60 ms for the station to
    // notice the release and prepare the run.
    EXPECT_LT(starts[0] - released, 260 * kMs);
}

TEST_F(StationMainTest, EndOfTestByTheHostWhileAbortedKeepsTheDacsAndClearsTheFlags) {
    std::vector<size_t> dac_writes_before;
    std::vector<size_t> dac_writes_after;
    uint32_t iout1 = 9, iout2 = 9;
    uint8_t failed = 9, aborted = 9, aborted_before = 9;
    scripted::hooks().test_program = [&] {
        // Both currents are switched on first, so that reading 0 afterwards shows they were
        // switched off.
        Enable_Iout1(1);
        Enable_Iout2(1);
        RedLed(1);  // continue switch off: the run is abandoned
        aborted_before = Program_Aborted;
        // The number of writes is taken for each channel before and after the host's command.
        // Comparing numbers catches even a write that leaves the register's value unchanged.
        for (uint32_t c = 0; c < 13; ++c)
            dac_writes_before.push_back(hw().fpga.writes_to(0x14 + c).size());
        // The host's "endoftest" arrives meanwhile; Slave_Function serves it whatever the flag.
        Busy_Delay(100);
        // The run starts after the release at 310 ms and the frame is sent at 350 ms. Without the
        // delay before this call the frame might not have arrived yet.
        Slave_Function();
        for (uint32_t c = 0; c < 13; ++c)
            dac_writes_after.push_back(hw().fpga.writes_to(0x14 + c).size());
        // These have to be read inside the hook, because the end of the run resets the same lines
        // and flags and would hide what the host's command did.
        iout1 = drvGPIOGet(6);
        iout2 = drvGPIOGet(7);
        failed = Station.Test_Failed;
        aborted = Station.Program_Aborted;
    };
    host().send_at(350 * kMs, "endoftest");
    op().press(sim::Operator::kStart, 300 * kMs, 10 * kMs);
    ASSERT_EQ(run_station(1000 * kMs), 0);
    EXPECT_EQ(aborted_before, 1);
    EXPECT_EQ(dac_writes_after, dac_writes_before);
    EXPECT_EQ(iout1, 0u);
    EXPECT_EQ(iout2, 0u);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(aborted, 0);
    // The command is acknowledged once, although the run had been abandoned when it was served.
    EXPECT_EQ(frames_equal("done"), 1u);
    // The failure is gone with the flags: the run ends with PASS.
    EXPECT_EQ(hw().lcd.row(11), "Last Result    = PASS!");
}

struct StartUpFailure {
    const char* name;
    const char* calibration;  // nullptr: no calibration file
    const char* station_inf;  // nullptr: no station information file
    const char* failing_device;
    bool names_called;
    const char* error_text;
    bool lcd_opened;
};
void PrintTo(const StartUpFailure& c, std::ostream* os) { *os << c.name; }

class StartUpFailureTest : public StationMainTest,
                           public ::testing::WithParamInterface<StartUpFailure> {};

// The cases show the order of start-up. A malformed calibration file ends it before
// Initialise_Names is called. A missing station file or project key ends it after the display has
// been opened, and so does a failing device. A missing calibration file is not an error: the three
// later cases have none and still get past that step.
TEST_P(StartUpFailureTest, EndsWithMinusOneAndShowsNothing) {
    const StartUpFailure& c = GetParam();
    // SetUp has already written this file, so it must go first for a null station_inf to mean that
    // there is none.
    std::filesystem::remove(root() / "usr/vqs/vqs.inf");
    if (c.station_inf) root().write("usr/vqs/vqs.inf", c.station_inf);
    if (c.calibration) root().write("usr/vqs/calibration.inf", c.calibration);
    if (c.failing_device) board().faults().open_errno[c.failing_device] = ENODEV;
    bool names_called = false;
    bool devices_up_in_names = false;
    scripted::hooks().initialise_names = [&] {
        names_called = true;
        // The open count also catches a display that was opened and closed again before the names
        // were set, which all_closed() alone would miss.
        devices_up_in_names = !all_closed() || hw().lcd.open_count() != 0;
    };
    // Key_Opt0 is on from the start, so a start-up that wrongly succeeded would end at once with 0
    // and fail this check instead of idling on.
    EXPECT_EQ(run_station(0), -1);
    EXPECT_EQ(names_called, c.names_called);
    EXPECT_FALSE(devices_up_in_names);
    EXPECT_EQ(hw().lcd.open_count() != 0, c.lcd_opened);
    EXPECT_TRUE(hw().lcd.writes().empty());
    EXPECT_EQ(console_.find("Now loading"), std::string::npos);
    // A null error_text means the failure has nothing to do with the drivers, so the driver
    // message must then be absent.
    if (c.error_text) {
        EXPECT_NE(errors_.find(c.error_text), std::string::npos) << errors_;
        EXPECT_NE(console_.find("initial drv error!"), std::string::npos);
    } else {
        EXPECT_EQ(console_.find("initial drv error!"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpFailureTest,
    ::testing::Values(
        StartUpFailure{"MalformedCalibration", "[main_input]\n0.0,1.0\n[main_outputs]\n",
                       "[currentproject] = Demo\n", nullptr, false, nullptr, false},
        StartUpFailure{"NoStationInformationFile", nullptr, nullptr, nullptr, true, nullptr, true},
        StartUpFailure{"NoCurrentProjectKey", nullptr, "[main12nc] = 1\n", nullptr, true, nullptr,
                       true},
        StartUpFailure{"FailingFpga", nullptr, "[currentproject] = Demo\n", "/dev/vqs_fpga", true,
                       "drvAllInit() Fail...FPGA", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationMainTest, AProjectWithoutPicturesStillRuns) {
    // Only the pictures go; the project directory and its information file remain.
    std::filesystem::remove_all(root() / "usr/projects/Demo/pattern");
    op().press(sim::Operator::kStart, 300 * kMs);
    ASSERT_EQ(run_station(800 * kMs), 0);
    // The two messages differ in the leading line feed and in the capital P of "Project", so each
    // needs its own search.
    EXPECT_NE(console_.find("\nNo Bitmap is found in this project!\n"), std::string::npos);
    EXPECT_NE(console_.find("No Bitmap is found in this Project!\n"), std::string::npos);
    EXPECT_EQ(console_.find("DONE!"), std::string::npos);
    EXPECT_EQ(hw().lcd.row(11), "Last Result    = PASS!");
}

TEST_F(StationMainTest, AMissingCalibrationFileLeavesTheTablesAtZeroAndStarts) {
    // The idle outputs are still written: with no calibration every DAC gets code 0.
    ASSERT_EQ(run_station(0), 0);
    for (uint32_t c = 0; c < 13; ++c) {
        // Stops before back() would be called on an empty list, which is undefined behaviour.
        ASSERT_FALSE(hw().fpga.writes_to(0x14 + c).empty()) << "channel " << c;
        EXPECT_EQ(hw().fpga.writes_to(0x14 + c).back(), 0u) << "channel " << c;
    }
}

TEST_F(StationMainTest, EndOfTestLeavesEveryDacAtItsIdleVoltage) {
    // A calibration that matches the board, so each code stands for a known voltage.
    root().write("usr/vqs/calibration.inf", sim::FpgaAnalog::nominal_calibration_file());
    scripted::hooks().test_program = [] {
        // Moves every channel to 2 V, a value that is no channel's idle voltage, so each one must
        // be written again at the end to pass.
        for (uint8_t ch = 0; ch < 13; ++ch) Out_Dac(ch, 2.0f);
    };
    op().press(sim::Operator::kStart, 300 * kMs);
    ASSERT_EQ(run_station(800 * kMs), 0);
    for (uint32_t ch = 0; ch < 13; ++ch) {
        // Channel 1 idles at 1.3 V, channels 11 and 12 at 8 V and the other ten at 0 V.
        const double idle = ch == 1 ? 1.3 : (ch == 11 || ch == 12) ? 8.0 : 0.0;
        EXPECT_NEAR(hw().analog.dac_volts(ch), idle, 0.01) << "channel " << ch;
    }
}

TEST_F(StationMainTest, HostCommandsAreServedWhileIdle) {
    // No key is pressed in this test, so the answer can come only from the idle loop.
    host().send_at(500 * kMs, "nosuchcommand");
    ASSERT_EQ(run_station(1000 * kMs), 0);
    ASSERT_EQ(host().frames().size(), 1u);
    EXPECT_EQ(host().frames()[0], "unknown command");
    // Answered within one idle pass of 50 units.
    ASSERT_EQ(host().frame_times().size(), 1u);
    EXPECT_LT(host().frame_times()[0], 560 * kMs);
}

// A dead keys-and-lamps driver is a fault, not the operator switching Key_Opt0 on: the
// station says so and ends with -1, with its outputs idle and every device closed.
TEST_F(StationMainTest, AFailingKeyReadEndsTheStationAsAFailure) {
    // The driver fails once from the very start and once at 400 ms, when the station is already
    // idling. Both must end in the same way.
    for (const uint64_t dies_at : {uint64_t{0}, 400 * kMs}) {
        SCOPED_TRACE(dies_at);
        board().clock().at(dies_at,
                           [this] { board().faults().ioctl_errno["/dev/vqs_keyled"] = EIO; });
        // Key_Opt0 would go on only at 5000 ms, so the station has to end because of the fault and
        // not because of the key.
        const int status = run_station(5000 * kMs);
        // Cleared so that the second pass starts with a working driver and meets the fault only at
        // its own time.
        board().faults().ioctl_errno.clear();
        EXPECT_EQ(status, -1);
        EXPECT_NE(console_.find("Key_Opt0 cannot be read: the station stops!\n"),
                  std::string::npos);
        EXPECT_EQ(console_.find("OP0_Pressed"), std::string::npos);
        EXPECT_TRUE(all_closed());
    }
}

}  // namespace
