/*
 * Models the converter as registers plus a delayed event on the board's clock. A control store
 * with the start bit schedules the end of conversion; that event fetches the sample, fills the
 * data register and raises the end flag. A generation counter ties each event to its start, so
 * only the latest start can finish.
 */
#include "sim/soc_adc.h"

namespace sim {

namespace {
constexpr uint32_t kBase = 0x58000000;
constexpr uint32_t kEndOfConversion = 0x8000;
}  // namespace

SocAdc::SocAdc(SocModel& soc) : SocBlock(soc, "adc") {}

uint64_t SocAdc::conversion_ns() const {
    // The + 1 keeps the divisor above zero. Prescaler 19 gives 2.535 MHz, and five clocks take
    // 1972 ns after truncation.
    const double adc_hz = SocModel::kPclkHz / (((con_ >> 6) & 0xFF) + 1);
    return static_cast<uint64_t>(5.0 * 1e9 / adc_hz);
}

bool SocAdc::load(uint32_t address, uint32_t& value) {
    switch (address - kBase) {
        case 0x00:
            value = con_;
            return true;
        case 0x04:
            value = tsc_;
            return true;
        case 0x08:
            value = dly_;
            return true;
        case 0x0C:
            value = dat0_;
            return true;
        case 0x10:
            value = dat1_;
            return true;
        default:
            return false;
    }
}

bool SocAdc::store(uint32_t address, uint32_t value) {
    switch (address - kBase) {
        case 0x00: {
            // The flag is the converter's, and the start bit clears itself once started.
            con_ = value & ~(kEndOfConversion | 1u);
            if (!(value & 1u)) return true;
            // Counted before the next return, so even a start that never ends cancels the
            // conversion under way.
            const uint64_t gen = ++generation_;
            if (dead || !(value & 0x4000)) return true;
            const int channel = static_cast<int>((value >> 3) & 7u);
            // Storing 0x44D1 starts channel 2 at prescaler 19: con_ is 0x44D0 at once and 0xC4D0
            // after 1972 ns. The channel is fixed at the start, the sample taken at the end.
            board().clock().after(conversion_ns(), [this, gen, channel] {
                if (gen != generation_) return;
                const uint32_t raw = source ? source(channel) : samples_[channel];
                dat0_ = raw;
                con_ |= kEndOfConversion;
                ++conversions_;
                trace("convert", static_cast<uint64_t>(channel), raw & 0x3FF);
            });
            return true;
        }
        case 0x04:
            tsc_ = value;
            return true;
        case 0x08:
            dly_ = value;
            return true;
        case 0x0C:
        case 0x10:
            return true;  // read-only
        default:
            return false;
    }
}

}  // namespace sim
