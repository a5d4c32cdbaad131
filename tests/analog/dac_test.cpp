// Settings: clamps, the remembered set points, the code and its saturation, an output
// without calibration, both jig paths (the current outputs with their settling wait) and
// the current-level setters.
#include <cmath>
#include <limits>
#include <string>

#include "hw/fpga_map.h"
#include "tests/analog/analog_fixture.h"

namespace analogtest {
namespace {

// These tests load calibration rows, request a setting and check up to three results: the
// remembered set point, the codes stored in the channel's register and the voltage the simulated
// board makes of them. A request is clamped by channel and remembered, then converted through the
// jig row if the jig is present, then through the main row, and stored as a truncated, saturated
// code. Channels 11 and 12 differ with the jig: they store a provisional code, wait, read the
// jig's sense level and store a second code. Rows and jig state must be in place before the
// request, since the code is computed during the call.
class DacTest : public AnalogTest {};

struct ClampCase {
    uint8_t channel;
    float requested;
    float output;  // the clamped value, remembered and put out
};
void PrintTo(const ClampCase& c, std::ostream* os) {
    *os << "Out_Dac(" << int(c.channel) << ", " << c.requested << ")";
}

class DacClamp : public DacTest, public ::testing::WithParamInterface<ClampCase> {};

// The set point is compared exactly because it is the clamped request itself, not a value worked
// back from the code; only the voltage carries the converter's quantisation.
TEST_P(DacClamp, ValueIsClampedByChannelRememberedAndPutOut) {
    const ClampCase& c = GetParam();
    calibrate_nominal();
    Out_Dac(c.channel, c.requested);
    EXPECT_EQ(Dac_Set_Point(c.channel), c.output);
    // The board turns the code back into volts: the station's conversion is its inverse.
    // (within one code step, and one more where the code saturates at the top)
    const double step = sim::FpgaAnalog::nominal_dac_scale(c.channel).span / 32768.0;
    EXPECT_NEAR(analog().dac_volts(c.channel), c.output, 1.5 * step);
}

// Requests outside a limit end on it, such as 25 V on channel 3 becoming 20 V, while values just
// inside pass unchanged. Channels 1, 11 and 12 have no clamp, so 80 V on channel 11 is remembered
// as asked.
INSTANTIATE_TEST_SUITE_P(Cases, DacClamp,
                         ::testing::Values(ClampCase{0, 7.0f, 5.0f}, ClampCase{0, -3.0f, -2.0f},
                                           ClampCase{2, 4.5f, 4.5f}, ClampCase{2, 5.5f, 5.0f},
                                           ClampCase{3, 25.0f, 20.0f}, ClampCase{6, -4.0f, -3.0f},
                                           ClampCase{4, 19.5f, 19.5f}, ClampCase{8, -12.0f, -10.0f},
                                           ClampCase{7, 3.5f, 3.5f}, ClampCase{10, 10.5f, 10.0f},
                                           ClampCase{1, 9.0f, 9.0f}, ClampCase{11, 80.0f, 80.0f},
                                           ClampCase{12, -50.0f, -50.0f}));

// For a channel without a clamp the set point may exceed what the output can deliver: 30 V is
// remembered although the code stops at 0x7FFF. Channel 8 is the contrast, where the clamp changes
// the remembered value too.
TEST_F(DacTest, UnclampedChannelsKeepAnyValueAndSaturateTheirCode) {
    calibrate_nominal();
    Out_Dac(1, 30.0f);
    EXPECT_EQ(Dac_Set_Point(1), 30.0f);
    EXPECT_EQ(hw().fpga.reg(fpga_map::kDac0 + 1), 0x7FFFu);
    Out_Dac(8, -12.0f);
    EXPECT_EQ(Dac_Set_Point(8), -10.0f);
}

struct CodeCase {
    float volts;
    uint32_t reg;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << "code " << c.volts; }

class DacCode : public DacTest, public ::testing::WithParamInterface<CodeCase> {};

// The code is (volts - offset) × 32768 / span, so this row makes the requested number the code
// itself and each limit can be hit exactly.
TEST_P(DacCode, CodeIsTruncatedTowardZeroAndSaturatedInSixteenBits) {
    main_output[1] = {0.0f, 32768.0f};  // code = volts
    Out_Dac(1, GetParam().volts);
    EXPECT_EQ(hw().fpga.reg(fpga_map::kDac0 + 1), GetParam().reg);
}

// A negative code within range is stored as its low 16 bits, so -1 gives 0xFFFF and -32768 gives
// 0x8000. Below the range the saturated value keeps its sign extension, 0xFFFF8000. The requests
// of ±3e30 fit no integer type, so the limit has to be applied before the conversion from float,
// which would otherwise be undefined.
INSTANTIATE_TEST_SUITE_P(Cases, DacCode,
                         ::testing::Values(CodeCase{-40000.0f, 0xFFFF8000u},
                                           CodeCase{-1.0f, 0xFFFFu}, CodeCase{40000.0f, 0x7FFFu},
                                           CodeCase{32767.0f, 0x7FFFu}, CodeCase{32768.0f, 0x7FFFu},
                                           CodeCase{-32768.0f, 0x8000u},
                                           CodeCase{-32769.0f, 0xFFFF8000u}, CodeCase{0.0f, 0u},
                                           CodeCase{1.9f, 1u}, CodeCase{-1.9f, 0xFFFFu},
                                           CodeCase{1234.0f, 1234u}, CodeCase{3e30f, 0x7FFFu},
                                           CodeCase{-3e30f, 0xFFFF8000u}));

TEST_F(DacTest, OffsetOfTheMainRowIsTakenOffBeforeTheSpan) {
    main_output[4] = {2.0f, 25.0f};
    Out_Dac(4, 12.0f);
    EXPECT_EQ(hw().fpga.reg(fpga_map::kDac0 + 4), 13107u);  // (12 - 2) × 32768 / 25 = 13107.2
    // An offset above the request gives a negative code: (20 - 100) × 32768 / 32768 = -80. The
    // request of 20 V sits on the clamp of channel 4 and so passes unchanged.
    main_output[4] = {100.0f, 32768.0f};
    Out_Dac(4, 20.0f);  // code -80
    EXPECT_EQ(hw().fpga.reg(fpga_map::kDac0 + 4), 65536u - 80u);
}

struct UncalibratedCase {
    const char* what;
    bool jig;
    float main_span;
    float jig_span;
    float volts;
};
void PrintTo(const UncalibratedCase& c, std::ostream* os) { *os << c.what; }

class DacUncalibrated : public DacTest, public ::testing::WithParamInterface<UncalibratedCase> {};

// A zero span would divide by zero and a NaN has no integer value, so both end as code 0. The
// request is still remembered when it is a number.
TEST_P(DacUncalibrated, OutputWithoutADefinedCodeGetsCodeZero) {
    const UncalibratedCase& c = GetParam();
    main_output[1] = {0.0f, 10.0f};
    Out_Dac(1, 5.0f);
    // A non-zero code is stored first, 5 × 32768 / 10 = 16384, so the zero expected later must
    // come from a new store and not from the register's start value.
    ASSERT_EQ(hw().fpga.reg(fpga_map::kDac0 + 1), 16384u);
    analog().set_jig(c.jig);
    main_output[1] = {1.0f, c.main_span};
    zuza_output[1] = {0.5f, c.jig_span};
    Out_Dac(1, c.volts);
    EXPECT_EQ(writes(fpga_map::kDac0 + 1), (std::vector<uint32_t>{16384, 0}));
    // NaN is unequal even to itself, so an equality check on the set point would fail whatever was
    // remembered.
    if (!std::isnan(c.volts)) {
        EXPECT_EQ(Dac_Set_Point(1), c.volts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DacUncalibrated,
    ::testing::Values(UncalibratedCase{"main_span_zero", false, 0.0f, 1.0f, 3.0f},
                      UncalibratedCase{"main_span_zero_with_jig", true, 0.0f, 1.0f, 3.0f},
                      UncalibratedCase{"jig_span_zero", true, 10.0f, 0.0f, 3.0f},
                      UncalibratedCase{"not_a_number", false, 10.0f, 1.0f,
                                       std::numeric_limits<float>::quiet_NaN()}),
    [](const auto& info) { return std::string(info.param.what); });

// Each channel gets exactly one store of zero, which shows that a missing calibration still drives
// the output to a defined code instead of leaving the register untouched.
TEST_F(DacTest, StationWithoutCalibrationPutsOutCodeZeroOnEveryChannel) {
    for (uint8_t c = 0; c < kDacChannels; ++c) Out_Dac(c, 1.0f);
    for (uint8_t c = 0; c < kDacChannels; ++c) {
        EXPECT_EQ(writes(fpga_map::kDac0 + c), (std::vector<uint32_t>{0})) << "channel " << int(c);
        EXPECT_EQ(Dac_Set_Point(c), 1.0f);
    }
}

// Without the jig row the code would be 9 × 32768 / 25 = 11796. The set point stays at 9 V, the
// value wanted behind the jig, while the main board puts out only 4 V.
TEST_F(DacTest, JigOutputRowIsAppliedBeforeTheMainRow) {
    calibrate_nominal();
    analog().set_jig(true);
    zuza_output[4] = {1.0f, 2.0f};
    Out_Dac(4, 9.0f);  // (9 - 1) / 2 = 4 V from the main board
    EXPECT_EQ(Dac_Set_Point(4), 9.0f);
    EXPECT_EQ(hw().fpga.reg(fpga_map::kDac0 + 4), 5242u);  // 4 × 32768 / 25 = 5242.88
    EXPECT_NEAR(analog().dac_volts(4), 4.0, 25.0 / 32768);
}

// 13 is the first number past the channels and 255 the largest the parameter can hold. Loads are
// counted as well, so not even a jig check runs, and the set point of a channel that does not
// exist reads 0.
TEST_F(DacTest, ChannelsAboveTwelveDoNothing) {
    calibrate_nominal();
    record_reads();
    const size_t before = register_accesses();
    Out_Dac(13, 1.0f);
    Out_Dac(255, 1.0f);
    EXPECT_EQ(register_accesses(), before);
    EXPECT_EQ(Dac_Set_Point(13), 0.0f);
}

// The first setting is made before the run is abandoned, so the remembered 1.0 shows that the
// later request left it alone. The level 50 is valid for both current setters, which leaves the
// abort flag as the only reason they do nothing.
TEST_F(DacTest, AbandonedRunChangesNoOutputAndRemembersNothing) {
    calibrate_nominal();
    Out_Dac(0, 1.0f);
    abandon_run();
    record_reads();
    const size_t before = register_accesses();
    Out_Dac(0, 4.0f);
    Set_Iout1(50.0f);
    Set_Iout2(50.0f);
    EXPECT_EQ(register_accesses(), before);
    EXPECT_EQ(Dac_Set_Point(0), 1.0f);
    EXPECT_EQ(Dac_Set_Point(11), 0.0f);
    EXPECT_EQ(Dac_Set_Point(12), 0.0f);
}

// The current outputs with the jig: main_input (0, 4) and the jig's level 24576 on input 12
// read 3.0; the jig's row of channel 12 passes it unchanged; the jig's output row of
// channel 11 is (0.5, 0.25).
class CurrentOutput : public DacTest {
protected:
    // This override replaces the inherited set-up, so it has to call it. Both sense levels used by
    // these tests, 24576 here and 26624 later, lie inside the presence window of input 12, so the
    // level that is measured also keeps the jig recognised.
    void SetUp() override {
        DacTest::SetUp();
        main_input = {0.0f, 4.0f};
        main_output[11] = {0.0f, 10.0f};
        zuza_input[12] = {0.0f, 1.0f, -1.0f, 0.0f};
        zuza_output[11] = {0.5f, 0.25f};
        analog().set_jig(true);
        analog().jig_level12 = 24576;
    }
};

TEST_F(CurrentOutput, ProvisionalSettingThenAfterTheSettlingWaitTheSecondReadingSetsIt) {
    const uint64_t t0 = now_ns();
    float set_point_during_wait = -1.0f;
    // The callback fires on station time while the setting waits. It records the set point at that
    // moment, which proves it is remembered before the wait, and raises the sense level so that
    // the second reading differs from the first. The start value -1 would remain if the callback
    // never ran.
    board().clock().at(t0 + 100 * kMs, [&] {
        set_point_during_wait = Dac_Set_Point(11);
        analog().jig_level12 = 26624;  // the sense now reads 3.25
    });
    Out_Dac(11, 2.0f);
    // ((3.0 + 0.5) - 0.25 × 2) × 3277 = 9831; then (3.25 + 0.5 - 0.5) × 32768 / 10 = 10649.6
    EXPECT_EQ(writes(fpga_map::kDac0 + 11), (std::vector<uint32_t>{9831, 10649}));
    EXPECT_EQ(set_point_during_wait, 2.0f);
    // Stops the test here when nothing was converted, because back() on an empty vector is
    // undefined.
    ASSERT_FALSE(conversion_times(12).empty());
    EXPECT_GE(conversion_times(12).back() - t0, 300 * kMs);
    EXPECT_GE(last_write_time(fpga_map::kDac0 + 11) - t0, 300 * kMs);
    // Together with the lower bounds of 300 ms this leaves room for one settling wait only.
    EXPECT_LT(now_ns() - t0, 320 * kMs);
}

struct ProvisionalCase {
    float volts;
    uint32_t reg;
};
void PrintTo(const ProvisionalCase& c, std::ostream* os) { *os << c.volts << " V"; }

class CurrentProvisional : public CurrentOutput,
                           public ::testing::WithParamInterface<ProvisionalCase> {};

// The provisional code is (sense + offset - span × request) × 3277 and does not use the main row:
// this fixture sets none for channel 12. The second code does depend on that row, so only the
// first store is compared.
TEST_P(CurrentProvisional, ProvisionalCodeIsWrittenAsComputedWithinSixteenBits) {
    zuza_output[12] = {0.5f, 0.25f};
    Out_Dac(12, GetParam().volts);
    const auto w = writes(fpga_map::kDac0 + 12);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], GetParam().reg);
}

// Negative provisional codes keep their sign extension even within range, unlike the final codes:
// -4915 is stored as 0xFFFFECCD. For 100 V, (3.5 - 25) × 3277 = -70455.5 saturates at the lower
// limit.
INSTANTIATE_TEST_SUITE_P(Cases, CurrentProvisional,
                         ::testing::Values(ProvisionalCase{2.0f, 9831u},
                                           // (3.5 - 5) × 3277 = -4915.5: two's complement
                                           ProvisionalCase{20.0f, 0xFFFFECCDu},
                                           // (3.5 + 10) × 3277 = 44239.5: beyond 16 bits
                                           ProvisionalCase{-40.0f, 0x7FFFu},
                                           ProvisionalCase{100.0f, 0xFFFF8000u}));

// The abort is raised 100 ms into the wait. No second code follows, so the output stays at the
// provisional 9831, and the set point keeps the request because it was remembered beforehand.
TEST_F(CurrentOutput, RunAbandonedDuringTheSettlingWaitKeepsTheProvisionalSetting) {
    board().clock().at(now_ns() + 100 * kMs, [&] { abandon_run(); });
    Out_Dac(11, 2.0f);
    EXPECT_EQ(writes(fpga_map::kDac0 + 11), (std::vector<uint32_t>{9831}));
    EXPECT_EQ(Dac_Set_Point(11), 2.0f);
}

// The jig output row stays loaded but is not used, and the code 6553.6 truncates to 6553. The 10
// ms bound shows that the settling wait is skipped too.
TEST_F(CurrentOutput, WithoutTheJigACurrentOutputIsSetAtOnce) {
    analog().set_jig(false);
    const uint64_t t0 = now_ns();
    Out_Dac(11, 2.0f);
    EXPECT_EQ(writes(fpga_map::kDac0 + 11), (std::vector<uint32_t>{6553}));  // 2 × 32768 / 10
    EXPECT_LT(now_ns() - t0, 10 * kMs);
}

struct LevelCase {
    float level;
    bool set;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level " << c.level; }

class CurrentLevel : public DacTest, public ::testing::WithParamInterface<LevelCase> {};

// Levels outside the range are ignored rather than clamped: no store takes place and the set point
// keeps its start value 0. Both limits count as outside, so 0 cannot be used to turn a current
// output off through these setters. An accepted level becomes the set point unchanged.
TEST_P(CurrentLevel, LevelsStrictlyBetweenZeroAndHundredSetTheCurrentOutputs) {
    const LevelCase& c = GetParam();
    calibrate_nominal();
    Set_Iout1(c.level);
    Set_Iout2(c.level);
    for (uint8_t channel : {11, 12}) {
        EXPECT_EQ(writes(fpga_map::kDac0 + channel).size(), c.set ? 1u : 0u) << int(channel);
        EXPECT_EQ(Dac_Set_Point(channel), c.set ? c.level : 0.0f) << int(channel);
        if (c.set) {
            // The tolerance is one code step of a span of 100, which covers the fraction lost when
            // the code is truncated.
            EXPECT_NEAR(analog().dac_volts(channel), c.level, 100.0 / 32768) << int(channel);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CurrentLevel,
                         ::testing::Values(LevelCase{0.0f, false}, LevelCase{100.0f, false},
                                           LevelCase{-5.0f, false}, LevelCase{150.0f, false},
                                           LevelCase{0.5f, true}, LevelCase{99.5f, true},
                                           LevelCase{50.0f, true}));

}  // namespace
}  // namespace analogtest
