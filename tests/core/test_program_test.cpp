// The contract between the runtime and a test program: the empty example program links
// and runs, and a failed run is abandoned or continued as the continue switch says.
#include <gtest/gtest.h>

#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/support/station_test.h"

namespace {

constexpr uint64_t kMs = sim::Operator::kMs;

// This fixture stops short of opening any device: with the same base in the bring-up tests, nodes
// open only once drvAllInit() is called. Anything Initialise_Names() did to hardware would
// therefore be its own doing.
class EmptyProgramBeforeBringUp : public testsupport::StationBoardTest {};

TEST_F(EmptyProgramBeforeBringUp, InitialiseNamesTouchesNoDevice) {
    Initialise_Names();
    EXPECT_EQ(now_ns(), 0u);
    EXPECT_TRUE(trace().events().empty());
}

class EmptyProgram : public testsupport::StationTest {};

TEST_F(EmptyProgram, EveryHookRunsAndDoesNothing) {
    // Reads are recorded as well, so a hook that merely looked at a device would also break the
    // empty-trace check at the end. Clearing comes next, so events from setting up the fixture
    // don't count.
    trace().set_record_reads(true);
    trace().clear();
    const uint64_t t0 = now_ns();
    TestProgram();
    Init_Power();
    Reset_Power();
    EXPECT_EQ(Init_Protocol("pattern"), 0);
    EXPECT_EQ(Init_Driver("pattern"), 0);
    EXPECT_EQ(Reset_Driver("pattern"), 0);
    EXPECT_EQ(Display_Bitmap("pattern", "800x480_red.bmp"), 0);
    EXPECT_EQ(Display_Unicolor("pattern", 255, 0, 0), 0);
    Send_Command(1);
    Send_Data(2);
    EXPECT_EQ(Open_Short_Test(), 0);
    Backlight(1);
    EXPECT_EQ(Misc(3), 0);
    EXPECT_EQ(Misc4(4, 5, 1.5f, 2.5f), 0);
    DMS_Image(6);
    Init_Module();
    Reset_Module();
    Set_GreyLevel(7);
    Set_GammaCurve(8);
    Set_Vtrim(9);
    Inverse_Screen(1);
    EXPECT_EQ(SetTrimParameter("drv", 10), 0);
    EXPECT_EQ(FreezeTrimParameter("drv", 11), 0);
    EXPECT_EQ(TrimElectrical("drv", 0, 63, 3.0f, 5.0f), 0);
    EXPECT_EQ(now_ns(), t0);
    EXPECT_TRUE(trace().events().empty());
    EXPECT_EQ(Get_Test_Failed(), 0);  // no RedLed: the run passes
}

// A run that records a failure half-way, as a test program does after a failed verdict.
class FailedRun : public testsupport::StationTest {
protected:
    struct Seen {
        bool value_shown;
        bool message_shown;
        bool transferred;
        bool line_driven;
        uint64_t wait_ns;
    };

    // The switch is set before the failure, so every step after RedLed() meets the position under
    // test. Transfers and time are judged by their growth from a value taken just before the step,
    // so earlier activity can't pass for an effect.
    Seen run_after_failure(bool continue_on) {
        hw().keyled.set_key(sim::Operator::kContinueSwitch, continue_on);
        testsupport::CaptureOutput console(stdout);
        // Shown before the failure, so it must reach the display in either switch position; the
        // switch-off test checks that aborting doesn't remove it.
        Display_Integer("first %d\n", 1);
        RedLed(1);
        Display_Integer("second %d\n", 2);
        Display_Message("message\n");
        const size_t transfers = hw().panel_bus.transfers().size();
        Fpga_Send_Command(0x29);
        OutputDigitalControl(0x0001);
        const uint64_t t0 = now_ns();
        Wait(20);
        return Seen{hw().lcd.find("second 2").has_value(), hw().lcd.find("message").has_value(),
                    hw().panel_bus.transfers().size() > transfers, hw().fpga.reg(0x44) == 0x41,
                    now_ns() - t0};
    }
};

TEST_F(FailedRun, WithTheContinueSwitchOffTheRestWalksThroughWithoutEffect) {
    const Seen s = run_after_failure(false);
    EXPECT_FALSE(s.value_shown);
    EXPECT_TRUE(s.message_shown);
    EXPECT_FALSE(s.transferred);
    EXPECT_TRUE(s.line_driven);  // digital lines act as usual
    // Exactly zero: the 20 ms wait returns without moving the clock at all, not even for a poll
    // step.
    EXPECT_EQ(s.wait_ns, 0u);
    EXPECT_EQ(Program_Aborted, 1);
    EXPECT_EQ(Get_Test_Failed(), 1);
    EXPECT_TRUE(hw().lcd.find("first 1"));
}

// Continuing changes what later calls do, not the verdict: Program_Aborted stays 0 while
// Get_Test_Failed() still returns 1. The wait has only a lower bound here.
TEST_F(FailedRun, WithTheContinueSwitchOnTheRunGoesOnAndIsStillFailed) {
    const Seen s = run_after_failure(true);
    EXPECT_TRUE(s.value_shown);
    EXPECT_TRUE(s.message_shown);
    EXPECT_TRUE(s.transferred);
    EXPECT_TRUE(s.line_driven);
    EXPECT_GE(s.wait_ns, 20 * kMs);
    EXPECT_EQ(Program_Aborted, 0);
    EXPECT_EQ(Get_Test_Failed(), 1);
}

}  // namespace
