// The lamps with the red lamp as failure recorder, the abort check and the continue
// switch, and the START wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/support/station_test.h"

namespace {

// Follows the two run flags, Test_Failed and Program_Aborted, through the functions that move
// them. RedLed records a failure and abandons the run when the continue switch is off, Check_Abort
// works the abandonment out again from the failure and the switch, and Wait_Start holds until
// START has been pressed and let go. The tests set switch and keys on the simulated hardware and
// compare lamps, flags and simulated time. Both flags outlive a call, so the table tests reset or
// store them for each row.
constexpr uint64_t kMs = sim::Operator::kMs;

class Lamps : public testsupport::StationTest {
protected:
    void continue_switch(bool on) { hw().keyled.set_key(sim::Operator::kContinueSwitch, on); }
    int lamp(int n) { return hw().keyled.lamp(n); }
    // Counts lamp calls in the trace, which tells a lamp left alone from one set again to the
    // value it already had.
    size_t lamp_sets() { return trace().count(sim::KeyLedModel::kPath, "lamp"); }
};

// One RedLed call from a reset state: the switch and the argument, then lamp 0 and the two flags
// expected afterwards.
struct RedCase {
    bool continue_on;
    uint8_t state;
    int lamp;
    uint8_t failed;
    uint8_t aborted;
};

TEST_F(Lamps, RedLedRecordsEveryNonZeroStateAndAbandonsOnlyWithTheSwitchOff) {
    const RedCase cases[] = {
        {false, 1, 1, 1, 1},
        {true, 1, 1, 1, 0},
        {false, 0, 0, 0, 0},
        {true, 0, 0, 0, 0},
        // The lamp takes the low four bits; the failure counts whatever the lamp shows.
        {false, 0x10, 0, 1, 1},
        {true, 0xFF, 15, 1, 0},
    };
    for (const RedCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "switch " << c.continue_on << " state " << int{c.state});
        // A failure stays recorded until it is cleared, so without the reset the rows with state 0
        // would still find the failure of the rows before them.
        Station_State_Reset();
        continue_switch(c.continue_on);
        EXPECT_EQ(RedLed(c.state), 0);
        EXPECT_EQ(lamp(0), c.lamp);
        EXPECT_EQ(Station.Test_Failed, c.failed);
        EXPECT_EQ(Get_Test_Failed(), c.failed);
        EXPECT_EQ(Station.Program_Aborted, c.aborted);
    }
}

TEST_F(Lamps, OnceAbandonedRedLedReturnsOneAndLeavesTheLamp) {
    continue_switch(false);
    RedLed(1);
    const size_t sets = lamp_sets();
    EXPECT_EQ(RedLed(0), 1);
    EXPECT_EQ(lamp(0), 1);
    EXPECT_EQ(lamp_sets(), sets);
}

TEST_F(Lamps, RedLedZeroSwitchesTheLampOffButKeepsTheFailure) {
    continue_switch(true);
    RedLed(1);
    EXPECT_EQ(RedLed(0), 0);
    EXPECT_EQ(lamp(0), 0);
    EXPECT_EQ(Get_Test_Failed(), 1);
    EXPECT_EQ(Station.Program_Aborted, 0);
}

TEST_F(Lamps, OtherLampsOnlySetTheirLamp) {
    struct {
        int (*fn)(uint8_t);
        int lamp;
    } const lamps[] = {{Led1, 1}, {GreenLed, 2}, {Led3, 3}};
    // With the switch off a recorded failure would also abandon the run, so this setting exposes a
    // lamp function that wrongly acts like RedLed.
    continue_switch(false);
    for (const auto& l : lamps) {
        SCOPED_TRACE(l.lamp);
        EXPECT_EQ(l.fn(5), 0);
        EXPECT_EQ(lamp(l.lamp), 5);
        EXPECT_EQ(lamp(0), 0);
        EXPECT_EQ(l.fn(0), 0);
        EXPECT_EQ(lamp(l.lamp), 0);
    }
    EXPECT_EQ(Get_Test_Failed(), 0);
    EXPECT_EQ(Station.Program_Aborted, 0);
}

TEST_F(Lamps, AFailingLampDriverIsReportedAndTheFailureStillRecorded) {
    board().faults().ioctl_errno[sim::KeyLedModel::kPath] = EIO;
    EXPECT_LT(RedLed(1), 0);
    EXPECT_EQ(Get_Test_Failed(), 1);
    EXPECT_LT(GreenLed(1), 0);
    EXPECT_LT(Led1(1), 0);
    EXPECT_LT(Led3(1), 0);
}

// The failure, the switch and the old flag before Check_Abort, then the flag and the result after
// it. The result follows the switch in each row, while the flag ends at 1 only for a failure with
// the switch off, whatever it was before.
struct AbortCase {
    uint8_t failed;
    bool continue_on;
    uint8_t aborted_before;
    uint8_t aborted_after;
    int8_t result;
};

TEST_F(Lamps, CheckAbortRecomputesTheFlagFromTheFailureAndTheSwitch) {
    const AbortCase cases[] = {
        {1, false, 0, 1, 0}, {1, true, 1, 0, 1},  // switching the continue switch on lifts the
                                                  // abandonment
        {1, true, 0, 0, 1},  {0, false, 0, 0, 0}, {0, true, 0, 0, 1},
    };
    for (const AbortCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "failed " << int{c.failed} << " switch " << c.continue_on);
        Station.Test_Failed = c.failed;
        Station.Program_Aborted = c.aborted_before;
        continue_switch(c.continue_on);
        EXPECT_EQ(Check_Abort(), c.result);
        EXPECT_EQ(Station.Program_Aborted, c.aborted_after);
        EXPECT_EQ(Station.Test_Failed, c.failed);
    }
}

TEST_F(Lamps, TheOperatorSwitchingContinueOnLetsTheApiActAgain) {
    continue_switch(false);
    RedLed(1);
    ASSERT_EQ(Station.Program_Aborted, 1);
    Display_Integer("before %d", 1);
    hw().operator_peer.continue_switch(true, now_ns() + 5 * kMs);
    // Moves simulated time past the switch change at 5 ms, so that Check_Abort finds the switch
    // on.
    Busy_Delay(10);
    EXPECT_EQ(Check_Abort(), 1);
    EXPECT_EQ(Station.Program_Aborted, 0);
    Display_Integer("after %d", 2);
    EXPECT_FALSE(hw().lcd.find("before 1"));
    EXPECT_TRUE(hw().lcd.find("after 2"));
}

// The fixed seed gives the same sequence on each run, so a walk and step named in a failure
// message can be reproduced.
TEST_F(Lamps, AbandonedOnlyEverWithARecordedFailure) {
    // Random walks over everything that moves the two flags.
    std::mt19937 rng(12345);
    for (int walk = 0; walk < 50; ++walk) {
        Station_State_Reset();
        for (int step = 0; step < 40; ++step) {
            switch (rng() % 5) {
                case 0:
                    RedLed(static_cast<uint8_t>(rng() % 3));
                    break;
                case 1:
                    Check_Abort();
                    break;
                case 2:
                    continue_switch(rng() % 2 == 0);
                    break;
                case 3:
                    // Wait_Start does not return before START has been pressed and released, so
                    // the press is scheduled first: down after 1 ms, up 1 ms later.
                    hw().operator_peer.press(sim::Operator::kStart, now_ns() + kMs, kMs);
                    Wait_Start(static_cast<uint8_t>(rng() % 2));
                    break;
                case 4:  // the end of a run
                    Station.Program_Aborted = 0;
                    Station.Test_Failed = 0;
                    break;
            }
            // Three of the four flag combinations are allowed; the one ruled out is an abandoned
            // run without a failure.
            ASSERT_TRUE(Station.Program_Aborted == 0 || Station.Test_Failed == 1)
                << "walk " << walk << " step " << step;
        }
    }
}

// Press and hold times count in milliseconds from the start of the row. With held_at_entry the key
// is already down when the wait begins.
struct StartCase {
    uint64_t press_at_ms;
    uint64_t hold_ms;
    bool held_at_entry;
};

TEST_F(Lamps, WaitStartReturnsAfterAFullPressAndRelease) {
    const StartCase cases[] = {{5, 20, false}, {0, 3, false}, {0, 7, true}};
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.press_at_ms);
        const uint64_t t0 = now_ns();
        // For the last row the key is down before the call and comes up at 7 ms; that release must
        // end the wait, with no second press needed.
        if (c.held_at_entry) hw().keyled.set_key(sim::Operator::kStart, true);
        hw().operator_peer.press(sim::Operator::kStart, t0 + c.press_at_ms * kMs, c.hold_ms * kMs);
        const size_t sets = lamp_sets();
        Wait_Start(0);
        // For the first row this is t0 + 25 ms. The wait may end no earlier and must end less than
        // 1 ms later, which limits how coarsely the key may be polled.
        const uint64_t released = t0 + (c.press_at_ms + c.hold_ms) * kMs;
        EXPECT_GE(now_ns(), released);
        EXPECT_LT(now_ns(), released + kMs);
        EXPECT_EQ(lamp_sets(), sets);  // code 0 leaves the lamps alone
        EXPECT_EQ(Start_Pressed(), 0);
    }
}

TEST_F(Lamps, WaitStartWithACodeRecordsTheFailureAndStillWaits) {
    continue_switch(false);
    hw().operator_peer.press(sim::Operator::kStart, now_ns() + 10 * kMs, 10 * kMs);
    Wait_Start(3);
    EXPECT_EQ(lamp(0), 3);
    EXPECT_EQ(Get_Test_Failed(), 1);
    EXPECT_EQ(Station.Program_Aborted, 1);
    // The release comes 20 ms after the clock value the press was scheduled from, so 20 ms of
    // absolute time is a lower bound whatever the clock showed then.
    EXPECT_GE(now_ns(), 20 * kMs);
}

TEST_F(Lamps, WaitStartServesNoCommandMeanwhile) {
    hw().usb0.host_send("resetfpga\n");
    hw().operator_peer.press(sim::Operator::kStart, now_ns() + 2 * kMs, 2 * kMs);
    Wait_Start(0);
    EXPECT_GT(hw().usb0.pending(), 0u);
    EXPECT_EQ(hw().usb0.packets_read(), 0);
}

}  // namespace
