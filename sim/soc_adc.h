// The SoC's ADC: ADCCON (bit 15 end of conversion, bit 14 prescaler enable, bits 13..6
// prescaler value, bits 5..3 channel, bit 0 start), ADCTSC, ADCDLY, ADCDAT0, ADCDAT1.
// A start clears the end-of-conversion flag; with the prescaler enabled the conversion ends
// after 5 ADC clocks (PCLK / (prescaler + 1); 2 us at prescaler 19) and ADCDAT0 then holds
// the channel's sample. Without the prescaler the ADC has no clock and never ends.
// Trace (source "adc"): "convert" a = channel, b = sample, when a conversion ends.
#pragma once

#include <array>
#include <functional>

#include "sim/soc.h"

namespace sim {

class SocAdc : public SocBlock {
public:
    explicit SocAdc(SocModel& soc);

    // The value ADCDAT0 shows after a conversion of the channel (the low 10 bits are the
    // result; higher bits show up as the register's other fields would).
    void set_sample(int channel, uint32_t raw) { samples_.at(channel) = raw; }
    uint32_t sample(int channel) const { return samples_.at(channel); }
    // When set, supplies the sample at the moment a conversion ends (a signal over time).
    std::function<uint32_t(int channel)> source;
    // A dead converter: the end of conversion never comes.
    bool dead = false;

    uint32_t adccon() const { return con_; }
    uint32_t adcdly() const { return dly_; }
    int conversions() const { return conversions_; }
    uint64_t conversion_ns() const;

    bool load(uint32_t address, uint32_t& value) override;
    bool store(uint32_t address, uint32_t value) override;

private:
    std::array<uint32_t, 8> samples_{};
    uint32_t con_ = 0x3FC4;  // reset value: prescaler 0xFF, standby
    uint32_t tsc_ = 0x58;
    uint32_t dly_ = 0xFF;
    uint32_t dat0_ = 0;
    uint32_t dat1_ = 0;
    int conversions_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace sim
