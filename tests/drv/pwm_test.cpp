// The PWM outputs: the frequency table, its limits and the registers the timers received.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "drv/drv.h"
#include "sim/soc_gpio.h"
#include "sim/soc_pwm.h"
#include "tests/support/station_test.h"

namespace {

using Output = sim::SocPwm::Output;

class Pwm : public testsupport::StationTest {
protected:
    // A setting can touch the timer, the pin or both, so "nothing was written" has to count the
    // stores of both blocks.
    size_t writes() { return trace().count("pwm", "write") + trace().count("gpio", "write"); }
    sim::SocPwm& pwm() { return hw().soc.pwm(); }
};

TEST_F(Pwm, BringUpSetsPrescalerFourAndKeepsTheRestOfTcfg0) {
    // The low byte holds the prescaler and has to be replaced, not merged: 0x77 becomes 0x04. 0xAB
    // above it belongs to other settings and must survive.
    drvRegWrite(0x51000000, 0x0000AB00 | 0x77);
    ASSERT_EQ(drvPWMInit(), 0);
    EXPECT_EQ(pwm().tcfg0(), 0x0000AB04u);
}

struct Running {
    uint32_t channel, frequency, duty;
    uint32_t result;    // frequency reached
    uint32_t selector;  // TCFG1 divider
    uint32_t n;         // timer ticks per period
    uint32_t compare;   // high ticks per period
};

TEST_F(Pwm, RunningOutputsFollowTheFrequencyTable) {
    // The timers count 5070000 ticks per second at selector 0, halved with each step up to 3. The
    // lowest selector whose period fits the 16-bit counter is used: 78 Hz needs 65000 ticks at
    // selector 0, but 77 Hz would need 65844 and moves to selector 1 with 32922. Count, compare
    // and result are each rounded: 50000 Hz gives 101.4, so 101 ticks, a compare of 50.5 rounded
    // up to 51, and a reached frequency of 5070000 / 101 = 50198.
    const Running cases[] = {
        {0, 200, 50, 200, 0, 25350, 12675},
        {0, 50000, 50, 50198, 0, 101, 51},
        {1, 50954, 50, 50700, 0, 100, 50},
        {0, 10, 50, 10, 3, 63375, 31688},
        {1, 19, 25, 19, 3, 33355, 8339},
        {0, 20, 50, 20, 2, 63375, 31688},
        {0, 38, 50, 38, 2, 33355, 16678},
        {1, 39, 10, 39, 1, 65000, 6500},
        {0, 77, 50, 77, 1, 32922, 16461},
        {1, 78, 50, 78, 0, 65000, 32500},
        {0, 1000, 1, 1000, 0, 5070, 51},
        {1, 1000, 99, 1000, 0, 5070, 5019},
        // The result rounds half up at the timer's divider.
        {1, 11, 50, 11, 3, 57614, 28807},
        {0, 12345, 50, 12336, 0, 411, 206},
        {1, 7777, 50, 7776, 0, 652, 326},
    };
    for (const Running& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "ch " << c.channel << " " << c.frequency << " Hz " << c.duty << "%");
        EXPECT_EQ(drvPWMSet(c.channel, c.frequency, c.duty), c.result);
        // Each timer has a four-bit divider field in the shared TCFG1 register, so the check
        // shifts by 4 per channel.
        EXPECT_EQ((pwm().tcfg1() >> (4 * c.channel)) & 0xF, c.selector);
        // The count and compare registers both take the tick number minus one, so a period of
        // 25350 ticks is stored as 25349.
        EXPECT_EQ(pwm().tcntb(static_cast<int>(c.channel)), c.n - 1);
        EXPECT_EQ(pwm().tcmpb(static_cast<int>(c.channel)), c.compare - 1);
        const Output out = pwm().output(static_cast<int>(c.channel));
        ASSERT_EQ(out.kind, Output::Pwm) << out.describe();
        // What the pin carries is what the station was told it reached.
        EXPECT_NEAR(out.frequency_hz, c.result, 0.5 + c.result * 1e-4);
        // Duty can only be set in whole ticks, so the tolerance is one tick as a share of the
        // period: 1% at n = 100, but about 0.004% at n = 25350.
        EXPECT_NEAR(out.duty_percent, c.duty, 100.0 / c.n + 1e-9);
    }
}

TEST_F(Pwm, StartSequenceUpdatesThenStartsWithoutDisturbingTheOtherTimer) {
    ASSERT_EQ(drvPWMSet(0, 200, 50), 200u);
    trace().clear();
    ASSERT_EQ(drvPWMSet(1, 1000, 30), 1000u);
    std::vector<uint64_t> tcon;
    // TCON is shared by the timers, which is why both stores must repeat the 0x9 in the low field.
    // A store built from timer 1's bits alone would stop timer 0.
    for (const auto& e : trace().of("pwm", "write"))
        if (e.a == 0x51000008) tcon.push_back(e.b);
    // Timer 0 keeps running (field 0x9); timer 1 gets manual update, then start.
    EXPECT_EQ(tcon, (std::vector<uint64_t>{0x0A09, 0x0909}));
    EXPECT_EQ(pwm().output(0).kind, Output::Pwm);
    EXPECT_EQ(hw().soc.gpio().function('B', 1), 2u);
    EXPECT_EQ(hw().soc.gpio().function('B', 0), 2u);
}

// Register stores of one setting, in the order the hardware saw them.
TEST_F(Pwm, SettingWritesTimerThenPinInOrderAndAStaticLevelLeavesTheTimerAlone) {
    ASSERT_EQ(drvPWMSet(0, 200, 50), 200u);
    // Collects the stores of both blocks in one list, so the order between timer and pin stays
    // visible; fetching each source separately would lose it.
    const auto stores = [this] {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& e : trace().events())
            if ((e.source == "pwm" || e.source == "gpio") && e.what == "write")
                out.emplace_back(e.a, e.b);
        return out;
    };
    trace().clear();
    // 39 Hz: divider 1/4 (TCFG1 field of timer 1 = 1), n = 65000, compare = 19500.
    ASSERT_EQ(drvPWMSet(1, 39, 30), 39u);
    const auto run = stores();
    ASSERT_EQ(run.size(), 6u);
    EXPECT_EQ(run[0].first, 0x51000004u);
    EXPECT_EQ((run[0].second >> 4) & 0xF, 1u);
    EXPECT_EQ(run[1], std::make_pair(uint64_t{0x51000018}, uint64_t{64999}));
    EXPECT_EQ(run[2], std::make_pair(uint64_t{0x5100001C}, uint64_t{19499}));
    EXPECT_EQ(run[3], std::make_pair(uint64_t{0x51000008}, uint64_t{0x0A09}));
    EXPECT_EQ(run[4], std::make_pair(uint64_t{0x51000008}, uint64_t{0x0909}));
    EXPECT_EQ(run[5].first, 0x56000010u);
    // The pin is switched to the timer only after the timer has been loaded and started, so it
    // does not carry the output of a timer still being set up.
    EXPECT_EQ((run[5].second >> 2) & 3u, 2u);

    trace().clear();
    ASSERT_EQ(drvPWMSet(1, 39, 100), 39u);
    const auto level = stores();
    ASSERT_EQ(level.size(), 2u) << "a static level touched the timer";
    // Two stores are enough for a level: the pin becomes a plain output, then its data bit is set.
    // Stopping the timer is unnecessary because the pin no longer follows it.
    EXPECT_EQ(level[0].first, 0x56000010u);
    EXPECT_EQ((level[0].second >> 2) & 3u, 1u);
    EXPECT_EQ(level[1].first, 0x56000014u);
    EXPECT_EQ((level[1].second >> 1) & 1u, 1u);
}

TEST_F(Pwm, DutyZeroOrFullDrivesAStaticLevel) {
    struct Case {
        uint32_t channel, frequency, duty;
        uint32_t result;
        int level;
    };
    // The result is still the frequency the timer would reach, 50700 for 50954, although no timer
    // runs. Any duty of 100 or more means full on; 0xFFFFFFFF must be caught before it is
    // multiplied by the period, where it could overflow.
    const Case cases[] = {
        {1, 1000, 0, 1000, 0},          {1, 1000, 100, 1000, 1}, {0, 200, 0, 200, 0},
        {0, 200, 100, 200, 1},          {0, 200, 250, 200, 1},   {1, 50954, 100, 50700, 1},
        {0, 1000, 0xFFFFFFFF, 1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ch " << c.channel << " duty " << c.duty);
        drvPWMSet(c.channel, 500, 50);  // running first, so the switch to static shows
        // The 500 Hz setting leaves 10139 here. None of the cases asks for 500 Hz, so a reloaded
        // timer would show a different count.
        const uint32_t tcntb = pwm().tcntb(static_cast<int>(c.channel));
        EXPECT_EQ(drvPWMSet(c.channel, c.frequency, c.duty), c.result);
        const Output out = pwm().output(static_cast<int>(c.channel));
        EXPECT_EQ(out.kind, Output::Static) << out.describe();
        EXPECT_EQ(out.level, c.level);
        EXPECT_EQ(hw().soc.gpio().function('B', static_cast<int>(c.channel)), 1u);
        EXPECT_EQ(pwm().tcntb(static_cast<int>(c.channel)), tcntb) << "timer touched";
    }
}

TEST_F(Pwm, UnusableChannelOrFrequencyChangesNothing) {
    ASSERT_EQ(drvPWMSet(0, 200, 50), 200u);
    ASSERT_EQ(drvPWMSet(1, 1000, 0), 1000u);
    const Output out0 = pwm().output(0);
    const Output out1 = pwm().output(1);
    struct Case {
        uint32_t channel, frequency, duty;
    };
    // The limits follow from the tick count. 9 Hz needs 70417 ticks even at the slowest divider,
    // more than 16 bits hold, and 50955 Hz rounds to 99 ticks where 50954 still gives 100, the
    // smallest period accepted. The frequency is checked for static levels too, as {1, 9, 0}
    // shows, and zero must be refused before it is used as a divisor.
    const Case cases[] = {
        {0, 9, 50}, {1, 9, 0},    {0, 50955, 50},        {1, 1000000, 50}, {0, 0, 50},
        {1, 0, 0},  {2, 200, 50}, {0xFFFFFFFF, 200, 50}, {0, 1, 50},       {0, 0xFFFFFFFF, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ch " << c.channel << " " << c.frequency << " Hz");
        const size_t before = writes();
        EXPECT_EQ(drvPWMSet(c.channel, c.frequency, c.duty), 0u);
        EXPECT_EQ(writes(), before) << "a refused setting wrote a register";
    }
    EXPECT_EQ(pwm().output(0), out0);
    EXPECT_EQ(pwm().output(1), out1);
}

TEST_F(Pwm, OutputChangesAreTracedPerChannel) {
    trace().clear();
    drvPWMSet(1, 2000, 50);
    drvPWMSet(1, 2000, 0);
    const auto tout = trace().of("pwm", "tout");
    // One event per setting: the intermediate stores of the start sequence must not appear as
    // output changes of their own.
    ASSERT_EQ(tout.size(), 2u);
    EXPECT_EQ(tout[0].a, 1u);
    EXPECT_EQ(tout[0].b, 2000u);
    EXPECT_EQ(tout[1].data, "static 0");
}

}  // namespace
