/*
 * Turns stores to the command and data ports into timed transfers on the attached panel. An
 * accepted store passes a write to the panel at once, sets the busy bit and schedules finish(),
 * which clears the bit and fetches a read's result. The sequencer register carries both mode and
 * busy bit, so it is checked before anything is consumed.
 */
#include "sim/fpga_panel_bus.h"

#include "hw/fpga_map.h"

namespace sim {

FpgaPanelBus::FpgaPanelBus(FpgaModel& fpga) : fpga_(fpga) {
    // The busy bit is the FPGA's: a store to 0x51 during a transfer does not clear it.
    fpga_.on_write(fpga_map::kSequencer, [this](uint32_t value) {
        // set_reg runs no hooks, so restoring the bit does not call this hook again.
        if (busy_) fpga_.set_reg(fpga_map::kSequencer, value | fpga_map::kSequencerBusy);
    });
    fpga_.on_write(fpga_map::kPanelCommand,
                   [this](uint32_t v) { port_written(fpga_map::kPanelCommand, v); });
    fpga_.on_write(fpga_map::kPanelData,
                   [this](uint32_t v) { port_written(fpga_map::kPanelData, v); });
}

void FpgaPanelBus::port_written(uint32_t port, uint32_t value) {
    Board& board = fpga_.board();
    const uint64_t now = board.clock().now_ns();
    const uint32_t mode = fpga_.reg(fpga_map::kSequencer);
    // A transfer or a picture output still running: the sequencer takes no new transfer.
    if (busy_ || (mode & fpga_map::kSequencerBusy) != 0) {
        errors_.push_back("port written while the sequencer is busy");
        board.trace().record(now, "panel-bus", "refused", port, value, "busy");
        return;
    }
    if ((mode & fpga_map::kSequencerSingleTransfer) == 0) {
        errors_.push_back("port written outside single-transfer mode");
        board.trace().record(now, "panel-bus", "refused", port, value, "mode");
        return;
    }
    Kind kind;
    uint32_t upper = 0;
    if (port == fpga_map::kPanelCommand) {
        // Reached only by an accepted command, so a refused one leaves the upper part in place for
        // the next. Upper 0x12 with value 0x3456 sends 0x123456.
        upper = fpga_.reg(fpga_map::kPanelCommandHigh);
        // The upper part belongs to this command only.
        fpga_.set_reg(fpga_map::kPanelCommandHigh, 0);
        // The full 32-bit value must equal the dummy pattern to count as a read. Reads are not
        // passed on here; the panel is asked in finish().
        kind = value == fpga_map::kPanelReadCommand ? Kind::ReadCommand : Kind::WriteCommand;
        if (kind == Kind::WriteCommand && panel_) panel_->write_command((upper << 16) | value);
    } else {
        kind = value == fpga_map::kPanelReadData ? Kind::ReadData : Kind::WriteData;
        if (kind == Kind::WriteData && panel_) panel_->write_data(value);
    }
    transfers_.push_back(Transfer{kind, value, upper, now});
    board.trace().record(now, "panel-bus", "transfer", port, value);
    busy_ = true;
    fpga_.set_reg(fpga_map::kSequencer, mode | fpga_map::kSequencerBusy);
    if (!stuck_busy) board.clock().after(transfer_ns, [this, kind] { finish(kind); });
}

void FpgaPanelBus::finish(Kind kind) {
    busy_ = false;
    // Only the busy bit is cleared, so a mode stored during the transfer stays.
    fpga_.set_reg(fpga_map::kSequencer,
                  fpga_.reg(fpga_map::kSequencer) & ~fpga_map::kSequencerBusy);
    // The panel attached at this moment supplies the result. Write transfers leave the read-back
    // register as it was.
    if (kind == Kind::ReadCommand)
        fpga_.set_reg(fpga_map::kPanelReadBack, panel_ ? panel_->read_command() : 0);
    else if (kind == Kind::ReadData)
        fpga_.set_reg(fpga_map::kPanelReadBack, panel_ ? panel_->read_data() : 0);
}

}  // namespace sim
