// The panel's control and data lines, driven by the FPGA. A line is either driven by the
// picture engine or, when selected for software control, by the levels written here.
// Control lines 6 and 7 are reserved: always under software control, 6 high and 7 low
// (unless a test program writes the level register itself).
#include "drv/drv.h"
#include "test_api.h"

namespace {
constexpr uint32_t kRegControlDirection = 0x40;
constexpr uint32_t kRegDataDirection = 0x41;
constexpr uint32_t kRegControlSelect = 0x42;
constexpr uint32_t kRegDataSelect = 0x43;
constexpr uint32_t kRegControlLevels = 0x44;
constexpr uint32_t kRegDataLevels = 0x45;
constexpr uint32_t kRegControlInputs = 0x46;
constexpr uint32_t kRegDataInputs = 0x47;

constexpr uint32_t kReservedControl = 0xC0;     // lines 6 and 7
constexpr uint32_t kReservedHigh = 0x40;        // line 6
constexpr uint32_t kFreeControl = 0xFF3F;       // the control lines a program may drive
constexpr uint32_t kDataLevelMask = 0x00FFFFFF; // the level register holds 24 data lines

constexpr uint32_t kControlHighInputs = 0x003F;  // lines 8 to 15 are inputs
constexpr uint32_t kControlAllOutputs = 0xFF3F;
constexpr uint32_t kDataLowInputs = 0xFFFF0000;  // lines 0 to 15 are inputs
constexpr uint32_t kDataAllOutputs = 0xFFFFFFFF;
}  // namespace

void SelectDigitalSoftwareControl(uint32_t cont_mask, uint32_t data_mask) {
    drvFPGAWrite(kRegControlSelect, cont_mask | kReservedControl);
    drvFPGAWrite(kRegDataSelect, data_mask);
}

void OutputDigitalControl(uint32_t value) {
    drvFPGAWrite(kRegControlLevels, (value & kFreeControl) | kReservedHigh);
}

void OutputDigitalData(uint32_t value) { drvFPGAWrite(kRegDataLevels, value & kDataLevelMask); }

// Read-modify-write on the level registers; the FPGA only reads them.
void SetDigitalControl(uint32_t mask) {
    drvFPGAWrite(kRegControlLevels, drvFPGARead(kRegControlLevels) | (mask & kFreeControl));
}

void ResetDigitalControl(uint32_t mask) {
    drvFPGAWrite(kRegControlLevels, drvFPGARead(kRegControlLevels) & ~(mask & kFreeControl));
}

void SetDigitalData(uint32_t mask) {
    drvFPGAWrite(kRegDataLevels, drvFPGARead(kRegDataLevels) | (mask & kDataLevelMask));
}

void ResetDigitalData(uint32_t mask) {
    drvFPGAWrite(kRegDataLevels, drvFPGARead(kRegDataLevels) & ~(mask & kDataLevelMask));
}

void EnableInputControl(uint8_t on) {
    drvFPGAWrite(kRegControlDirection, on != 0 ? kControlHighInputs : kControlAllOutputs);
}

void EnableInputData(uint8_t on) {
    drvFPGAWrite(kRegDataDirection, on != 0 ? kDataLowInputs : kDataAllOutputs);
}

uint32_t InputDigitalControl(void) { return drvFPGARead(kRegControlInputs); }
uint32_t InputDigitalData(void) { return drvFPGARead(kRegDataInputs); }
