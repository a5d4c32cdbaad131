// The front panel's pictures: colours, the font, PNG files a PNG reader reads back, and
// the display rendered cell by cell in its colours.
#include "tools/station-sim/web/picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "drv/drv.h"
#include "hw/ioctl_abi.h"
#include "tests/support/station_test.h"
#include "tools/station-sim/web/front_panel.h"

namespace {

using stationsim::web::Canvas;
using stationsim::web::Font;
using stationsim::web::Rgb;

// A default-constructed Decoded is 0 x 0 with no pixels, which is how a failed decode shows
// itself. at() does no bounds check, so each test asserts width and height before it looks at
// pixels. Pixels lie row by row: in a picture 7 wide, (3, 1) is index 1 * 7 + 3 = 10.
struct Decoded {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

Decoded decode_png(const std::string& bytes) {
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return d;
    // Set only after the header was read, because that call fills in the file's own format. Asking
    // for RGB here makes libpng convert whatever the file holds to three bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    d.width = static_cast<int>(image.width);
    d.height = static_cast<int>(image.height);
    d.pixels.resize(static_cast<size_t>(d.width * d.height));
    // Row stride 0 means rows packed without gaps, the layout at() counts on. libpng writes
    // straight into the vector, so Rgb has to stay exactly three bytes in the order r, g, b.
    if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr)) return {};
    return d;
}

// The top three bits are red, the next three green, the low two blue, each stretched to 0..255.
// Blue has only four steps, so 0x02 is step 2 of 3: 2 * 255 / 3 = 170.
TEST(DisplayColours, ThreeThreeTwoBitsToFullRange) {
    using stationsim::web::rgb_of_display_byte;
    EXPECT_EQ(rgb_of_display_byte(0x00), (Rgb{0, 0, 0}));
    EXPECT_EQ(rgb_of_display_byte(0xFF), (Rgb{255, 255, 255}));
    EXPECT_EQ(rgb_of_display_byte(0xE0), (Rgb{255, 0, 0}));
    EXPECT_EQ(rgb_of_display_byte(0x1C), (Rgb{0, 255, 0}));
    EXPECT_EQ(rgb_of_display_byte(0x03), (Rgb{0, 0, 255}));
    EXPECT_EQ(rgb_of_display_byte(0x02), (Rgb{0, 0, 170}));  // the station's dark blue
}

TEST(DisplayFont, EveryPrintableCharacterHasItsOwnGlyph) {
    const Font& font = Font::builtin();
    ASSERT_FALSE(font.empty());
    std::vector<std::vector<uint8_t>> seen;
    // Starts after the space, whose blank glyph would fail the check below, and ends at 0x7E. Each
    // glyph is compared with all those before it, so two characters sharing a shape are reported
    // by name.
    for (char c = 0x21; c < 0x7F; ++c) {
        const auto g = font.glyph(c);
        // Sixteen rows of one byte each: a glyph is 8 pixels wide and 16 high.
        ASSERT_EQ(g.size(), 16u) << c;
        std::vector<uint8_t> rows(g.begin(), g.end());
        EXPECT_NE(rows, std::vector<uint8_t>(16, 0)) << "blank glyph for " << c;
        for (const auto& other : seen) EXPECT_NE(rows, other) << "glyph of " << c << " repeats";
        seen.push_back(rows);
    }
    const auto space = font.glyph(' ');
    EXPECT_EQ(std::vector<uint8_t>(space.begin(), space.end()), std::vector<uint8_t>(16, 0));
    // Outside printable ASCII: the question mark.
    const auto q = font.glyph('?'), other = font.glyph('\x7f');
    EXPECT_TRUE(std::equal(q.begin(), q.end(), other.begin(), other.end()));
}

TEST(DisplayFont, PsfDataThatIsNoFontGivesNone) {
    // Seven bytes cannot hold even one 16-row glyph. The refusal comes back as an empty font,
    // which callers detect with empty().
    const std::vector<uint8_t> junk = {0x36, 0x04, 0x00, 0x08, 1, 2, 3};
    EXPECT_TRUE(Font::from_psf(junk).empty());
    EXPECT_TRUE(Font::from_psf({}).empty());
}

TEST(Png, ReadsBackPixelForPixel) {
    Canvas c(7, 3, {1, 2, 3});
    c.set(0, 0, {255, 0, 0});
    c.set(6, 2, {0, 0, 255});
    // Arguments are x, y, width, height: this covers x 2 to 4 of row 1, so (3, 1) checked at the
    // end lies inside it.
    c.fill(2, 1, 3, 1, {10, 200, 30});
    c.set(-1, 0, {9, 9, 9});  // outside: clipped
    const Decoded d = decode_png(stationsim::web::encode_png(c));
    ASSERT_EQ(d.width, 7);
    ASSERT_EQ(d.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(d.at(x, y), c.at(x, y)) << x << "," << y;
    // The loop compares the file with the canvas itself and would also pass if fill() had drawn
    // nothing; this literal colour rules that out.
    EXPECT_EQ(d.at(3, 1), (Rgb{10, 200, 30}));
}

// The tighter side decides the scale. For 800 x 480 in a 400 x 400 box that is the width, 400 /
// 800 = 0.5, giving 400 x 240. Column 100 then comes from about column 200, in the black half, and
// column 300 from about 600, in the white half.
TEST(Scaling, FitsInsideKeepingTheShapeAndNeverGrows) {
    Canvas c(800, 480);
    c.fill(400, 0, 400, 480, {255, 255, 255});
    const Canvas s = c.scaled_to_fit(400, 400);
    EXPECT_EQ(s.width(), 400);
    EXPECT_EQ(s.height(), 240);
    EXPECT_EQ(s.at(100, 100), (Rgb{0, 0, 0}));
    EXPECT_EQ(s.at(300, 100), (Rgb{255, 255, 255}));
    EXPECT_EQ(c.scaled_to_fit(2000, 2000).width(), 800);
}

class DisplayPicture : public testsupport::StationTest {};

// Each cell of the picture is the glyph of the cell's character, in its colours.
TEST_F(DisplayPicture, EveryCellShowsItsCharacterInItsColours) {
    drvLCDClear();
    drvLCDSetCursor(2, 5);
    drvLCDPrintf("Hello, panel!");
    // Sent between the two prints, because a cell keeps the colours it was written with. Ink is
    // the high byte, paper the low one: 0x1F is full green plus full blue.
    hw().lcd.ioctl(ioabi::kLcdColours, (0xE0u << 8) | 0x1Fu);  // red on cyan
    // Columns 37 to 39 of row 29 are the last three cells of the 30 x 40 grid, so an error at the
    // far corner would show.
    drvLCDSetCursor(29, 37);
    drvLCDPrintf("end");

    stationsim::web::FrontPanel panel(hw());
    panel.pump(true);
    const auto state = panel.state();
    ASSERT_TRUE(state && state->display);
    EXPECT_EQ(state->display->rows[2], "     Hello, panel!");
    const Decoded d = decode_png(stationsim::web::display_png(*state->display));
    ASSERT_EQ(d.width, 320);
    ASSERT_EQ(d.height, 480);
    const Font& font = Font::builtin();
    for (int r = 0; r < 30; ++r)
        for (int col = 0; col < 40; ++col) {
            // The expected values come from the display hardware, not from the published state, so
            // the comparison covers the copy into the state as well as the drawing.
            const auto& cell = hw().lcd.cell(r, col);
            const auto glyph = font.glyph(cell.ch);
            const Rgb ink = stationsim::web::rgb_of_display_byte(cell.text);
            const Rgb paper = stationsim::web::rgb_of_display_byte(cell.background);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x) {
                    // Bit 7 is the leftmost pixel. The first pixel of cell (29, 37) is at x = 37 *
                    // 8 = 296, y = 29 * 16 = 464.
                    const bool on = (glyph[static_cast<size_t>(y)] & (0x80 >> x)) != 0;
                    ASSERT_EQ(d.at(col * 8 + x, r * 16 + y), on ? ink : paper)
                        << "cell " << r << "," << col << " '" << cell.ch << "'";
                }
        }
    // The colours the cells carry: red ink at the end, the station's own elsewhere.
    EXPECT_EQ(stationsim::web::rgb_of_display_byte(hw().lcd.cell(29, 37).text), (Rgb{255, 0, 0}));
}

TEST_F(DisplayPicture, FrameBufferAndPanelPictures) {
    // The frame buffer as the station's driver fills it, through its mapping.
    drvLCDClear();
    stationsim::web::FrontPanel panel(hw());
    panel.pump(true);
    auto state = panel.state();
    const Decoded fb = decode_png(stationsim::web::frame_buffer_png(*state->display));
    ASSERT_EQ(fb.width, 320);
    ASSERT_EQ(fb.height, 240);
    // Read back from the hardware, so the test does not depend on which colour clearing uses.
    const Rgb bg = stationsim::web::rgb_of_display_byte(hw().lcd.pixel(10, 10));
    EXPECT_EQ(fb.at(10, 10), bg);
    EXPECT_EQ(fb.at(319, 239), bg);

    // A panel picture of 800 x 480, left half red, right half blue, scaled to 400 wide.
    std::vector<uint32_t> pixels(800 * 480);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 800) < 400 ? 0xFF0000 : 0x0000FF;
    stationsim::web::PanelView view{pixels, 800, 480, true, 1};
    const Decoded p = decode_png(stationsim::web::panel_png(view, 400, 400));
    ASSERT_EQ(p.width, 400);
    ASSERT_EQ(p.height, 240);
    EXPECT_EQ(p.at(10, 100), (Rgb{255, 0, 0}));
    EXPECT_EQ(p.at(390, 100), (Rgb{0, 0, 255}));
    // Without its supply the panel stays dark.
    view.lit = false;
    const Decoded dark = decode_png(stationsim::web::panel_png(view, 400, 400));
    // The same point was full red (255) with the supply on. The bound leaves room for a dark shade
    // that is not pure black.
    EXPECT_LT(dark.at(10, 100).r, 32);
}

}  // namespace
