// FPGA behaviour: the paced wait of register 0x5A. A write with bit 7 set starts it; the
// FPGA clears bit 7 at the end of the current panel frame (60 frames per second).
#include "hw/fpga_map.h"
#include "sim/station_board.h"

namespace sim {

void attach_fpga_paced_wait(StationBoard& b) {
    FpgaModel& fpga = b.fpga;
    Board& board = b.board;
    fpga.on_write(fpga_map::kPacedWait, [&fpga, &board](uint32_t value) {
        if ((value & fpga_map::kPacedWaitBusy) == 0) return;
        const uint64_t now = board.clock().now_ns();
        const uint64_t frame_end = (now / kPanelFrameNs + 1) * kPanelFrameNs;
        board.clock().at(frame_end, [&fpga] {
            fpga.set_reg(fpga_map::kPacedWait,
                         fpga.reg(fpga_map::kPacedWait) & ~fpga_map::kPacedWaitBusy);
        });
    });
}

}  // namespace sim
