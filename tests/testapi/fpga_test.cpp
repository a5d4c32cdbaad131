// Direct FPGA access: reset, block transfer, identification.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

// Checks direct access to the FPGA: the timed reset pulse, single registers, block writes and the
// identification words with their text. Tests prepare the simulated chip from behind, call the
// station function, then look at the trace, the registers or the returned text. Reset and block
// transfer also depend on simulated time, so the order of call, check and delay matters there.
constexpr uint64_t kMs = sim::Operator::kMs;

class Fpga : public testsupport::StationTest {};

// Bit 0 is raised with the other bits kept, then cleared with the value cut to a byte: 0x0102
// becomes 0x0103, then 0x02.
TEST_F(Fpga, ResetRaisesTheRequestForOneWaitUnitAndKeepsOnlyTheLowByte) {
    struct {
        uint32_t before, raised, released;
    } const cases[] = {{0x0102, 0x0103, 0x02}, {0, 1, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        hw().fpga.set_reg(0x01, c.before);
        trace().clear();
        Reset_Fpga();
        const auto writes = trace().of("fpga", "write");
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].a, 0x01u);
        EXPECT_EQ(writes[0].b, c.raised);
        EXPECT_EQ(writes[1].b, c.released);
        // The request must last at least 1 ms and less than 1.1 ms.
        EXPECT_GE(writes[1].t_ns - writes[0].t_ns, kMs);
        EXPECT_LT(writes[1].t_ns - writes[0].t_ns, kMs + kMs / 10);
        EXPECT_EQ(hw().fpga.reg(0x01), c.released);
    }
}

TEST_F(Fpga, RegistersAreReachedByTheirIndex) {
    for (uint32_t index : {0x00u, 0x30u, 0xFFu}) {
        // The index is part of the value, so an access to the wrong register shows up.
        WriteFpgaReg(static_cast<uint8_t>(index), 0xC0DE0000 | index);
        EXPECT_EQ(hw().fpga.reg(index), 0xC0DE0000 | index);
        hw().fpga.set_reg(index, ~index);
        EXPECT_EQ(ReadFpgaReg(static_cast<uint8_t>(index)), ~index);
    }
}

TEST_F(Fpga, BlockWriteHandsTheWordsToTheDriverAndIsBusyUntilDone) {
    // Three words take 3000 ns, long enough to be seen as busy right after the call and over once
    // the delay ends.
    hw().fpga.block_ns_per_word = 1000;
    const std::vector<uint32_t> words = {0x11111111, 0x22222222, 0x33333333};
    WriteFpgaReg(0x04, 0x100);
    EXPECT_EQ(Fpga_Write_Block(words.data(), 3), 0);
    ASSERT_EQ(hw().fpga.blocks().size(), 1u);
    EXPECT_EQ(hw().fpga.blocks()[0].command, 0x80u);
    EXPECT_EQ(hw().fpga.blocks()[0].count, 3u);
    // The transfer starts at the 0x100 put in register 0x04, and words lie 4 apart, so 0x104 holds
    // the second.
    EXPECT_EQ(hw().fpga.picture_word(0x104), 0x22222222u);
    EXPECT_NE(Fpga_Busy(), 0);
    Busy_Delay(1);
    EXPECT_EQ(Fpga_Busy(), 0);
}

TEST_F(Fpga, IdentificationWordsBySelector) {
    hw().fpga_ident.set(12345, 2000);
    EXPECT_EQ(Read_Fpga_Id(1), 12345u);
    EXPECT_EQ(Read_Fpga_Id(2), 2000u);
    // 0x101 would pass as 1 if the selector were cut to a byte.
    for (uint32_t wrong : {0u, 3u, 0x101u}) {
        testsupport::CaptureOutput console(stdout);
        EXPECT_EQ(Read_Fpga_Id(wrong), 0u);
        EXPECT_EQ(console.text(), "Wrong parameter for FPGA 12nc\n");
    }
}

TEST_F(Fpga, IdentificationTextFromTheFpgaIntoASixteenByteBuffer) {
    struct {
        uint32_t first, second;
        const char* text;
    } const cases[] = {
        {12345, 2000, "12345.B"},
        {12345, 0, "12345"},
        {332005007, 123, "3320050071.2"},
        {332005007, 0, "3320050070.0"},
        {332005007, 0xFFFFFFFF, "332005007429496"},
    };
    // Behind 332005007 the second word loses its last digit and gets a point: 123 shows as 1.2.
    // Otherwise its thousands pick the letter, 2000 giving B. At most 15 characters and the
    // terminator fit, and the four # bytes reveal any write beyond them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        hw().fpga_ident.set(c.first, c.second);
        char buffer[16 + 4];
        std::memset(buffer, '#', sizeof buffer);
        Format_Fpga_Id(buffer);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(std::memcmp(buffer + 16, "####", 4), 0);
    }
}

// Writes to both registers must leave the words as they were set.
TEST_F(Fpga, IdentificationWordsAreReadOnly) {
    hw().fpga_ident.set(7, 0);
    WriteFpgaReg(0x7F, 99);
    WriteFpgaReg(0x7E, 99);
    EXPECT_EQ(Read_Fpga_Id(1), 7u);
    EXPECT_EQ(Read_Fpga_Id(2), 0u);
}

}  // namespace
