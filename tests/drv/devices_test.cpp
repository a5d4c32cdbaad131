// The character devices: what each node received from the device layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "drv/drv.h"
#include "hw/ioctl_abi.h"
#include "tests/support/station_test.h"

namespace {

using testsupport::StationBoardTest;
using testsupport::StationTest;

// Picks one request code out of a node's ioctl events: the trace keeps the request in field a and
// the argument in field b. Tests compare the whole returned vector, so a repeated or missing call
// fails just as a wrong argument does.
std::vector<uint64_t> ioctl_args(sim::Trace& t, const std::string& path, unsigned long request) {
    std::vector<uint64_t> out;
    for (const auto& e : t.of(path, "ioctl"))
        if (e.a == request) out.push_back(e.b);
    return out;
}

// ---- serial line ----

class Serial : public StationTest {};

TEST_F(Serial, BringUpMakesTheLineRaw115200With8N1AndSoftwareFlowControl) {
    const auto& s = hw().serial;
    // O_NONBLOCK is what lets a receive on an idle line return at once instead of waiting for the
    // first byte. The next test relies on it.
    EXPECT_EQ(board().find("/dev/ttyS1")->last_open_flags(), O_RDWR | O_NONBLOCK | O_SYNC);
    EXPECT_EQ(s.input_speed(), static_cast<speed_t>(B115200));
    EXPECT_EQ(s.output_speed(), static_cast<speed_t>(B115200));
    const auto& t = s.settings();
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    // What the driver had and bring-up does not touch stays.
    EXPECT_NE(t.c_iflag & ICRNL, 0u);
    // ONLCR staying set is harmless to outgoing text, because termios applies it only while OPOST
    // is on, and OPOST was checked to be off above. ECHOK likewise needs ICANON to have any
    // effect.
    EXPECT_NE(t.c_oflag & ONLCR, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_NE(t.c_lflag & ECHOK, 0u);
    EXPECT_EQ(trace().count("/dev/ttyS1", "ioctl"), 1u) << "settings applied in one call";
}

TEST_F(Serial, SendsAndReceivesWithoutBlocking) {
    char buf[16];
    errno = 0;
    // Nothing has arrived yet. The bound admits zero as well as a negative result, so a caller has
    // to treat every value below 1 as "no data" and not only -1.
    EXPECT_LE(drvUARTRecv(buf, sizeof buf), 0);
    EXPECT_EQ(drvUARTSend("MES\r\n", 5), 5);
    EXPECT_EQ(hw().serial.tx(), "MES\r\n");
    hw().serial.send("ok\n");
    ASSERT_EQ(drvUARTRecv(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "ok\n");
}

// The base fixture leaves bring-up to the test, which therefore calls the init function itself.
// The Serial tests above find the line already open.
class SerialDown : public StationBoardTest {};

TEST_F(SerialDown, TearDownFlushesThenCloses) {
    ASSERT_EQ(drvUARTInit(), 0);
    drvUARTDeinit();
    EXPECT_FALSE(board().find("/dev/ttyS1")->is_open());
    // A repeated tear-down has to be a no-op. The close count below covers both calls, so a second
    // close of the same descriptor would make it 2.
    drvUARTDeinit();
    EXPECT_EQ(trace().count("/dev/ttyS1", "close"), 1u);
}

// ---- USB endpoints ----

class UsbBringUp : public StationBoardTest {};

TEST_F(UsbBringUp, OpensBothEndpointsAndDrainsWhatWaits) {
    hw().usb0.host_send(std::string(150, 'a'));
    hw().usb1.host_send(std::string(64, 'b'));
    ASSERT_EQ(drvUSBInit(), 0);
    EXPECT_EQ(hw().usb0.pending(), 0u);
    EXPECT_EQ(hw().usb1.pending(), 0u);
    // Packets hold at most 64 bytes, so the 150 waiting on endpoint 0 are 64 + 64 + 22, three
    // reads. Endpoint 1 has exactly one full packet, the case where a full read does not mean that
    // more follows.
    EXPECT_EQ(hw().usb0.packets_read(), 3);
    for (auto* ep : {&hw().usb0, &hw().usb1})
        EXPECT_EQ(ep->last_open_flags(), O_RDWR | O_TRUNC | O_SYNC);
    drvUSBDeinit();
    // Endpoint 1 closes first.
    std::vector<std::string> closes;
    for (const auto& e : trace().events())
        if (e.what == "close") closes.push_back(e.source);
    EXPECT_EQ(closes, (std::vector<std::string>{"/dev/vqs_usbd/1", "/dev/vqs_usbd/0"}));
}

class Usb : public StationTest {};

TEST_F(Usb, EndpointsAboveOneAreRefused) {
    char buf[8] = "x";
    // 2 is the first index past the valid pair. 0xFFFFFFFF would be -1 in a signed comparison and
    // slip under an upper limit, so the index must be compared as unsigned.
    for (uint32_t ep : {2u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(drvUSBSend(ep, buf, 1), -1);
        EXPECT_EQ(drvUSBRecv(ep, buf, sizeof buf), -1);
    }
    EXPECT_TRUE(hw().usb0.writes().empty());
    EXPECT_TRUE(hw().usb1.writes().empty());
}

TEST_F(Usb, ReadsOnePacketAtATimeAndReturnZeroWhenEmpty) {
    char buf[200];
    EXPECT_EQ(drvUSBRecv(0, buf, sizeof buf), 0);
    // 100 bytes arrive as packets of 64 and 36. The first read stops at the packet's end although
    // the buffer has room for 200; the 10-byte read takes part of the second packet, and the
    // remaining 26 stay queued for the read after it, so a short buffer loses nothing.
    hw().usb1.host_send(std::string(100, 'u'));
    EXPECT_EQ(drvUSBRecv(1, buf, sizeof buf), 64);
    EXPECT_EQ(drvUSBRecv(1, buf, 10), 10);
    EXPECT_EQ(drvUSBRecv(1, buf, sizeof buf), 26);
    EXPECT_EQ(drvUSBRecv(1, buf, sizeof buf), 0);
    EXPECT_EQ(drvUSBSend(0, "done", 4), 4);
    EXPECT_EQ(hw().usb0.writes(), (std::vector<std::string>{"done"}));
}

// ---- display ----

class Lcd : public StationTest {};

// The low byte of the word supplies the top three bits of the result, the middle byte the next
// three and the third byte the last two, each cut to its highest bits. For 0x8F0000, 0x8F >> 6 = 2
// gives 0x02; for 0x3F1FDF, 0xDF >> 5 = 6 gives 6 << 5 = 0xC0, while 0x1F and 0x3F are too small
// to leave a bit. The fourth byte is ignored, as 0xFF000000 shows.
TEST_F(Lcd, ColourWordsBecomeRrrgggbbBytes) {
    struct Case {
        uint32_t colour;
        uint8_t byte;
    };
    const Case cases[] = {
        {0xFFFFFF, 0xFF}, {0x8F0000, 0x02}, {0x00FF00, 0x1C}, {0x0000FF, 0xE0}, {0x000000, 0x00},
        {0xC00000, 0x03}, {0x00E000, 0x1C}, {0x00001F, 0x00}, {0x3F1FDF, 0xC0}, {0xFF000000, 0x00},
    };
    for (const Case& c : cases) EXPECT_EQ(drvColourByte(c.colour), c.byte) << std::hex << c.colour;
}

TEST_F(Lcd, BringUpMapsTheFrameBufferAndSendsTheInitialColours) {
    EXPECT_EQ(board().find("/dev/vqs_lcd")->last_open_flags(), O_RDWR | O_SYNC);
    const auto maps = trace().of("/dev/vqs_lcd", "mmap");
    ASSERT_EQ(maps.size(), 1u);
    // 0x20000 bytes are 256 lines of 512 bytes. A line of 320 pixels fills only part of its 512,
    // which is why pixel offsets cannot be computed with 320 as the stride.
    EXPECT_EQ(maps[0].a, 0x20000u);
    // One ioctl carries both slots: slot 1, the text colour, in the high byte and slot 0, the
    // background, in the low byte. 0xFF00 is thus white text on black.
    EXPECT_EQ(ioctl_args(trace(), "/dev/vqs_lcd", ioabi::kLcdColours),
              (std::vector<uint64_t>{0xFF00}));
}

TEST_F(Lcd, SetColourSendsBothSlotsAndReturnsThePrevious) {
    EXPECT_EQ(drvLCDSetColour(0, kColourWhite), 0x000000u);
    EXPECT_EQ(drvLCDSetColour(1, kColourDarkBlue), 0xFFFFFFu);
    trace().clear();
    // By now slot 0 is white (0xFF) and green converts to 0x1C, so changing slot 1 alone still
    // sends the full pair, 0x1CFF. The return value is the colour word as it was given, not the
    // converted byte, so a caller can pass it back later to restore the colour.
    EXPECT_EQ(drvLCDSetColour(1, kColourGreen), 0x8F0000u);
    EXPECT_EQ(ioctl_args(trace(), "/dev/vqs_lcd", ioabi::kLcdColours),
              (std::vector<uint64_t>{0x1CFF}));
    EXPECT_EQ(hw().lcd.text_colour(), 0x1C);
    EXPECT_EQ(hw().lcd.background_colour(), 0xFF);
    trace().clear();
    // The refusal value has all 32 bits set and so differs from white, which is 0x00FFFFFF. Since
    // both refused calls must leave the slots alone, the last call of this test still gets green
    // back.
    EXPECT_EQ(drvLCDSetColour(2, kColourRed), 0xFFFFFFFFu);
    EXPECT_EQ(drvLCDSetColour(0xFFFFFFFF, kColourRed), 0xFFFFFFFFu);
    EXPECT_EQ(trace().count("/dev/vqs_lcd", "ioctl"), 0u);
    EXPECT_EQ(drvLCDSetColour(1, kColourRed), kColourGreen) << "a refused slot changed a colour";
}

// The colours live in the driver and not in the display, and init sends whatever the slots hold.
// 0x123456 converts to 0x44 (0x56 >> 5 = 2 gives 0x40, 0x34 >> 5 = 1 gives 0x04), so the argument
// after reopening is 0xFF44. back() is needed because the fixture's own bring-up already sent a
// pair.
TEST_F(Lcd, ColourSlotsSurviveTheDisplaysTearDown) {
    drvLCDSetColour(0, 0x123456);
    drvLCDDeinit();
    ASSERT_EQ(drvLCDInit(), 0);
    EXPECT_EQ(ioctl_args(trace(), "/dev/vqs_lcd", ioabi::kLcdColours).back(),
              (0xFFu << 8) | drvColourByte(0x123456));
}

TEST_F(Lcd, CursorArgumentPacksRowAndColumn) {
    struct Case {
        uint32_t row, column;
        uint64_t arg;
    };
    // The row goes to bits 8 to 15 and the column to bits 0 to 7, each cut to eight bits: row 13
    // gives 0x0D00, and column 39 is 0x27. Oversized values are neither refused nor clamped; row
    // 0x1FF becomes 0xFF and column 0x128 becomes 0x28.
    const Case cases[] = {{13, 0, 0x0D00},
                          {0, 0, 0},
                          {2, 39, 0x0227},
                          {0x1FF, 0x128, 0xFF28},
                          {0xFFFFFFFF, 1, 0xFF01}};
    for (const Case& c : cases) {
        trace().clear();
        drvLCDSetCursor(c.row, c.column);
        EXPECT_EQ(ioctl_args(trace(), "/dev/vqs_lcd", ioabi::kLcdCursor),
                  (std::vector<uint64_t>{c.arg}));
    }
}

TEST_F(Lcd, TextAppearsAtTheCursorInTheTextColour) {
    drvLCDSetColour(0, kColourWhite);
    drvLCDSetColour(1, kColourDarkBlue);
    EXPECT_EQ(drvLCDClear(), 0);
    EXPECT_EQ(ioctl_args(trace(), "/dev/vqs_lcd", ioabi::kLcdClear), (std::vector<uint64_t>{0}));
    drvLCDSetCursor(13, 0);
    // The returned count is the formatted length: 5 characters of "Vlcd ", 5 for the padded "
    // 3.30" and 2 for " V" make 12.
    EXPECT_EQ(drvLCDPrintf("Vlcd %5.2f V", 3.3), 12);
    drvLCDSetColour(1, kColourRed);
    // Rows have 40 columns, so from column 36 only "FAIL" fits and "!" wraps to row 3. The newline
    // then moves on to column 0 of row 4. Row 13 was written before the switch to red and must
    // keep dark blue, since a cell holds the colour that was set when its text was written.
    drvLCDSetCursor(2, 36);
    drvLCDPrintf("FAIL!\nnext");
    const auto& lcd = hw().lcd;
    EXPECT_EQ(lcd.row(13), "Vlcd  3.30 V");
    EXPECT_EQ(lcd.cell(13, 0).text, 0x02);
    EXPECT_EQ(lcd.cell(13, 0).background, 0xFF);
    EXPECT_EQ(lcd.row(2), std::string(36, ' ') + "FAIL");
    EXPECT_EQ(lcd.row(3), "!");
    EXPECT_EQ(lcd.row(4), "next");
    EXPECT_EQ(lcd.cell(3, 0).text, 0xE0);
}

TEST_F(Lcd, PrintfCutsTextThatDoesNotFitItsBuffer) {
    const std::string long_text(3000, 'x');
    // The result is the number of characters sent, 1023, and not the 3000 that the full text would
    // need, which is what vsnprintf itself reports. The two shorter texts below check the
    // boundary: 1023 characters still fit whole.
    EXPECT_EQ(drvLCDPrintf("%s", long_text.c_str()), 1023);
    ASSERT_EQ(hw().lcd.writes().size(), 1u);
    EXPECT_EQ(hw().lcd.writes()[0], std::string(1023, 'x'));
    EXPECT_EQ(drvLCDPrintf("%s", std::string(1023, 'y').c_str()), 1023);
    EXPECT_EQ(drvLCDPrintf("%s", std::string(1022, 'z').c_str()), 1022);
}

TEST_F(Lcd, PutPixelsWrapsLinesAndStopsAfterTheLastOne) {
    const std::vector<uint32_t> colours{kColourRed, kColourGreen, kColourWhite, kColourDarkBlue};
    drvLCDPutPixels(318, colours.data(), 4);  // x 318, 319 of line 0, then x 0, 1 of line 1
    const auto& lcd = hw().lcd;
    EXPECT_EQ(lcd.pixel(318, 0), 0xE0);
    EXPECT_EQ(lcd.pixel(319, 0), 0x1C);
    EXPECT_EQ(lcd.pixel(0, 1), 0xFF);
    EXPECT_EQ(lcd.pixel(1, 1), 0x02);
    // Bytes run reversed within each 32-bit word: pixel 0 of line 1 is byte 512 + 3.
    drvLCDPutPixels(320 * 7 + 5, colours.data(), 1);
    EXPECT_EQ(lcd.pixel(5, 7), 0xE0);
    // Nothing beyond line 239 (the buffer has 256 lines; the rest must stay untouched).
    const std::vector<uint32_t> many(700, kColourWhite);
    // Position 320 * 239 + 300 leaves 20 visible pixels, x 300 to 319 of the last line. The other
    // 680 of the 700 colours have to be dropped, although the mapped buffer would have room for
    // some of them.
    drvLCDPutPixels(320 * 239 + 300, many.data(), many.size());
    EXPECT_EQ(lcd.pixel(319, 239), 0xFF);
    EXPECT_EQ(lcd.pixel(0, 240), 0x00);
    EXPECT_EQ(lcd.pixel(20, 240), 0x00);
    drvLCDPutPixels(320 * 240, many.data(), 1);
    // The end position overflows: 0xFFFFFFF0 + 100 is 84 in 32 bits. A limit check on the sum
    // alone would accept this call, so the start position must be checked as well.
    drvLCDPutPixels(0xFFFFFFF0u, many.data(), 100);
    EXPECT_EQ(lcd.pixel(0, 240), 0x00);
}

// ---- keys, lamps, encoder ----

class KeysLamps : public StationTest {};

TEST_F(KeysLamps, LampArgumentPacksLampAndState) {
    struct Case {
        uint32_t lamp, state;
        uint64_t arg;
    };
    // The lamp's low four bits go above the state's low four bits: lamp 2, state 1 gives 0x21.
    // Higher bits are cut off on both sides, so lamp 0x13 with state 0x25 becomes 3 and 5, hence
    // 0x35, and acts on lamp 3.
    const Case cases[] = {
        {2, 1, 0x21}, {0, 0, 0x00}, {3, 1, 0x31}, {1, 0xF, 0x1F}, {0x13, 0x25, 0x35}};
    for (const Case& c : cases) {
        trace().clear();
        drvLEDSet(c.lamp, c.state);
        EXPECT_EQ(ioctl_args(trace(), "/dev/vqs_keyled", ioabi::kLedSet),
                  (std::vector<uint64_t>{c.arg}));
    }
    drvLEDSet(2, 1);
    EXPECT_EQ(hw().keyled.lamp(2), 1);
    EXPECT_EQ(hw().keyled.lamp(3), 5) << "set by lamp 0x13, state 0x25 above";
    drvLEDSet(2, 0);
    EXPECT_EQ(hw().keyled.lamp(2), 0);
}

TEST_F(KeysLamps, KeyStateIsTheIoctlResult) {
    hw().keyled.set_key(0, true);
    hw().keyled.set_key(3, true);
    const int expected[5] = {1, 0, 0, 1, 0};
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(drvKeyGet(k), expected[k]) << k;
    // The press begins 1 ms from now and lasts 5 ms. 25344 busy-loop steps take 1 ms of station
    // time, so the second poll comes about 2 ms in, while the key is down, and the third at about
    // 7 ms, after its release at 6.
    hw().keyled.press(2, now_ns() + 1000000, 5000000);
    EXPECT_EQ(drvKeyGet(2), 0);
    drvBusyLoop(25344 * 2);
    EXPECT_EQ(drvKeyGet(2), 1);
    drvBusyLoop(25344 * 5);
    EXPECT_EQ(drvKeyGet(2), 0);
}

class Encoder : public StationTest {};

TEST_F(Encoder, RangeRecordAndValueTravelInBothDirections) {
    EXPECT_EQ(drvEncoderSetRange(-5, 20, 7), 0);
    auto& enc = hw().encoder;
    EXPECT_EQ(enc.minimum(), -5);
    EXPECT_EQ(enc.maximum(), 20);
    EXPECT_EQ(enc.value(), 7);
    enc.turn(100);
    EXPECT_EQ(drvEncoderGet(), 20);
    // The turn starts from the clamped 20, not from 107: 20 - 30 = -10 is clamped to -5. Were the
    // excess of the first turn remembered, 107 - 30 = 77 would still read 20.
    enc.turn(-30);
    EXPECT_EQ(drvEncoderGet(), -5);
    int32_t lo = 0, hi = 0, v = 0;
    EXPECT_EQ(drvEncoderGetRange(&lo, &hi, &v), 0);
    EXPECT_EQ(lo, -5);
    EXPECT_EQ(hi, 20);
    EXPECT_EQ(v, -5);
    hi = 99;
    // Each output pointer may be null, and its field is then skipped while the others are still
    // delivered.
    EXPECT_EQ(drvEncoderGetRange(nullptr, nullptr, &v), 0);
    EXPECT_EQ(hi, 99);
}

// A failed read gives 0, which is also a legal encoder value, so a caller of drvEncoderGet()
// cannot tell the two apart. drvEncoderGetRange() does report the failure and leaves the caller's
// variables as they were. The 42 set first ensures that the 0 comes from the failure.
TEST_F(Encoder, FailingIoctlsGiveZeroAndMinusOne) {
    hw().encoder.set_value(42);
    board().faults().ioctl_errno["/dev/vqs_encoder"] = EIO;
    EXPECT_EQ(drvEncoderGet(), 0);
    int32_t v = 5;
    EXPECT_EQ(drvEncoderGetRange(nullptr, nullptr, &v), -1);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(drvEncoderSetRange(0, 1, 0), -1);
}

// ---- FPGA ----

class Fpga : public StationTest {};

TEST_F(Fpga, RegisterIndicesAboveTheFileAreRefused) {
    // With reads recorded too, the zero count below covers refused reads as well as refused
    // writes.
    trace().set_record_reads(true);
    // Register 0 gets a marker because an index masked to eight bits would turn 256 into 0 and
    // overwrite it. The last check of this test looks for the marker.
    drvFPGAWrite(0x00, 0xAAAA0000);
    drvFPGAWrite(0xFF, 0x55555555);
    EXPECT_EQ(hw().fpga.reg(0xFF), 0x55555555u);
    EXPECT_EQ(drvFPGARead(0xFF), 0x55555555u);
    trace().clear();
    drvFPGAWrite(256, 1);
    drvFPGAWrite(300, 1);
    drvFPGAWrite(0xFFFFFFFF, 1);
    EXPECT_EQ(drvFPGARead(256), 0xFFFFFFFFu);
    EXPECT_EQ(drvFPGARead(0x12345), 0xFFFFFFFFu);
    EXPECT_EQ(trace().count("fpga"), 0u) << "a refused index touched the mapping";
    EXPECT_EQ(hw().fpga.reg(0x00), 0xAAAA0000u);
}

TEST_F(Fpga, BlockWriteHandsTheRecordToTheDriverAndIsBusyUntilDone) {
    std::vector<uint32_t> words(1000);
    for (size_t i = 0; i < words.size(); ++i) words[i] = 0x01000000u + static_cast<uint32_t>(i);
    // Register 0x04 sets where the block lands: word i is found at 0x100 + 4 * i, so the last of
    // the 1000 is at 0x100 + 3996 = 0x109C. Each word carries its own index, which makes a shifted
    // or truncated copy visible at either end.
    drvFPGAWrite(0x04, 0x100);
    drvFPGAWrite(0x08, 2000);
    drvFPGAWrite(0x0C, 2);
    EXPECT_EQ(drvFPGAWriteBlock(words.data(), static_cast<uint32_t>(words.size())), 0);
    ASSERT_EQ(hw().fpga.blocks().size(), 1u);
    EXPECT_EQ(hw().fpga.blocks()[0].command, 0x80u);
    EXPECT_EQ(hw().fpga.blocks()[0].count, 1000u);
    EXPECT_EQ(hw().fpga.picture_word(0x100), 0x01000000u);
    EXPECT_EQ(hw().fpga.picture_word(0x100 + 4 * 999), 0x01000000u + 999);
    EXPECT_NE(drvFPGABusy(), 0);
    // The limit turns a busy flag that never clears into a failed check instead of a hanging test.
    // A poll count above zero confirms that the transfer took time after the call had returned.
    int polls = 0;
    while (drvFPGABusy() != 0 && polls < 100000) ++polls;
    EXPECT_EQ(drvFPGABusy(), 0);
    EXPECT_GT(polls, 0);
}

}  // namespace
