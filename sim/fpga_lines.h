// The FPGA's panel lines: 16 control lines and 32 data lines (24 of them with software
// levels). A line carries the FPGA's level where the FPGA drives it: its output enable is
// set (0x40, 0x41, bit n for line n; the station writes bits 6 and 7 of 0x40 as 0, so
// control lines 6 and 7 are inputs) and the line buffer points towards the panel (the
// station's GPIO lines 1 and 2). A line under software control (0x42, 0x43) takes its
// level from the level registers (0x44, 0x45); one that is not is driven by the picture
// engine. Everywhere else the line carries what the panel side drives: the levels a test
// sets (set_panel_control, set_panel_data), overridden by the attached devices on the lines
// they drive (sim/panel_targets.h); a control line nobody drives reads low, except line 6,
// which the board pulls up. Registers 0x46 and 0x47 read the lines.
// Trace (source "lines"): "level" a = control lines, b = data lines, after every change.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/fpga.h"
#include "sim/panel_targets.h"

namespace sim {

class FpgaLines {
public:
    explicit FpgaLines(FpgaModel& fpga);
    FpgaLines(const FpgaLines&) = delete;
    FpgaLines& operator=(const FpgaLines&) = delete;

    // Control lines the board pulls up: read high where nobody drives them.
    static constexpr uint32_t kControlPullUps = 0x0040;

    // What the panel side drives on every line (seen where the FPGA does not drive); until
    // set_panel_control is called the panel side leaves the control lines to the devices
    // and the pulls.
    void set_panel_control(uint32_t levels);
    void set_panel_data(uint32_t levels);
    // The picture engine's levels on the lines that are not under software control.
    void set_engine_control(uint32_t levels);
    void set_engine_data(uint32_t levels);
    // The direction of the line buffers, asked whenever a line is evaluated: true = the
    // station drives the panel's lines. Without a source the buffers point to the panel.
    // A change of direction alone is seen at the next evaluation (a register access or a
    // panel-side change), not announced to the listeners.
    using BufferSource = std::function<bool()>;
    void follow_buffers(BufferSource control_out, BufferSource data_out);

    // The lines as they stand, and the lines the FPGA drives.
    uint32_t control() const;
    uint32_t data() const;
    uint32_t control_driven() const;
    uint32_t data_driven() const;

    // Called after any change of a line's level, in the order attached.
    using Listener = std::function<void(uint32_t control, uint32_t data)>;
    void on_change(Listener listener) { listeners_.push_back(std::move(listener)); }
    // A device on the lines: follows them and drives the control lines it says it drives.
    void attach(ControlLineTarget& device);
    // Evaluate the lines again (a device changed what it drives). A change announced while
    // the listeners run is announced once they have all seen the previous one.
    void refresh() { changed(); }

private:
    void changed();
    uint32_t panel_side_control() const;

    FpgaModel& fpga_;
    uint32_t panel_control_ = 0;
    uint32_t panel_control_set_ = 0;  // lines set_panel_control drives
    uint32_t panel_data_ = 0;
    uint32_t engine_control_ = 0;
    uint32_t engine_data_ = 0;
    BufferSource control_out_;
    BufferSource data_out_;
    uint32_t last_control_ = 0;
    uint32_t last_data_ = 0;
    std::vector<Listener> listeners_;
    std::vector<ControlLineTarget*> devices_;
    bool announcing_ = false;
    bool again_ = false;
};

}  // namespace sim
