// The bounded FPGA register poll and the wait for the FPGA's sequencer.
#include <cinttypes>
#include <cstdio>

#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "hw/timing.h"

namespace {
// Back-to-back reads first (a transfer or a conversion ends within these), then one read
// per sixteenth of a wait unit, as many as the caller's bound allows.
constexpr uint32_t kFastPolls = 4096;
constexpr uint32_t kSlowPollSteps = hw::kStepsPerWaitUnit / 16;
}  // namespace

bool Fpga_Poll_Register(uint32_t index, uint32_t mask, uint32_t expected, uint32_t slow_polls) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < kFastPolls + slow_polls; ++i) {
        if (i >= kFastPolls) drvBusyLoop(kSlowPollSteps);
        value = drvFPGARead(index);
        if ((value & mask) == expected) return true;
    }
    std::printf("FPGA busy time-out: register 0x%02" PRIX32 " = 0x%08" PRIX32 "\n", index, value);
    return false;
}

bool Fpga_Wait_Sequencer(void) {
    return Fpga_Poll_Register(fpga_map::kSequencer, fpga_map::kSequencerBusy, 0,
                              kFpgaPollSequencer);
}
