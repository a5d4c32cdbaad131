/*
 * Models the analogue side of the FPGA as a timed conversion. A multiplexer store marks the
 * register as converting and schedules an action on the board clock; that action asks code_of for
 * the input's value and puts sample and input number into the registers. Sources all end up as
 * functions returning a raw code, whichever setter or text form made them, so code_of needs one
 * call for any kind. Loopback sources close the circle by reading the DAC registers through
 * dac_volts.
 */
#include "sim/fpga_analog.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sim {

namespace {
constexpr double kFullScale = 32768.0;

// Range checks come before the rounding so that the narrowing cast always fits: 32767.4 gives
// 32767, -40000 gives -32768. Halves round away from zero, and NaN becomes 0.
int16_t saturate16(double code) {
    if (std::isnan(code)) return 0;
    if (code >= 32767.0) return 32767;
    if (code <= -32768.0) return -32768;
    return static_cast<int16_t>(std::lround(code));
}

bool parse_double(std::string_view text, double& out) {
    if (text.empty()) return false;
    // strtod needs a terminated string; the pieces are short.
    const std::string s(text);
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // Trailing characters fail the end test, and infinities and NaN are refused.
    return end == s.c_str() + s.size() && std::isfinite(out);
}

bool parse_u32(std::string_view text, uint32_t& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be consumed, so "12x" fails; a sign or a number above 32 bits fails too.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Returns at least one part, even for empty text, which is why set_source_text may read f[0]
// unchecked. Adjacent separators give empty parts. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}
}  // namespace

FpgaAnalog::Scale FpgaAnalog::nominal_dac_scale(uint32_t channel) {
    if (channel >= 3 && channel <= 6) return {0.0, 25.0};
    if (channel == 11 || channel == 12) return {0.0, 100.0};
    return {0.0, 10.0};
}

FpgaAnalog::FpgaAnalog(FpgaModel& fpga) : fpga_(fpga) {
    for (uint32_t c = 0; c < kDacChannels; ++c) dac_scale[c] = nominal_dac_scale(c);
    // The hook holds this object's address, so the object must live as long as stores can reach
    // the register.
    fpga_.on_write(fpga_map::kAdcMultiplexer,
                   [this](uint32_t input) { multiplexer_written(input); });
}

int16_t FpgaAnalog::dac_code(uint32_t channel) const {
    if (channel >= kDacChannels) return 0;
    // The cast restores the sign of the low half: 0x8000 becomes -32768, which on DAC 3 with its
    // nominal scale is -25 V.
    return static_cast<int16_t>(fpga_.reg(fpga_map::kDac0 + channel) & 0xFFFF);
}

double FpgaAnalog::dac_volts(uint32_t channel) const {
    if (channel >= kDacChannels) return 0.0;
    const Scale& s = dac_scale[channel];
    return s.offset + s.span * dac_code(channel) / kFullScale;
}

int16_t FpgaAnalog::to_code(double volts) const {
    // A zero span would divide by zero. Otherwise, at the nominal scale, 5 V gives 16384, while 10
    // V gives 32768 and saturates to 32767.
    if (adc_scale.span == 0.0) return 0;
    return saturate16((volts - adc_scale.offset) * kFullScale / adc_scale.span);
}

void FpgaAnalog::set_raw_function(uint32_t input, std::function<int32_t()> code) {
    sources_[input] = std::move(code);
}

void FpgaAnalog::set_function(uint32_t input, std::function<double()> volts) {
    // Conversion to a code happens at each sampling, so a later change of adc_scale also applies
    // to sources already set.
    set_raw_function(input, [this, volts = std::move(volts)] { return to_code(volts()); });
}

void FpgaAnalog::set_constant(uint32_t input, double volts) {
    set_function(input, [volts] { return volts; });
}

void FpgaAnalog::set_raw(uint32_t input, int32_t code) {
    set_raw_function(input, [code] { return code; });
}

void FpgaAnalog::set_noise(uint32_t input, double mean_volts, double amplitude_volts) {
    set_function(input, [this, mean_volts, amplitude_volts] {
        std::uniform_real_distribution<double> d(-amplitude_volts, amplitude_volts);
        // All noisy inputs draw from one generator, so a repeatable run depends on the seed and on
        // the order of samplings, direct code_of calls included.
        return mean_volts + d(noise_);
    });
}

void FpgaAnalog::set_dac_loopback(uint32_t input, uint32_t dac, double gain, double offset) {
    set_function(input, [this, dac, gain, offset] { return gain * dac_volts(dac) + offset; });
}

void FpgaAnalog::clear_source(uint32_t input) { sources_.erase(input); }

bool FpgaAnalog::set_source_text(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    uint32_t input = 0;
    if (!parse_u32(text.substr(0, eq), input)) return false;
    const std::vector<std::string_view> f = split(text.substr(eq + 1), ':');
    std::vector<double> v;
    // All numbers are parsed before any source is set, so a bad one leaves the inputs as they
    // were.
    for (size_t i = 1; i < f.size(); ++i) {
        double x = 0;
        if (!parse_double(f[i], x)) return false;
        v.push_back(x);
    }
    if (f.size() == 1) {
        double volts = 0;
        if (!parse_double(f[0], volts)) return false;
        set_constant(input, volts);
    } else if (f[0] == "raw" && v.size() == 1 && v[0] >= -2147483648.0 && v[0] <= 2147483647.0) {
        // The range test before the cast keeps it defined; a fraction is dropped, and a code
        // beyond 16 bits is saturated later in code_of.
        set_raw(input, static_cast<int32_t>(v[0]));
    } else if (f[0] == "noise" && v.size() == 2) {
        set_noise(input, v[0], v[1]);
    } else if (f[0] == "dac" && !v.empty() && v.size() <= 3 && v[0] >= 0 && v[0] < kDacChannels &&
               v[0] == std::floor(v[0])) {
        // Example: "32=dac:3:0.5" gives gain 0.5 and offset 0, so DAC 3 at 12.5 V feeds 6.25 V to
        // input 32, code 20480 at the nominal scale.
        set_dac_loopback(input, static_cast<uint32_t>(v[0]), v.size() > 1 ? v[1] : 1.0,
                         v.size() > 2 ? v[2] : 0.0);
    } else {
        return false;
    }
    return true;
}

int16_t FpgaAnalog::code_of(uint32_t input) {
    if (jig_present_ && input == kJigInput12) return saturate16(jig_level12);
    if (jig_present_ && input == kJigInput11) return saturate16(jig_level11);
    const auto it = sources_.find(input);
    // Not simply 0: with an ADC offset, 0 V has another code.
    if (it == sources_.end()) return to_code(0.0);
    return saturate16(it->second());
}

void FpgaAnalog::multiplexer_written(uint32_t input) {
    // The register reads the input back only once the conversion is done.
    fpga_.set_reg(fpga_map::kAdcMultiplexer, kConverting);
    // Clock actions are not cancelled; a stale one sees a newer generation and does nothing. With
    // 10000 ns per conversion, stores at 0 and 4000 ns give one sample, at 14000 ns.
    const uint64_t generation = ++generation_;
    converting_input_ = input;
    if (stuck) return;
    // Two words of capture: the completion fits in the action without an allocation.
    fpga_.board().clock().after(conversion_ns, [this, generation] {
        if (generation != generation_) return;  // restarted by a later store
        Board& board = fpga_.board();
        const uint32_t input = converting_input_;
        // The source is read at completion, so a DAC change during the conversion is still seen.
        const int16_t code = code_of(input);
        // Going through uint16_t keeps the upper half 0: code -1 is stored as 0x0000FFFF.
        const uint32_t sample = static_cast<uint16_t>(code);
        ++conversions_;
        fpga_.set_reg(fpga_map::kAdcSample, sample);
        // set_reg runs no hooks, so this does not start another conversion.
        fpga_.set_reg(fpga_map::kAdcMultiplexer, input);
        board.trace().record(board.clock().now_ns(), "adc", "sample", input, sample);
    });
}

std::string FpgaAnalog::nominal_calibration_file() {
    char row[96];
    std::snprintf(row, sizeof row, "%f,%f\n", kNominalAdcScale.offset, kNominalAdcScale.span);
    std::string text = std::string("[main_input]\n") + row + "[main_output]\n";
    // Rows carry no channel number; their order alone assigns them.
    for (uint32_t channel = 0; channel < kDacChannels; ++channel) {
        const Scale s = nominal_dac_scale(channel);
        std::snprintf(row, sizeof row, "%f,%f\n", s.offset, s.span);
        text += row;
    }
    text += "[zuza_input]\n";
    for (int i = 0; i < 26; ++i) text += "0.000000,1.000000,-1.000000,0.000000\n";
    text += "[zuza_output]\n";
    for (uint32_t i = 0; i < kDacChannels; ++i) text += "0.000000,1.000000\n";
    return text;
}

}  // namespace sim
