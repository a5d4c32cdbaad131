// A run's datalog from the host's side, in virtual time: the station runs a test program
// with passing and failing limit tests while a host switches the datalog on and confirms
// readiness at every "datalogready%,"; the host must receive every frame, in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/station/scripted_program.h"
#include "tests/support/running_station.h"

namespace {

constexpr uint64_t kMs = 1000000;

class DatalogRun : public testsupport::RunningStationTest {
protected:
    DatalogRun() : RunningStationTest({.bring_up = false, .host = true, .op = true}) {}
    void SetUp() override {
        RunningStationTest::SetUp();
        scripted::reset();
        write_station_files();
        // The datalog host: confirms readiness each time the station asks.
        host().on_frame([this](const std::string& frame) {
            if (frame == "datalogready%,") host().send("startlogging");
        });
    }
    void TearDown() override {
        scripted::reset();
        RunningStationTest::TearDown();
    }

    int run_station(uint64_t quit_at_ns) { return run_main(quit_at_ns).status; }
};

// A product's test sequence: each value judged, the red lamp on each failed verdict.
void limit_test_sequence() {
    const auto judge = [](int verdict) {
        if (verdict != 0) RedLed(1);
    };
    judge(Test_Float("Vcc%5.3fV", 3.3f, 3.0f, 3.6f));
    judge(Test_Float("Icc%5.3fA", 0.25f, 0.0f, 0.2f));
    judge(Test_Integer("Lines%d", 16, 16, 16));
    judge(Test_Integer("Shorts%d", 2, 0, 0));
    judge(Test_Long("Clock%ld", 26360000, 26000000, 27000000));
    judge(Test_Long("Leak%ld", -70000, -50000, 50000));
}

struct RunCase {
    const char* name;
    bool continue_switch;
    std::vector<std::string> limit_lines;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class DatalogRunCases : public DatalogRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(DatalogRunCases, TheHostReceivesEveryLineInOrderAndTheClosingStatus) {
    const RunCase& c = GetParam();
    op().continue_switch(c.continue_switch, 0);
    scripted::hooks().test_program = limit_test_sequence;
    host().send_at(100 * kMs, "datalogging");
    op().press(sim::Operator::kStart, 300 * kMs);
    ASSERT_EQ(run_station(1000 * kMs), 0);

    std::vector<std::string> expected = {"done", "datalogready%,", "done"};
    expected.insert(expected.end(), c.limit_lines.begin(), c.limit_lines.end());
    // Every line is counted, those of the abandoned tests included.
    expected.push_back("Error Status % Fail!" + std::to_string(c.limit_lines.size()));
    EXPECT_EQ(host().frames(), expected);
    EXPECT_EQ(host().partial_bytes(), 0u);

    // The terminal gets the limit-test lines, each with a line feed, and nothing else.
    std::string terminal;
    for (const std::string& line : c.limit_lines) terminal += line + "\n";
    EXPECT_EQ(hw().serial.tx(), terminal);
    EXPECT_TRUE(hw().lcd.find("Last Result    = FAIL!"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatalogRunCases,
    ::testing::Values(
        // The run goes on after each failure: every line carries its value.
        RunCase{"ContinueOn",
                true,
                {"Vcc (V)%3.300000E+00,", "Icc (A)%2.500000E-01_E,", "Lines (Max=16,Min=16)%16,",
                 "Shorts (Max=0,Min=0)%2_E,", "Clock (Max=27000000,Min=26000000)%26360000,",
                 "Leak (Max=50000,Min=-50000)%-70000_E,"}},
        // The first failure abandons the run: the later tests are logged without values.
        RunCase{"ContinueOff",
                false,
                {"Vcc (V)%3.300000E+00,", "Icc (A)%2.500000E-01_E,", "Lines (Max=16,Min=16)%, ",
                 "Shorts (Max=0,Min=0)%, ", "Clock (Max=27000000,Min=26000000)%, ",
                 "Leak (Max=50000,Min=-50000)%, "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatalogRun, EveryRunAsksAgainAndCountsFromZero) {
    // Two runs: the second asks for readiness again and reports only its own lines; a run
    // that passes closes with Pass.
    int run = 0;
    scripted::hooks().test_program = [&] {
        if (++run == 1) {
            Test_Integer("A%d", 1, 0, 2);
            Test_Integer("B%d", 1, 0, 2);
        } else {
            Datalog_Text("Serial 42", 0);  // not a limit test: not counted
            Test_Float("C%5.3fx", 1.5f, 1.0f, 2.0f);
        }
    };
    host().send_at(100 * kMs, "datalogging");
    op().press(sim::Operator::kStart, 300 * kMs);
    op().press(sim::Operator::kStart, 900 * kMs);
    ASSERT_EQ(run_station(1500 * kMs), 0);
    EXPECT_EQ(host().frames(),
              (std::vector<std::string>{"done", "datalogready%,", "done", "A (Max=2,Min=0)%1,",
                                        "B (Max=2,Min=0)%1,", "Error Status % Pass!2",
                                        "datalogready%,", "done", "Serial 42,", "C%1.500000E+00,",
                                        "Error Status % Pass!1"}));
}

TEST_F(DatalogRun, AfterEndOfDataloggingARunSendsNothing) {
    scripted::hooks().test_program = [] {
        Test_Integer("A%d", 5, 0, 2);
        Test_Float("B%5.3fV", 1.0f, 0.0f, 2.0f);
    };
    host().send_at(100 * kMs, "datalogging");
    host().send_at(200 * kMs, "endofdatalogging");
    op().press(sim::Operator::kStart, 300 * kMs);
    ASSERT_EQ(run_station(800 * kMs), 0);
    EXPECT_EQ(host().frames(), (std::vector<std::string>{"done", "done"}));
    EXPECT_EQ(hw().serial.tx(), "");
}

}  // namespace
