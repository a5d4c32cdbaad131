// The FPGA's picture output and the panel it drives.
//
// Picture memory is filled by the block-write ioctl (sim/fpga.h) at the address the
// station set in register 0x04. Writing 0 and then 1 to register 0x51 starts output: the
// FPGA takes the picture at byte address 0x02, register 0x07 16-bit units long, and sends
// it to the panel over the interface type in 0x50, register 0x54 bytes in all. Bit 0 of
// 0x51 reads 1 until the last byte has gone. A picture word is the panel's pixel
// 0x00RRGGBB, so the panel knows which picture, and which colours, it shows. Every
// PictureTarget attached (sim/panel_targets.h) receives each frame; the board attaches the
// generic PanelModel, and a product's model set its own.
// Trace (source "picture"): "start" a = address, b = length; "end".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/fpga.h"
#include "sim/panel_targets.h"
#include "sim/soc_gpio.h"

namespace sim {

// The generic panel: records the frames the picture output sent it, and publishes what a
// viewer of the panel needs besides: its size, and whether its supply is on.
class PanelModel : public PictureTarget {
public:
    struct Geometry {
        uint32_t width;
        uint32_t height;
        bool operator==(const Geometry&) const = default;
    };
    // The generic panel is 800 x 480; a product's model set sets its own panel's size.
    static constexpr Geometry kDefaultGeometry{800, 480};

    // The panel's supply VLCD as the board wires it: GPD12 switches it on while it drives
    // 0, and GPD13 shorts it while it drives 1.
    static constexpr char kVlcdPort = 'D';
    static constexpr int kVlcdEnablePin = 12;
    static constexpr int kVlcdShortPin = 13;
    static bool is_vlcd_pin(char port, int pin) {
        return port == kVlcdPort && (pin == kVlcdEnablePin || pin == kVlcdShortPin);
    }

    explicit PanelModel(const SocGpio& gpio) : gpio_(gpio) {}

    // The panel's size in pixels; the pixels of a frame fill it line by line.
    Geometry geometry() const { return geometry_; }
    void set_geometry(Geometry geometry) { geometry_ = geometry; }
    // Whether VLCD is on now.
    bool vlcd_on() const;

    // Every frame the panel received, oldest first.
    const std::vector<Frame>& frames() const { return frames_; }
    size_t frame_count() const { return frames_.size(); }
    // The pixels of the last frame (0x00RRGGBB, in sending order).
    const std::vector<uint32_t>& pixels() const { return pixels_; }
    // Pixel (x, y) of the last frame on a panel `width` pixels wide; 0 outside it.
    uint32_t pixel(uint32_t x, uint32_t y, uint32_t width) const;
    // The one colour of the last frame, when every pixel has it.
    std::optional<uint32_t> uniform_colour() const;

    void receive(const Frame& frame, const std::vector<uint32_t>& pixels) override;

private:
    const SocGpio& gpio_;
    Geometry geometry_ = kDefaultGeometry;
    std::vector<Frame> frames_;
    std::vector<uint32_t> pixels_;
};

class FpgaPicture {
public:
    explicit FpgaPicture(FpgaModel& fpga);
    FpgaPicture(const FpgaPicture&) = delete;
    FpgaPicture& operator=(const FpgaPicture&) = delete;

    // A panel (or a model of it) that receives every frame, in the order attached.
    void attach(PictureTarget& target) { targets_.push_back(&target); }
    bool busy() const { return busy_; }

    // Station time the output takes per byte sent (a 24-bit parallel panel at its pixel
    // clock: about 14 ms for 800 x 480).
    uint64_t ns_per_byte = 12;
    // A dead FPGA: output starts and never ends.
    bool stuck_busy = false;

private:
    void sequencer_written(uint32_t value);
    void start();

    FpgaModel& fpga_;
    std::vector<PictureTarget*> targets_;
    uint32_t previous_ = 0;
    bool busy_ = false;
};

}  // namespace sim
