// The panel's driver IC as the station's control lines reach it: a serial register bus
// (clock 0x0010, data in 0x0020, data out 0x0040, chip select 0x0100, active low), six
// 8-bit registers and a one-time-programmable VCOM cell.
//
// Frames: chip select falls (or is low as the IC powers up); on each rising clock edge the IC
// samples data in: 3 command bits, 5 address bits, then data bytes, all most significant bit first.
// Command 0 writes each byte to the register addressed (the address steps on per byte); command 4
// reads: from the first falling edge after the header the IC drives data out with the addressed
// register's bits, changing on each falling edge. Chip select rising ends the frame and
// releases data out (the board pulls it up). Other commands are recorded and ignored.
//
// Registers: 0 programming mode (7 to program), 1 VCOM (the working code, which sets the
// panel's common electrode), 2 OTP enable (kOtpEnableCode unlocks), 3 OTP data, 4 OTP
// programming control, 5 a mode register (recorded only). Writing 2, 3 and then 7 to
// register 4 burns register 3 into the OTP cell when register 2 holds the enable code,
// register 0 holds 7 and the OTP supply (DAC channel 9) stands at its level; the cell
// takes one burn only. At power-up register 1 loads the cell (0 when blank), the others
// clear.
//
// Supply: the IC runs while VLCD is on (GPD12 low) and its supply rail on DAC channel 10
// is up. The panel's supply sequence drops the rail for half a second before switching
// VLCD on again, so each run of the sequence power-cycles the IC. Unpowered, it ignores
// the lines and leaves data out alone.
//
// Trace (source "driver-ic"): "write"/"read" a = register, b = value; "burn" a = value,
// b = 1 when the cell took it; "refused" a = register 4 value, data = why; "power" a = 1 on,
// 0 off.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/station_board.h"

namespace panelsim {

// The one-byte code that register 2 must hold for the OTP cell to be programmed.
constexpr uint8_t kOtpEnableCode = 0x5A;

class DriverIc : public sim::ControlLineTarget {
public:
    static constexpr uint32_t kClock = 0x0010;
    static constexpr uint32_t kDataIn = 0x0020;
    static constexpr uint32_t kDataOut = 0x0040;
    static constexpr uint32_t kChipSelect = 0x0100;
    static constexpr int kRegisters = 6;
    static constexpr uint32_t kOtpSupplyDac = 9;
    static constexpr double kOtpSupplyMin = 7.0;  // volts the cell needs (7.5 nominal)
    static constexpr double kOtpSupplyMax = 8.0;
    static constexpr uint32_t kRailDac = 10;
    static constexpr double kRailMin = 5.0;

    // Faults of a part.
    struct Faults {
        bool data_register_misreads = false;  // register 3 reads back with bit 0 flipped
        bool otp_ignores_burn = false;        // the burn runs but the cell stays blank
        bool mute = false;                    // data out never driven
    };

    explicit DriverIc(sim::StationBoard& board);
    DriverIc(const DriverIc&) = delete;
    DriverIc& operator=(const DriverIc&) = delete;

    Faults faults;
    // A part burnt before it came to the station.
    void preburn(uint8_t value);

    struct Access {
        bool write;
        uint8_t reg;
        uint8_t value;
        uint64_t t_ns;
        bool operator==(const Access& o) const {
            return write == o.write && reg == o.reg && value == o.value;
        }
    };
    struct Frame {
        uint8_t command = 0;
        uint8_t address = 0;
        std::string bits;               // data in at every rising edge, '0'/'1'
        std::vector<uint8_t> sent;      // data bytes the station sent
        std::vector<uint8_t> answered;  // data bytes the IC drove (reads)
        bool complete = false;          // header and whole bytes when chip select rose
        uint64_t t_ns = 0;
    };
    // Register traffic as decoded, in order; the frames seen.
    const std::vector<Access>& accesses() const { return accesses_; }
    const std::vector<Frame>& frames() const { return frames_; }
    uint8_t reg(int index) const { return regs_.at(static_cast<size_t>(index)); }
    uint8_t vcom() const { return regs_[1]; }
    // The OTP cell: its value once burnt.
    std::optional<uint8_t> otp() const { return otp_; }
    // Why each refused programming attempt was refused.
    const std::vector<std::string>& refusals() const { return refusals_; }
    bool powered() const { return powered_; }
    int power_ups() const { return power_ups_; }

    // The working VCOM code changed (writes to register 1, power-up).
    void on_vcom(std::function<void(uint8_t)> listener) { vcom_listeners_.push_back(listener); }

    void lines_changed(uint32_t control, uint32_t data) override;
    uint32_t control_driven() const override { return driving_ ? kDataOut : 0; }
    uint32_t control_levels() const override { return out_level_ ? kDataOut : 0; }

private:
    void supply_changed();
    void power_up();
    void begin_frame();
    void end_frame();
    void rising(bool data_in);
    void falling();
    void drive(bool on, bool level);
    void write_reg(uint8_t index, uint8_t value);
    uint8_t read_reg(uint8_t index) const;
    void program_step(uint8_t value);
    void record(const char* kind, uint64_t a, uint64_t b, std::string data = {});
    void vcom_changed();

    sim::StationBoard& board_;
    std::vector<uint8_t> regs_ = std::vector<uint8_t>(kRegisters, 0);
    std::optional<uint8_t> otp_;
    std::vector<uint8_t> program_sequence_;
    std::vector<Access> accesses_;
    std::vector<Frame> frames_;
    std::vector<std::string> refusals_;
    std::vector<std::function<void(uint8_t)>> vcom_listeners_;
    bool powered_ = false;
    int power_ups_ = 0;
    uint32_t last_ = 0;
    bool in_frame_ = false;
    int header_bits_ = 0;
    uint32_t header_ = 0;
    int data_bits_ = 0;
    uint32_t shift_in_ = 0;
    uint8_t out_byte_ = 0;
    int out_bits_ = 0;
    bool driving_ = false;
    bool out_level_ = false;
};

}  // namespace panelsim
