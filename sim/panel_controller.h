// The generic panel controller on the FPGA's panel bus (sim/fpga_panel_bus.h): a command
// selects a register; data written after it are its parameters; a data read returns the
// selected register's read values in turn (then 0); a command read returns the
// controller's status word. The board attaches one; a product's model set may attach its
// own panel instead.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/panel_targets.h"

namespace sim {

class PanelController : public PanelBusTarget {
public:
    // The last command, the parameters written after each command.
    uint32_t command() const { return command_; }
    std::vector<uint32_t> parameters(uint32_t command) const;
    // What data reads after `command` return, in turn; the status word.
    void set_read_values(uint32_t command, std::vector<uint32_t> values);
    void set_status(uint32_t status) { status_ = status; }

    void write_command(uint32_t command) override { command_ = command; }
    void write_data(uint32_t value) override { parameters_[command_].push_back(value); }
    uint32_t read_command() override { return status_; }
    uint32_t read_data() override;

private:
    uint32_t command_ = 0;
    uint32_t status_ = 0;
    std::map<uint32_t, std::vector<uint32_t>> parameters_;
    std::map<uint32_t, std::deque<uint32_t>> read_values_;
};

}  // namespace sim
