// Bounded polls of FPGA registers, and the sequencer (register 0x51): picture output and
// single panel-bus transfers.
#pragma once

#include <cstdint>

#include "drv/drv.h"

constexpr uint32_t kFpgaRegSequencer = 0x51;
constexpr uint32_t kSequencerBusy = 0x01;            // reads 1 while an action runs
constexpr uint32_t kSequencerSingleTransfer = 0x02;  // write: single-transfer mode

// Reads FPGA register `index` until `done(value)` holds. A normal FPGA action ends within
// microseconds (a transfer, a conversion) or a few tens of milliseconds (a picture, a
// paced wait); the poll reads back to back first, then once per sixteenth of a wait unit,
// and gives up after about two seconds of station time so that a dead FPGA cannot hang
// the station. Returns true when `done` held; otherwise false, with the last value read
// in `last`.
template <class Done>
bool Fpga_Poll(uint32_t index, Done done, uint32_t& last) {
    constexpr uint32_t kFastPolls = 4096;
    constexpr uint32_t kSlowPolls = 32768;  // 2048 wait units
    constexpr uint32_t kSlowPollSteps = 25344 / 16;
    for (uint32_t i = 0; i < kFastPolls + kSlowPolls; ++i) {
        if (i >= kFastPolls) drvBusyLoop(kSlowPollSteps);
        last = drvFPGARead(index);
        if (done(last)) return true;
    }
    return false;
}

// Polls register 0x51 until bit 0 reads 0 (bounded as above). Returns false, after one
// console line, when it gave up; the caller then carries on as if the action had ended
// (a read returns whatever the read-back register holds).
bool Fpga_Wait_Sequencer(void);
