// The line tests (digital lines switched, settled, measured, restored) and the pixel-clock
// synthesiser settings.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "hw/fpga_map.h"
#include "sim/soc_gpio.h"
#include "tests/analog/analog_fixture.h"

namespace analogtest {
namespace {

// Bits 6 and 7 are outside this mask, so lines_are ignores whatever those two control lines do.
constexpr uint32_t kFreeControl = 0xFF3F;  // the control lines a program drives
constexpr uint32_t kDataLines = 0x00FFFFFF;

// Calibrates every line test nominally, so that volts passed to the station and volts on the
// simulated board can be compared directly. Line states are read from the FPGA level registers,
// which shows what was driven and not what the station believes it drove.
class LineTest : public AnalogTest {
protected:
    void SetUp() override {
        AnalogTest::SetUp();
        calibrate_nominal();
    }
    uint32_t control() { return hw().fpga.reg(fpga_map::kControlLevels); }
    uint32_t data() { return hw().fpga.reg(fpga_map::kDataLevels); }
    // True when the selected lines are at `selected` and every other line at the opposite.
    bool lines_are(uint32_t cont, uint32_t data_mask, bool selected) {
        const uint32_t c = control() & kFreeControl, d = data() & kDataLines;
        // Whole masked words are compared, so an unselected line at the wrong level fails the
        // check just as a selected one does. With cont 0x0103 selected low the expected word is
        // ~0x0103 & 0xFF3F = 0xFE3C; selected high it is 0x0103.
        const uint32_t want_c = (selected ? cont : ~cont) & kFreeControl;
        const uint32_t want_d = (selected ? data_mask : ~data_mask) & kDataLines;
        return c == want_c && d == want_d;
    }
    int open_test_switch() { return hw().soc.gpio().level('C', 6); }
};

struct MeasureCase {
    // Becomes part of the test's name, so it has to be unique within the suite and hold only
    // letters, digits and underscores.
    const char* what;
    // Takes the control mask, the data mask and the wait in milliseconds.
    std::function<float(uint32_t, uint32_t, uint32_t)> measure;
    uint8_t channel;
    bool selected_high;
};
// GoogleTest finds this overload through the namespace of the argument and prints the short name
// for a failed case; otherwise it would dump the bytes of the struct.
void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.what; }

class MeasureLines : public LineTest, public ::testing::WithParamInterface<MeasureCase> {};

TEST_P(MeasureLines, SelectedLinesAtTheirLevelThenTheWaitThenTheReading) {
    const MeasureCase& c = GetParam();
    const uint32_t cont = 0x0103, data_mask = 0x00800010;
    // The input reads 1.25 V once the lines stand as the test wants them, 4 V before.
    analog().set_function(c.channel,
                          [&] { return lines_are(cont, data_mask, c.selected_high) ? 1.25 : 4.0; });
    // Taken before the call, so the time to the first conversion includes switching the lines as
    // well as the 7 ms wait.
    const uint64_t t0 = now_ns();
    EXPECT_NEAR(c.measure(cont, data_mask, 7), 1.25f, 1e-3f);
    EXPECT_TRUE(lines_are(cont, data_mask, c.selected_high));
    // One measurement costs exactly 11 conversions on its channel, so this count changes if the
    // averaging in the station does.
    EXPECT_EQ(conversions_of(c.channel), 11u);
    EXPECT_GE(conversion_times(c.channel).front() - t0, 7 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeasureLines,
                         ::testing::Values(MeasureCase{"low", Measure_Lines_Low, 0, false},
                                           MeasureCase{"high", Measure_Lines_High, 2, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Channel 24 is held at 1.5 V while DAC 0 is set to 0.8 V. The two differ on purpose: ending at
// 1.5 V proves that the level to restore was measured on channel 24 and not taken from the last
// set point.
TEST_F(LineTest, OpenTestMeasuresAtTheTestVoltageAndRestoresDacZeroFromChannelTwentyFour) {
    const uint32_t cont = 0x0004, data_mask = 0x1;
    analog().set_constant(24, 1.5);
    Out_Dac(0, 0.8f);
    bool conditions = true;
    analog().set_function(0, [&] {
        // The flag is only ever and-ed, so a single conversion with the switch off or a line wrong
        // leaves it false for good. Input 0 follows half of DAC 0, which makes the 3.0 V test
        // level read as 1.5 V.
        conditions = conditions && open_test_switch() == 1 && lines_are(cont, data_mask, false);
        return 0.5 * analog().dac_volts(0);
    });
    const uint64_t t0 = now_ns();
    EXPECT_NEAR(Open_Test_Lines(cont, data_mask, 20, 3.0f), 1.5f, 1e-3f);
    EXPECT_TRUE(conditions);
    // The 20 ms asked for come on top of a fixed 200 ms settling time.
    EXPECT_GE(conversion_times(0).front() - t0, 220 * kMs);
    // Restored: DAC 0 at the level read before, all lines high, the switch off.
    EXPECT_NEAR(analog().dac_volts(0), 1.5, 1e-3);
    EXPECT_NEAR(Dac_Set_Point(0), 1.5f, 1e-3f);
    EXPECT_TRUE(lines_are(kFreeControl, kDataLines, true));
    EXPECT_EQ(open_test_switch(), 0);
}

// Input 2 reads 0.25 V below DAC 2, so the 2.0 V test level must come back as 1.75 V. DAC 1 has to
// stand at 0.5 V during each conversion, and the wait is again the requested time plus 200 ms.
TEST_F(LineTest, ShortTestMeasuresWithTheSelectedLinesHighAndReturnsDacTwoToZero) {
    const uint32_t cont = 0x0010, data_mask = 0x00000300;
    bool conditions = true;
    analog().set_function(2, [&] {
        conditions = conditions && lines_are(cont, data_mask, true) &&
                     std::abs(analog().dac_volts(1) - 0.5) < 1e-3;
        return analog().dac_volts(2) - 0.25;
    });
    const uint64_t t0 = now_ns();
    EXPECT_NEAR(Short_Test_Lines(cont, data_mask, 5, 2.0f), 1.75f, 1e-3f);
    EXPECT_TRUE(conditions);
    EXPECT_GE(conversion_times(2).front() - t0, 205 * kMs);
    // Both the output and the remembered set point must be zero exactly, so no tolerance is given.
    EXPECT_EQ(analog().dac_volts(2), 0.0);
    EXPECT_EQ(Dac_Set_Point(2), 0.0f);
    EXPECT_TRUE(lines_are(kFreeControl, kDataLines, true));
}

struct AbandonedCase {
    const char* what;
    std::function<float()> test;
    // True for the open test alone, which switches its pin on and off again.
    bool toggles_open_test;
};
void PrintTo(const AbandonedCase& c, std::ostream* os) { *os << c.what; }

class AbandonedLineTest : public LineTest, public ::testing::WithParamInterface<AbandonedCase> {};

// The outputs are set first, while the run is still live, and the trace is cleared after
// abandoning it, so the checks below see nothing but the writes of the test call itself.
TEST_P(AbandonedLineTest, LinesStillSwitchButNothingWaitsConvertsOrSetsAnOutput) {
    Out_Dac(0, 1.0f);
    Out_Dac(2, 1.0f);
    abandon_run();
    trace().clear();
    const uint64_t t0 = now_ns();
    EXPECT_EQ(GetParam().test(), 0.0f);
    // Each case asks for a 50 ms wait, so finishing within 1 ms shows that the wait was skipped.
    EXPECT_LT(now_ns() - t0, kMs);
    EXPECT_TRUE(converted().empty());
    for (uint32_t c = 0; c < kDacChannels; ++c) EXPECT_TRUE(writes(fpga_map::kDac0 + c).empty());
    EXPECT_FALSE(writes(fpga_map::kControlLevels).empty());
    EXPECT_FALSE(writes(fpga_map::kDataLevels).empty());
    // On and off make two pin events. The comparison works both ways: the other three tests must
    // stay below two.
    EXPECT_EQ(trace().count("pin", "level") >= 2, GetParam().toggles_open_test);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbandonedLineTest,
    ::testing::Values(AbandonedCase{"low", [] { return Measure_Lines_Low(1, 1, 50); }, false},
                      AbandonedCase{"high", [] { return Measure_Lines_High(1, 1, 50); }, false},
                      AbandonedCase{"open", [] { return Open_Test_Lines(1, 1, 50, 2.0f); }, true},
                      AbandonedCase{"short", [] { return Short_Test_Lines(1, 1, 50, 2.0f); },
                                    false}),
    [](const auto& info) { return std::string(info.param.what); });

// Pixel clock: the synthesiser registers as written, in order.
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

struct FrequencyCase {
    const char* what;
    float khz;
    // Address and value pairs in the order they must appear; an empty list means that the
    // frequency is refused and no synthesiser register is touched.
    Writes writes;
};
void PrintTo(const FrequencyCase& c, std::ostream* os) { *os << c.what; }

class Frequency : public AnalogTest, public ::testing::WithParamInterface<FrequencyCase> {
protected:
    Writes synthesiser_writes() {
        Writes w;
        // Other FPGA writes may be in the trace, so only addresses 0x48 to 0x4B are kept. Trace
        // order is preserved, which lets one comparison cover values, order and number of writes.
        for (const auto& e : trace().of("fpga", "write"))
            if (e.a >= 0x48 && e.a <= 0x4B)
                w.emplace_back(static_cast<uint32_t>(e.a), static_cast<uint32_t>(e.b));
        return w;
    }
};

// The cases pair up around the limits 300, 2500, 10000 and 48000 kHz. Below 48000 register 0x4B is
// written before 0x4A, from there on after it. The lower ranges cut fractions off (47999 / 40 =
// 1199.975 gives 1199), whereas the top range rounds.
TEST_P(Frequency, RangeDecidesTheRegistersAndTheirOrder) {
    SetFrequency(GetParam().khz);
    EXPECT_EQ(synthesiser_writes(), GetParam().writes);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, Frequency,
    ::testing::Values(
        FrequencyCase{"f26360", 26360.0f, {{0x4B, 0}, {0x4A, 1}, {0x49, 659}, {0x48, 825}}},
        FrequencyCase{"f100", 100.0f, {{0x4B, 1}, {0x4A, 180}, {0x49, 450}, {0x48, 825}}},
        FrequencyCase{"f299", 299.0f, {{0x4B, 1}, {0x4A, 60}, {0x49, 450}, {0x48, 825}}},
        FrequencyCase{"f300", 300.0f, {{0x4B, 0}, {0x4A, 240}, {0x49, 1800}, {0x48, 825}}},
        FrequencyCase{"f2499", 2499.0f, {{0x4B, 0}, {0x4A, 28}, {0x49, 1800}, {0x48, 825}}},
        FrequencyCase{"f2500", 2500.0f, {{0x4B, 1}, {0x4A, 1}, {0x49, 62}, {0x48, 825}}},
        FrequencyCase{"f9999", 9999.0f, {{0x4B, 1}, {0x4A, 1}, {0x49, 249}, {0x48, 825}}},
        FrequencyCase{"f10000", 10000.0f, {{0x4B, 0}, {0x4A, 1}, {0x49, 250}, {0x48, 825}}},
        FrequencyCase{"f47999", 47999.0f, {{0x4B, 0}, {0x4A, 1}, {0x49, 1199}, {0x48, 825}}},
        FrequencyCase{"f48000", 48000.0f, {{0x4A, 1}, {0x4B, 2}, {0x49, 300}, {0x48, 825}}},
        // 312.5 rounds to 313; 313 × 33000 / 12500 = 826.32
        FrequencyCase{"f50000", 50000.0f, {{0x4A, 1}, {0x4B, 2}, {0x49, 313}, {0x48, 826}}},
        FrequencyCase{"f100000", 100000.0f, {{0x4A, 1}, {0x4B, 2}, {0x49, 625}, {0x48, 825}}},
        FrequencyCase{"zero", 0.0f, {}}, FrequencyCase{"negative", -100.0f, {}},
        FrequencyCase{"not_a_number", kNaN, {}}, FrequencyCase{"infinite", kInf, {}}),
    [](const auto& info) { return std::string(info.param.what); });

// Unlike DAC outputs, the pixel clock is still programmed in an abandoned run. This is a plain
// test on a parameterised fixture, so it must not call GetParam.
TEST_F(Frequency, SetDuringAnAbandonedRunAsUsual) {
    abandon_run();
    SetFrequency(100.0f);
    // The parentheses around the list keep the commas inside its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(synthesiser_writes(), (Writes{{0x4B, 1}, {0x4A, 180}, {0x49, 450}, {0x48, 825}}));
}

}  // namespace
}  // namespace analogtest
