// Direct access to the FPGA: its registers, reset, the block transfer into picture memory
// and the identification words. All of these work also during an abandoned run.
#include <cstdio>

#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "test_api.h"
#include "testapi/display_text.h"

void WriteFpgaReg(uint8_t index, uint32_t value) { drvFPGAWrite(index, value); }
uint32_t ReadFpgaReg(uint8_t index) { return drvFPGARead(index); }

void Reset_Fpga(void) {
    drvFPGAWrite(fpga_map::kReset, drvFPGARead(fpga_map::kReset) | fpga_map::kResetRequest);
    Busy_Delay(1);
    // Only the low byte survives the release, without the request bit.
    drvFPGAWrite(fpga_map::kReset, drvFPGARead(fpga_map::kReset) & 0xFE);
}

int Fpga_Write_Block(const uint32_t* data, uint32_t count) {
    return drvFPGAWriteBlock(data, count);
}

int Fpga_Busy(void) { return drvFPGABusy(); }

uint32_t Read_Fpga_Id(uint32_t selector) {
    switch (selector) {
        case 1:
            return drvFPGARead(fpga_map::kIdFirst);
        case 2:
            return drvFPGARead(fpga_map::kIdSecond);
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
