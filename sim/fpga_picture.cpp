/*
 * Plays the picture output as one event at its start and one at its end. The start reads the
 * frame's registers and picture memory at once and hands the result to the attached targets, so
 * the station must have filled both before the starting store. Only the busy bit then lasts for
 * the sending time. PanelModel is one such target and keeps what it receives.
 */
#include "sim/fpga_picture.h"

#include "hw/fpga_map.h"

namespace sim {

bool PanelModel::vlcd_on() const {
    // The enable pin must be exactly 0, while any answer but 1 counts as not shorting.
    return gpio_.driven(kVlcdPort, kVlcdEnablePin) == 0 &&
           gpio_.driven(kVlcdPort, kVlcdShortPin) != 1;
}

uint32_t PanelModel::pixel(uint32_t x, uint32_t y, uint32_t width) const {
    // Without this test, x = 800 on an 800-pixel line would return the first pixel of the next
    // line.
    if (x >= width) return 0;
    const uint64_t i = static_cast<uint64_t>(y) * width + x;
    return i < pixels_.size() ? pixels_[i] : 0;
}

std::optional<uint32_t> PanelModel::uniform_colour() const {
    if (pixels_.empty()) return std::nullopt;
    for (uint32_t p : pixels_)
        if (p != pixels_.front()) return std::nullopt;
    return pixels_.front();
}

void PanelModel::receive(const Frame& frame, const std::vector<uint32_t>& pixels) {
    frames_.push_back(frame);
    pixels_ = pixels;
}

FpgaPicture::FpgaPicture(FpgaModel& fpga) : fpga_(fpga) {
    fpga_.on_write(fpga_map::kSequencer, [this](uint32_t value) { sequencer_written(value); });
}

void FpgaPicture::sequencer_written(uint32_t value) {
    const uint32_t previous = previous_;
    // Remembered during output too, so a 0 stored while busy still arms the next start.
    previous_ = value;
    if (busy_) {
        // The busy bit is the FPGA's: a store while output runs does not clear it.
        fpga_.set_reg(fpga_map::kSequencer, value | fpga_map::kSequencerBusy);
        return;
    }
    if (value == fpga_map::kSequencerStartOutput && previous == fpga_map::kSequencerIdle) start();
}

void FpgaPicture::start() {
    Board& board = fpga_.board();
    const uint64_t now = board.clock().now_ns();
    const PictureTarget::Frame frame{
        fpga_.reg(fpga_map::kShowAddress), fpga_.reg(fpga_map::kShowLength),
        fpga_.reg(fpga_map::kPanelBytes), fpga_.reg(fpga_map::kInterface), now};
    // Two 16-bit units make one picture word.
    std::vector<uint32_t> pixels(frame.length / 2);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = fpga_.picture_word(frame.address + static_cast<uint32_t>(4 * i));
    board.trace().record(now, "picture", "start", frame.address, frame.length);
    for (PictureTarget* t : targets_) t->receive(frame, pixels);

    busy_ = true;
    fpga_.set_reg(fpga_map::kSequencer, fpga_.reg(fpga_map::kSequencer) | fpga_map::kSequencerBusy);
    if (stuck_busy) return;
    // For 800 x 480 at 3 bytes a pixel, 1152000 bytes take 13824000 ns.
    board.clock().after(ns_per_byte * frame.bytes, [this] {
        busy_ = false;
        // Clears the busy bit alone, keeping other bits stored during output.
        fpga_.set_reg(fpga_map::kSequencer,
                      fpga_.reg(fpga_map::kSequencer) & ~fpga_map::kSequencerBusy);
        fpga_.board().trace().record(fpga_.board().clock().now_ns(), "picture", "end");
    });
}

}  // namespace sim
