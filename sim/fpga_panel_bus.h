// The FPGA's panel bus and a small panel controller with a command/data interface on it.
//
// FPGA side: writing 2 to register 0x51 selects single-transfer mode (bit 1 then reads 1).
// In that mode a write to the command port 0x52 or the data port 0x53 starts one transfer;
// register 0x57 holds the upper part of the next command. A dummy all-ones value (0xFFFF on
// the command port, 0xFF on the data port) makes the transfer a read. Bit 0 of 0x51 reads
// 1 while a transfer runs; a read's result lands in 0x56 when it ends.
//
// Panel side: a command selects a register; data written after it are its parameters; a
// data read returns the selected register's read values in turn; a command read returns
// the controller's status word.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/fpga.h"

namespace sim {

class FpgaPanelBus {
public:
    explicit FpgaPanelBus(FpgaModel& fpga);
    FpgaPanelBus(const FpgaPanelBus&) = delete;
    FpgaPanelBus& operator=(const FpgaPanelBus&) = delete;

    enum class Kind { WriteCommand, WriteData, ReadCommand, ReadData };
    struct Transfer {
        Kind kind;
        uint32_t value;  // the port value as written
        uint32_t upper;  // register 0x57 at the start of a command transfer
        uint64_t t_ns;
    };
    // Every transfer the panel saw, in order.
    const std::vector<Transfer>& transfers() const { return transfers_; }
    // Port writes the FPGA refused: outside single-transfer mode, or while busy.
    const std::vector<std::string>& errors() const { return errors_; }

    // Controller: the last command, the parameters written after each command, the values
    // that data reads after a command return (in turn, then 0), the status word.
    uint32_t command() const { return command_; }
    std::vector<uint32_t> parameters(uint32_t command) const;
    void set_read_values(uint32_t command, std::vector<uint32_t> values);
    void set_status(uint32_t status) { status_ = status; }

    // Station time one transfer keeps the sequencer busy.
    uint64_t transfer_ns = 1500;
    // A dead FPGA: a started transfer never ends.
    bool stuck_busy = false;
    bool busy() const { return busy_; }

private:
    void port_written(uint32_t port, uint32_t value);
    void finish(Kind kind);

    FpgaModel& fpga_;
    bool busy_ = false;
    uint32_t command_ = 0;
    uint32_t status_ = 0;
    std::map<uint32_t, std::vector<uint32_t>> parameters_;
    std::map<uint32_t, std::deque<uint32_t>> read_values_;
    std::vector<Transfer> transfers_;
    std::vector<std::string> errors_;
};

}  // namespace sim
