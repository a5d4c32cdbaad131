// The wait for the FPGA's sequencer (picture output and single panel-bus transfers), shared
// by every function that starts a sequencer action, and the bounded register poll that
// every FPGA wait of the Test API goes through.
#pragma once

#include <cstdint>

// Polls register `index` until (value AND mask) equals `expected`: back-to-back reads
// first, then one read per sixteenth of a wait unit, giving up after about two seconds of
// station time so that a dead FPGA cannot hang the station. Returns false, after one
// console line, when it gave up.
bool Fpga_Poll_Register(uint32_t index, uint32_t mask, uint32_t expected);

// Polls register 0x51 until bit 0 reads 0. A normal action ends within microseconds (a
// transfer) or a few tens of milliseconds (a picture). Returns false when the poll gave
// up; the caller then carries on as if the action had ended (a read returns whatever the
// read-back register holds).
bool Fpga_Wait_Sequencer(void);
