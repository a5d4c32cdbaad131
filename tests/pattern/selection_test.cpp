/*
 * Tests how a loaded picture is found by name, announced to the FPGA through registers and sent to
 * the simulated panel, whole or in pages. A test usually fills a directory slot by hand, sets the
 * interface type in register 0x50, selects the picture and then starts it. The results are read
 * from the traced register writes, the frames the panel received, the captured console text and
 * the LCD rows. The last test takes the full path instead, from generated files through the
 * project loader to panel colours.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pattern/loader.h"
#include "pattern/select.h"
#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/pattern/pictures.h"
#include "tests/support/station_test.h"
#include "tools/patgen/patterns.h"

namespace {

// One 32-bit word per pixel, 1536000 bytes in all.
constexpr int32_t kFullScreen = 800 * 480 * 4;

// Fixture that builds directory entries directly, so that selection can be tested without files or
// the loader.
class Selection : public testsupport::StationTest {
protected:
    // A loaded picture put straight into the directory.
    void slot(int index, const char* display, const char* bitmap, int32_t bytes, int32_t address,
              uint8_t used = 1) {
        // The entry is cleared first, so nothing from an earlier use of the same slot survives.
        // Both names are copied with strcpy and must fit their fields.
        DispBitmapHeader& h = BitmapDirectory[index];
        h = {};
        std::strcpy(h.DisplayName, display);
        std::strcpy(h.BitmapName, bitmap);
        h.NrOfBytes = bytes;
        h.DdrAddress = address;
        h.UsedFlag = used;
    }
    // Register and value of each traced FPGA write, in the order they happened. Clear the trace
    // before the call under test, or the test's own WriteFpgaReg calls can show up here too.
    std::vector<std::pair<uint64_t, uint64_t>> fpga_writes() {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& e : trace().of("fpga", "write")) out.emplace_back(e.a, e.b);
        return out;
    }
    sim::PanelModel& panel() { return hw().panel; }
};

TEST_F(Selection, ByteCountPerInterfaceType) {
    // With L the padded length in bytes, reg54 is a share of L plus a fixed offset chosen by type:
    // L/2 + 1 for 4, L for 7 and 11, 3L/4 + 1 for 5 and 10, L/2 - 2 for 13 and 14, 3L/4 - 2 for 1,
    // 3L/8 - 2 for 17, L - 2 for 2 and 3, and 3L/4 for 9 and 0. The short rows show the padding:
    // 100 bytes are 25 words, padded to 32, so L = 128 and type 9 gives 96. In the 1027 row the
    // three odd bytes are dropped, leaving 256 words and L = 1024.
    struct Case {
        uint32_t type;
        int32_t bytes;
        uint32_t reg54;
    } cases[] = {
        {4, kFullScreen, 768001},
        {7, kFullScreen, 1536000},
        {11, kFullScreen, 1536000},
        {5, kFullScreen, 1152001},
        {10, kFullScreen, 1152001},
        {13, kFullScreen, 767998},
        {14, kFullScreen, 767998},
        {1, kFullScreen, 1151998},
        {17, kFullScreen, 575998},
        {2, kFullScreen, 1535998},
        {3, kFullScreen, 1535998},
        {9, kFullScreen, 1152000},
        {0, kFullScreen, 1152000},
        {9, 100, 96},
        {4, 100, 65},
        {17, 100, 46},
        {13, 1027, 510},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.bytes << " bytes");
        slot(3, "pattern", "p.bmp", c.bytes, 4096);
        WriteFpgaReg(0x50, c.type);
        // Removes the write to 0x50 just made, since the comparison below is with the complete
        // list of writes.
        trace().clear();
        testsupport::CaptureOutput out(stdout);
        ASSERT_EQ(Select_Ram_Bitmap("pattern", "p.bmp"), 3);
        const uint32_t L = 4 * Padded_Words(c.bytes);
        // The order is part of the check: half the padded length, then the picture's address, then
        // the count for the interface type.
        const std::vector<std::pair<uint64_t, uint64_t>> expected = {
            {0x07, L / 2}, {0x02, 4096}, {0x54, c.reg54}};
        EXPECT_EQ(fpga_writes(), expected);
        EXPECT_EQ(out.text(),
                  "Bitmap Found! Count=3\n"
                  "Bitmap  Name: p.bmp\nDisplay Name: pattern\n"
                  "lReadDataLength :" +
                      std::to_string(L / 2) +
                      "  \n "
                      "lNrDataBytes :" +
                      std::to_string(c.reg54) + "  \n ");
    }
    // The operator sees the last selection's two lines at the bottom of the text.
    std::vector<std::string> rows = hw().lcd.rows();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    // Trailing empty rows have been removed, so the last two entries are the newest text. The
    // check is fatal because size() - 2 would wrap around on a shorter list.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], "Bitmap  Name: p.bmp");
    EXPECT_EQ(rows.back(), "Display Name: pattern");
}

// Each decoy differs from the wanted entry in one respect: the used flag, the case of the display
// name or the case of the bitmap name. The match sits in slot 399, so the search has to go past
// all of them. Shortened names must not match either.
TEST_F(Selection, OnlyALoadedPictureWithBothNamesExactIsFound) {
    slot(0, "pattern", "800x480_red.bmp", 100, 0, 0);  // a failed load
    slot(1, "Pattern", "800x480_red.bmp", 100, 128);
    slot(2, "pattern", "800x480_Red.bmp", 100, 256);
    slot(399, "pattern", "800x480_red.bmp", 100, 384);
    EXPECT_EQ(Find_Bitmap("pattern", "800x480_red.bmp"), 399);
    EXPECT_EQ(Find_Bitmap("Pattern", "800x480_red.bmp"), 1);
    EXPECT_EQ(Find_Bitmap("pattern", "800x480_red"), -1);
    EXPECT_EQ(Find_Bitmap("patter", "800x480_red.bmp"), -1);

    // Known values are planted so that the text printed after a miss can be recognised as coming
    // from the registers: 11 and 22 must appear unchanged, with no write and no change on the LCD.
    WriteFpgaReg(0x07, 11);
    WriteFpgaReg(0x54, 22);
    trace().clear();
    const std::string screen = hw().lcd.screen();
    testsupport::CaptureOutput out(stdout);
    EXPECT_EQ(Select_Ram_Bitmap("pattern", "800x480_blue.bmp"), -1);
    EXPECT_EQ(out.text(), "lReadDataLength :11  \n lNrDataBytes :22  \n ");
    EXPECT_TRUE(fpga_writes().empty());
    EXPECT_EQ(hw().lcd.screen(), screen);
}

TEST_F(Selection, StartSendsTheSelectedPictureToThePanel) {
    // The 1000 words are padded to 1024 on output. Each word has its own value, so a shifted or
    // reordered transfer would show.
    std::vector<uint32_t> words(1000);
    for (size_t i = 0; i < words.size(); ++i) words[i] = 0x00100000u + static_cast<uint32_t>(i);
    auto& memory = hw().fpga.picture_memory();
    memory.assign(2048, 0);
    // Picture memory is indexed in words while the directory holds a byte address, so index 512
    // matches address 2048. The zeros after the copied words are what the 24 padding words pick
    // up.
    std::copy(words.begin(), words.end(), memory.begin() + 512);
    slot(0, "pattern", "p.bmp", 4000, 2048);
    WriteFpgaReg(0x50, 9);
    ASSERT_EQ(Select_Ram_Bitmap("pattern", "p.bmp"), 0);
    trace().clear();
    const uint64_t start = now_ns();
    Start_Bitmap();
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {{0x0C, 0}, {0x51, 0}, {0x51, 1}};
    EXPECT_EQ(fpga_writes(), expected);
    ASSERT_EQ(panel().frame_count(), 1u);
    const auto& f = panel().frames().back();
    EXPECT_EQ(f.address, 2048u);
    // L is 4096 here, so the length register holds L/2 = 2048 and type 9 sends 3L/4 = 3072 bytes.
    EXPECT_EQ(f.length, 2 * 1024u);
    EXPECT_EQ(f.interface, 9u);
    EXPECT_EQ(f.bytes, 3 * 1024u);
    ASSERT_EQ(panel().pixels().size(), 1024u);
    EXPECT_EQ(std::vector<uint32_t>(panel().pixels().begin(), panel().pixels().begin() + 1000),
              words);
    EXPECT_EQ(panel().pixels()[1023], 0u);
    // Start_Bitmap returns when the output has ended, not before.
    EXPECT_FALSE(hw().picture.busy());
    // At least the simulated time for 3072 bytes must have passed on the clock.
    EXPECT_GE(now_ns() - start, hw().picture.ns_per_byte * 3 * 1024);
    EXPECT_EQ(ReadFpgaReg(0x51) & 1u, 0u);
}

// With both the failed and the aborted flag set, the start must return before it writes a
// register.
TEST_F(Selection, StartDoesNothingInAnAbandonedRun) {
    Station.Test_Failed = 1;
    Station.Program_Aborted = 1;
    trace().clear();
    Start_Bitmap();
    EXPECT_TRUE(fpga_writes().empty());
    EXPECT_EQ(panel().frame_count(), 0u);
}

// The busy flag never clears here, so the wait has to end by its own time limit and report it. The
// frame still counts, because the output was started before the wait.
TEST_F(Selection, ADeadFpgaDoesNotHangTheStart) {
    slot(0, "pattern", "p.bmp", 400, 0);
    Select_Ram_Bitmap("pattern", "p.bmp");
    hw().picture.stuck_busy = true;
    testsupport::CaptureOutput out(stdout);
    Start_Bitmap();
    EXPECT_NE(out.text().find("FPGA busy time-out"), std::string::npos);
    EXPECT_EQ(panel().frame_count(), 1u);
}

TEST_F(Selection, PagesSplitThePictureIntoEqualParts) {
    // Each page begins at its index times the picture size divided by the page count: 1536000 / 3
    // = 512000. The length is half a page in bytes, 256000. For type 13 the count is that half
    // less 2, 255998; for type 1 it is three quarters of the page less 2, 383998.
    struct Case {
        uint8_t pages;
        uint32_t type;
        std::vector<uint32_t> addresses;
        uint32_t length;
        uint32_t reg54;  // 0x54 as it stands after the call
    } cases[] = {
        {3, 13, {0, 512000, 1024000}, 256000, 255998}, {3, 1, {0, 512000, 1024000}, 256000, 383998},
        {2, 17, {0, 768000}, 384000, 287998},          {1, 14, {0}, 768000, 767998},
        {3, 9, {0, 512000, 1024000}, 256000, 777},  // other types keep 0x54
    };
    slot(5, "pattern", "p.bmp", kFullScreen, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.pages} << " pages, type " << c.type);
        WriteFpgaReg(0x50, c.type);
        // The planted 777 shows whether the call touched 0x54. For type 9 it must still be there
        // afterwards.
        WriteFpgaReg(0x54, 777);
        // Frames pile up over the cases, so each case looks only at those added after this point.
        const size_t frames = panel().frame_count();
        ASSERT_EQ(Show_Bitmap_Pages("pattern", "p.bmp", c.pages), 5);
        ASSERT_EQ(panel().frame_count(), frames + c.addresses.size());
        for (size_t k = 0; k < c.addresses.size(); ++k) {
            const auto& f = panel().frames()[frames + k];
            EXPECT_EQ(f.address, c.addresses[k]) << k;
            EXPECT_EQ(f.length, c.length) << k;
            EXPECT_EQ(f.bytes, c.reg54) << k;
        }
    }
    // The rows are those of the last case, which has three pages: a blank row, the display name,
    // then one row per page counted from 0.
    EXPECT_EQ(hw().lcd.row(0), "");
    EXPECT_EQ(hw().lcd.row(1), "Display Name: pattern");
    EXPECT_EQ(hw().lcd.row(2), "Bitmap  Name: p.bmp page 0");
    EXPECT_EQ(hw().lcd.row(3), "Bitmap  Name: p.bmp page 1");
    EXPECT_EQ(hw().lcd.row(4), "Bitmap  Name: p.bmp page 2");
}

// Zero pages is refused even for a picture that exists, and an unknown picture is refused with a
// valid page count. Both return -1 before any register write.
TEST_F(Selection, NoPagesOrNoPictureWritesNothing) {
    slot(0, "pattern", "p.bmp", kFullScreen, 0);
    trace().clear();
    EXPECT_EQ(Show_Bitmap_Pages("pattern", "p.bmp", 0), -1);
    EXPECT_EQ(Show_Bitmap_Pages("pattern", "q.bmp", 2), -1);
    EXPECT_TRUE(fpga_writes().empty());
    EXPECT_EQ(panel().frame_count(), 0u);
}

// The generator's pictures, loaded at start and shown: the panel sees their colours.
TEST_F(Selection, GeneratedPicturesReachThePanelWithTheirColours) {
    // The file names must match the generator's spelling to the letter, because selection compares
    // whole names.
    struct Case {
        const char* pattern;
        const char* file;
    } cases[] = {{"red", "800x480_red.bmp"},
                 {"blue", "800x480_bule.bmp"},
                 {"color_bar_v", "800x480_color_bar_v.bmp"},
                 {"flicker_dot_186", "800x480_186.bmp"}};
    for (const auto& c : cases) {
        const patgen::Pattern* p = patgen::find_pattern(c.pattern);
        ASSERT_NE(p, nullptr) << c.pattern;
        ASSERT_EQ(patgen::file_name(*p, 800, 480), c.file);
        // The files have to be in the project's pattern directory before the load, which reads
        // them from there and returns how many it loaded.
        root().write(std::string("usr/projects/P1/pattern/") + c.file,
                     patgen::encode(patgen::render(*p, 800, 480)));
    }
    {
        testsupport::CaptureOutput out(stdout);
        ASSERT_EQ(Load_Project_Bitmaps("P1"), 4);
    }
    WriteFpgaReg(0x50, 9);
    // Shows one file under the display name "pattern". Console output is captured only to keep the
    // test log quiet.
    auto show = [&](const char* file) {
        testsupport::CaptureOutput out(stdout);
        EXPECT_GE(Select_Ram_Bitmap("pattern", file), 0) << file;
        Start_Bitmap();
    };
    show("800x480_red.bmp");
    EXPECT_EQ(panel().uniform_colour(), 0xFF0000u);
    show("800x480_bule.bmp");
    EXPECT_EQ(panel().uniform_colour(), 0x0000FFu);
    show("800x480_color_bar_v.bmp");
    EXPECT_EQ(panel().pixel(0, 0, 800), 0xFFFFFFu);
    // Column 150 lies inside the second bar, and row 479 shows that the bar reaches the bottom.
    EXPECT_EQ(panel().pixel(150, 479, 800), 0xFFFF00u);
    EXPECT_EQ(panel().pixel(799, 200, 800), 0x000000u);
    // Type 9 sends three bytes per pixel: 800 * 480 * 3 = 1152000.
    EXPECT_EQ(panel().frames().back().bytes, 1152000u);
    show("800x480_186.bmp");
    // 186 is 0xBA. Magenta at (0, 0) and (1, 1) with green at (1, 0) shows that the dots alternate
    // along rows and from row to row.
    EXPECT_EQ(panel().pixel(0, 0, 800), 0xBA00BAu);
    EXPECT_EQ(panel().pixel(1, 0, 800), 0x00BA00u);
    EXPECT_EQ(panel().pixel(1, 1, 800), 0xBA00BAu);
}

}  // namespace
