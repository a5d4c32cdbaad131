// The SoC's own ADC: one conversion per call, 10-bit result.
#include "drv/drv.h"
#include "drv/soc_regs.h"

using namespace drv::soc;

int drvADCInit(void) {
    drvRegWrite(kADCDLY, 1);
    return 0;
}

void drvADCDeinit(void) {}

int drvADCRead(uint32_t channel) {
    if (channel > 7) return -1;
    // Prescaler on with value 19, channel in bits 5..3, normal mode, start by enable.
    drvRegWrite(kADCCON, (channel << 3) | 0x44C1);
    if (!poll(kADCCON, 0x8000, 0x8000)) return -1;  // end of conversion never came
    return static_cast<int>(drvRegRead(kADCDAT0) & 0x3FF);
}
