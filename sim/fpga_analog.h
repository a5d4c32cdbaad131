// The FPGA's analogue front end: 13 DAC channels and a 16-bit ADC behind an input
// multiplexer, and the test jig that may sit between station and panel.
//
// DAC: register 0x14 + c (c = 0 to 12) holds the channel's code, a 16-bit two's-complement
// value in the low half. The channel outputs offset + span × code / 32768 volts with the
// channel's dac_scale, the inverse of the conversion the station makes when its
// main_output row matches this board.
//
// ADC: a store of input m to register 0x24 starts a conversion. Until it completes,
// conversion_ns later, 0x24 reads kConverting and 0x23 keeps the previous sample; then 0x24
// reads m and 0x23 holds the new sample: the input's code in the low half, as a 16-bit
// signed value, upper half 0. A store during a conversion restarts it. The code of a
// voltage is (volts − offset) × 32768 / span with adc_scale (the inverse of the station's
// main_input reading), rounded and saturated to 16 bits.
//
// Each input reads its source: a constant, noise around a mean, a function (of the DAC
// outputs, or of anything a test likes), or a raw code; an input without one reads 0 V.
// The station converts its channel 25 through input 32. While the jig is present it drives
// inputs 11 and 12 at its identification levels, whatever their sources say.
//
// Trace: source "adc", kind "sample", a = input, b = the sample's 16-bit code, at each
// completed conversion.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "hw/fpga_map.h"
#include "sim/fpga.h"

namespace sim {

class FpgaAnalog {
public:
    static constexpr uint32_t kDacChannels = fpga_map::kDacChannels;
    static constexpr uint32_t kConverting = 0xFFFFFFFF;
    static constexpr uint32_t kJigInput11 = 11;
    static constexpr uint32_t kJigInput12 = 12;

    explicit FpgaAnalog(FpgaModel& fpga);
    FpgaAnalog(const FpgaAnalog&) = delete;
    FpgaAnalog& operator=(const FpgaAnalog&) = delete;

    // volts = offset + span × code / 32768, for a DAC channel and for the ADC.
    struct Scale {
        double offset;
        double span;
    };
    // The board's nominal scales (what its calibration file should hold): the ADC spans
    // ±10 V; DAC 3 to 6 span ±25 V, DAC 11 and 12 (the current outputs) ±100, the others ±10 V.
    static Scale nominal_dac_scale(uint32_t channel);
    static constexpr Scale kNominalAdcScale{0.0, 10.0};
    // A station calibration file holding the nominal scales (the jig's rows pass values
    // through unchanged, with no correction): with it a station reads and sets volts.
    static std::string nominal_calibration_file();

    std::array<Scale, kDacChannels> dac_scale;
    Scale adc_scale = kNominalAdcScale;
    uint64_t conversion_ns = 10000;
    // A dead converter: a conversion never completes.
    bool stuck = false;

    // DAC outputs as the station's codes make them.
    int16_t dac_code(uint32_t channel) const;
    double dac_volts(uint32_t channel) const;

    // Sources of the multiplexer inputs.
    void set_constant(uint32_t input, double volts);
    void set_noise(uint32_t input, double mean_volts, double amplitude_volts);  // uniform
    void set_function(uint32_t input, std::function<double()> volts);
    // volts = gain × output of DAC channel `dac` + offset.
    void set_dac_loopback(uint32_t input, uint32_t dac, double gain = 1.0, double offset = 0.0);
    void set_raw(uint32_t input, int32_t code);
    void set_raw_function(uint32_t input, std::function<int32_t()> code);
    void clear_source(uint32_t input);
    void seed_noise(uint32_t seed) { noise_.seed(seed); }

    // A source in text form, "INPUT=SOURCE" with SOURCE one of
    //   VOLTS                        a constant
    //   raw:CODE                     a raw code
    //   noise:MEAN:AMPLITUDE         uniform noise, volts
    //   dac:CHANNEL[:GAIN[:OFFSET]]  a function of one DAC output
    // Returns false (and changes nothing) for a malformed text.
    bool set_source_text(std::string_view text);

    // The jig and its identification levels (raw codes of inputs 12 and 11).
    void set_jig(bool present) { jig_present_ = present; }
    bool jig_present() const { return jig_present_; }
    int32_t jig_level12 = 25100;
    int32_t jig_level11 = 13190;

    // The code input `input` reads now (what a conversion completing now would sample).
    int16_t code_of(uint32_t input);
    // Conversions completed so far.
    uint64_t conversions() const { return conversions_; }

private:
    void multiplexer_written(uint32_t input);
    int16_t to_code(double volts) const;

    FpgaModel& fpga_;
    std::map<uint32_t, std::function<int32_t()>> sources_;
    std::minstd_rand noise_{1};
    bool jig_present_ = false;
    uint64_t generation_ = 0;
    uint32_t converting_input_ = 0;  // the input of the latest conversion started
    uint64_t conversions_ = 0;
};

}  // namespace sim
