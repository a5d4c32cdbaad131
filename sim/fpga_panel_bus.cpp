#include "sim/fpga_panel_bus.h"

namespace sim {

namespace {
constexpr uint32_t kRegSequencer = 0x51;
constexpr uint32_t kRegCommand = 0x52;
constexpr uint32_t kRegData = 0x53;
constexpr uint32_t kRegReadBack = 0x56;
constexpr uint32_t kRegCommandHigh = 0x57;
constexpr uint32_t kBusy = 0x01;
constexpr uint32_t kSingleTransfer = 0x02;
}  // namespace

FpgaPanelBus::FpgaPanelBus(FpgaModel& fpga) : fpga_(fpga) {
    // The busy bit is the FPGA's: a store to 0x51 during a transfer does not clear it.
    fpga_.on_write(kRegSequencer, [this](uint32_t value) {
        if (busy_) fpga_.set_reg(kRegSequencer, value | kBusy);
    });
    fpga_.on_write(kRegCommand, [this](uint32_t v) { port_written(kRegCommand, v); });
    fpga_.on_write(kRegData, [this](uint32_t v) { port_written(kRegData, v); });
}

std::vector<uint32_t> FpgaPanelBus::parameters(uint32_t command) const {
    auto it = parameters_.find(command);
    return it == parameters_.end() ? std::vector<uint32_t>{} : it->second;
}

void FpgaPanelBus::set_read_values(uint32_t command, std::vector<uint32_t> values) {
    read_values_[command] = std::deque<uint32_t>(values.begin(), values.end());
}

void FpgaPanelBus::port_written(uint32_t port, uint32_t value) {
    Board& board = fpga_.board();
    const uint64_t now = board.clock().now_ns();
    const uint32_t mode = fpga_.reg(kRegSequencer);
    // A transfer or a picture output still running: the sequencer takes no new transfer.
    if (busy_ || (mode & kBusy) != 0) {
        errors_.push_back("port written while the sequencer is busy");
        board.trace().record(now, "panel-bus", "refused", port, value, "busy");
        return;
    }
    if ((mode & kSingleTransfer) == 0) {
        errors_.push_back("port written outside single-transfer mode");
        board.trace().record(now, "panel-bus", "refused", port, value, "mode");
        return;
    }
    Kind kind;
    uint32_t upper = 0;
    if (port == kRegCommand) {
        upper = fpga_.reg(kRegCommandHigh);
        // The upper part belongs to this command only.
        fpga_.set_reg(kRegCommandHigh, 0);
        kind = value == 0xFFFF ? Kind::ReadCommand : Kind::WriteCommand;
        if (kind == Kind::WriteCommand) command_ = (upper << 16) | value;
    } else {
        kind = value == 0xFF ? Kind::ReadData : Kind::WriteData;
        if (kind == Kind::WriteData) parameters_[command_].push_back(value);
    }
    transfers_.push_back(Transfer{kind, value, upper, now});
    board.trace().record(now, "panel-bus", "transfer", port, value);
    busy_ = true;
    fpga_.set_reg(kRegSequencer, mode | kBusy);
    if (!stuck_busy) board.clock().after(transfer_ns, [this, kind] { finish(kind); });
}

void FpgaPanelBus::finish(Kind kind) {
    busy_ = false;
    fpga_.set_reg(kRegSequencer, fpga_.reg(kRegSequencer) & ~kBusy);
    if (kind == Kind::ReadCommand) {
        fpga_.set_reg(kRegReadBack, status_);
    } else if (kind == Kind::ReadData) {
        auto& queue = read_values_[command_];
        uint32_t v = 0;
        if (!queue.empty()) {
            v = queue.front();
            queue.pop_front();
        }
        fpga_.set_reg(kRegReadBack, v);
    }
}

}  // namespace sim
