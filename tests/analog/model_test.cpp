// The simulated board's analogue front end, driven through the FPGA registers as the
// station drives them.
#include <cmath>
#include <set>
#include <string>

#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "tests/analog/analog_fixture.h"

namespace analogtest {
namespace {

constexpr uint32_t kMux = fpga_map::kAdcMultiplexer;
constexpr uint32_t kSample = fpga_map::kAdcSample;

// Works on the raw multiplexer and sample registers, so most tests here see the board model
// without the station's averaging and calibration in between.
class FrontEnd : public AnalogTest {
protected:
    // One conversion as the board sees it: store, then reads until the input comes back.
    uint32_t convert(uint32_t input) {
        drvFPGAWrite(kMux, input);
        // The loop body is empty because the register reads themselves let simulated time pass.
        // The sample may be fetched only after the input number comes back; before that it still
        // belongs to the previous conversion.
        while (drvFPGARead(kMux) != input) {
        }
        return drvFPGARead(kSample);
    }
};

struct DacCase {
    uint32_t reg;
    double volts;  // span 10, offset 0.5
};
void PrintTo(const DacCase& c, std::ostream* os) { *os << "register " << std::hex << c.reg; }

class DacOutput : public FrontEnd, public ::testing::WithParamInterface<DacCase> {};

// The voltage is offset + span × code / 32768, with the upper 16 bits ignored. Register 0xC000 is
// code -16384, so 0.5 - 5 = -4.5 V, and 0xFFFF8000 gives the same -9.5 V as 0x8000.
TEST_P(DacOutput, LowHalfOfTheRegisterIsASignedCode) {
    // The offset comes first, then the span.
    analog().dac_scale[3] = {0.5, 10.0};
    drvFPGAWrite(0x14 + 3, GetParam().reg);
    EXPECT_DOUBLE_EQ(analog().dac_volts(3), GetParam().volts);
}

INSTANTIATE_TEST_SUITE_P(Cases, DacOutput,
                         ::testing::Values(DacCase{0x4000, 5.5}, DacCase{0xC000, -4.5},
                                           DacCase{0xFFFF8000, -9.5}, DacCase{0x8000, -9.5},
                                           DacCase{0x7FFF, 0.5 + 10.0 * 32767 / 32768},
                                           DacCase{0xFFFF, 0.5 - 10.0 / 32768},
                                           DacCase{0xFFFFFFFF, 0.5 - 10.0 / 32768},
                                           DacCase{0, 0.5}));

// The first conversion leaves a known sample of 111 behind, which makes it visible when the second
// one replaces it.
TEST_F(FrontEnd, ConversionCompletesAfterItsDelayAndOnlyThenReplacesTheSample) {
    analog().set_raw(4, 111);
    analog().set_raw(5, -222);
    EXPECT_EQ(convert(4), 111u);

    const uint64_t t0 = now_ns();
    drvFPGAWrite(kMux, 5);
    EXPECT_EQ(drvFPGARead(kMux), sim::FpgaAnalog::kConverting);
    EXPECT_EQ(drvFPGARead(kSample), 111u);  // the previous sample until it completes
    while (drvFPGARead(kMux) != 5) {
    }
    EXPECT_GE(now_ns() - t0, analog().conversion_ns);
    // Completion may be noticed up to 1 µs late, since it is only seen at the next poll.
    EXPECT_LT(now_ns() - t0, analog().conversion_ns + 1000);
    // The sample is not sign-extended: -222 reads as 0xFF22.
    EXPECT_EQ(drvFPGARead(kSample), 0xFFFFu & static_cast<uint32_t>(-222));  // upper half 0
}

TEST_F(FrontEnd, StoreDuringAConversionRestartsItForTheNewInput) {
    analog().set_raw(1, 10);
    analog().set_raw(2, 20);
    drvFPGAWrite(kMux, 1);
    drvFPGAWrite(kMux, 2);
    while (drvFPGARead(kMux) != 2) {
    }
    EXPECT_EQ(drvFPGARead(kSample), 20u);
    // Time for ten more conversions passes, so a first conversion that was merely postponed would
    // show up in the list of completed ones.
    board().clock().advance(10 * analog().conversion_ns);
    EXPECT_EQ(converted(), (std::vector<uint32_t>{2}));  // the first one never completed
    EXPECT_EQ(drvFPGARead(kMux), 2u);
}

struct CodeCase {
    std::string source;  // text form
    int16_t code;        // ADC offset 0, span 10
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.source; }

class SourceText : public FrontEnd, public ::testing::WithParamInterface<CodeCase> {};

// The expected code is volts / 10 × 32768, rounded and then limited to 16 bits: 15 V would be
// 49152 and stops at 32767. The dac form takes an optional gain and offset, so "7=dac:2:-1:0.5"
// gives -2.5 + 0.5 = -2 V, or -6554.
TEST_P(SourceText, TextFormSetsTheSourceAndVoltsBecomeSaturatedCodes) {
    calibrate_nominal();
    Out_Dac(2, 2.5f);  // code 8192: 2.5 V exactly
    ASSERT_TRUE(analog().set_source_text(GetParam().source));
    EXPECT_EQ(analog().code_of(7), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceText,
                         ::testing::Values(CodeCase{"7=2.5", 8192}, CodeCase{"7=-2.5", -8192},
                                           CodeCase{"7=1", 3277},  // 3276.8 rounds up
                                           CodeCase{"7=15", 32767}, CodeCase{"7=-15", -32768},
                                           CodeCase{"7=raw:-123", -123},
                                           CodeCase{"7=raw:99999", 32767},
                                           CodeCase{"7=noise:2.5:0", 8192},
                                           CodeCase{"7=dac:2", 8192}, CodeCase{"7=dac:2:2", 16384},
                                           CodeCase{"7=dac:2:-1:0.5", -6554}));

// Input 7 starts with a known code, so a text that is refused but still replaces the source would
// be caught at the end. Trailing characters, missing or surplus fields and bad DAC numbers all
// count as malformed.
TEST_F(FrontEnd, MalformedSourceTextsChangeNothing) {
    analog().set_raw(7, 42);
    for (const char* text :
         {"", "7", "=1", "x=1", "7=", "7=abc", "7=1.5V", "7=raw", "7=raw:1:2", "7=noise:1",
          "7=dac:13", "7=dac:1.5", "7=dac:-1", "7=bogus:1", "7=nan"})
        EXPECT_FALSE(analog().set_source_text(text)) << text;
    EXPECT_EQ(analog().code_of(7), 42);
}

// Amplitude 0.01 V around 1 V leaves 67 possible codes, 3244 to 3310. More than ten different ones
// must turn up, and their mean has to stay near the centre so that the noise adds no bias.
TEST_F(FrontEnd, NoiseStaysWithinItsAmplitudeAndVaries) {
    analog().set_noise(3, 1.0, 0.01);
    std::set<int16_t> seen;
    double sum = 0;
    for (int i = 0; i < 400; ++i) {
        const int16_t code = static_cast<int16_t>(convert(3) & 0xFFFF);
        EXPECT_GE(code, 3244);  // (1.0 - 0.01) × 3276.8, rounded
        EXPECT_LE(code, 3310);
        seen.insert(code);
        sum += code;
    }
    EXPECT_GT(seen.size(), 10u);
    EXPECT_NEAR(sum / 400, 3276.8, 5.0);
}

// Goes through the station's calibrated calls in both directions. One code is about 0.3 mV, so the
// 2 mV tolerance leaves room for rounding in the DAC and in the ADC.
TEST_F(FrontEnd, LoopbackFollowsTheDacAsTheStationSetsIt) {
    calibrate_nominal();
    analog().set_dac_loopback(24, 0);
    for (float volts : {1.0f, -1.5f, 4.0f}) {
        Out_Dac(0, volts);
        EXPECT_NEAR(In_Adc(24, 4), volts, 2e-3f) << volts;
    }
}

// The jig hides the sources set for inputs 11 and 12 without discarding them: their raw values
// return once it is removed.
TEST_F(FrontEnd, JigDrivesItsInputsOnlyWhilePresent) {
    analog().set_raw(11, 5);
    analog().set_raw(12, 6);
    analog().set_jig(true);
    EXPECT_EQ(convert(12), 25100u);
    EXPECT_EQ(convert(11), 13190u);
    analog().set_jig(false);
    EXPECT_EQ(convert(12), 6u);
    EXPECT_EQ(convert(11), 5u);
}

TEST_F(FrontEnd, InputWithoutSourceReadsZeroVolts) {
    analog().adc_scale = {-5.0, 10.0};
    EXPECT_EQ(convert(20), 16384u);  // 0 V is mid-way up a range starting at -5 V
    // Clearing an input that never had a source must do no harm; the second clear, after a source
    // was set, must bring back the same 0 V reading.
    analog().clear_source(20);
    analog().set_raw(20, 7);
    analog().clear_source(20);
    EXPECT_EQ(convert(20), 16384u);
}

}  // namespace
}  // namespace analogtest
