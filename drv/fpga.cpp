// The FPGA /dev/vqs_fpga: 256 registers in a 1024-byte mapping, and the block transfer
// into its picture memory.
#include <fcntl.h>

#include "drv/drv.h"
#include "drv/state.h"
#include "hw/device_nodes.h"
#include "hw/fpga_map.h"
#include "hw/ioctl_abi.h"
#include "platform/platform.h"
#include "platform/registers.h"

using drv::g;

// Ties the mapping to the index checks below: 256 registers of 4 bytes fill 1024 bytes, so index
// 255 ends exactly at the mapping's end.
static_assert(ioabi::kFpgaMapLength == 4 * fpga_map::kRegisterCount, "one word per register");

int drvFPGAInit(void) {
    g.fpga_fd = plat::open(hw::kFpgaNode, O_RDWR | O_SYNC);
    if (g.fpga_fd == -1) return -1;
    g.fpga_base = plat::map(g.fpga_fd, ioabi::kFpgaMapLength, 0);
    // When the mapping fails the descriptor stays open in g; drvFPGADeinit tests the two
    // separately and so clears up this half-open state too.
    return g.fpga_base ? 0 : -1;
}

void drvFPGADeinit(void) {
    if (g.fpga_base) plat::unmap(g.fpga_base, ioabi::kFpgaMapLength);
    g.fpga_base = nullptr;
    if (g.fpga_fd != -1) plat::close(g.fpga_fd);
    g.fpga_fd = -1;
}

void drvFPGAWrite(uint32_t index, uint32_t value) {
    if (index >= fpga_map::kRegisterCount) return;
    // Registers are counted in words but addressed in bytes: index 0x51 lies at offset 0x144.
    plat::store32(g.fpga_base, 4 * index, value);
}

uint32_t drvFPGARead(uint32_t index) {
    if (index >= fpga_map::kRegisterCount) return 0xFFFFFFFFu;
    return plat::load32(g.fpga_base, 4 * index);
}

int drvFPGABusy(void) { return plat::ioctl(g.fpga_fd, ioabi::kFpgaBusy, 0); }

int drvFPGAWriteBlock(const uint32_t* words, uint32_t count) {
    // The block carries the address of the caller's words, not a copy.
    ioabi::FpgaBlock block{ioabi::kFpgaBlockCommand, reinterpret_cast<uintptr_t>(words), count};
    return plat::ioctl(g.fpga_fd, ioabi::kFpgaWriteBlock, reinterpret_cast<uintptr_t>(&block));
}

int drvFPGAReadBlock(uint32_t a, uint32_t b, uint32_t c) {
    // a, b and c take the places of command, address and count in the write above.
    ioabi::FpgaBlock block{a, b, c};
    return plat::ioctl(g.fpga_fd, ioabi::kFpgaReadBlock, reinterpret_cast<uintptr_t>(&block));
}
