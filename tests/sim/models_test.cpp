// The device models' own behaviour, driven through the platform seam as the station would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "hw/ioctl_abi.h"
#include "platform/platform.h"
#include "platform/registers.h"
#include "sim/eeprom.h"
#include "sim/soc_gpio.h"
#include "sim/soc_iic.h"
#include "sim/station_board.h"

namespace {

// Station clock readings are in nanoseconds, so every duration in these tests is a multiple of
// this.
constexpr uint64_t kMs = 1000000;

// With O_NONBLOCK the read has to report the empty line at once as -1. Returning 0 would look like
// the VTIME timeout that the next test expects from a blocking read.
TEST(SerialLine, NonBlockingReadOfAnEmptyLineFailsWithEagain) {
    sim::StationBoard hw;
    const int fd = plat::open("/dev/ttyS1", O_RDWR | O_NONBLOCK);
    char buf[8];
    // Cleared first, so that the EAGAIN checked below can only come from this read and not from an
    // earlier call.
    errno = 0;
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    plat::close(fd);
}

// One thread both waits and plays the peer, so station time has to advance inside the blocking
// read itself. A peer's answer is therefore scheduled before the read that waits for it.
TEST(SerialLine, BlockingReadsWaitStationTimeAsTheSettingsSay) {
    sim::StationBoard hw;
    const int fd = plat::open("/dev/ttyS1", O_RDWR);
    struct termios t {};
    ASSERT_EQ(plat::tcgetattr(fd, &t), 0);
    // VMIN and VTIME only count outside canonical mode. With VMIN 0 a read returns as soon as any
    // byte is there, or with 0 once VTIME, counted in tenths of a second, has run out.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;  // half a second
    ASSERT_EQ(plat::tcsetattr(fd, TCSANOW, &t), 0);
    char buf[32];

    // Nothing comes: the read ends after VTIME with 0.
    uint64_t t0 = hw.clock().now_ns();
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 0);
    EXPECT_GE(hw.clock().now_ns() - t0, 500 * kMs);
    // The 10 ms of slack covers the read's own cost, yet would still catch a timeout that is off
    // by one VTIME unit of 100 ms.
    EXPECT_LT(hw.clock().now_ns() - t0, 510 * kMs);

    // A peer answers 20 ms later: the read returns then.
    t0 = hw.clock().now_ns();
    // The time is absolute, hence the fresh t0. The 25 ms limit below is far under VTIME, so a
    // read that slept out its full timeout would fail.
    hw.serial.send_at(t0 + 20 * kMs, "X=1.5\r");
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "X=1.5\r");
    EXPECT_LT(hw.clock().now_ns() - t0, 25 * kMs);

    // Canonical mode hands over whole lines.
    t.c_lflag |= ICANON;
    ASSERT_EQ(plat::tcsetattr(fd, TCSANOW, &t), 0);
    // Six bytes are queued but only "one\n" is a whole line, so the first read stops at 4. The
    // second finds "tw" alone and must wait 3 ms for the line feed before it returns "two\n".
    hw.serial.send("one\ntw");
    hw.serial.send_at(hw.clock().now_ns() + 3 * kMs, "o\n");
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 4);
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "two\n");
    plat::close(fd);
}

// Two descriptors share one line here: what is set, flushed or written through one has to show
// through the other.
TEST(SerialLine, SettingsBelongToTheLineAndFlushesDropInput) {
    sim::StationBoard hw;
    const int a = plat::open("/dev/ttyS1", O_RDWR | O_NONBLOCK);
    const int b = plat::open("/dev/ttyS1", O_RDWR);
    struct termios t {};
    // The current settings are fetched first, so that writing them back changes the speed and
    // nothing else.
    plat::tcgetattr(a, &t);
    plat::cfsetospeed(&t, B19200);
    plat::tcsetattr(a, TCSANOW, &t);
    struct termios seen {};
    plat::tcgetattr(b, &seen);
    EXPECT_EQ(cfgetospeed(&seen), static_cast<speed_t>(B19200));
    hw.serial.send("stale");
    EXPECT_EQ(plat::tcflush(b, TCIFLUSH), 0);
    EXPECT_EQ(hw.serial.pending_rx(), 0u);
    hw.serial.send("stale");
    // TCSAFLUSH applies the settings and also discards unread input, so this drops the second
    // "stale" without a tcflush.
    plat::tcsetattr(b, TCSAFLUSH, &t);
    EXPECT_EQ(hw.serial.pending_rx(), 0u);
    std::string heard;
    // The listener is handed bytes as they are written, while tx() keeps its own record. Both must
    // show the writes of the two descriptors joined in the order they were made.
    hw.serial.on_tx([&](std::string_view bytes) { heard += bytes; });
    plat::write(a, "ab", 2);
    plat::write(b, "c", 1);
    EXPECT_EQ(heard, "abc");
    EXPECT_EQ(hw.serial.tx(), "abc");
    plat::close(a);
    plat::close(b);
}

TEST(UsbEndpoint, HostBytesArriveAtTheirTimeInPacketsOf64) {
    sim::StationBoard hw;
    const int fd = plat::open("/dev/vqs_usbd/0", O_RDWR);
    // Seventy bytes are more than one packet holds: they come out as 64 and then 6, even though
    // the buffer has room for 128. An endpoint with nothing to give answers 0, before the bytes
    // arrive as well as after them.
    hw.usb0.host_send_at(2 * kMs, std::string(70, 'q'));
    char buf[128];
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 0);
    // 25344 turns of the loop take one millisecond of station time, so this passes the 2 ms at
    // which the host's bytes are due.
    plat::busy_loop(25344 * 2);
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 64);
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 6);
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 0);
    plat::write(fd, "abc", 3);
    plat::write(fd, "de", 2);
    // writes() keeps the boundary of each write, while the output joins them. take_output() also
    // empties the output, which the next check relies on.
    EXPECT_EQ(hw.usb0.writes(), (std::vector<std::string>{"abc", "de"}));
    EXPECT_EQ(hw.usb0.take_output(), "abcde");
    EXPECT_EQ(hw.usb0.output(), "");
    plat::close(fd);
}

// Unplugging must not lose what the host had already sent: the queue is drained first, and only an
// empty queue on an unplugged endpoint fails. Plugging in again turns that failure back into a
// plain 0.
TEST(UsbEndpoint, AnUnpluggedHostsBytesAreStillReadThenReadsFailWithEshutdown) {
    sim::StationBoard hw;
    const int fd = plat::open("/dev/vqs_usbd/1", O_RDWR);
    hw.usb1.host_send("abc");
    hw.usb1.set_host_connected(false);
    char buf[64];
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 3);
    errno = 0;
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, ESHUTDOWN);
    hw.usb1.set_host_connected(true);
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 0);
    hw.usb1.host_send("left over");
    hw.usb1.drop_queued();
    EXPECT_EQ(hw.usb1.pending(), 0u);
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), 0);
    plat::close(fd);
}

TEST(UsbEndpoint, ReadsGoToTheEndpointOfTheirDescriptorWhicheverWasUsedLast) {
    // Alternating descriptors, and a descriptor closed after use, must not reach a stale
    // endpoint.
    sim::StationBoard hw;
    const int ep0 = plat::open("/dev/vqs_usbd/0", O_RDWR);
    const int ep1 = plat::open("/dev/vqs_usbd/1", O_RDWR);
    hw.usb0.host_send("00");
    hw.usb1.host_send("1");
    char buf[64];
    // Reading a single byte leaves the second "0" queued, so that endpoint 0 still has something
    // to give after endpoint 1 has been used in between.
    EXPECT_EQ(plat::read(ep0, buf, 1), 1);
    EXPECT_EQ(plat::read(ep1, buf, sizeof buf), 1);
    EXPECT_EQ(plat::read(ep0, buf, sizeof buf), 1);
    EXPECT_EQ(plat::read(ep1, buf, sizeof buf), 0);
    plat::close(ep1);
    // The closed descriptor, and -1 as a driver keeps it after closing.
    for (const int fd : {ep1, -1}) {
        // Reset for each descriptor, or the EBADF of the first would let the second pass.
        errno = 0;
        EXPECT_EQ(plat::read(fd, buf, sizeof buf), -1) << fd;
        EXPECT_EQ(errno, EBADF) << fd;
    }
    plat::close(ep0);
}

// Drives the LCD through its device node, by writes for text and ioctls for the cursor and
// colours, and checks the result on the model. Each test gets a fresh board, which outlives the
// descriptor closed in TearDown.
class LcdScreen : public testing::Test {
protected:
    void SetUp() override { fd_ = plat::open("/dev/vqs_lcd", O_RDWR); }
    void TearDown() override { plat::close(fd_); }
    void print(const std::string& s) { plat::write(fd_, s.data(), s.size()); }
    void cursor(int row, int col) {
        // The request packs the row above the low eight bits and the column into them: row 5,
        // column 30 is 0x051E.
        plat::ioctl(fd_, ioabi::kLcdCursor, static_cast<uintptr_t>((row << 8) | col));
    }
    sim::StationBoard hw_;
    int fd_ = -1;
};

TEST_F(LcdScreen, TextWrapsAtColumnFortyAndBreaksAtLineFeeds) {
    // Column 30 leaves ten cells, which "0" to "9" fill. "A" wraps to row 6, and the line feed
    // moves to column 0 of row 7, where "xy" leaves the cursor at column 2. row() gives the text
    // without trailing blanks but keeps the leading ones.
    cursor(5, 30);
    print("0123456789ABCDEF\nxy");
    EXPECT_EQ(hw_.lcd.row(5), std::string(30, ' ') + "0123456789");
    EXPECT_EQ(hw_.lcd.row(6), "ABCDEF");
    EXPECT_EQ(hw_.lcd.row(7), "xy");
    EXPECT_EQ(hw_.lcd.cursor_row(), 7);
    EXPECT_EQ(hw_.lcd.cursor_column(), 2);
    EXPECT_EQ(hw_.lcd.find("ABC"), std::make_optional(std::make_pair(6, 0)));
}

TEST_F(LcdScreen, ColoursApplyToTextWrittenAfterThem) {
    // The high byte is the text colour and the low byte the background. A cell keeps the colours
    // it was written with, so "a" must still show 0x02 after the second request.
    plat::ioctl(fd_, ioabi::kLcdColours, 0x02FF);
    print("a");
    plat::ioctl(fd_, ioabi::kLcdColours, 0xE0FF);
    print("b");
    EXPECT_EQ(hw_.lcd.cell(0, 0).text, 0x02);
    EXPECT_EQ(hw_.lcd.cell(0, 1).text, 0xE0);
    EXPECT_EQ(hw_.lcd.cell(0, 1).background, 0xFF);
}

TEST_F(LcdScreen, ClearEmptiesTheScreenAndTheFrameBufferInTheBackground) {
    plat::ioctl(fd_, ioabi::kLcdColours, 0x02FF);
    cursor(3, 3);
    print("text");
    // The clear uses the background set above, 0xFF, for cells and pixels alike, and takes the
    // cursor home. Without the colour request there would be no known value to compare with.
    plat::ioctl(fd_, ioabi::kLcdClear, 0);
    EXPECT_EQ(hw_.lcd.screen(), "");
    EXPECT_EQ(hw_.lcd.cursor_row(), 0);
    EXPECT_EQ(hw_.lcd.pixel(100, 100), 0xFF);
    EXPECT_EQ(hw_.lcd.cell(3, 3).background, 0xFF);
}

TEST_F(LcdScreen, WritingBelowTheLastRowScrollsUp) {
    cursor(sim::LcdModel::kRows - 1, 0);
    print("last\nafter");
    EXPECT_EQ(hw_.lcd.row(sim::LcdModel::kRows - 2), "last");
    EXPECT_EQ(hw_.lcd.row(sim::LcdModel::kRows - 1), "after");
}

TEST(Gpio, LevelChangesAreTracedForOutputPinsOnly) {
    sim::StationBoard hw;
    const int fd = plat::open("/dev/mem", O_RDWR | O_SYNC);
    // The window starts at 0x48000000, so a register's offset in it is its physical address less
    // that base. GPCCON at 0x56000020 becomes 0x0E000020.
    void* base = plat::map(fd, 0x13000000, 0x48000000);
    ASSERT_NE(base, nullptr);
    const uint32_t gpccon = 0x56000020 - 0x48000000;
    // The data register follows the control register by 4 bytes, and bit 5 stands for GPC5. An
    // input pin drives nothing, so changing its latch must leave no level in the trace.
    plat::store32(base, gpccon + 4, 0x20);  // latch of GPC5 high while still an input
    EXPECT_EQ(hw.trace().count("pin", "level"), 0u);
    // Each pin has two control bits, so those of GPC5 are bits 10 and 11, and the value 01 makes
    // it an output. The latch set earlier appears on the pin now, so the first traced level is 1.
    plat::store32(base, gpccon, 1u << 10);  // GPC5 output: it now drives 1
    plat::store32(base, gpccon + 4, 0x00);  // and then 0
    const auto levels = hw.trace().of("pin", "level");
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].data, "GPC5");
    EXPECT_EQ(levels[0].b, 1u);
    EXPECT_EQ(levels[1].b, 0u);
    hw.soc.gpio().set_input('C', 6, 0);
    // The mask covers pins 5 and 6: pin 5 reads back the 0 it drives, and pin 6 the 0 just put on
    // its input.
    EXPECT_EQ(plat::load32(base, gpccon + 4) & 0x60, 0u);
    plat::unmap(base, 0x13000000);
    plat::close(fd);
}

TEST(DevMem, OnlyTheWholeWindowCanBeMapped) {
    sim::StationBoard hw;
    const int fd = plat::open("/dev/mem", O_RDWR | O_SYNC);
    // A refused mapping comes back as nullptr, not as the MAP_FAILED of mmap, so callers compare
    // with nullptr.
    EXPECT_EQ(plat::map(fd, 0x1000, 0x56000000), nullptr);
    EXPECT_EQ(errno, EINVAL);
    plat::close(fd);
}

TEST(RegisterWindows, EachAccessReachesItsOwnWindowAndAnUnmappedOneIsLoud) {
    sim::StationBoard hw;
    const int fpga = plat::open(sim::FpgaModel::kPath, O_RDWR | O_SYNC);
    const int lcd = plat::open(sim::LcdModel::kPath, O_RDWR | O_SYNC);
    void* regs = plat::map(fpga, ioabi::kFpgaMapLength, 0);
    void* frame = plat::map(lcd, ioabi::kLcdMapLength, 0);
    ASSERT_NE(regs, nullptr);
    ASSERT_NE(frame, nullptr);
    // Alternating windows, as a loop touching two devices does.
    for (uint32_t i = 0; i < 3; ++i) {
        plat::store32(frame, 4 * i, 0xA0B0C0D0u + i);
        // FPGA registers are numbered in 32-bit words: register 0x30 lies at byte offset 0xC0, and
        // writes_to() takes the number, not the offset.
        plat::store32(regs, 4 * 0x30, i);
    }
    EXPECT_EQ(plat::load32(frame, 8), 0xA0B0C0D2u);
    EXPECT_EQ(hw.fpga.writes_to(0x30), (std::vector<uint32_t>{0, 1, 2}));
    // Byte 4 is the lowest byte of the second word, 0xA0B0C0D1, so the frame memory is
    // little-endian.
    EXPECT_EQ(hw.lcd.frame_memory()[4], 0xD1);
    plat::unmap(frame, ioabi::kLcdMapLength);
    EXPECT_EQ(plat::load32(regs, 4 * 0x30), 2u);
    // The death test runs the load in a child process, so the abort there leaves this board and
    // its remaining mapping usable for the lines below.
    EXPECT_DEATH(plat::load32(frame, 0), "outside a mapping");
    plat::unmap(regs, ioabi::kFpgaMapLength);
    plat::close(lcd);
    plat::close(fpga);
}

// Drives the IIC controller through its registers.
class IicBus : public testing::Test {
protected:
    void SetUp() override {
        fd_ = plat::open("/dev/mem", O_RDWR | O_SYNC);
        base_ = plat::map(fd_, 0x13000000, 0x48000000);
        // 0xAF enables acknowledges and the interrupt, leaves the pending bit (0x10) clear and
        // sets the clock to PCLK / 16 / (15 + 1), which is PCLK / 256.
        store(kCon, 0xAF);
        store(kStat, 0x10);
    }
    void TearDown() override {
        plat::unmap(base_, 0x13000000);
        plat::close(fd_);
    }
    static constexpr uint32_t kCon = 0x54000000, kStat = 0x54000004, kDs = 0x5400000C;
    // Takes the register's physical address and turns it into an offset in the mapped window.
    void store(uint32_t a, uint32_t v) { plat::store32(base_, a - 0x48000000, v); }
    uint32_t load(uint32_t a) { return plat::load32(base_, a - 0x48000000); }
    bool wait_pending() {
        // Polling is what moves station time on towards the end of the byte. The bound makes a
        // controller that never raises the pending bit fail the test rather than hang it.
        for (int i = 0; i < 100000; ++i)
            if (load(kCon) & 0x10) return true;
        return false;
    }
    // Sends select, word address and data as one write transfer. Returns the ack of each.
    std::vector<bool> write_transfer(uint8_t select, std::vector<uint8_t> bytes) {
        std::vector<bool> acks;
        // The select byte has to be in the data register before the start, since the start
        // condition sends whatever is there.
        store(kDs, select);
        store(kStat, 0xF0);
        EXPECT_TRUE(wait_pending());
        // Bit 0 of the status is set when no acknowledge came, hence the negation.
        acks.push_back(!(load(kStat) & 1));
        for (uint8_t b : bytes) {
            store(kDs, b);
            // Writing the control register with the pending bit clear releases the bus for the
            // next byte, so the data must already be loaded. The loop goes on after a missing
            // acknowledge, and the caller gets one entry for every byte, the select first.
            store(kCon, 0xAF);
            EXPECT_TRUE(wait_pending());
            acks.push_back(!(load(kStat) & 1));
        }
        // 0xD0 is the start value 0xF0 with the busy bit (0x20) taken away, which asks for a stop.
        // The stop goes out only once the pending bit is cleared after it.
        store(kStat, 0xD0);
        store(kCon, 0xAF);
        return acks;
    }
    sim::StationBoard hw_;
    int fd_ = -1;
    void* base_ = nullptr;
};

TEST_F(IicBus, PendingComesOneByteTimeAfterTheStartAndTheBusFreesAfterTheStop) {
    const uint64_t t0 = hw_.clock().now_ns();
    store(kDs, 0xA0);
    store(kStat, 0xF0);
    EXPECT_TRUE(load(kStat) & 0x20) << "bus busy after the start";
    ASSERT_TRUE(wait_pending());
    const uint64_t byte_ns = hw_.soc.iic().byte_ns();
    EXPECT_GE(hw_.clock().now_ns() - t0, byte_ns);
    EXPECT_NEAR(static_cast<double>(byte_ns), 45400.0, 200.0);  // 9 clocks at PCLK/256
    store(kStat, 0xD0);
    store(kCon, 0xAF);
    // The stop takes time on the bus as well: the busy bit is still set straight after the request
    // and has gone 10 us later.
    EXPECT_TRUE(load(kStat) & 0x20);
    plat::busy_loop(25344 / 100);  // 10 us
    EXPECT_FALSE(load(kStat) & 0x20);
}

TEST_F(IicBus, AbsentDeviceIsNotAcknowledged) {
    const auto acks = write_transfer(0x40, {1});
    EXPECT_EQ(acks, (std::vector<bool>{false, false}));
}

TEST_F(IicBus, EepromPageBufferRollsOverAndRefusesDuringTheWriteCycle) {
    std::vector<uint8_t> bytes{0x0C};  // word address 0x0C of block 0
    // Six bytes from 0x0C in a page of 16: 0x40 to 0x43 fill 0x0C to 0x0F, then 0x44 and 0x45 land
    // at 0x00 and 0x01. Address 0x10 in the next page stays erased at 0xFF.
    for (uint8_t i = 0; i < 6; ++i) bytes.push_back(static_cast<uint8_t>(0x40 + i));
    write_transfer(0xA0, bytes);
    auto& e = hw_.soc.eeprom();
    // 0x0C..0x0F, then round to the start of the same page.
    EXPECT_EQ(e.at(0x0C), 0x40);
    EXPECT_EQ(e.at(0x0F), 0x43);
    EXPECT_EQ(e.at(0x00), 0x44);
    EXPECT_EQ(e.at(0x01), 0x45);
    EXPECT_EQ(e.at(0x10), 0xFF);
    // Too soon: the device is busy writing and does not answer; the bytes are lost.
    const auto acks = write_transfer(0xA0, {0x20, 0x99});
    EXPECT_FALSE(acks[0]);
    EXPECT_EQ(e.at(0x20), 0xFF);
    // The refusal counts once for the whole transfer, not once for each byte that went unanswered.
    EXPECT_EQ(e.refused(), 1);
    plat::busy_loop(25344 * 2);
    EXPECT_TRUE(write_transfer(0xA0, {0x20, 0x99})[0]);
    EXPECT_EQ(e.at(0x20), 0x99);
}

TEST(Faults, ReadWriteAndIoctlOfANodeCanFail) {
    sim::StationBoard hw;
    const int fd = plat::open("/dev/vqs_usbd/0", O_RDWR);
    // Faults are keyed by the node's path, and reads and writes have separate tables, so one node
    // can fail each with its own errno.
    hw.faults().read_errno["/dev/vqs_usbd/0"] = EPIPE;
    hw.faults().device_write_errno["/dev/vqs_usbd/0"] = ESHUTDOWN;
    char buf[4];
    errno = 0;
    EXPECT_EQ(plat::read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(plat::write(fd, "x", 1), -1);
    EXPECT_EQ(errno, ESHUTDOWN);
    // A write that fails must not reach the endpoint's record either.
    EXPECT_TRUE(hw.usb0.writes().empty());
    plat::close(fd);
}

TEST(FpgaBlockWrite, WithoutStoringTheDataTheBlockIsRecordedAndBusyAsLong) {
    for (const bool store : {true, false}) {
        SCOPED_TRACE(store);
        sim::StationBoard hw;
        hw.fpga.store_block_data = store;
        // Ten words at 1000 ns take 10 us, and a poll costs 2 us.
        hw.fpga.block_ns_per_word = 1000;  // ten words: five polls
        // The pattern makes untouched words recognisable. The memory is sized in words but
        // addressed in bytes: the block at 0x40 covers words 16 to 25, well inside the 64.
        hw.fpga.picture_memory().assign(64, 0xDEADBEEF);
        const int fd = plat::open("/dev/vqs_fpga", O_RDWR);
        void* regs = plat::map(fd, ioabi::kFpgaMapLength, 0);
        ASSERT_NE(regs, nullptr);
        // Register 0x04 holds the destination of the block, which comes back below as the recorded
        // address 0x40.
        plat::store32(regs, 0x04 * 4, 0x40);
        const std::vector<uint32_t> words = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        ioabi::FpgaBlock rec{0x80, reinterpret_cast<uintptr_t>(words.data()), 10};
        ASSERT_EQ(plat::ioctl(fd, ioabi::kFpgaWriteBlock, reinterpret_cast<uintptr_t>(&rec)), 0);
        const uint64_t start = hw.clock().now_ns();
        while (plat::ioctl(fd, ioabi::kFpgaBusy, 0) != 0) {
        }
        // Busy for the whole transfer, give or take the one poll that saw its end.
        const uint64_t busy = hw.clock().now_ns() - start;
        EXPECT_GE(busy, 10 * hw.fpga.block_ns_per_word);
        EXPECT_LE(busy, 10 * hw.fpga.block_ns_per_word + sim::Board::kSyscallNs);

        ASSERT_EQ(hw.fpga.blocks().size(), 1u);
        EXPECT_EQ(hw.fpga.blocks()[0].command, 0x80u);
        EXPECT_EQ(hw.fpga.blocks()[0].count, 10u);
        EXPECT_EQ(hw.fpga.blocks()[0].address, 0x40u);
        for (uint32_t i = 0; i < 10; ++i)
            EXPECT_EQ(hw.fpga.picture_word(0x40 + 4 * i), store ? words[i] : 0xDEADBEEFu) << i;
        EXPECT_EQ(hw.fpga.picture_memory().size(), 64u);
        plat::unmap(regs, ioabi::kFpgaMapLength);
        plat::close(fd);
    }
}

// A station spinning on the busy request sees the transfer end at the very station time a
// poll of the spin would, however many polls the board lets it skip; a peer's action due
// meanwhile still runs at its time, with the polls around it, and a poll after other work
// is answered as it comes.
TEST(FpgaBlockWrite, ASpinOnTheBusyRequestEndsWhenTheTransferDoes) {
    struct Case {
        const char* name;
        uint64_t words;
        uint64_t action_at_ns;  // after the block write; 0: none
    };
    const Case cases[] = {
        {"a short transfer", 3, 0},
        {"a picture", 384000, 0},
        {"a peer acting part way", 384000, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::StationBoard hw;
        hw.fpga.store_block_data = false;
        const int fd = plat::open("/dev/vqs_fpga", O_RDWR);
        const std::vector<uint32_t> words(c.words, 7);
        ioabi::FpgaBlock rec{0x80, reinterpret_cast<uintptr_t>(words.data()),
                             static_cast<uint32_t>(c.words)};
        ASSERT_EQ(plat::ioctl(fd, ioabi::kFpgaWriteBlock, reinterpret_cast<uintptr_t>(&rec)), 0);
        const uint64_t start = hw.clock().now_ns();
        const uint64_t end = start + c.words * hw.fpga.block_ns_per_word;
        uint64_t acted_ns = 0;
        if (c.action_at_ns)
            hw.clock().at(start + c.action_at_ns, [&] { acted_ns = hw.clock().now_ns(); });
        uint64_t polls = 0;
        while (plat::ioctl(fd, ioabi::kFpgaBusy, 0) != 0) ++polls;
        // The spin's last poll: the first one whose time (after its 2 us) reaches the end.
        const uint64_t spin_polls = (end - start + sim::Board::kSyscallNs - 1) / sim::Board::kSyscallNs;
        // Polls end on whole multiples of 2 us, so the transfer's length is rounded up: one of
        // 7000 ns takes (7000 + 1999) / 2000 = 4 polls and the spin ends at 8000 ns. Skipped polls
        // must not change that time.
        EXPECT_EQ(hw.clock().now_ns(), start + spin_polls * sim::Board::kSyscallNs);
        EXPECT_LE(polls, spin_polls);
        if (c.action_at_ns) {
            EXPECT_GE(acted_ns, start + c.action_at_ns);
            // An action may run late by less than one poll, so the board must not skip past one
            // that is due.
            EXPECT_LT(acted_ns, start + c.action_at_ns + sim::Board::kSyscallNs);
        } else {
            EXPECT_LE(polls, 10u) << "the board spun the polls itself";
        }
        plat::close(fd);
    }

    // Polls with other work between them (a register access) are one poll each: 2 us.
    sim::StationBoard hw;
    const int fd = plat::open("/dev/vqs_fpga", O_RDWR);
    void* regs = plat::map(fd, ioabi::kFpgaMapLength, 0);
    ASSERT_NE(regs, nullptr);
    const std::vector<uint32_t> words(384000, 7);
    ioabi::FpgaBlock rec{0x80, reinterpret_cast<uintptr_t>(words.data()), 384000};
    ASSERT_EQ(plat::ioctl(fd, ioabi::kFpgaWriteBlock, reinterpret_cast<uintptr_t>(&rec)), 0);
    for (int i = 0; i < 20; ++i) {
        const uint64_t before = hw.clock().now_ns();
        EXPECT_EQ(plat::ioctl(fd, ioabi::kFpgaBusy, 0), 1);
        // The register access falls outside the measured span but breaks up the run of polls, so
        // none may be skipped and each costs exactly one system call. The transfer is long enough
        // to be busy through all twenty.
        EXPECT_EQ(hw.clock().now_ns() - before, sim::Board::kSyscallNs);
        (void)plat::load32(regs, 0);
    }
    plat::unmap(regs, ioabi::kFpgaMapLength);
    plat::close(fd);
}

}  // namespace

// A long session bounds what the models remember; the newest part is always kept whole,
// and without a limit (tests) everything stays.
TEST(History, ALimitKeepsTheNewestRecordsAndBoundsTheRest) {
    // A limit of 0 means no limit. The same number counts bytes for the serial line and whole
    // writes for the USB endpoint.
    for (const size_t limit : {size_t{0}, size_t{8}}) {
        SCOPED_TRACE(limit);
        sim::StationBoard hw;
        hw.board.set_history_limit(limit);
        const int serial = plat::open("/dev/ttyS1", O_RDWR | O_NONBLOCK);
        const int usb = plat::open("/dev/vqs_usbd/0", O_RDWR);
        std::string sent;
        for (int i = 0; i < 100; ++i) {
            const std::string piece = std::to_string(i) + ";";
            ASSERT_EQ(plat::write(serial, piece.data(), piece.size()),
                      static_cast<ssize_t>(piece.size()));
            ASSERT_EQ(plat::write(usb, piece.data(), piece.size()),
                      static_cast<ssize_t>(piece.size()));
            sent += piece;
        }
        const std::string& tx = hw.serial.tx();
        if (limit == 0) {
            EXPECT_EQ(tx, sent);
            EXPECT_EQ(hw.usb0.writes().size(), 100u);
        } else {
            // The record may grow to just under twice the limit before it is cut back, so with a
            // limit of 8 it holds 8 to 15 entries.
            EXPECT_GE(tx.size(), limit);
            EXPECT_LT(tx.size(), 2 * limit);
            EXPECT_EQ(sent.substr(sent.size() - tx.size()), tx);  // the newest bytes, in order
            // An assertion rather than an expectation, because back() below needs at least one
            // entry.
            ASSERT_GE(hw.usb0.writes().size(), limit);
            EXPECT_LT(hw.usb0.writes().size(), 2 * limit);
            EXPECT_EQ(hw.usb0.writes().back(), "99;");
        }
        plat::close(serial);
        plat::close(usb);
    }
}
