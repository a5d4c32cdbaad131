// Single transfers on the FPGA's panel bus: a command port, a data port and a read-back
// register towards a panel controller with a command/data interface. Each transfer
// selects single-transfer mode, writes its ports and waits for the sequencer. While a run
// is abandoned a transfer does nothing and a read returns 0 without touching a register.
#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "test_api.h"
#include "testapi/station_state.h"

namespace {
void select_single_transfer() {
    drvFPGAWrite(fpga_map::kSequencer, fpga_map::kSequencerSingleTransfer);
}

void write_command(uint32_t value) {
    if (Station.Program_Aborted) return;
    select_single_transfer();
    drvFPGAWrite(fpga_map::kPanelCommand, value);
    Fpga_Wait_Sequencer();
}

void write_data(uint32_t value) {
    if (Station.Program_Aborted) return;
    select_single_transfer();
    drvFPGAWrite(fpga_map::kPanelData, value);
    Fpga_Wait_Sequencer();
}

uint32_t read_back() {
    Fpga_Wait_Sequencer();
    return drvFPGARead(fpga_map::kPanelReadBack);
}

uint32_t read_command() {
    select_single_transfer();
    drvFPGAWrite(fpga_map::kPanelCommand, fpga_map::kPanelReadCommand);
    return read_back();
}

uint32_t read_data() {
    select_single_transfer();
    drvFPGAWrite(fpga_map::kPanelData, fpga_map::kPanelReadData);
    return read_back();
}
}  // namespace

void Fpga_Send_Command(uint32_t value) { write_command(value); }
void Fpga_Send_Command8(uint8_t value) { write_command(value & 0xFFu); }

void Fpga_Send_Command32(uint32_t value) {
    if (Station.Program_Aborted) return;
    select_single_transfer();
    drvFPGAWrite(fpga_map::kPanelCommandHigh, value >> 16);
    drvFPGAWrite(fpga_map::kPanelCommand, value & 0xFFFF);
    Fpga_Wait_Sequencer();
}

void Fpga_Send_Data(uint32_t value) { write_data(value); }
void Fpga_Send_Data16(uint32_t value) { write_data(value & 0xFFFF); }

// The 8-bit data write leaves the mode alone when single-transfer mode already reads set.
void Fpga_Send_Data8(uint8_t value) {
    if (Station.Program_Aborted) return;
    if ((drvFPGARead(fpga_map::kSequencer) & fpga_map::kSequencerSingleTransfer) == 0)
        select_single_transfer();
    drvFPGAWrite(fpga_map::kPanelData, value & 0xFFu);
    Fpga_Wait_Sequencer();
}

uint32_t Fpga_Read_Command(void) { return Station.Program_Aborted ? 0 : read_command(); }
uint32_t Fpga_Read_Command8(void) { return Station.Program_Aborted ? 0 : read_command() & 0xFF; }

uint32_t Fpga_Read_Command_High(void) {
    if (Station.Program_Aborted) return 0;
    select_single_transfer();
    drvFPGAWrite(fpga_map::kPanelCommandHigh, 0xFF);
    drvFPGAWrite(fpga_map::kPanelCommand, fpga_map::kPanelReadCommand);
    return read_back() >> 8;
}

uint32_t Fpga_Read_Data(void) { return Station.Program_Aborted ? 0 : read_data(); }
uint32_t Fpga_Read_Data8(void) { return Station.Program_Aborted ? 0 : read_data() & 0xFF; }
uint32_t Fpga_Read_Data_High(void) { return Station.Program_Aborted ? 0 : read_data() >> 8; }

uint32_t Fpga_Read_Result(void) {
    return Station.Program_Aborted ? 0 : drvFPGARead(fpga_map::kPanelReadBack);
}
