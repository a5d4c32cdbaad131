// The station's ten GPIO lines on ports C, D and E.
#include <array>

#include "drv/drv.h"
#include "drv/soc_regs.h"

namespace {
// Maps line numbers 0 to 9 to port pins through a table, and sets functions and levels by
// read-modify-write, so the other pins of a port keep their bits. The register window must be
// mapped first. drvGPIOInit sets functions only; levels change through drvGPIOSet and drvGPIOIdle.
struct Pin {
    uint32_t control;  // GPxCON; GPxDAT is 4 bytes above
    uint32_t pin;
    uint32_t function;  // 0 input, 1 output
    uint32_t idle;
};

constexpr std::array<Pin, 10> kPins{{
    {drv::soc::kGPDCON, 8, 0, 1},
    {drv::soc::kGPDCON, 10, 1, 1},
    {drv::soc::kGPDCON, 11, 1, 1},
    {drv::soc::kGPDCON, 12, 1, 1},
    {drv::soc::kGPDCON, 13, 1, 0},
    {drv::soc::kGPDCON, 14, 1, 1},
    {drv::soc::kGPDCON, 15, 1, 0},
    {drv::soc::kGPCCON, 5, 1, 0},
    {drv::soc::kGPCCON, 6, 1, 0},
    {drv::soc::kGPECON, 0, 1, 1},
}};
}  // namespace

int drvGPIOInit(void) {
    for (const Pin& p : kPins) {
        // Two control bits per pin: pin 10 gives shift 20, so bits 20 and 21 are cleared before
        // the function goes in.
        const uint32_t shift = 2 * p.pin;
        drvRegWrite(p.control, (drvRegRead(p.control) & ~(3u << shift)) | (p.function << shift));
    }
    return 0;
}

void drvGPIODeinit(void) {}

void drvGPIOSet(uint32_t index, uint32_t level) {
    if (index >= kPins.size()) return;
    const Pin& p = kPins[index];
    const uint32_t data = p.control + 4;
    const uint32_t bit = 1u << p.pin;
    const uint32_t old = drvRegRead(data);
    // Only bit 0 of the level counts, so 2 drives the line low.
    drvRegWrite(data, (level & 1u) ? (old | bit) : (old & ~bit));
}

uint32_t drvGPIOGet(uint32_t index) {
    if (index >= kPins.size()) return 0xFFFFFFFFu;
    const Pin& p = kPins[index];
    return (drvRegRead(p.control + 4) >> p.pin) & 1u;
}

void drvGPIOIdle(void) {
    for (uint32_t i = 0; i < kPins.size(); ++i) drvGPIOSet(i, kPins[i].idle);
}
