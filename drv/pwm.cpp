// The two PWM outputs TOUT0 (GPB0) and TOUT1 (GPB1), counting the 10.14 MHz timer clock.
#include "drv/drv.h"
#include "drv/soc_regs.h"

using namespace drv::soc;

namespace {
constexpr uint32_t kTimerClock = 10140000;
constexpr uint32_t kMinCount = 100;

// Field `width` bits wide at bit `shift` of the register set to `value`.
void set_field(uint32_t address, uint32_t shift, uint32_t width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1) << shift;
    drvRegWrite(address, (drvRegRead(address) & ~mask) | (value << shift));
}

// x / 2^(e+1), rounded half up.
uint32_t halve(uint32_t x, uint32_t e) { return ((x >> e) & 1u) + (x >> (e + 1)); }
}  // namespace

int drvPWMInit(void) {
    set_field(kTCFG0, 0, 8, 4);  // prescaler 0 = 4: 50.7 MHz / 5, shared by timers 0 and 1
    return 0;
}

void drvPWMDeinit(void) {}

uint32_t drvPWMSet(uint32_t channel, uint32_t frequency, uint32_t duty) {
    if (channel > 1 || frequency == 0) return 0;
    const uint32_t ticks = kTimerClock / frequency;
    uint32_t e = 0;
    if (ticks < 0x20000)
        e = 0;
    else if (ticks < 0x40000)
        e = 1;
    else if (ticks < 0x80000)
        e = 2;
    else if (ticks < 0x100000)
        e = 3;
    else
        return 0;  // too low
    const uint32_t n = halve(ticks, e);
    if (n < kMinCount) return 0;  // too high for a usable resolution
    // In 64 bits: duty is a caller's unsigned value and duty * n must not wrap.
    const uint64_t compare = (static_cast<uint64_t>(duty) * n + 50) / 100;

    if (compare != 0 && compare < n) {
        set_field(kTCFG1, 4 * channel, 4, e);
        drvRegWrite(kTCNTB0 + kTimerStride * channel, n - 1);
        drvRegWrite(kTCMPB0 + kTimerStride * channel, static_cast<uint32_t>(compare) - 1);
        const uint32_t shift = 8 * channel;
        const uint32_t base = drvRegRead(kTCON) & ~(0xFu << shift);
        drvRegWrite(kTCON, base | (0xAu << shift));  // auto-reload, manual update
        drvRegWrite(kTCON, base | (0x9u << shift));  // auto-reload, start
        set_field(kGPBCON, 2 * channel, 2, 2);       // TOUT function
    } else {
        set_field(kGPBCON, 2 * channel, 2, 1);  // plain output at a static level
        set_field(kGPBDAT, channel, 1, duty != 0 ? 1 : 0);
    }
    return halve(kTimerClock / n, e);
}
