// IIC bus transfers, the EEPROM's page pieces, and the SoC ADC, as the bus and the
// converter saw them.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <utility>
#include <vector>

#include "drv/drv.h"
#include "sim/eeprom.h"
#include "sim/soc_adc.h"
#include "sim/soc_gpio.h"
#include "sim/soc_iic.h"
#include "tests/support/station_test.h"

namespace {

// Counts upward from first, wrapping from 255 to 0, so neighbouring bytes differ and data that
// lands one position off is noticed.
std::vector<uint8_t> pattern(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

class Iic : public testsupport::StationTest {
protected:
    sim::Eeprom24c16& eeprom() { return hw().soc.eeprom(); }
    // Address bytes of every start condition on the bus.
    std::vector<uint64_t> starts() {
        std::vector<uint64_t> out;
        for (const auto& e : trace().of("iic", "start")) out.push_back(e.a);
        return out;
    }
};

TEST_F(Iic, BringUpHandsGpe14And15ToTheControllerAndKeepsGpe0) {
    auto& gpio = hw().soc.gpio();
    // Function fields are two bits wide, which puts pins 14 and 15 in bits 28 to 31 of the port's
    // control register. Pin 0 shares that register, so the hand-over must change only those four
    // bits or the output function set earlier is lost.
    EXPECT_EQ(gpio.function('E', 14), 2u);
    EXPECT_EQ(gpio.function('E', 15), 2u);
    EXPECT_EQ(gpio.function('E', 0), 1u);  // the beeper line of the pin table
    EXPECT_EQ(gpio.up('E') & 0xC000, 0xC000u);
    std::vector<std::pair<uint64_t, uint64_t>> init;
    for (const auto& e : trace().of("iic", "write")) init.emplace_back(e.a, e.b);
    const std::vector<std::pair<uint64_t, uint64_t>> expected{
        {0x54000004, 0}, {0x54000008, 0x10}, {0x54000000, 0xAF}, {0x54000004, 0x10}};
    // The whole list is compared, so the order and the absence of further stores count too: the
    // status register is cleared before the controller is configured and gets its final value
    // last.
    EXPECT_EQ(init, expected);
}

TEST_F(Iic, EepromRequestsAreCutIntoPagePieces) {
    struct Case {
        uint32_t address;
        int count;
        std::vector<std::pair<uint32_t, size_t>> pieces;  // address, length
    };
    // Pages are 16 bytes. A page write in this kind of EEPROM wraps round inside its page, so a
    // piece must end at the boundary or it would overwrite the page's start. The first piece is 16
    // - address % 16 bytes at most: 0x123 leaves 13, then come a full 16 and the last 11 of 40.
    // Data that just fills a page, as at 0x000, must not produce an empty extra piece.
    const Case cases[] = {
        {0x1FA, 20, {{0x1FA, 6}, {0x200, 14}}},
        {0x000, 16, {{0x000, 16}}},
        {0x00F, 2, {{0x00F, 1}, {0x010, 1}}},
        {0x123, 40, {{0x123, 13}, {0x130, 16}, {0x140, 11}}},
        {0x7F8, 8, {{0x7F8, 8}}},
        {0x345, 1, {{0x345, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << std::dec << c.count);
        // The list of page writes grows over all cases, so each case looks only at the entries
        // added after this point.
        const size_t before = eeprom().page_writes().size();
        const auto data = pattern(static_cast<size_t>(c.count), static_cast<uint8_t>(c.address));
        EXPECT_EQ(drvEEPROMWrite(c.address, data.data(), c.count), c.count);
        const auto& writes = eeprom().page_writes();
        ASSERT_EQ(writes.size() - before, c.pieces.size());
        size_t offset = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const auto& w = writes[before + i];
            EXPECT_EQ(w.address, c.pieces[i].first);
            ASSERT_EQ(w.bytes.size(), c.pieces[i].second);
            EXPECT_TRUE(std::equal(w.bytes.begin(), w.bytes.end(), data.begin() + offset));
            offset += w.bytes.size();
        }
        std::vector<uint8_t> back(static_cast<size_t>(c.count));
        EXPECT_EQ(drvEEPROMRead(c.address, back.data(), c.count), c.count);
        EXPECT_EQ(back, data);
    }
    EXPECT_EQ(eeprom().refused(), 0) << "a page write hit the previous one's write cycle";
}

TEST_F(Iic, DeviceSelectCarriesAddressBitsEightToTen) {
    const uint8_t byte = 0x5A;
    for (uint32_t block = 0; block < 8; ++block) {
        trace().clear();
        // Only eight address bits fit in the word address byte; bits 8 to 10 move into bits 1 to 3
        // of the device select. Block 3 makes address 0x342, sent as select 0xA6 followed by 0x42.
        const uint32_t address = (block << 8) | 0x42;
        ASSERT_EQ(drvEEPROMWrite(address, &byte, 1), 1);
        EXPECT_EQ(starts(), (std::vector<uint64_t>{0xA0u | (block << 1)}));
        const auto tx = trace().of("iic", "tx");
        ASSERT_GE(tx.size(), 1u);
        EXPECT_EQ(tx[0].b, 0x42u) << "word address byte";
        EXPECT_EQ(eeprom().at(address), byte);
    }
}

TEST_F(Iic, BlockReadRestartsInReceiveModeAndLeavesTheLastByteUnacknowledged) {
    auto& mem = eeprom().memory();
    for (int i = 0; i < 4; ++i) mem[0x310 + i] = static_cast<uint8_t>(0xC0 + i);
    trace().clear();
    uint8_t out[4] = {};
    ASSERT_EQ(drvEEPROMRead(0x310, out, 4), 4);
    // The first start selects the device for writing, to pass it the word address 0x10; the second
    // has the read bit set, turning 0xA6 into 0xA7. Without the first, the device would read on
    // from wherever its address pointer happened to be.
    EXPECT_EQ(starts(), (std::vector<uint64_t>{0xA6, 0xA7}));
    const auto rx = trace().of("iic", "rx");
    ASSERT_EQ(rx.size(), 4u);
    EXPECT_EQ(rx[0].a, 1u);
    // Withholding the acknowledge tells the device to stop driving the data line, so that the
    // master can put its stop condition on the bus.
    EXPECT_EQ(rx[3].a, 0u) << "the last byte must not be acknowledged";
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xC0, 0xC1, 0xC2, 0xC3}));
    EXPECT_FALSE(hw().soc.iic().bus_busy());
}

TEST_F(Iic, TransfersStoreTheControllerRegistersInTheirOrder) {
    constexpr uint64_t kCon = 0x54000000, kStat = 0x54000004, kDs = 0x5400000C;
    using Stores = std::vector<std::pair<uint64_t, uint64_t>>;
    const uint8_t two[] = {0x11, 0x22};
    const uint8_t pointer[] = {0x20};
    uint8_t in[2] = {};
    struct Case {
        const char* what;
        std::function<int()> run;
        Stores stores;
    };
    // Data has to be in place before the store that sends it: the status store (0xF0) issues the
    // start with the select byte already in kDs, and each store to kCon releases the next byte.
    // The stop goes to kStat before the final kCon store. In the block read the second select is
    // stored as 0xA2 again, the read direction coming from mode 0xB0, and 0x2F is 0xAF with bit 7
    // cleared, for the last byte that stays unacknowledged.
    const Case cases[] = {
        {"plain write",
         [&] { return drvIICWrite(0x52, pointer, 1); },
         {{kDs, 0xA4}, {kStat, 0xF0}, {kDs, 0x20}, {kCon, 0xAF}, {kStat, 0xD0}, {kCon, 0xAF}}},
        // EEPROM 0x1F3: block 1 in the device select, word address 0xF3.
        {"page write",
         [&] { return drvEEPROMWrite(0x1F3, two, 2); },
         {{kDs, 0xA2},
          {kStat, 0xF0},
          {kDs, 0xF3},
          {kCon, 0xAF},
          {kDs, 0x11},
          {kCon, 0xAF},
          {kDs, 0x22},
          {kCon, 0xAF},
          {kStat, 0xD0},
          {kCon, 0xAF}}},
        {"block read",
         [&] { return drvEEPROMRead(0x1F3, in, 2); },
         {{kDs, 0xA2},
          {kStat, 0xF0},
          {kDs, 0xF3},
          {kCon, 0xAF},
          {kDs, 0xA2},
          {kStat, 0xB0},
          {kCon, 0xAF},
          {kCon, 0xAF},
          {kCon, 0x2F},
          {kStat, 0x90},
          {kCon, 0xAF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace().clear();
        EXPECT_GE(c.run(), 1);
        Stores seen;
        for (const auto& e : trace().of("iic", "write")) seen.emplace_back(e.a, e.b);
        EXPECT_EQ(seen, c.stores);
    }
    // The cases depend on their order: the block read fetches the two bytes that the page write
    // before it stored at 0x1F3.
    EXPECT_EQ(std::vector<uint8_t>(in, in + 2), (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_F(Iic, PageWritesWaitTheWriteCycleOfTheDevice) {
    // 0x400 is the start of a page, so 48 bytes make exactly three pieces of 16 and leave two gaps
    // to measure. The device accepts no new write during its internal write cycle, hence the wait
    // between pieces.
    const auto data = pattern(48);
    ASSERT_EQ(drvEEPROMWrite(0x400, data.data(), 48), 48);
    const auto& w = eeprom().page_writes();
    ASSERT_EQ(w.size(), 3u);
    // The counted loop of 32768 steps between pieces is 1.29 ms of station time.
    for (size_t i = 1; i < w.size(); ++i) EXPECT_GE(w[i].t_ns - w[i - 1].t_ns, 1292929u);
    EXPECT_EQ(eeprom().refused(), 0);
}

TEST_F(Iic, NothingToTransferReturnsZeroWithoutBusTraffic) {
    uint8_t b[1] = {};
    // Bring-up has already left controller stores in the trace; they must go before a count of
    // zero can mean anything.
    trace().clear();
    EXPECT_EQ(drvEEPROMWrite(0x10, b, 0), 0);
    // The count is signed, and a negative one is treated like zero. Taken as unsigned, -5 would
    // become a transfer of about four billion bytes.
    EXPECT_EQ(drvEEPROMWrite(0x10, b, -5), 0);
    EXPECT_EQ(drvEEPROMRead(0x10, b, 0), 0);
    EXPECT_EQ(trace().count("iic"), 0u);
}

TEST_F(Iic, PlainTransfersAddressTheDeviceAndReturnTheCount) {
    const uint8_t set_pointer[] = {0x20};
    // The address is the 7-bit form: 0x52 << 1 gives 0xA4, and the read adds the direction bit for
    // 0xA5. A single written byte stores nothing in the EEPROM; it only sets the address pointer,
    // from which the plain read below continues at 0x220.
    EXPECT_EQ(drvIICWrite(0x52, set_pointer, 1), 1);  // EEPROM block 2, word address 0x20
    eeprom().memory()[0x220] = 0x11;
    eeprom().memory()[0x221] = 0x22;
    eeprom().memory()[0x222] = 0x33;
    uint8_t in[3] = {};
    EXPECT_EQ(drvIICRead(0x52, in, 3), 3);
    // The data bytes, not the address byte that the data register still holds at first.
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    // The trace is not cleared in this test, so two starts in all also mean that bring-up itself
    // addressed no device.
    EXPECT_EQ(starts(), (std::vector<uint64_t>{0xA4, 0xA5}));
    EXPECT_EQ(drvIICWrite(0x52, set_pointer, 0), 0);
    EXPECT_EQ(drvIICWrite(0x52, set_pointer, -1), 0);
    EXPECT_FALSE(hw().soc.iic().bus_busy());
}

TEST_F(Iic, ADeadControllerEndsEveryTransferWithMinusOne) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t in[4];
    struct Case {
        const char* what;
        bool dead;
        bool stuck;
    };
    for (const Case c :
         {Case{"no pending flag", true, false}, Case{"bus stays busy", false, true}}) {
        SCOPED_TRACE(c.what);
        // Both flags are assigned in every round, so the second case does not inherit the dead
        // controller of the first.
        hw().soc.iic().dead = c.dead;
        hw().soc.iic().bus_stuck_busy = c.stuck;
        const uint64_t t0 = now_ns();
        EXPECT_EQ(drvIICWrite(0x50, bytes, 4), -1);
        EXPECT_EQ(drvIICRead(0x50, in, 4), -1);
        EXPECT_EQ(drvEEPROMRead(0x20, in, 4), -1);
        if (c.dead) {
            EXPECT_EQ(drvEEPROMWrite(0x20, bytes, 4), -1);
        }
        // Each poll gives up within a bounded station time.
        EXPECT_LT(now_ns() - t0, 500000000u);
    }
}

class Adc : public testsupport::StationTest {};

TEST_F(Adc, ConvertsTheChosenChannelAndReturnsTenBits) {
    auto& adc = hw().soc.adc();
    EXPECT_EQ(adc.adcdly(), 1u);
    // The samples differ per channel, so a conversion of the wrong input is noticed, and bits 10
    // to 15 are set to show that the driver masks them off. The largest value, 707, still fits in
    // ten bits.
    for (uint32_t ch = 0; ch < 8; ++ch)
        adc.set_sample(static_cast<int>(ch), 0xFC00 | (ch * 100 + 7));
    for (uint32_t ch = 0; ch < 8; ++ch) {
        SCOPED_TRACE(ch);
        trace().clear();
        const uint64_t t0 = now_ns();
        EXPECT_EQ(drvADCRead(ch), static_cast<int>(ch * 100 + 7));
        const auto w = trace().of("adc", "write");
        ASSERT_EQ(w.size(), 1u);
        // The channel sits in bits 3 to 5, which are zero in 0x44C1; channel 2 gives 0x44D1.
        // Exactly one store means that selecting the channel and starting the conversion happen
        // together.
        EXPECT_EQ(w[0].b, (ch << 3) | 0x44C1u);
        EXPECT_GE(now_ns() - t0, adc.conversion_ns()) << "result read before the conversion ended";
    }
}

TEST_F(Adc, ChannelAboveSevenOrADeadConverterGivesMinusOne) {
    trace().clear();
    // 8 << 3 is 0x40, a bit that 0x44C1 already has set, so an unchecked channel 8 would quietly
    // convert channel 0. The check must come before the register store, which the zero write count
    // confirms.
    EXPECT_EQ(drvADCRead(8), -1);
    EXPECT_EQ(drvADCRead(0xFFFFFFFF), -1);
    EXPECT_EQ(trace().count("adc", "write"), 0u);
    hw().soc.adc().dead = true;
    EXPECT_EQ(drvADCRead(2), -1);
}

}  // namespace
