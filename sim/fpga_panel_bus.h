// The FPGA's panel bus, towards a panel with a command/data interface.
//
// FPGA side: writing 2 to register 0x51 selects single-transfer mode (bit 1 then reads 1).
// In that mode a write to the command port 0x52 or the data port 0x53 starts one transfer;
// register 0x57 holds the upper part of the next command. A dummy all-ones value (0xFFFF on
// the command port, 0xFF on the data port) makes the transfer a read. Bit 0 of 0x51 reads
// 1 while a transfer runs; a read's result lands in 0x56 when it ends.
//
// Panel side: the one PanelBusTarget attached (sim/panel_targets.h; the board attaches the
// generic sim::PanelController) receives each transfer as it starts and gives a read's
// result; with none attached, reads return 0.
// Trace (source "panel-bus"): "transfer" a = port, b = value; "refused" a = port, b = value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fpga.h"
#include "sim/panel_targets.h"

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

    // The panel on the bus (replaces the one attached before; nullptr: none).
    void attach(PanelBusTarget* panel) { panel_ = panel; }
    PanelBusTarget* panel() const { return panel_; }

    // Station time one transfer keeps the sequencer busy.
    uint64_t transfer_ns = 1500;
    // A dead FPGA: a started transfer never ends.
    bool stuck_busy = false;
    bool busy() const { return busy_; }

private:
    void port_written(uint32_t port, uint32_t value);
    void finish(Kind kind);

    FpgaModel& fpga_;
    PanelBusTarget* panel_ = nullptr;
    bool busy_ = false;
    std::vector<Transfer> transfers_;
    std::vector<std::string> errors_;
};

}  // namespace sim
