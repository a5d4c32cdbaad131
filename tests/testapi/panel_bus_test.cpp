// Single transfers on the FPGA's panel bus against the simulated panel controller: the
// register sequence of each transfer, its result, and the end-of-transfer wait.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/support/station_test.h"

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
using Kind = sim::FpgaPanelBus::Kind;

// Runs single transfers through the Fpga_ functions and compares the register stores, the kind of
// transfer and the result with the simulated panel side. Register 0x51 holds the mode, where 2
// selects single transfers, and the busy flag in bit 0. Commands go to 0x52 with their upper half
// in 0x57, data goes to 0x53, and values read back appear in 0x56. A transfer function returns
// once the transfer has ended or the wait has timed out. Tests call writes() before the action to
// drop earlier stores and again afterwards to get the new ones.
class PanelBus : public testsupport::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        // The two bytes differ so that the command reads can be told apart: the full read gives
        // 0xBE5A, the 8-bit read 0x5A and the high read 0xBE.
        controller().set_status(0xBE5A);
    }
    sim::FpgaPanelBus& bus() { return hw().panel_bus; }
    sim::PanelController& controller() { return hw().panel_controller; }
    // The station's stores to the sequencer and panel-bus registers since the last call.
    Writes writes() {
        Writes out;
        for (const auto& e : trace().of("fpga", "write"))
            if (e.a >= 0x51 && e.a <= 0x57)
                out.emplace_back(static_cast<uint32_t>(e.a), static_cast<uint32_t>(e.b));
        // Drops the whole trace and not just the stores copied above, so a trace count taken
        // before this call no longer holds after it.
        trace().clear();
        return out;
    }
};

struct BusCase {
    const char* name;
    std::function<uint32_t()> call;
    // Pairs of register address and stored value, compared in order.
    Writes writes;
    Kind kind;
    uint32_t result;
};

// Gives a transfer that returns nothing the signature the table needs; the 0 matches the result
// column of the sending rows.
uint32_t none(const std::function<void()>& f) {
    f();
    return 0;
}

// The order of the stores matters as much as their values: the mode comes first because the FPGA
// refuses a port write outside it. The 32-bit command 0x00123456 goes out as 0x12 to 0x57 and then
// 0x3456 to 0x52, and 16-bit data keeps 0x5678 of 0x12345678.
TEST_F(PanelBus, EveryTransferWritesItsPortsAfterSelectingSingleTransferMode) {
    const uint32_t wide = 0x1A5;  // an 8-bit parameter takes the low byte of what is passed
    const BusCase cases[] = {
        {"Send_Command",
         [] { return none([] { Fpga_Send_Command(0x2A); }); },
         {{0x51, 2}, {0x52, 0x2A}},
         Kind::WriteCommand,
         0},
        {"Send_Command8",
         [&] { return none([&] { Fpga_Send_Command8(static_cast<uint8_t>(wide)); }); },
         {{0x51, 2}, {0x52, 0xA5}},
         Kind::WriteCommand,
         0},
        {"Send_Command32",
         [] { return none([] { Fpga_Send_Command32(0x00123456); }); },
         {{0x51, 2}, {0x57, 0x12}, {0x52, 0x3456}},
         Kind::WriteCommand,
         0},
        {"Send_Data",
         [] { return none([] { Fpga_Send_Data(0xDEADBEEF); }); },
         {{0x51, 2}, {0x53, 0xDEADBEEF}},
         Kind::WriteData,
         0},
        {"Send_Data16",
         [] { return none([] { Fpga_Send_Data16(0x12345678); }); },
         {{0x51, 2}, {0x53, 0x5678}},
         Kind::WriteData,
         0},
        {"Read_Command",
         [] { return Fpga_Read_Command(); },
         {{0x51, 2}, {0x52, 0xFFFF}},
         Kind::ReadCommand,
         0xBE5A},
        {"Read_Command8",
         [] { return Fpga_Read_Command8(); },
         {{0x51, 2}, {0x52, 0xFFFF}},
         Kind::ReadCommand,
         0x5A},
        {"Read_Command_High",
         [] { return Fpga_Read_Command_High(); },
         {{0x51, 2}, {0x57, 0xFF}, {0x52, 0xFFFF}},
         Kind::ReadCommand,
         0xBE},
        {"Read_Data",
         [] { return Fpga_Read_Data(); },
         {{0x51, 2}, {0x53, 0xFF}},
         Kind::ReadData,
         0xABCD},
        {"Read_Data8",
         [] { return Fpga_Read_Data8(); },
         {{0x51, 2}, {0x53, 0xFF}},
         Kind::ReadData,
         0xCD},
        {"Read_Data_High",
         [] { return Fpga_Read_Data_High(); },
         {{0x51, 2}, {0x53, 0xFF}},
         Kind::ReadData,
         0xAB},
    };
    for (const BusCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fpga_Send_Command(0x2A);  // select the controller register the reads return
        // The full data read returns this value whole, the 8-bit read its low byte 0xCD and the
        // high read its high byte 0xAB.
        controller().set_read_values(0x2A, {0xABCD});
        // Undoes the mode left by the command above, so each row has to select it itself.
        hw().fpga.set_reg(0x51, 0);
        // A read that fetched its result before the transfer had ended would return this value or
        // a part of it.
        hw().fpga.set_reg(0x56, 0xDEAD);  // a stale read-back value
        writes();
        const size_t before = bus().transfers().size();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(writes(), c.writes);
        ASSERT_EQ(bus().transfers().size(), before + 1);
        EXPECT_EQ(bus().transfers().back().kind, c.kind);
        EXPECT_FALSE(bus().busy()) << "returned before the transfer ended";
    }
    EXPECT_TRUE(bus().errors().empty());
}

TEST_F(PanelBus, ResultReadsTheReadBackWithoutATransfer) {
    hw().fpga.set_reg(0x56, 0x87654321);
    writes();
    EXPECT_EQ(Fpga_Read_Result(), 0x87654321u);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(bus().transfers().empty());
}

TEST_F(PanelBus, DataEightKeepsTheModeWhenItAlreadyReadsSet) {
    struct {
        uint32_t sequencer;  // as picture output or an earlier transfer left it
        Writes writes;
    } const cases[] = {
        {0x0, {{0x51, 2}, {0x53, 0x5A}}},
        {0x2, {{0x53, 0x5A}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequencer);
        hw().fpga.set_reg(0x51, c.sequencer);
        writes();
        Fpga_Send_Data8(0x5A);
        EXPECT_EQ(writes(), c.writes);
        EXPECT_EQ(bus().transfers().back().value, 0x5Au);
    }
    // The 8-bit value is the low byte of what the caller passed.
    const uint32_t wide = 0x1FF;
    // The last row left 0x51 reading 2, so just the data store is expected here.
    Fpga_Send_Data8(static_cast<uint8_t>(wide));
    EXPECT_EQ(writes(), (Writes{{0x53, 0xFF}}));
}

TEST_F(PanelBus, CommandsAndParametersReachTheController) {
    Fpga_Send_Command8(0x2C);
    for (uint8_t b : {0x10, 0x20, 0x30}) Fpga_Send_Data8(b);
    // The upper half is part of the command, so the parameter that follows is filed under 0x10002.
    // If 0x57 kept its 1, the later command 0x05 would arrive as 0x10005.
    Fpga_Send_Command32(0x00010002);
    Fpga_Send_Data16(0xBEEF);
    Fpga_Send_Command(0x05);  // no stale upper part from the 32-bit command
    EXPECT_EQ(controller().parameters(0x2C), (std::vector<uint32_t>{0x10, 0x20, 0x30}));
    EXPECT_EQ(controller().parameters(0x10002), (std::vector<uint32_t>{0xBEEF}));
    EXPECT_EQ(controller().command(), 0x05u);
    EXPECT_TRUE(bus().errors().empty());
}

TEST_F(PanelBus, ADeadFpgaIsGivenUpAfterAboutTwoSeconds) {
    // The busy bit now never drops, so the wait at the end of the transfer runs to its time limit.
    bus().stuck_busy = true;
    hw().fpga.set_reg(0x56, 0x4321);
    testsupport::CaptureOutput console(stdout);
    const uint64_t t0 = now_ns();
    const uint32_t got = Fpga_Read_Data();
    const uint64_t spent = now_ns() - t0;
    // Measured on the simulated clock, with wide bounds of one and three seconds because only the
    // rough length matters.
    EXPECT_GT(spent, 1000 * sim::Operator::kMs);
    EXPECT_LT(spent, 3000 * sim::Operator::kMs);
    // The caller carries on with what the read-back register holds.
    EXPECT_EQ(got, 0x4321u);
    // The reported 0x3 is the single-transfer mode, 2, together with the busy bit, 1.
    EXPECT_EQ(console.text(), "FPGA busy time-out: register 0x51 = 0x00000003\n");
}

TEST_F(PanelBus, AbandonedRunTransfersNothing) {
    Station.Test_Failed = 1;
    Station.Program_Aborted = 1;
    // With a non-zero value in the read-back register, the zeros returned below can come only from
    // the abandoned run.
    hw().fpga.set_reg(0x56, 0x77);
    writes();
    Fpga_Send_Command(1);
    Fpga_Send_Data8(2);
    EXPECT_EQ(Fpga_Read_Data(), 0u);
    EXPECT_EQ(Fpga_Read_Result(), 0u);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(bus().transfers().empty());
}

TEST_F(PanelBus, TheFpgaRefusesPortWritesOutsideSingleTransferModeOrWhileBusy) {
    // Uses raw register stores because the Fpga_ functions select the mode and wait, and so would
    // not provoke a refusal. Of the three data stores, 0x11 meets the wrong mode and 0x33 a
    // running transfer, which gives two errors and the single transfer of 0x22.
    WriteFpgaReg(0x51, 0);
    WriteFpgaReg(0x53, 0x11);
    WriteFpgaReg(0x51, 2);
    WriteFpgaReg(0x53, 0x22);
    WriteFpgaReg(0x53, 0x33);  // the first transfer is still running
    ASSERT_EQ(bus().transfers().size(), 1u);
    EXPECT_EQ(bus().transfers()[0].value, 0x22u);
    EXPECT_EQ(bus().errors().size(), 2u);
    // The busy bit is the FPGA's: storing the mode again does not clear it.
    WriteFpgaReg(0x51, 2);
    EXPECT_EQ(ReadFpgaReg(0x51) & 1u, 1u);
}

}  // namespace
