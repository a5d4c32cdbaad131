// The product's test pictures, as the station's picture files hold them: four bytes per
// pixel, 0x00 R G B, so that the loader's byte-swapped word is the panel pixel 0x00RRGGBB.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace patgen {

struct Pattern {
    std::string name;         // the test program's name for it, e.g. "blue"
    std::string file_suffix;  // its file name after "<w>x<h>_", e.g. "bule"
    // The pixel 0x00RRGGBB at (x, y) of a w x h picture.
    std::function<uint32_t(uint32_t x, uint32_t y, uint32_t w, uint32_t h)> pixel;
};

// The product's 38 patterns, in the order of its pattern-name table.
const std::vector<Pattern>& product_patterns();
const Pattern* find_pattern(std::string_view name);

// "800x480_red.bmp"
std::string file_name(const Pattern& p, uint32_t width, uint32_t height);
// Pixels row by row, top left first.
std::vector<uint32_t> render(const Pattern& p, uint32_t width, uint32_t height);
// The picture file's bytes: each pixel as 0x00, R, G, B.
std::string encode(const std::vector<uint32_t>& pixels);

constexpr uint32_t grey(uint32_t level) { return (level << 16) | (level << 8) | level; }

}  // namespace patgen
