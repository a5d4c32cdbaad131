// Pictures of the front panel for the browser and for screenshots: an RGB canvas, the
// 8x16 console font the display text is drawn in, and PNG encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stationsim::web {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The display's colour byte RRRGGGBB as a screen colour.
Rgb rgb_of_display_byte(uint8_t byte);
// A picture word 0x00RRGGBB as a screen colour.
inline Rgb rgb_of_word(uint32_t word) {
    return {static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word)};
}

class Canvas {
public:
    Canvas(int width, int height, Rgb fill = {});
    int width() const { return width_; }
    int height() const { return height_; }
    Rgb at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    // Drawing clips at the edges.
    void set(int x, int y, Rgb c);
    void fill(int x, int y, int w, int h, Rgb c);
    void frame(int x, int y, int w, int h, Rgb c);  // a one-pixel outline
    void line(int x0, int y0, int x1, int y1, Rgb c);
    void disc(int cx, int cy, int radius, Rgb c);
    // Another canvas, its top left corner at (x, y).
    void paste(const Canvas& other, int x, int y);
    // Nearest-neighbour scaling to fit inside `max_width` x `max_height`, never up.
    Canvas scaled_to_fit(int max_width, int max_height) const;
    const std::vector<Rgb>& pixels() const { return pixels_; }

private:
    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

// The fixed 8x16 font: one byte per glyph row, most significant bit leftmost.
class Font {
public:
    static constexpr int kWidth = 8;
    static constexpr int kHeight = 16;
    // The font built into station-sim.
    static const Font& builtin();
    // A PC screen font (PSF version 1 or 2, 8 x 16); empty when `data` is not one.
    static Font from_psf(std::span<const uint8_t> data);
    bool empty() const { return glyphs_.empty(); }

    // The rows of the glyph of a printable ASCII character; others show as '?'.
    std::span<const uint8_t> glyph(char ch) const;
    // One character cell: the glyph in `ink` on `paper`.
    void draw(Canvas& canvas, int x, int y, char ch, Rgb ink, Rgb paper) const;
    // A string on one line, ink only (the paper left as it is).
    void text(Canvas& canvas, int x, int y, std::string_view s, Rgb ink) const;

private:
    std::vector<uint8_t> glyphs_;                         // 16 bytes per glyph
    std::vector<int> ascii_ = std::vector<int>(128, -1);  // glyph index of each ASCII code
};

// The canvas as a PNG file's bytes.
std::string encode_png(const Canvas& canvas);

}  // namespace stationsim::web
