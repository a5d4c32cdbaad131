// The operator knob.
#include <gtest/gtest.h>

#include <cerrno>

#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

// Checks loading, reading and limiting of the knob against the simulated encoder. A test loads a
// range and start value through Init_Panel_Pot, moves the encoder directly or by a scheduled
// operator turn, and reads it through Read_Panel_Pot. A scheduled turn counts only once simulated
// time has reached it.
class Knob : public testsupport::StationTest {};

TEST_F(Knob, InitClampsTheStartValueTestingTheUpperBoundFirst) {
    struct {
        int8_t min, max, start, loaded;
    } const cases[] = {
        {0, 10, 20, 10},
        {0, 10, -5, 0},
        {0, 10, 5, 5},
        {0, 10, 10, 10},
        {0, 10, 0, 0},
        // min above max: 5 >= 0 is tested first, so the start becomes max.
        {10, 0, 5, 0},
        {10, 0, 20, 0},
        {-128, 127, -128, -128},
        {-5, -5, 3, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << int{c.min} << " " << int{c.max} << " " << int{c.start});
        EXPECT_EQ(Init_Panel_Pot(c.min, c.max, c.start), 0);
        EXPECT_EQ(hw().encoder.minimum(), c.min);
        EXPECT_EQ(hw().encoder.maximum(), c.max);
        EXPECT_EQ(hw().encoder.value(), c.loaded);
    }
}

// The 8-bit result keeps the low byte of the count: 200 is 0xC8 and reads as 200 - 256 = -56,
// while -129 ends in 0x7F and reads as 127.
TEST_F(Knob, ReadGivesTheLowByteSigned) {
    struct {
        int32_t value;
        int8_t read;
    } const cases[] = {{7, 7}, {-3, -3}, {127, 127}, {200, -56}, {256, 0}, {-129, 127}};
    for (const auto& c : cases) {
        hw().encoder.set_value(c.value);
        EXPECT_EQ(Read_Panel_Pot(), c.read) << c.value;
    }
}

TEST_F(Knob, FollowsTheOperatorTurningIt) {
    Init_Panel_Pot(-10, 10, 0);
    hw().operator_peer.turn_knob(4, now_ns() + sim::Operator::kMs);
    hw().operator_peer.turn_knob(-30, now_ns() + 5 * sim::Operator::kMs);
    EXPECT_EQ(Read_Panel_Pot(), 0);
    Busy_Delay(2);
    EXPECT_EQ(Read_Panel_Pot(), 4);
    // This brings the time to about 7 ms, past the second turn: 4 - 30 = -26, which the range
    // stops at -10.
    Busy_Delay(5);
    EXPECT_EQ(Read_Panel_Pot(), -10);  // held at the lower end of the range
}

TEST_F(Knob, AnUnreadableEncoderReadsZeroAndItsRangeCannotBeLoaded) {
    Init_Panel_Pot(-10, 10, 7);
    // Lets the encoder's ioctl calls fail until the map is cleared; the loaded 7 stays in the
    // model meanwhile.
    board().faults().ioctl_errno["/dev/vqs_encoder"] = EIO;
    EXPECT_EQ(Read_Panel_Pot(), 0);
    EXPECT_LT(Init_Panel_Pot(0, 5, 3), 0);
    board().faults().ioctl_errno.clear();
    EXPECT_EQ(Read_Panel_Pot(), 7);  // the failed load changed nothing
}

}  // namespace
