// The simulated driver IC's OTP cell: burnt only by the full programming sequence with
// the enable code, the programming mode and the OTP supply, once, and loaded into the VCOM
// register at power-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panelprog/spi.h"
#include "test_api.h"
#include "tests/panelprog/panel_fixture.h"

namespace {

class DriverIcOtp : public paneltest::PanelTest {
protected:
    // Supplies come first, then the lines are made outputs and put under software control, which
    // the register accesses below rely on.
    void SetUp() override {
        PanelTest::SetUp();
        panel();
        power(true);
        Write_Cont(1);
        EnableInputControl(0);
        OutputDigitalControl(0);
        SelectDigitalSoftwareControl(0xFF70, 0);
        SetDigitalControl(SPI_CS);
    }
    // The IC needs both the DAC 10 rail and VLCD; losing either one counts as a power loss.
    void power(bool on) {
        Out_Dac(10, on ? 10.0f : 0.0f);
        Enable_Vlcd(on ? 1 : 0);
    }
    // Command 0 writes a register and command 4 reads it. Both helpers pass their request through
    // shared globals, so a call overwrites what the one before left there.
    void write(uint32_t reg, uint32_t value) {
        cmd = 0;
        addr = reg;
        Input[0] = value;
        length = 1;
        SPI_RW_Burst(cmd, addr, &DataIn, DataOut, Length);
    }
    uint32_t read(uint32_t reg) {
        cmd = 4;
        addr = reg;
        Input[0] = 0;
        length = 1;
        SPI_RW_Burst(cmd, addr, &DataIn, DataOut, Length);
        return Output[0];
    }
    struct Setup {
        uint32_t enable_code;
        uint32_t mode;
        float supply;
    };
    // Mode, enable code, supply and value must be in place before the steps go to register 4. The
    // 7 in the middle of the sequence is the burning step, reached through 2 and 3 and left the
    // same way.
    void program(uint8_t value, const Setup& s) {
        write(0, s.mode);
        write(2, s.enable_code);
        Out_Dac(9, s.supply);
        write(3, value);
        for (uint32_t step : {2, 3, 7, 3, 2, 0}) write(4, step);
    }
    // The OTP supply off, VLCD off and on again.
    void power_cycle() {
        Out_Dac(9, 0.0f);
        power(false);
        power(true);
    }
};

TEST_F(DriverIcOtp, OnlyTheWholeProgrammingSetUpBurnsTheCell) {
    // The order of the cases matters because they share one IC: the refused set-ups run while the
    // cell is still empty, and the second burn needs the first to have succeeded.
    const Setup good{panelsim::kOtpEnableCode, 7, 7.5f};
    struct {
        const char* name;
        Setup setup;
        const char* refusal;  // start of the reason, nullptr when it burns
    } const cases[] = {
        {"wrong enable code", {panelsim::kOtpEnableCode ^ 0xFFu, 7, 7.5f}, "OTP not enabled"},
        {"no programming mode", {panelsim::kOtpEnableCode, 3, 7.5f}, "not in programming mode"},
        {"OTP supply off", {panelsim::kOtpEnableCode, 7, 0.0f}, "OTP supply"},
        {"everything set", good, nullptr},
        {"second burn", good, "already burnt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t refusals = ic().refusals().size();
        // Refused attempts carry 0x33, so finding 0x9C at the end proves that none of them changed
        // the cell.
        program(c.refusal ? 0x33 : 0x9C, c.setup);
        if (c.refusal) {
            ASSERT_EQ(ic().refusals().size(), refusals + 1);
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(ic().refusals().back().rfind(c.refusal, 0), 0u) << ic().refusals().back();
        } else {
            EXPECT_EQ(ic().refusals().size(), refusals);
        }
        EXPECT_EQ(ic().otp().has_value(),
                  c.refusal == nullptr || std::string(c.name) == "second burn");
    }
    EXPECT_EQ(ic().otp(), 0x9C);
    EXPECT_EQ(read(1), 0u) << "the cell loads at power-up only";
    power_cycle();
    // The first power-up came from SetUp, the second from the power cycle.
    EXPECT_EQ(ic().power_ups(), 2);
    EXPECT_EQ(read(1), 0x9Cu);
    EXPECT_EQ(read(3), 0u);
}

TEST_F(DriverIcOtp, APartialSequenceBurnsNothing) {
    // The first three reach 7 with 2 or 3 skipped; the last goes through both but falls back to 0
    // before the 7.
    const std::vector<std::vector<uint32_t>> sequences = {{7}, {3, 7}, {2, 7}, {2, 3, 0, 7}};
    for (const auto& seq : sequences) {
        write(0, 7);
        write(2, panelsim::kOtpEnableCode);
        Out_Dac(9, 7.5f);
        write(3, 0x40);
        for (uint32_t step : seq) write(4, step);
        write(4, 0);
    }
    EXPECT_FALSE(ic().otp().has_value());
    // A broken sequence is not even judged as an attempt, so it leaves no refusal, unlike a full
    // one with a wrong set-up.
    EXPECT_TRUE(ic().refusals().empty());
}

TEST_F(DriverIcOtp, TheSupplySequenceOfThePanelPowerCyclesTheIc) {
    // A value other than zero, so that the 0 read later shows the loss; the cell is empty and has
    // nothing to load.
    write(1, 0x21);
    // The rail drops while VLCD stays on: the IC loses its registers.
    Out_Dac(10, 0.0f);
    EXPECT_FALSE(ic().powered());
    Out_Dac(10, 10.0f);
    EXPECT_TRUE(ic().powered());
    EXPECT_EQ(read(1), 0u);
    const auto power = trace().of("driver-ic", "power");
    // Looks at the last two events because SetUp has already recorded a power-up.
    ASSERT_GE(power.size(), 2u);
    EXPECT_EQ(power[power.size() - 2].a, 0u);
    EXPECT_EQ(power.back().a, 1u);
}

}  // namespace
