// The panel's control and data lines, driven by the FPGA. A line is either driven by the
// picture engine or, when selected for software control, by the levels written here.
// Control lines 6 and 7 are reserved: always under software control, 6 high and 7 low
// (unless a test program writes the level register itself).
#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "test_api.h"

namespace {
constexpr uint32_t kReservedHigh = 0x40;   // line 6
constexpr uint32_t kFreeControl = 0xFF3F;  // the control lines a program may drive

constexpr uint32_t kControlHighInputs = 0x003F;  // lines 8 to 15 are inputs
constexpr uint32_t kControlAllOutputs = 0xFF3F;
constexpr uint32_t kDataLowInputs = 0xFFFF0000;  // lines 0 to 15 are inputs
constexpr uint32_t kDataAllOutputs = 0xFFFFFFFF;
}  // namespace

void SelectDigitalSoftwareControl(uint32_t cont_mask, uint32_t data_mask) {
    drvFPGAWrite(fpga_map::kControlSelect, cont_mask | fpga_map::kReservedControlLines);
    drvFPGAWrite(fpga_map::kDataSelect, data_mask);
}

void OutputDigitalControl(uint32_t value) {
    drvFPGAWrite(fpga_map::kControlLevels, (value & kFreeControl) | kReservedHigh);
}

void OutputDigitalData(uint32_t value) {
    drvFPGAWrite(fpga_map::kDataLevels, value & fpga_map::kDataLevelLines);
}

// Read-modify-write on the level registers; the FPGA only reads them.
void SetDigitalControl(uint32_t mask) {
    drvFPGAWrite(fpga_map::kControlLevels,
                 drvFPGARead(fpga_map::kControlLevels) | (mask & kFreeControl));
}

void ResetDigitalControl(uint32_t mask) {
    drvFPGAWrite(fpga_map::kControlLevels,
                 drvFPGARead(fpga_map::kControlLevels) & ~(mask & kFreeControl));
}

void SetDigitalData(uint32_t mask) {
    drvFPGAWrite(fpga_map::kDataLevels,
                 drvFPGARead(fpga_map::kDataLevels) | (mask & fpga_map::kDataLevelLines));
}

void ResetDigitalData(uint32_t mask) {
    drvFPGAWrite(fpga_map::kDataLevels,
                 drvFPGARead(fpga_map::kDataLevels) & ~(mask & fpga_map::kDataLevelLines));
}

void EnableInputControl(uint8_t on) {
    drvFPGAWrite(fpga_map::kControlDirection, on != 0 ? kControlHighInputs : kControlAllOutputs);
}

void EnableInputData(uint8_t on) {
    drvFPGAWrite(fpga_map::kDataDirection, on != 0 ? kDataLowInputs : kDataAllOutputs);
}

uint32_t InputDigitalControl(void) { return drvFPGARead(fpga_map::kControlInputs); }
uint32_t InputDigitalData(void) { return drvFPGARead(fpga_map::kDataInputs); }
