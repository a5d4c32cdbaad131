// Bring-up and tear-down of every device, and the station's counted busy loop.
#include <cstdio>

#include "drv/drv.h"
#include "platform/platform.h"

namespace {
// Runs the device initialisers in table order and, at the first non-zero result, tears everything
// down and returns -1. The register window comes first because the GPIO, IIC and PWM steps write
// SoC registers through it. Tear-down runs in reverse, so the window goes last.
struct Step {
    int (*init)();
    const char* message;
};

// clang-format off
constexpr Step kSteps[] = {
    {drvMemMapInit,  "drvAllInit() Fail...MemMap"},
    {drvGPIOInit,    "drvAllInit() Fail...GPIO"},
    {drvUARTInit,    "drvAllInit() Fail...UART"},
    {drvUSBInit,     "drvAllInit() Fail...USB"},
    {drvIICInit,     "drvAllInit() Fail...IIC"},
    {drvPWMInit,     "drvAllInit() Fail...PWM"},
    {drvADCInit,     "drvAllInit() Fail...ADC"},
    {drvLCDInit,     "drvAllInit() Fail...LCD"},
    {drvKeyLEDInit,  "drvAllInit() Fail...KEY&LED"},
    {drvEncoderInit, "drvAllInit() Fail...ENCODER"},
    {drvFPGAInit,    "drvAllInit() Fail...FPGA"},
};
// clang-format on
}  // namespace

int drvAllInit(void) {
    for (const Step& step : kSteps) {
        if (step.init() == 0) continue;
        // Printed before the tear-down, whose close calls could change the errno that perror
        // reports.
        std::perror(step.message);
        // Also cleans up after the failed step itself, which may have opened its descriptor before
        // failing.
        drvAllDeinit();
        return -1;
    }
    return 0;
}

void drvAllDeinit(void) {
    drvFPGADeinit();
    drvEncoderDeinit();
    drvKeyLEDDeinit();
    drvLCDDeinit();
    drvADCDeinit();
    drvPWMDeinit();
    drvIICDeinit();
    drvUSBDeinit();
    drvUARTDeinit();
    drvGPIODeinit();
    drvMemMapDeinit();
}

void drvBusyLoop(uint32_t steps) { plat::busy_loop(steps); }

void drvTimeOfDay(struct timeval* now) {
    if (plat::gettimeofday(now) != 0) *now = timeval{};
}
