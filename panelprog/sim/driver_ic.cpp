/*
 * Simulates the panel's driver IC at the level of single line changes. Supply callbacks decide
 * whether the IC runs, and while it does, lines_changed turns chip-select and clock edges into
 * frames. Rising edges assemble the header and data bytes, and falling edges shift out the answer
 * to a read. Each whole written byte goes through write_reg, which tells the VCOM listeners or
 * advances the burn sequence. Both edge handlers share the bit counters that begin_frame clears,
 * so a frame must be open before either runs.
 */
#include "panelprog/sim/driver_ic.h"

#include "hw/fpga_map.h"
#include "sim/soc_gpio.h"

namespace panelsim {

namespace {
constexpr uint8_t kWrite = 0;
constexpr uint8_t kRead = 4;
}  // namespace

DriverIc::DriverIc(sim::StationBoard& board) : board_(board) {
    board_.soc.gpio().on_level([this](char port, int pin, int) {
        if (sim::PanelModel::is_vlcd_pin(port, pin)) supply_changed();
    });
    board_.fpga.on_write(fpga_map::kDac0 + kRailDac, [this](uint32_t) { supply_changed(); });
    board_.lines.attach(*this);
    // The callbacks report only later changes, so a supply that is already up is picked up here.
    supply_changed();
}

// Register 1 loads the cell only at power-up, so a running IC goes through power_up again. That
// also clears the other registers and adds one to power_ups_.
void DriverIc::preburn(uint8_t value) {
    otp_ = value;
    if (powered_) power_up();
}

void DriverIc::record(const char* kind, uint64_t a, uint64_t b, std::string data) {
    board_.trace().record(board_.clock().now_ns(), "driver-ic", kind, a, b, std::move(data));
}

// Both conditions must hold; calls that leave the combined state unchanged return early, so
// registers are not reset by a repeated DAC write. Losing power abandons an open frame, which
// stays in frames_ with complete false.
void DriverIc::supply_changed() {
    const bool vlcd_on = board_.panel.vlcd_on();
    const bool on = vlcd_on && board_.analog.dac_volts(kRailDac) >= kRailMin;
    if (on == powered_) return;
    powered_ = on;
    record("power", on ? 1 : 0, 0);
    if (on) {
        power_up();
    } else {
        in_frame_ = false;
        drive(false, false);
    }
}

void DriverIc::power_up() {
    ++power_ups_;
    std::fill(regs_.begin(), regs_.end(), 0);
    regs_[1] = otp_.value_or(0);
    program_sequence_.clear();
    last_ = board_.lines.control();
    // The interface comes up with its bit counter at zero: a chip select already low (the
    // supply sequence drives every control line low) opens a frame at once.
    in_frame_ = false;
    if ((last_ & kChipSelect) == 0) begin_frame();
    vcom_changed();
}

void DriverIc::vcom_changed() {
    for (auto& listener : vcom_listeners_) listener(regs_[1]);
}

void DriverIc::drive(bool on, bool level) {
    if (faults.mute) on = false;
    if (on == driving_ && level == out_level_) return;
    driving_ = on;
    out_level_ = level;
    board_.lines.refresh();
}

void DriverIc::lines_changed(uint32_t control, uint32_t) {
    const uint32_t before = last_;
    // Updated even when unpowered, so the next change is compared with the real previous levels.
    last_ = control;
    if (!powered_) return;
    const bool cs_was = before & kChipSelect, cs = control & kChipSelect;
    const bool clk_was = before & kClock, clk = control & kClock;
    // Chip select takes precedence: a clock edge arriving in the same change is not counted.
    if (cs_was && !cs) {
        begin_frame();
        return;
    }
    if (!cs_was && cs) {
        end_frame();
        return;
    }
    if (!in_frame_ || cs) return;
    if (!clk_was && clk) rising((control & kDataIn) != 0);
    if (clk_was && !clk) falling();
}

void DriverIc::begin_frame() {
    in_frame_ = true;
    header_bits_ = 0;
    header_ = 0;
    data_bits_ = 0;
    shift_in_ = 0;
    out_bits_ = 0;
    frames_.push_back(Frame{});
    frames_.back().t_ns = board_.clock().now_ns();
}

void DriverIc::end_frame() {
    if (!in_frame_) return;
    in_frame_ = false;
    Frame& f = frames_.back();
    // Header plus 16 data bits is complete, header plus 13 is not; a bare header also counts.
    f.complete = header_bits_ == 8 && data_bits_ % 8 == 0;
    drive(false, false);
}

void DriverIc::rising(bool data_in) {
    Frame& f = frames_.back();
    f.bits += data_in ? '1' : '0';
    if (header_bits_ < 8) {
        header_ = (header_ << 1) | (data_in ? 1u : 0u);
        if (++header_bits_ == 8) {
            // Header 0x81 is 100 00001 in binary: command 4, address 1.
            f.command = static_cast<uint8_t>(header_ >> 5);
            f.address = static_cast<uint8_t>(header_ & 0x1F);
        }
        return;
    }
    shift_in_ = (shift_in_ << 1) | (data_in ? 1u : 0u);
    if (++data_bits_ % 8 != 0) return;
    const auto byte = static_cast<uint8_t>(shift_in_ & 0xFF);
    // data_bits_ already includes this byte: with address 1, bits 8 and 16 give registers 1 and 2.
    const auto reg = static_cast<uint8_t>(f.address + data_bits_ / 8 - 1);
    f.sent.push_back(byte);
    if (f.command == kWrite) {
        accesses_.push_back({true, reg, byte, board_.clock().now_ns()});
        record("write", reg, byte);
        write_reg(reg, byte);
    } else if (f.command == kRead) {
        f.answered.push_back(out_byte_);
        accesses_.push_back({false, reg, out_byte_, board_.clock().now_ns()});
        record("read", reg, out_byte_);
    }
}

void DriverIc::falling() {
    const Frame& f = frames_.back();
    if (header_bits_ < 8 || f.command != kRead) return;
    // The first falling edge of each byte loads the register the byte reads.
    if (out_bits_ == 0) out_byte_ = read_reg(static_cast<uint8_t>(f.address + data_bits_ / 8));
    drive(true, (out_byte_ >> (7 - out_bits_)) & 1u);
    out_bits_ = (out_bits_ + 1) % 8;
}

uint8_t DriverIc::read_reg(uint8_t index) const {
    if (index >= kRegisters) return 0;
    // Only the answer is altered, 0x5A reading as 0x5B; a burn still takes the stored value.
    if (index == 3 && faults.data_register_misreads) return regs_[3] ^ 0x01;
    return regs_[index];
}

void DriverIc::write_reg(uint8_t index, uint8_t value) {
    if (index >= kRegisters) return;
    regs_[index] = value;
    if (index == 1) vcom_changed();
    if (index == 4) program_step(value);
}

void DriverIc::program_step(uint8_t value) {
    if (value == 0) {
        program_sequence_.clear();
        return;
    }
    program_sequence_.push_back(value);
    const size_t n = program_sequence_.size();
    // Only the last three values count, so 2, 3, 7 matches but a further 7 does not.
    if (value != 7 || n < 3 || program_sequence_[n - 3] != 2 || program_sequence_[n - 2] != 3)
        return;
    std::string why;
    const double supply = board_.analog.dac_volts(kOtpSupplyDac);
    if (regs_[2] != kOtpEnableCode)
        why = "OTP not enabled (register 2 = " + std::to_string(regs_[2]) + ")";
    else if (regs_[0] != 7)
        why = "not in programming mode (register 0 = " + std::to_string(regs_[0]) + ")";
    else if (supply < kOtpSupplyMin || supply > kOtpSupplyMax)
        why = "OTP supply at " + std::to_string(supply) + " V";
    else if (otp_)
        why = "already burnt";
    if (!why.empty()) {
        refusals_.push_back(why);
        record("refused", value, 0, why);
        return;
    }
    const bool took = !faults.otp_ignores_burn;
    // Register 1 keeps its working code until the next power-up loads the cell.
    if (took) otp_ = regs_[3];
    record("burn", regs_[3], took ? 1 : 0);
}

}  // namespace panelsim
