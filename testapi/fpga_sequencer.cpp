/*
 * Waits through Fpga_Poll with a test of the busy bit, and prints the status when that fails.
 */
#include "testapi/fpga_sequencer.h"

#include <cinttypes>
#include <cstdio>

bool Fpga_Wait_Sequencer(void) {
    uint32_t status = 0;
    if (Fpga_Poll(
            kFpgaRegSequencer, [](uint32_t v) { return (v & kSequencerBusy) == 0; }, status))
        return true;
    std::printf("FPGA busy time-out: register 0x51 = 0x%08" PRIX32 "\n", status);
    return false;
}
