// Analogue inputs and outputs behind the FPGA, the jig check and the line tests.
//
// A reading passes two calibration stages: the station's main input (offset + span × mean
// / 32768), then, when the jig is present, the jig's row of the channel. A setting passes
// them the other way round. The calibration tables are the station's (storage/
// calibration.h); the DAC set points are kept here, for the jig's correction rows.
#include "testapi/analog.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "storage/calibration.h"
#include "test_api.h"
#include "testapi/station_state.h"

namespace {
constexpr float kFullScale = 32768.0f;

// Channel 25 is wired to multiplexer input 32.
constexpr uint8_t kRemappedChannel = 25;
constexpr uint32_t kRemappedInput = 32;

// The jig drives inputs 12 and 11 to levels inside these windows (raw counts, inclusive).
constexpr uint32_t kJigInputFirst = 12;
constexpr int32_t kJigFirstLow = 21801;
constexpr int32_t kJigFirstHigh = 28399;
constexpr uint32_t kJigInputSecond = 11;
constexpr int32_t kJigSecondLow = 10001;
constexpr int32_t kJigSecondHigh = 16379;
constexpr uint32_t kJigSamples = 5;

// Jig correction applies to readings of channels 3 to 10, from DAC channels 0 to 12.
constexpr uint8_t kCorrectedFirst = 3;
constexpr uint8_t kCorrectedLast = 10;

// The current outputs: set from readings of ADC channel 12 while the jig is present.
constexpr uint8_t kCurrentOutput1 = 11;
constexpr uint8_t kCurrentOutput2 = 12;
constexpr uint8_t kCurrentSense = 12;
constexpr uint32_t kCurrentSenseSamples = 20;
constexpr float kProvisionalCodesPerVolt = 3277.0f;
constexpr uint32_t kCurrentSettleUnits = 300;

struct Clamp {
    bool clamped;
    float low;
    float high;
};
constexpr std::array<Clamp, kDacChannels> kClamps{{
    {true, -2.0f, 5.0f},    // 0
    {false, 0.0f, 0.0f},    // 1
    {true, -2.0f, 5.0f},    // 2
    {true, -3.0f, 20.0f},   // 3
    {true, -3.0f, 20.0f},   // 4
    {true, -3.0f, 20.0f},   // 5
    {true, -3.0f, 20.0f},   // 6
    {true, -10.0f, 10.0f},  // 7
    {true, -10.0f, 10.0f},  // 8
    {true, -10.0f, 10.0f},  // 9
    {true, -10.0f, 10.0f},  // 10
    {false, 0.0f, 0.0f},    // 11
    {false, 0.0f, 0.0f},    // 12
}};

// Line tests: the measurement channels, the channel that holds DAC 0's level, the settling
// wait and the fixed level of DAC 1 during a short test.
constexpr uint8_t kLinesLowChannel = 0;
constexpr uint8_t kLinesHighChannel = 2;
constexpr uint8_t kOpenTestLevelChannel = 24;
constexpr uint32_t kLineSamples = 10;
constexpr uint32_t kLineSettleUnits = 200;
constexpr uint8_t kOpenTestDac = 0;
constexpr uint8_t kShortTestBiasDac = 1;
constexpr float kShortTestBiasVolts = 0.5f;
constexpr uint8_t kShortTestDac = 2;
constexpr uint32_t kAllControlHigh = 0xFFFF;
constexpr uint32_t kAllDataHigh = 0xFFFFFFFF;

std::array<float, kDacChannels> g_set_points{};
float g_open_test_saved = 0.0f;

// One conversion: the multiplexer register takes the input and reads it back once the
// sample is in. A dead converter costs about a millisecond per conversion.
void convert(uint32_t input) {
    drvFPGAWrite(fpga_map::kAdcMultiplexer, input);
    Fpga_Poll_Register(fpga_map::kAdcMultiplexer, 0xFFFFFFFFu, input, kFpgaPollConversion);
}

int16_t sample(void) { return static_cast<int16_t>(drvFPGARead(fpga_map::kAdcSample) & 0xFFFFu); }

// One discarded conversion, then the sum of `count` samples. The sum is 64-bit: a 32-bit
// one would overflow beyond 65537 samples of full scale.
int64_t sum_of_samples(uint32_t input, uint32_t count) {
    convert(input);
    int64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        convert(input);
        sum += sample();
    }
    return sum;
}

bool jig_window(uint32_t input, int32_t low, int32_t high) {
    // Integer division truncating toward zero, on raw counts.
    const int64_t mean = sum_of_samples(input, kJigSamples) / kJigSamples;
    return mean >= low && mean <= high;
}

// A float truncated toward zero to 32 bits, saturating instead of overflowing; NaN is 0.
int32_t truncate_to_int32(float x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The correction channel of a jig row: held as a float, used as a signed 8-bit number
// (truncated toward zero, low byte).
int8_t correction_channel(float stored) {
    return static_cast<int8_t>(truncate_to_int32(stored) & 0xFF);
}

// The register value of a DAC code: saturated to 16 bits, a negative code in two's
// complement in the low half.
uint32_t dac_register_value(int32_t code) {
    if (code > 32767) return 0x7FFFu;
    if (code < -32768) return 0xFFFF8000u;
    if (code < 0) return static_cast<uint32_t>(code + 65536);
    return static_cast<uint32_t>(code);
}

// The DAC code for w volts through the channel's main_output row. A span of 0 (no
// calibration file) has no code: the output gets code 0, the DAC's mid-scale.
int32_t output_code(float w, const Calibration_Row& row) {
    if (row.span == 0.0f) return 0;
    return truncate_to_int32((w - row.offset) * kFullScale / row.span);
}

void write_dac(uint8_t channel, uint32_t value) { drvFPGAWrite(fpga_map::kDac0 + channel, value); }

float clamp_volts(uint8_t channel, float volts) {
    if (channel >= kDacChannels || !kClamps[channel].clamped) return volts;
    if (volts > kClamps[channel].high) return kClamps[channel].high;
    if (volts < kClamps[channel].low) return kClamps[channel].low;
    return volts;
}

// A current output with the jig: a provisional setting from one reading of the current
// sense, a settling wait (commands may run), and the final setting from a second reading.
// Returns false when the run was abandoned during the wait: the reading then is no
// measurement, and the provisional setting stays.
bool current_output_level(uint8_t channel, float volts, const Calibration_Row& jig, float& w) {
    const float first = In_Adc(kCurrentSense, kCurrentSenseSamples);
    const int32_t provisional =
        truncate_to_int32(((first + jig.offset) - jig.span * volts) * kProvisionalCodesPerVolt);
    // Written as computed; beyond 16 bits it saturates rather than wrapping to the opposite
    // end of the DAC's range.
    write_dac(channel, provisional > 32767 || provisional < -32768
                           ? dac_register_value(provisional)
                           : static_cast<uint32_t>(provisional));
    Wait(kCurrentSettleUnits);
    if (Station.Program_Aborted) return false;
    const float second = In_Adc(kCurrentSense, kCurrentSenseSamples);
    w = (second + jig.offset) - jig.span * volts;
    return true;
}

void all_lines(uint32_t control, uint32_t data) {
    OutputDigitalControl(control);
    OutputDigitalData(data);
}
}  // namespace

float Dac_Set_Point(uint8_t channel) {
    return channel < kDacChannels ? g_set_points[channel] : 0.0f;
}

void Analog_State_Reset(void) {
    g_set_points.fill(0.0f);
    g_open_test_saved = 0.0f;
}

uint8_t Jig_Present(void) {
    if (jig_window(kJigInputFirst, kJigFirstLow, kJigFirstHigh) &&
        jig_window(kJigInputSecond, kJigSecondLow, kJigSecondHigh))
        return 1;
    std::printf("\nNO ZUZA!!!!!!\n");
    return 0;
}

float In_Adc(uint8_t channel, uint32_t count) {
    const uint32_t input = channel == kRemappedChannel ? kRemappedInput : channel;
    if (Station.Program_Aborted) return 0.0f;
    // A mean of no samples does not exist: count 0 takes one sample, as count 1 does.
    const uint32_t samples = count == 0 ? 1 : count;
    // Signed division, truncating toward zero: negative inputs read negative.
    const int64_t mean = sum_of_samples(input, samples) / static_cast<int64_t>(samples);
    const float v = main_input.offset + main_input.span * static_cast<float>(mean) / kFullScale;

    if (!Jig_Present()) return v;
    // A channel above 25 has no jig row: the main calibration is all it gets.
    if (channel >= kZuzaInputRows) return v;
    const Calibration_Corrected_Row& row = zuza_input[channel];
    const int8_t k = correction_channel(row.correction_channel);
    if (channel >= kCorrectedFirst && channel <= kCorrectedLast && k >= 0 && k < kDacChannels)
        return ((v + row.offset) + g_set_points[k] * row.correction_span) * row.span;
    return (v + row.offset) * row.span;
}

uint32_t In_Adc_Raw(uint8_t channel) {
    if (Station.Program_Aborted) return 0;
    convert(channel);
    convert(channel);
    return drvFPGARead(fpga_map::kAdcSample);
}

void Out_Dac(uint8_t channel, float volts) {
    volts = clamp_volts(channel, volts);
    if (channel >= kDacChannels) return;
    if (Station.Program_Aborted) return;
    g_set_points[channel] = volts;

    const Calibration_Row& jig = zuza_output[channel];
    float w = volts;
    bool uncalibrated = false;
    if (Jig_Present()) {
        if (channel == kCurrentOutput1 || channel == kCurrentOutput2) {
            if (!current_output_level(channel, volts, jig, w)) return;
        } else if (jig.span == 0.0f) {
            uncalibrated = true;  // as a main_output span of 0
        } else {
            w = (volts - jig.offset) / jig.span;
        }
    }
    const int32_t code = uncalibrated ? 0 : output_code(w, main_output[channel]);
    write_dac(channel, dac_register_value(code));
}

void Set_Iout1(float level) {
    if (level > 0.0f && level < 100.0f) Out_Dac(kCurrentOutput1, level);
}

void Set_Iout2(float level) {
    if (level > 0.0f && level < 100.0f) Out_Dac(kCurrentOutput2, level);
}

float In_Adc_During_Picture(uint8_t channel, uint32_t count) {
    if (Station.Program_Aborted) return 0.0f;
    drvFPGAWrite(fpga_map::kSequencer, fpga_map::kSequencerIdle);
    drvFPGAWrite(fpga_map::kSequencer, fpga_map::kSequencerStartOutput);
    const float value = In_Adc(channel, count);
    Fpga_Wait_Sequencer();
    return value;
}

// Line tests. While a run is abandoned the lines and the open-test switch still switch;
// the waits, the outputs and the measurements are inert by themselves.

float Measure_Lines_Low(uint32_t cont, uint32_t data, uint32_t units) {
    all_lines(~cont, ~data);
    Wait(units);
    return In_Adc(kLinesLowChannel, kLineSamples);
}

float Measure_Lines_High(uint32_t cont, uint32_t data, uint32_t units) {
    all_lines(cont, data);
    Wait(units);
    return In_Adc(kLinesHighChannel, kLineSamples);
}

float Open_Test_Lines(uint32_t cont, uint32_t data, uint32_t units, float volts) {
    g_open_test_saved = In_Adc(kOpenTestLevelChannel, kLineSamples);
    all_lines(kAllControlHigh, kAllDataHigh);
    Enable_Open_Test(1);
    Out_Dac(kOpenTestDac, volts);
    all_lines(~cont, ~data);
    Wait(kLineSettleUnits);
    Wait(units);
    const float result = In_Adc(kLinesLowChannel, kLineSamples);
    Out_Dac(kOpenTestDac, g_open_test_saved);
    all_lines(kAllControlHigh, kAllDataHigh);
    Enable_Open_Test(0);
    return result;
}

float Short_Test_Lines(uint32_t cont, uint32_t data, uint32_t units, float volts) {
    all_lines(0, 0);
    Out_Dac(kShortTestBiasDac, kShortTestBiasVolts);
    Out_Dac(kShortTestDac, volts);
    all_lines(cont, data);
    Wait(kLineSettleUnits);
    Wait(units);
    const float result = In_Adc(kLinesHighChannel, kLineSamples);
    all_lines(kAllControlHigh, kAllDataHigh);
    Out_Dac(kShortTestDac, 0.0f);
    return result;
}
