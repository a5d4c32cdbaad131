// Readings: the conversion protocol, the mean, both calibration stages with the jig's
// correction rows, the jig check and its windows, the raw reading and the reading during
// picture output.
#include <cmath>
#include <string>

#include "testapi/run_framing.h"
#include "tests/analog/analog_fixture.h"

namespace analogtest {
namespace {

using testsupport::CaptureOutput;

// These tests script the raw codes the simulated converter gives, run one reading or jig check,
// then compare the returned value with the trace of completed conversions. The calibration rows
// and the jig state are process-wide inputs, so each test sets them before the call that uses
// them. A reading passes through a discarded conversion, an integer mean, the main row and, with
// the jig present, the jig row. The later tests cover the paths that leave stages out: the raw
// reading, the abandoned run and a converter that never finishes.
constexpr const char* kNoJig = "\nNO ZUZA!!!!!!\n";

// The search resumes one character after each match start, so overlapping matches count too: two
// messages that share a line feed still count as two.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class AdcTest : public AnalogTest {};

// Main calibration with span 32768: a reading equals the mean in counts.
constexpr Calibration_Row kCounts{0.0f, 32768.0f};

// The three codes differ so that the value shows which conversion was used: 1000 is discarded,
// 16384 is kept, and -5000 would appear only after a third conversion. The time check shows that
// the reading waited for both conversions to finish.
TEST_F(AdcTest, OneSampleTakesTheSecondOfTwoConversionsAfterEachHasCompleted) {
    main_input = {0.5f, 2.0f};
    feed(7, {1000, 16384, -5000});
    const uint64_t t0 = now_ns();
    EXPECT_FLOAT_EQ(In_Adc(7, 1), 1.5f);  // 0.5 + 2 × 16384 / 32768
    EXPECT_EQ(conversions_of(7), 2u);
    EXPECT_GE(now_ns() - t0, 2 * analog().conversion_ns);
}

struct MeanCase {
    // Also becomes the test name, so it must be unique in its suite and hold only letters, digits
    // and underscores.
    const char* what;
    std::vector<int32_t> kept;  // the samples after the discarded one
    uint32_t count;
    float expected;
    size_t conversions;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type; without it a failure prints the raw bytes of the case.
void PrintTo(const MeanCase& c, std::ostream* os) { *os << c.what; }

class AdcMean : public AdcTest, public ::testing::WithParamInterface<MeanCase> {};

// The discarded code 31000 is far from the kept ones, so including it would shift the mean
// visibly. Exact comparison is possible because offset 0 and span 32768 return the integer mean
// unchanged.
TEST_P(AdcMean, MeanOfTheKeptSamplesAsSignedIntegers) {
    const MeanCase& c = GetParam();
    main_input = kCounts;
    std::vector<int32_t> codes{31000};  // discarded
    codes.insert(codes.end(), c.kept.begin(), c.kept.end());
    feed(4, codes);
    EXPECT_EQ(In_Adc(4, c.count), c.expected);
    EXPECT_EQ(conversions_of(4), c.conversions);
}

// The division is an integer one that drops the fraction on both sides of zero: (-3 - 4) / 2 gives
// -3, not -4. Count 0 is treated as 1: two conversions run, 1234 is the result and 99 is not
// reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdcMean,
    ::testing::Values(MeanCase{"positive", {100, 200, 300}, 3, 200.0f, 4},
                      MeanCase{"negative", {-1000, -1000}, 2, -1000.0f, 3},
                      MeanCase{"negative_truncates_toward_zero", {-3, -4}, 2, -3.0f, 3},
                      MeanCase{"positive_truncates_toward_zero", {3, 4}, 2, 3.0f, 3},
                      MeanCase{"full_scale_negative", {-32768}, 1, -32768.0f, 2},
                      MeanCase{"mixed_signs", {-20000, 10000, 4000}, 3, -2000.0f, 4},
                      MeanCase{"count_zero_takes_one_sample", {1234, 99}, 0, 1234.0f, 2}),
    [](const auto& info) { return std::string(info.param.what); });

// A steady code makes the mean independent of the count, which leaves only the scaling under test.
// A span of zero is a valid row for a reading and involves no division.
TEST_F(AdcTest, MainCalibrationAppliesOffsetAndSpanToTheMean) {
    main_input = {-1.0f, 4.0f};
    analog().set_raw(9, -8192);
    EXPECT_FLOAT_EQ(In_Adc(9, 5), -2.0f);  // -1 + 4 × (-8192) / 32768
    main_input = {0.25f, 0.0f};            // no span: the offset alone
    EXPECT_FLOAT_EQ(In_Adc(9, 5), 0.25f);
}

// Had the jig row been applied, the result would be (700 + 100) × 3 = 2400. Two readings give two
// messages, so the absence is reported per reading and not once per run.
TEST_F(AdcTest, WithoutTheJigEveryReadingReportsItOnceAndSkipsTheJigRows) {
    main_input = kCounts;
    analog().set_raw(5, 700);
    zuza_input[5] = {100.0f, 3.0f, -1.0f, 0.0f};
    CaptureOutput out(stdout);
    EXPECT_EQ(In_Adc(5, 2), 700.0f);
    EXPECT_EQ(In_Adc(5, 2), 700.0f);
    EXPECT_EQ(occurrences(out.text(), kNoJig), 2u);
}

// Count 3 gives four conversions of channel 6. The jig check then takes six of input 12 and six of
// input 11, each a discarded one plus five kept, so the check adds twelve conversions to a
// reading.
TEST_F(AdcTest, WithTheJigAReadingConvertsItsChannelThenBothJigInputs) {
    analog().set_jig(true);
    analog().set_raw(6, 10);
    In_Adc(6, 3);
    const std::vector<uint32_t> expected{6,  6,  6,  6,  12, 12, 12, 12,
                                         12, 12, 11, 11, 11, 11, 11, 11};
    EXPECT_EQ(converted(), expected);
}

// Only the converter input is remapped; the jig row is still looked up under 25. The code on input
// 25 would read -1.0 and give (-1 + 1) × 3 = 0, so using the wrong input cannot pass.
TEST_F(AdcTest, ChannelTwentyFiveIsConvertedThroughInputThirtyTwoWithItsOwnRow) {
    main_input = {0.0f, 4.0f};
    analog().set_jig(true);
    analog().set_raw(32, 8192);  // 1.0
    analog().set_raw(25, -8192);
    zuza_input[25] = {1.0f, 3.0f, -1.0f, 0.0f};
    EXPECT_FLOAT_EQ(In_Adc(25, 2), 6.0f);  // (1.0 + 1) × 3
    EXPECT_EQ(conversions_of(32), 3u);
    EXPECT_EQ(conversions_of(25), 0u);
}

// Jig rows: main_input (0, 4) makes 8192 counts read 1.0 before the jig stage. The DAC set
// points are 2.0 on DAC 0, 10.0 on DAC 3 and 4.0 on DAC 12.
struct JigRowCase {
    const char* what;
    uint8_t channel;
    // Held as a float in the jig row; its fraction is dropped and the low byte taken, so 3.9 and
    // 259 both select DAC 3. A value that selects no DAC turns the correction off.
    float correction_channel;
    float expected;  // row: offset 0.5, span 2, correction span 0.1
};
void PrintTo(const JigRowCase& c, std::ostream* os) { *os << c.what; }

class AdcJigRow : public AdcTest, public ::testing::WithParamInterface<JigRowCase> {};

// The jig stage computes ((reading + offset) + set point × correction span) × span. The set points
// are made before the jig is attached, because with the jig a setting of DAC 12 takes the path
// with the settling wait.
TEST_P(AdcJigRow, CorrectionFromADacSetPointOnlyForChannelsThreeToTen) {
    const JigRowCase& c = GetParam();
    main_input = {0.0f, 4.0f};
    Out_Dac(0, 2.0f);
    Out_Dac(3, 10.0f);
    Out_Dac(12, 4.0f);
    analog().set_jig(true);
    // With the jig attached, input 12 carries the jig's own level. 24576 lies inside the presence
    // window of that input, so the jig is still recognised while channel 12 itself reads 3.0.
    if (c.channel == 12)
        analog().jig_level12 = 24576;  // 3.0 on the jig's own input
    else
        analog().set_raw(c.channel, 8192);
    zuza_input[c.channel] = {0.5f, 2.0f, c.correction_channel, 0.1f};
    EXPECT_NEAR(In_Adc(c.channel, 4), c.expected, 1e-5f);
}

// For channel 10 the set point 4.0 of DAC 12 gives ((1 + 0.5) + 4 × 0.1) × 2 = 3.8. Channels 2 and
// 12 name DAC 3 in their rows, yet their results lack its share of 10 × 0.1 × 2 = 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdcJigRow,
    ::testing::Values(JigRowCase{"channel5_from_dac3", 5, 3.0f, 5.0f},  // ((1+0.5)+10×0.1)×2
                      JigRowCase{"channel3_from_dac0", 3, 0.0f, 3.4f},  // ((1+0.5)+2×0.1)×2
                      JigRowCase{"channel10_from_dac12", 10, 12.0f, 3.8f},
                      JigRowCase{"fraction_truncates", 5, 3.9f, 5.0f},
                      JigRowCase{"low_byte_of_259_is_3", 5, 259.0f, 5.0f},
                      JigRowCase{"negative_means_none", 5, -1.0f, 3.0f},  // (1+0.5)×2
                      JigRowCase{"dac13_does_not_exist", 5, 13.0f, 3.0f},
                      JigRowCase{"huge_value_means_none", 5, 1e20f, 3.0f},
                      JigRowCase{"channel2_not_corrected", 2, 3.0f, 3.0f},
                      JigRowCase{"channel12_not_corrected", 12, 3.0f, 7.0f}),  // (3+0.5)×2
    [](const auto& info) { return std::string(info.param.what); });

struct WindowCase {
    const char* what;
    std::vector<int32_t> input12;  // six conversions; the first is discarded
    int32_t input11;
    uint8_t present;
    // False when input 12 already failed its window: the check then ends without converting input
    // 11.
    bool second_converted;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.what; }

class JigWindow : public AdcTest, public ::testing::WithParamInterface<WindowCase> {};

// An offset of 5 and a span of -1 would move calibrated values far outside the windows, so passing
// cases prove that raw counts are compared. The first code of input 11 is -30000 to show that its
// first conversion is discarded as well.
TEST_P(JigWindow, BothInputsInsideTheirWindowsOnRawCounts) {
    const WindowCase& c = GetParam();
    main_input = {5.0f, -1.0f};  // the windows ignore calibration
    feed(12, c.input12);
    feed(11, {-30000, c.input11});
    CaptureOutput out(stdout);
    EXPECT_EQ(Jig_Present(), c.present);
    EXPECT_EQ(occurrences(out.text(), kNoJig), c.present ? 0u : 1u);
    EXPECT_EQ(conversions_of(12), 6u);
    EXPECT_EQ(conversions_of(11), c.second_converted ? 6u : 0u);
}

// Both windows exclude their limits: 21800 to 28400 for input 12 and 10000 to 16380 for input 11.
// In the truncation case the five kept codes sum to 109004, and 109004 / 5 = 21800.8 becomes
// 21800, which is outside.
INSTANTIATE_TEST_SUITE_P(
    Cases, JigWindow,
    ::testing::Values(
        WindowCase{"first_low_edge", {0, 21801}, 13000, 1, true},
        WindowCase{"first_high_edge", {0, 28399}, 13000, 1, true},
        WindowCase{"first_below", {0, 21800}, 13000, 0, false},
        WindowCase{"first_above", {0, 28400}, 13000, 0, false},
        WindowCase{
            "first_mean_truncates_below", {0, 21801, 21801, 21801, 21801, 21800}, 13000, 0, false},
        WindowCase{"first_sample_discarded", {-30000, 25000}, 13000, 1, true},
        WindowCase{"second_low_edge", {0, 25000}, 10001, 1, true},
        WindowCase{"second_high_edge", {0, 25000}, 16379, 1, true},
        WindowCase{"second_below", {0, 25000}, 10000, 0, true},
        WindowCase{"second_above", {0, 25000}, 16380, 0, true}),
    [](const auto& info) { return std::string(info.param.what); });

// Unlike the readings, the check still converts when the run is abandoned, and it keeps no earlier
// answer: attaching or removing the jig shows at the next call.
TEST_F(AdcTest, JigIsRecognisedFromTheBoardsJigAndAlsoDuringAnAbandonedRun) {
    EXPECT_EQ(Jig_Present(), 0);
    analog().set_jig(true);
    EXPECT_EQ(Jig_Present(), 1);
    abandon_run();
    EXPECT_EQ(Jig_Present(), 1);
    analog().set_jig(false);
    EXPECT_EQ(Jig_Present(), 0);
}

// Channel 25 is not redirected to input 32 here, and neither calibration nor the jig check takes
// part. The code -5 comes back as 0xFFFB without sign extension, so a caller has to interpret the
// low half as signed.
TEST_F(AdcTest, RawReadingIsTheSampleRegisterAfterTwoConversionsOfTheChannelItself) {
    main_input = {3.0f, 7.0f};
    feed(25, {77, -5});
    CaptureOutput out(stdout);
    EXPECT_EQ(In_Adc_Raw(25), 0x0000FFFBu);  // the register as read: the low half holds the sample
    EXPECT_EQ(converted(), (std::vector<uint32_t>{25, 25}));
    EXPECT_EQ(out.text().find("ZUZA"), std::string::npos);
    analog().set_raw(3, 12345);
    EXPECT_EQ(In_Adc_Raw(3), 12345u);
}

TEST_F(AdcTest, AbandonedRunReadsZeroWithoutTouchingARegister) {
    main_input = {1.0f, 2.0f};
    analog().set_raw(1, 5000);
    abandon_run();
    // Loads are counted from here on, so the unchanged total below rules out reads as well as
    // stores.
    record_reads();
    const size_t before = register_accesses();
    EXPECT_EQ(In_Adc(1, 10), 0.0f);
    EXPECT_EQ(In_Adc_Raw(1), 0u);
    EXPECT_EQ(In_Adc_During_Picture(1, 10), 0.0f);
    EXPECT_EQ(register_accesses(), before);
    EXPECT_TRUE(converted().empty());
}

// A dead converter is still reported per conversion, but costs about a millisecond each,
// so a run on a station with a dead front end ends in seconds, not minutes.
TEST_F(AdcTest, DeadConverterEndsEachConversionAfterTheBoundedPoll) {
    analog().stuck = true;
    CaptureOutput out(stdout);
    uint64_t t0 = now_ns();
    In_Adc_Raw(2);
    uint64_t spent = now_ns() - t0;
    // Two conversions must take over 1 ms and under 6 ms together: each really polls for a while
    // before giving up, and neither polls without limit.
    EXPECT_GT(spent, 2 * 1 * kMs / 2);
    EXPECT_LT(spent, 2 * 3 * kMs);
    EXPECT_EQ(occurrences(out.text(), "FPGA busy time-out: register 0x24 = 0xFFFFFFFF\n"), 2u);

    t0 = now_ns();
    End_Of_Test();  // every DAC, each with its jig check
    spent = now_ns() - t0;
    EXPECT_LT(spent, 1000 * kMs);
    EXPECT_GT(occurrences(out.text(), "FPGA busy time-out: register 0x24"), 13u);
}

TEST_F(AdcTest, ReadingDuringPictureIsTakenWhileTheFpgaSendsThePicture) {
    main_input = {0.0f, 4.0f};
    hw().fpga.set_reg(0x07, 2000);
    hw().fpga.set_reg(0x54, 1000000);  // about 12 ms of output
    bool all_during_output = true;
    // The flag is sampled at each conversion and stays false once one falls outside the output. As
    // it starts true, the count of six conversions below is what proves that this function ran at
    // all.
    analog().set_raw_function(8, [&] {
        all_during_output = all_during_output && hw().picture.busy();
        return 8192;
    });
    EXPECT_FLOAT_EQ(In_Adc_During_Picture(8, 5), 1.0f);
    EXPECT_TRUE(all_during_output);
    EXPECT_EQ(conversions_of(8), 6u);
    EXPECT_EQ(writes(0x51), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(hw().panel.frame_count(), 1u);
    EXPECT_FALSE(hw().picture.busy());  // it waited for the end of output
}

}  // namespace
}  // namespace analogtest
