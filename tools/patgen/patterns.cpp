/*
 * Builds a fixed table of named test pictures, each a function from pixel position and picture
 * size to a colour, and turns a table entry into the bytes of a picture file. The table is made
 * once, at first use, and lookups hand out pointers into it. A picture passes through render,
 * which asks the pixel function for one position after another, and then encode, which lays the
 * colours out as bytes. The size is given to the pixel function with each call, so one entry
 * serves pictures of different sizes.
 */
#include "tools/patgen/patterns.h"

#include <array>

namespace patgen {

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kCyan = 0x00FFFF;
constexpr uint32_t kMagenta = 0xFF00FF;
constexpr uint32_t kYellow = 0xFFFF00;
constexpr uint32_t kMidGrey = 128;

// Colour bars in their usual order of falling brightness.
constexpr std::array<uint32_t, 8> kBars = {kWhite,   kYellow, kCyan, kGreen,
                                           kMagenta, kRed,    kBlue, kBlack};

Pattern solid(std::string name, std::string suffix, uint32_t colour) {
    return {std::move(name), std::move(suffix),
            [colour](uint32_t, uint32_t, uint32_t, uint32_t) { return colour; }};
}

// A left-to-right grey scale of `steps` equal bars from black to white.
Pattern grey_scale(std::string name, uint32_t steps) {
    return {name, name, [steps](uint32_t x, uint32_t, uint32_t w, uint32_t) {
                // Multiplies in 64 bits so that a large x cannot overflow before the division.
                // With x below w the step stays in 0..steps-1: at w = 800 with 8 steps, x = 799
                // gives 6392 / 800 = 7.
                const uint32_t step = static_cast<uint32_t>(uint64_t{x} * steps / w);
                // Dividing by steps - 1 makes the last bar exactly 255; of 8 steps, step 3 gets
                // 765 / 7 = 109. A single step would divide by zero, hence the fixed value.
                return grey(steps > 1 ? step * 255 / (steps - 1) : 255);
            }};
}

uint32_t colour_bar(uint32_t x, uint32_t w) {
    // The index stays in 0..7 while x is below w: at w = 800, x = 250 gives 2000 / 800 = 2, the
    // cyan bar.
    return kBars[static_cast<size_t>(uint64_t{x} * kBars.size() / w)];
}

// Dot-inversion flicker: neighbouring pixels carry the level on alternate sub-pixels
// (R and B on one, G on the next), so a badly trimmed common voltage shows as flicker.
Pattern flicker_dot(uint32_t level) {
    const std::string n = std::to_string(level);
    return {"flicker_dot_" + n, n, [level](uint32_t x, uint32_t y, uint32_t, uint32_t) {
                // The level must fit in 8 bits or it would spill into the next channel. Level 186
                // (0xBA) gives 0xBA00BA where x + y is even and 0x00BA00 where it is odd.
                return ((x + y) % 2 == 0) ? (level << 16) | level : (level << 8);
            }};
}

// A box of `box` on mid grey in the middle third: crosstalk shows as shading beside it.
Pattern crosstalk(std::string name, uint32_t box) {
    return {name, name, [box](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                // The middle takes what the division leaves over: at w = 800 the box covers x =
                // 266..533, 268 pixels, with 266 on either side.
                const bool inside = x >= w / 3 && x < w - w / 3 && y >= h / 3 && y < h - h / 3;
                return inside ? box : grey(kMidGrey);
            }};
}

// An n x n chessboard, white field top left.
Pattern chess(uint32_t n) {
    const std::string name = "chess_" + std::to_string(n);
    return {name, name, [n](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                // Scaling instead of dividing by a field size spreads a remainder over the fields,
                // so their widths differ by at most one pixel.
                const uint64_t fx = uint64_t{x} * n / w;
                const uint64_t fy = uint64_t{y} * n / h;
                return ((fx + fy) % 2 == 0) ? kWhite : kBlack;
            }};
}

std::vector<Pattern> make_patterns() {
    std::vector<Pattern> p;
    p.push_back(grey_scale("grayscale_1", 256));
    p.push_back(grey_scale("grayscale_2", 32));
    p.push_back(grey_scale("grayscale_3", 8));
    p.push_back(solid("red", "red", kRed));
    p.push_back(solid("green", "green", kGreen));
    p.push_back(solid("blue", "bule", kBlue));  // the product's file name
    p.push_back(solid("black", "black", kBlack));
    p.push_back(solid("white", "white", kWhite));
    p.push_back({"color_bar_v", "color_bar_v",
                 [](uint32_t x, uint32_t, uint32_t w, uint32_t) { return colour_bar(x, w); }});
    // Colour bars over a grey ramp.
    p.push_back({"default_pattern", "default", [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                     return y < h / 2 ? colour_bar(x, w)
                                      : grey(static_cast<uint32_t>(uint64_t{x} * 256 / w));
                 }});
    p.push_back({"grayscale_v", "grayscale_v", [](uint32_t, uint32_t y, uint32_t, uint32_t h) {
                     return grey(static_cast<uint32_t>(uint64_t{y} * 256 / h));
                 }});
    p.push_back(solid("gray", "gray", grey(kMidGrey)));
    p.push_back(flicker_dot(186));
    // Single-pixel chessboard.
    p.push_back({"carbon", "carbon", [](uint32_t x, uint32_t y, uint32_t, uint32_t) {
                     return ((x + y) % 2 == 0) ? kWhite : kBlack;
                 }});
    // White one-pixel border and centre cross on black.
    p.push_back(
        {"border_cross", "border_cross", [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
             const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
             // An even size has no single middle, so the line is two pixels thick: 399 and 400 at
             // w = 800. At w = 801 both terms give 400.
             const bool cross = x == (w - 1) / 2 || x == w / 2 || y == (h - 1) / 2 || y == h / 2;
             return (border || cross) ? kWhite : kBlack;
         }});
    p.push_back(crosstalk("xtalk_w", kWhite));
    p.push_back(crosstalk("xtalk_b", kBlack));
    for (uint32_t level : {4, 8, 12, 16, 32, 48, 64, 96, 128, 160, 192, 224, 240, 248, 252, 255})
        p.push_back(flicker_dot(level));
    p.push_back(chess(5));
    p.push_back(chess(8));
    p.push_back(solid("cyan", "cyan", kCyan));
    p.push_back(solid("magenta", "magenta", kMagenta));
    p.push_back(solid("yellow", "yellow", kYellow));
    return p;
}

}  // namespace

const std::vector<Pattern>& product_patterns() {
    // Built once and never changed afterwards, so the pointers find_pattern returns stay good
    // while the program runs.
    static const std::vector<Pattern> patterns = make_patterns();
    return patterns;
}

const Pattern* find_pattern(std::string_view name) {
    for (const auto& p : product_patterns())
        if (p.name == name) return &p;
    return nullptr;
}

std::string file_name(const Pattern& p, uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height) + "_" + p.file_suffix + ".bmp";
}

// A width or height of zero gives an empty vector without calling the pixel function, whose
// divisions by w or h so never meet a zero.
std::vector<uint32_t> render(const Pattern& p, uint32_t width, uint32_t height) {
    std::vector<uint32_t> pixels;
    pixels.reserve(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels.push_back(p.pixel(x, y, width, height) & 0xFFFFFF);
    return pixels;
}

std::string encode(const std::vector<uint32_t>& pixels) {
    // Pixel data only, with no header: 0xFF8000 becomes the bytes 00 FF 80 00.
    std::string bytes(pixels.size() * 4, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) {
        bytes[4 * i + 0] = 0;
        bytes[4 * i + 1] = static_cast<char>((pixels[i] >> 16) & 0xFF);
        bytes[4 * i + 2] = static_cast<char>((pixels[i] >> 8) & 0xFF);
        bytes[4 * i + 3] = static_cast<char>(pixels[i] & 0xFF);
    }
    return bytes;
}

}  // namespace patgen
