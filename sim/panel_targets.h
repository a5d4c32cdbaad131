// The board's panel interface: what a panel under test, and a product's own models of it,
// attach to. Three kinds of target, each seeing one side of the FPGA as a logic analyser
// on the panel's connector would:
//   ControlLineTarget  the control and data lines (sim/fpga_lines.h): a device sees every
//                      change of the lines and may drive control lines of its own (a
//                      bit-banged bus decoder answers on its data-out line);
//   PanelBusTarget     the FPGA's panel bus (sim/fpga_panel_bus.h): the command and data
//                      transfers of a panel with a command/data interface;
//   PictureTarget      the picture output (sim/fpga_picture.h): every frame sent.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class ControlLineTarget {
public:
    virtual ~ControlLineTarget() = default;
    // The lines changed; `control` (lines 0..15) and `data` (lines 0..31) as they now stand.
    virtual void lines_changed(uint32_t control, uint32_t data) = 0;
    // The control lines this device drives and their levels. Asked whenever the lines are
    // evaluated; a device that changes them calls FpgaLines::refresh(). Its levels are seen
    // only on lines the FPGA does not drive.
    virtual uint32_t control_driven() const { return 0; }
    virtual uint32_t control_levels() const { return 0; }
};

class PanelBusTarget {
public:
    virtual ~PanelBusTarget() = default;
    // A command transfer: (register 0x57 << 16) | the command port value.
    virtual void write_command(uint32_t command) = 0;
    virtual void write_data(uint32_t value) = 0;
    // Read transfers: the word the FPGA puts in its read-back register.
    virtual uint32_t read_command() = 0;
    virtual uint32_t read_data() = 0;
};

class PictureTarget {
public:
    struct Frame {
        uint32_t address;    // picture-memory byte address (0x02)
        uint32_t length;     // 16-bit units (0x07)
        uint32_t bytes;      // data bytes sent (0x54)
        uint32_t interface;  // interface type (0x50)
        uint64_t t_ns;       // when output started
    };
    virtual ~PictureTarget() = default;
    // A frame as output starts; `pixels` are 0x00RRGGBB in sending order.
    virtual void receive(const Frame& frame, const std::vector<uint32_t>& pixels) = 0;
};

}  // namespace sim
