// The FPGA's pixel-clock synthesiser: a 33 MHz reference multiplied by register 0x49 and
// divided by registers 0x48 and 0x4A, with a range selector in 0x4B.
#include <cmath>
#include <cstdint>

#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "test_api.h"

namespace {
constexpr uint32_t kStandardDivider = 825;
constexpr double kReferenceKhz = 33000.0;

// A non-negative value truncated (or rounded) to 32 bits, saturating instead of
// overflowing.
uint32_t to_register(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
}

void write(uint32_t range, uint32_t post_divider, uint32_t multiplier) {
    drvFPGAWrite(fpga_map::kClockRange, range);
    drvFPGAWrite(fpga_map::kClockPostDivider, post_divider);
    drvFPGAWrite(fpga_map::kClockMultiplier, multiplier);
    drvFPGAWrite(fpga_map::kClockDivider, kStandardDivider);
}
}  // namespace

void SetFrequency(float khz) {
    const float f = khz;
    // No clock has a frequency of 0 or below (nor an infinite or undefined one): nothing
    // is written and the synthesiser keeps its setting.
    if (!(f > 0.0f) || std::isinf(f)) return;
    if (f < 300.0f) {
        write(1, to_register(18000.0f / f), 450);
    } else if (f < 2500.0f) {
        write(0, to_register(72000.0f / f), 1800);
    } else if (f < 10000.0f) {
        write(1, 1, to_register(f / 40.0f));
    } else if (f < 48000.0f) {
        write(0, 1, to_register(f / 40.0f));
    } else {
        // The synthesiser runs at a quarter of the clock: f / 4 = 33000 × 0x49 / 0x48.
        const double quarter = f * 0.25;
        const uint32_t n = to_register(std::round(quarter / 40.0));
        drvFPGAWrite(fpga_map::kClockPostDivider, 1);
        drvFPGAWrite(fpga_map::kClockRange, 2);
        drvFPGAWrite(fpga_map::kClockMultiplier, n);
        drvFPGAWrite(fpga_map::kClockDivider, to_register(std::round(n * kReferenceKhz / quarter)));
    }
}
