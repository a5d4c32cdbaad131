// Direct access to the FPGA: its registers, reset, the block transfer into picture memory
// and the identification words. All of these work also during an abandoned run.
#include <cstdio>

#include "drv/drv.h"
#include "test_api.h"
#include "testapi/display_text.h"

namespace {
constexpr uint32_t kRegReset = 0x01;
constexpr uint32_t kResetRequest = 0x01;
constexpr uint32_t kRegIdFirst = 0x7F;
constexpr uint32_t kRegIdSecond = 0x7E;
constexpr uint32_t kBlockCommand = 0x80;
}  // namespace

void WriteFpgaReg(uint8_t index, uint32_t value) { drvFPGAWrite(index, value); }
uint32_t ReadFpgaReg(uint8_t index) { return drvFPGARead(index); }

void Reset_Fpga(void) {
    drvFPGAWrite(kRegReset, drvFPGARead(kRegReset) | kResetRequest);
    Busy_Delay(1);
    // Only the low byte survives the release, without the request bit.
    drvFPGAWrite(kRegReset, drvFPGARead(kRegReset) & 0xFE);
}

int Fpga_Write_Block(const uint32_t* data, uint32_t count) {
    return drvFPGAWriteBlock(kBlockCommand, data, count);
}

int Fpga_Busy(void) { return drvFPGABusy(); }

uint32_t Read_Fpga_Id(uint32_t selector) {
    switch (selector) {
        case 1: return drvFPGARead(kRegIdFirst);
        case 2: return drvFPGARead(kRegIdSecond);
        default:
            std::fputs("Wrong parameter for FPGA 12nc\n", stdout);
            return 0;
    }
}

void Format_Fpga_Id(char* buffer) {
    const uint32_t first = Read_Fpga_Id(1);
    const uint32_t second = Read_Fpga_Id(2);
    display_text::fpga_id(buffer, display_text::kFpgaIdBytes, first, second);
}
