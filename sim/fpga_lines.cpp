/*
 * Line levels are computed on demand by layering: pulls or test levels lowest, then attached
 * devices, then the FPGA's own level where it drives. Stores to the direction, select and level
 * registers, and changes from the panel side or the engine, all end in changed(), which compares
 * the result with the last announced levels. Only a difference is traced and passed to the
 * listeners, while the input registers evaluate the lines afresh on each load.
 */
#include "sim/fpga_lines.h"

#include "hw/fpga_map.h"

namespace sim {

namespace {
constexpr uint32_t kControlLines = 0xFFFF;

// Takes a where select has a 1 and b elsewhere: select 0x0F, a 0x35 and b 0xC2 give 0xC5.
uint32_t mix(uint32_t select, uint32_t a, uint32_t b) { return (a & select) | (b & ~select); }
}  // namespace

FpgaLines::FpgaLines(FpgaModel& fpga) : fpga_(fpga) {
    // The loop relies on the direction, select and level registers having consecutive numbers.
    for (uint32_t r = fpga_map::kControlDirection; r <= fpga_map::kDataLevels; ++r)
        fpga_.on_write(r, [this](uint32_t) { changed(); });
    fpga_.on_read(fpga_map::kControlInputs, [this] { return control(); });
    fpga_.on_read(fpga_map::kDataInputs, [this] { return data(); });
    // The lines at power-up (the pulls) are the state changes are measured from.
    last_control_ = control();
    last_data_ = data();
}

uint32_t FpgaLines::control_driven() const {
    // A missing buffer source counts as pointing towards the panel, leaving the direction register
    // alone to decide.
    const bool out = !control_out_ || control_out_();
    return out ? fpga_.reg(fpga_map::kControlDirection) & kControlLines : 0;
}

uint32_t FpgaLines::data_driven() const {
    const bool out = !data_out_ || data_out_();
    return out ? fpga_.reg(fpga_map::kDataDirection) : 0;
}

uint32_t FpgaLines::control() const {
    const uint32_t fpga_level = mix(fpga_.reg(fpga_map::kControlSelect),
                                    fpga_.reg(fpga_map::kControlLevels), engine_control_);
    return mix(control_driven(), fpga_level, panel_side_control()) & kControlLines;
}

uint32_t FpgaLines::panel_side_control() const {
    uint32_t level = mix(panel_control_set_, panel_control_, kControlPullUps);
    // Devices are applied in the order attached, so where two drive the same line the later one
    // wins.
    for (const ControlLineTarget* d : devices_)
        level = mix(d->control_driven(), d->control_levels(), level);
    return level & kControlLines;
}

void FpgaLines::attach(ControlLineTarget& device) {
    // Only the pointer is kept, so the device must outlive its use here. Its listener is added
    // before changed() runs, so it also hears the change its own levels cause.
    devices_.push_back(&device);
    on_change([&device](uint32_t control, uint32_t data) { device.lines_changed(control, data); });
    changed();
}

uint32_t FpgaLines::data() const {
    // Software levels exist for 24 data lines; the upper ones read 0 under software control.
    const uint32_t software = fpga_.reg(fpga_map::kDataLevels) & fpga_map::kDataLevelLines;
    const uint32_t fpga_level = mix(fpga_.reg(fpga_map::kDataSelect), software, engine_data_);
    return mix(data_driven(), fpga_level, panel_data_);
}

void FpgaLines::set_panel_control(uint32_t levels) {
    panel_control_ = levels & kControlLines;
    panel_control_set_ = kControlLines;
    changed();
}
void FpgaLines::set_panel_data(uint32_t levels) {
    panel_data_ = levels;
    changed();
}
void FpgaLines::set_engine_control(uint32_t levels) {
    engine_control_ = levels & kControlLines;
    changed();
}
void FpgaLines::set_engine_data(uint32_t levels) {
    engine_data_ = levels;
    changed();
}
void FpgaLines::follow_buffers(BufferSource control_out, BufferSource data_out) {
    control_out_ = std::move(control_out);
    data_out_ = std::move(data_out);
    changed();
}

void FpgaLines::changed() {
    // A device that answers an edge at once (its data-out) changes the lines from inside a
    // listener: every listener sees each state in turn, none sees them out of order.
    if (announcing_) {
        // The outer call is still looping; the flag makes it evaluate the lines once more after
        // the current round of listeners.
        again_ = true;
        return;
    }
    announcing_ = true;
    do {
        again_ = false;
        const uint32_t c = control();
        const uint32_t d = data();
        // Ends the loop even after a nested request if the lines are back at the announced levels,
        // so no listener hears the same state twice in a row.
        if (c == last_control_ && d == last_data_) break;
        last_control_ = c;
        last_data_ = d;
        fpga_.board().trace().record(fpga_.board().clock().now_ns(), "lines", "level", c, d);
        for (auto& listener : listeners_) listener(c, d);
    } while (again_);
    announcing_ = false;
}

}  // namespace sim
