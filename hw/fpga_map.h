// The FPGA's register file: the index of every register the station uses, and the values
// that both sides of a register rely on. Shared by the station and by the simulated board,
// which plays the FPGA's side of each register.
#pragma once

#include <cstdint>

namespace fpga_map {

// 256 registers of 32 bits; register i is the word at byte offset 4 * i of the mapping.
constexpr uint32_t kRegisterCount = 256;

// Reset: bit 0 requests an FPGA reset.
constexpr uint32_t kReset = 0x01;
constexpr uint32_t kResetRequest = 0x01;

// Picture memory. Addresses in bytes, lengths in 16-bit units.
constexpr uint32_t kShowAddress = 0x02;  // start of the picture to show
constexpr uint32_t kLoadAddress = 0x04;  // start of a load
constexpr uint32_t kShowLength = 0x07;   // length of the picture to show
constexpr uint32_t kLoadLength = 0x08;   // length of a load
constexpr uint32_t kDirection = 0x0C;    // transfer direction
constexpr uint32_t kDirectionLoad = 2;   // written before a load
constexpr uint32_t kDirectionShow = 0;   // written before a picture is shown

// Analogue outputs and the converter. DAC channel c holds its code in kDac0 + c.
constexpr uint32_t kDac0 = 0x14;
constexpr uint32_t kDacChannels = 13;
constexpr uint32_t kAdcSample = 0x23;       // the last sample
constexpr uint32_t kAdcMultiplexer = 0x24;  // input select; reads the input back when done
static_assert(kDac0 + kDacChannels - 1 == 0x20, "DAC codes end at 0x20");

// Panel lines: 16 control lines and 32 data lines.
constexpr uint32_t kControlDirection = 0x40;  // output enables
constexpr uint32_t kDataDirection = 0x41;
constexpr uint32_t kControlSelect = 0x42;  // software control of a line
constexpr uint32_t kDataSelect = 0x43;
constexpr uint32_t kControlLevels = 0x44;  // levels of the lines under software control
constexpr uint32_t kDataLevels = 0x45;
constexpr uint32_t kControlInputs = 0x46;  // the lines as they stand
constexpr uint32_t kDataInputs = 0x47;
constexpr uint32_t kReservedControlLines = 0xC0;  // control lines 6 and 7: always software-controlled
constexpr uint32_t kDataLevelLines = 0x00FFFFFF;  // software levels exist for 24 data lines

// Pixel-clock synthesiser.
constexpr uint32_t kClockDivider = 0x48;
constexpr uint32_t kClockMultiplier = 0x49;
constexpr uint32_t kClockPostDivider = 0x4A;
constexpr uint32_t kClockRange = 0x4B;

// Panel interface type, chosen by the test program's panel set-up.
constexpr uint32_t kInterface = 0x50;

// Sequencer control and status: kSequencerIdle then kSequencerStartOutput starts picture
// output, kSequencerSingleTransfer selects single panel-bus transfers; kSequencerBusy reads
// set while an action runs.
constexpr uint32_t kSequencer = 0x51;
constexpr uint32_t kSequencerIdle = 0;
constexpr uint32_t kSequencerStartOutput = 1;
constexpr uint32_t kSequencerBusy = 0x01;
constexpr uint32_t kSequencerSingleTransfer = 0x02;

// Panel bus. A dummy all-ones value on a port makes the transfer a read, whose result
// lands in the read-back register.
constexpr uint32_t kPanelCommand = 0x52;
constexpr uint32_t kPanelData = 0x53;
constexpr uint32_t kPanelBytes = 0x54;  // data bytes sent to the panel for one picture
constexpr uint32_t kPanelReadBack = 0x56;
constexpr uint32_t kPanelCommandHigh = 0x57;  // upper part of the next command
constexpr uint32_t kPanelReadCommand = 0xFFFF;
constexpr uint32_t kPanelReadData = 0xFF;

// Paced wait: bit 7 starts a wait paced by the FPGA and reads set until it ends.
constexpr uint32_t kPacedWait = 0x5A;
constexpr uint32_t kPacedWaitBusy = 0x80;

// Panel timing: active and total width and height, and four further timing values.
constexpr uint32_t kPanelTimingFirst = 0x5B;
constexpr uint32_t kPanelTimingLast = 0x62;

// Identification numbers.
constexpr uint32_t kIdFirst = 0x7F;
constexpr uint32_t kIdSecond = 0x7E;

}  // namespace fpga_map
