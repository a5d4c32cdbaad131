/*
 * Checks the pattern generator against a fixed table of names and against colours worked out by
 * hand. Names and file names are compared with the table by position, encoded output byte for
 * byte, and colours by asking a pattern for single pixels at chosen points. The tests share
 * nothing but the constant table, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/patgen/patterns.h"

namespace {

// The product's pattern-name table: buffer name and bitmap file name.
const std::vector<std::pair<std::string, std::string>> kProductTable = {
    {"grayscale_1", "800x480_grayscale_1.bmp"},
    {"grayscale_2", "800x480_grayscale_2.bmp"},
    {"grayscale_3", "800x480_grayscale_3.bmp"},
    {"red", "800x480_red.bmp"},
    {"green", "800x480_green.bmp"},
    {"blue", "800x480_bule.bmp"},
    {"black", "800x480_black.bmp"},
    {"white", "800x480_white.bmp"},
    {"color_bar_v", "800x480_color_bar_v.bmp"},
    {"default_pattern", "800x480_default.bmp"},
    {"grayscale_v", "800x480_grayscale_v.bmp"},
    {"gray", "800x480_gray.bmp"},
    {"flicker_dot_186", "800x480_186.bmp"},
    {"carbon", "800x480_carbon.bmp"},
    {"border_cross", "800x480_border_cross.bmp"},
    {"xtalk_w", "800x480_xtalk_w.bmp"},
    {"xtalk_b", "800x480_xtalk_b.bmp"},
    {"flicker_dot_4", "800x480_4.bmp"},
    {"flicker_dot_8", "800x480_8.bmp"},
    {"flicker_dot_12", "800x480_12.bmp"},
    {"flicker_dot_16", "800x480_16.bmp"},
    {"flicker_dot_32", "800x480_32.bmp"},
    {"flicker_dot_48", "800x480_48.bmp"},
    {"flicker_dot_64", "800x480_64.bmp"},
    {"flicker_dot_96", "800x480_96.bmp"},
    {"flicker_dot_128", "800x480_128.bmp"},
    {"flicker_dot_160", "800x480_160.bmp"},
    {"flicker_dot_192", "800x480_192.bmp"},
    {"flicker_dot_224", "800x480_224.bmp"},
    {"flicker_dot_240", "800x480_240.bmp"},
    {"flicker_dot_248", "800x480_248.bmp"},
    {"flicker_dot_252", "800x480_252.bmp"},
    {"flicker_dot_255", "800x480_255.bmp"},
    {"chess_5", "800x480_chess_5.bmp"},
    {"chess_8", "800x480_chess_8.bmp"},
    {"cyan", "800x480_cyan.bmp"},
    {"magenta", "800x480_magenta.bmp"},
    {"yellow", "800x480_yellow.bmp"},
};

// The size check is fatal because the loop below indexes both lists with one counter. Comparing by
// position makes the order count as well: adding, removing or moving a pattern needs the same
// change in the table.
TEST(Patgen, NamesEveryPatternAsTheProductTableDoes) {
    const auto& patterns = patgen::product_patterns();
    ASSERT_EQ(patterns.size(), kProductTable.size());
    for (size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(patterns[i].name, kProductTable[i].first);
        EXPECT_EQ(patgen::file_name(patterns[i], 800, 480), kProductTable[i].second);
    }
    // The size prefix follows the arguments, so 320 and 240 give 320x240_ where the table has
    // 800x480_.
    EXPECT_EQ(patgen::file_name(*patgen::find_pattern("red"), 320, 240), "320x240_red.bmp");
}

TEST(Patgen, FilesHoldFourBytesPerPixelZeroRedGreenBlue) {
    const std::string bytes = patgen::encode({0x123456, 0xFFFFFF, 0x000001});
    // The explicit length 12 is needed because the expected text begins with a zero byte and would
    // otherwise be read as empty. The first word, 0x123456, becomes 00 12 34 56, high byte first.
    EXPECT_EQ(bytes, std::string("\x00\x12\x34\x56\x00\xFF\xFF\xFF\x00\x00\x00\x01", 12));
    for (const auto& p : patgen::product_patterns()) {
        // 13 by 7 must give exactly 91 pixels. Their top byte has to be zero because it becomes
        // the leading zero byte of each pixel in the file.
        const auto pixels = patgen::render(p, 13, 7);  // any resolution
        ASSERT_EQ(pixels.size(), 13u * 7u) << p.name;
        for (uint32_t px : pixels) ASSERT_EQ(px >> 24, 0u) << p.name;
    }
}

TEST(Patgen, PatternsLookAsNamed) {
    // The name must be one that find_pattern knows, because its result is dereferenced directly.
    auto at = [](const char* name, uint32_t x, uint32_t y, uint32_t w = 800, uint32_t h = 480) {
        return patgen::find_pattern(name)->pixel(x, y, w, h);
    };
    // Many points sit where a part begins or ends. For chess_8, 800 / 8 = 100 and 480 / 8 = 60, so
    // (100, 0) is the first black column and (100, 60) is white again. For chess_5 the squares are
    // 160 by 96, so x = 159 is the last white column. For grayscale_3, x = 100 starts the second
    // of eight steps, and 255 / 7 is about 36, which is 0x24.
    struct Case {
        const char* name;
        uint32_t x, y, colour;
    } cases[] = {
        {"red", 5, 5, 0xFF0000},
        {"blue", 799, 479, 0x0000FF},
        {"cyan", 0, 0, 0x00FFFF},
        {"magenta", 0, 0, 0xFF00FF},
        {"yellow", 0, 0, 0xFFFF00},
        {"gray", 400, 240, 0x808080},
        {"grayscale_1", 0, 0, 0x000000},
        {"grayscale_1", 799, 0, 0xFFFFFF},
        {"grayscale_3", 100, 9, 0x242424},
        {"grayscale_v", 0, 479, 0xFFFFFF},
        {"color_bar_v", 0, 0, 0xFFFFFF},
        {"color_bar_v", 799, 0, 0x000000},
        {"color_bar_v", 100, 0, 0xFFFF00},
        {"chess_8", 0, 0, 0xFFFFFF},
        {"chess_8", 100, 0, 0x000000},
        {"chess_8", 100, 60, 0xFFFFFF},
        {"chess_5", 159, 95, 0xFFFFFF},
        {"chess_5", 160, 95, 0x000000},
        {"carbon", 0, 0, 0xFFFFFF},
        {"carbon", 1, 0, 0x000000},
        {"border_cross", 0, 100, 0xFFFFFF},
        {"border_cross", 400, 100, 0xFFFFFF},
        {"border_cross", 100, 240, 0xFFFFFF},
        {"border_cross", 100, 100, 0x000000},
        {"xtalk_w", 400, 240, 0xFFFFFF},
        {"xtalk_w", 10, 10, 0x808080},
        {"xtalk_b", 400, 240, 0x000000},
        {"flicker_dot_4", 0, 0, 0x040004},
        {"flicker_dot_255", 1, 0, 0x00FF00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at(c.name, c.x, c.y), c.colour) << c.name << " " << c.x << "," << c.y;

    // The grey scales have as many levels as their names say.
    for (auto [name, levels] :
         {std::pair{"grayscale_1", 256u}, {"grayscale_2", 32u}, {"grayscale_3", 8u}}) {
        // The set drops repeats, so its size is the number of different colours in the top row.
        // With 800 columns even 256 levels get about three columns each.
        std::set<uint32_t> seen;
        for (uint32_t x = 0; x < 800; ++x) seen.insert(at(name, x, 0));
        EXPECT_EQ(seen.size(), levels) << name;
    }
}

}  // namespace
