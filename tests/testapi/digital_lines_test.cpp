// The panel's control and data lines: the FPGA register values each function writes, and
// the levels the lines then carry and read back.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "drv/drv.h"
#include "sim/soc_gpio.h"
#include "sim/soc_pwm.h"
#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

// Exercises the station's digital lines on the simulated board and checks both ends: the FPGA
// registers a call leaves behind and the levels that then appear on the lines. Registers 0x40 and
// 0x41 enable the station's drivers, 0x42 and 0x43 put lines under software control, and 0x44 and
// 0x45 hold the software levels. What a read returns depends on all of these, on the buffer
// direction set by Write_Cont or Write_Data, and on what the panel drives. The trace keeps earlier
// accesses, so tests clear it before the calls they check. GPIO switches and PWM outputs follow at
// the end.
class DigitalLines : public testsupport::StationTest {
protected:
    // Reads the simulated register itself, so a check does not lean on the station's own read
    // function.
    uint32_t reg(uint32_t index) { return hw().fpga.reg(index); }
};

// One call and its effect on a single register; a second register written by the same call goes
// unchecked in that row.
struct RegCase {
    const char* name;
    uint32_t index;
    uint32_t before;  // what the register held (a test program may write it directly)
    std::function<void()> call;
    uint32_t after;
};

// The masks follow from the rows. Output forces bit 6 on and bit 7 off, while Set and Reset leave
// both as they were: 0x80 with all bits set gives 0x80 | 0xFF3F = 0xFFBF. Data levels are 24 bits
// wide, so Reset on 0xFFFFFFFF leaves 0xFF000000. Selecting control lines adds 0xC0, which turns
// 0x1234 into 0x12F4. In the enable registers a 1 means the station drives the line, and bits 6
// and 7 stay 0 in both directions.
TEST_F(DigitalLines, RegisterValues) {
    const RegCase cases[] = {
        {"Output control 0", 0x44, 0x1234, [] { OutputDigitalControl(0); }, 0x40},
        {"Output control all", 0x44, 0, [] { OutputDigitalControl(0xFFFF); }, 0xFF7F},
        {"Output control wide", 0x44, 0, [] { OutputDigitalControl(0xFFFFFFFF); }, 0xFF7F},
        {"Set control never sets 7", 0x44, 0x40, [] { SetDigitalControl(0xFFFF); }, 0xFF7F},
        {"Set control keeps 6 and 7", 0x44, 0x80, [] { SetDigitalControl(0xFFFFFFFF); }, 0xFFBF},
        {"Set control ors", 0x44, 0x41, [] { SetDigitalControl(0x0102); }, 0x0143},
        {"Reset control never clears 6", 0x44, 0xFF7F, [] { ResetDigitalControl(0xFFFF); }, 0x40},
        {"Reset control keeps the rest", 0x44, 0xFFFFFFFF, [] { ResetDigitalControl(0xFFFFFFFF); },
         0xFFFF00C0},
        {"Output data", 0x45, 0, [] { OutputDigitalData(0xFFFFFFFF); }, 0x00FFFFFF},
        {"Set data", 0x45, 0x01, [] { SetDigitalData(0xFFFFFFF0); }, 0x00FFFFF1},
        {"Reset data", 0x45, 0xFFFFFFFF, [] { ResetDigitalData(0xFFFFFFFF); }, 0xFF000000},
        {"Reset data some", 0x45, 0x00FF00FF, [] { ResetDigitalData(0x0F0F); }, 0x00FF00F0},
        {"Select control 0", 0x42, 0x1, [] { SelectDigitalSoftwareControl(0, 0); }, 0xC0},
        {"Select control", 0x42, 0, [] { SelectDigitalSoftwareControl(0x1234, 0); }, 0x12F4},
        {"Select data unchanged", 0x43, 0, [] { SelectDigitalSoftwareControl(0, 0xABCDEF01); },
         0xABCDEF01},
        {"Control inputs", 0x40, 0, [] { EnableInputControl(1); }, 0x003F},
        {"Control inputs any", 0x40, 0, [] { EnableInputControl(0x80); }, 0x003F},
        {"Control outputs", 0x40, 0, [] { EnableInputControl(0); }, 0xFF3F},
        {"Data inputs", 0x41, 0, [] { EnableInputData(1); }, 0xFFFF0000},
        {"Data outputs", 0x41, 0, [] { EnableInputData(0); }, 0xFFFFFFFF},
    };
    for (const RegCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting value goes straight into the register, so Set and Reset pass only if they
        // work from what the register holds now, not from a remembered copy.
        WriteFpgaReg(static_cast<uint8_t>(c.index), c.before);
        c.call();
        EXPECT_EQ(reg(c.index), c.after);
    }
}

TEST_F(DigitalLines, SelectWritesControlBeforeData) {
    trace().clear();
    SelectDigitalSoftwareControl(0x3, 0x5);
    const auto writes = trace().of("fpga", "write");
    // Stops here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].a, 0x42u);
    EXPECT_EQ(writes[0].b, 0xC3u);
    EXPECT_EQ(writes[1].a, 0x43u);
    EXPECT_EQ(writes[1].b, 0x5u);
}

TEST_F(DigitalLines, AllHighPutsEveryLineUnderSoftwareControlDrivenHigh) {
    // Set_All_Digital_High does not touch the enable registers, as its four expected writes show,
    // so the drivers must be switched on first for the levels to reach the lines.
    EnableInputControl(0);
    EnableInputData(0);
    trace().clear();
    Set_All_Digital_High();
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    for (const auto& e : trace().of("fpga", "write")) writes.emplace_back(e.a, e.b);
    // Levels come before selection: when 0x42 and 0x43 hand the lines to software, 0x44 and 0x45
    // already hold ones, so no line passes through an old software level.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0x44, 0xFF7F}, {0x45, 0x00FFFFFF}, {0x42, 0xFFFF}, {0x43, 0xFFFFFFFF}};
    EXPECT_EQ(writes, expected);
    // D10 and D11 are the pins that Write_Cont and Write_Data switch; high means the station
    // drives towards the panel.
    EXPECT_EQ(hw().soc.gpio().level('D', 10), 1);
    EXPECT_EQ(hw().soc.gpio().level('D', 11), 1);
    // The reserved line 7 stays low; data lines above 23 have no software level.
    EXPECT_EQ(hw().lines.control(), 0xFF7Fu);
    EXPECT_EQ(hw().lines.data(), 0x00FFFFFFu);
}

// Who drives the lines in one case (buffer direction, enables, software selection, panel and
// engine levels) and what the station must then read.
struct ReadCase {
    const char* name;
    int8_t write_cont;
    uint8_t inputs;
    uint32_t select;
    uint32_t panel;
    uint32_t engine;
    uint32_t read;
};

TEST_F(DigitalLines, ControlInputsReadTheLinesAsTheyAreDriven) {
    const ReadCase cases[] = {
        // The usual read-back: the buffer turned around, every line shows the panel.
        {"read back", 0, 1, 0xFFFF, 0xA5C3, 0, 0xA5C3},
        // Station drives 0..5, the panel drives 6..15 (the station never enables 6 and 7).
        {"upper lines in", 1, 1, 0xFFFF, 0xA5C3, 0, 0xA5FF},
        {"all driven", 1, 0, 0xFFFF, 0xA5C3, 0, 0xFFFF},
        // Lines not under software control carry the picture engine's levels.
        {"engine", 1, 0, 0x000F, 0, 0x5A30, 0x5A3F},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        hw().lines.set_panel_control(c.panel);
        hw().lines.set_engine_control(c.engine);
        SelectDigitalSoftwareControl(c.select, 0);
        // The level register holds 0xFF7F in every case, so a 0 read on a line other than 7 must
        // come from the panel or the engine.
        OutputDigitalControl(0xFFFF);
        Write_Cont(c.write_cont);
        EnableInputControl(c.inputs);
        EXPECT_EQ(InputDigitalControl(), c.read);
    }
}

// A device on the panel side driving control line 6 (a serial bus's data-out).
class DataOutDevice : public sim::ControlLineTarget {
public:
    explicit DataOutDevice(sim::FpgaLines& lines) : lines_(lines) {}
    // Keeps every control state reported to the device, newest last, so back() is what it sees
    // now.
    void lines_changed(uint32_t control, uint32_t) override { seen.push_back(control); }
    // Bit 6 appears in the mask only while the device drives; otherwise the level below has no
    // say.
    uint32_t control_driven() const override { return driving ? 0x0040 : 0; }
    uint32_t control_levels() const override { return level ? 0x0040 : 0; }
    // Both fields change before refresh(), so the lines are worked out once from a consistent
    // pair.
    void drive(bool on, bool high) {
        driving = on;
        level = high;
        lines_.refresh();
    }
    std::vector<uint32_t> seen;

private:
    sim::FpgaLines& lines_;
    bool driving = false;
    bool level = false;
};

TEST_F(DigitalLines, ADeviceAnswersOnLineSixWhileTheStationDrivesTheOthers) {
    DataOutDevice device(hw().lines);
    hw().lines.attach(device);
    // The product's set-up: station drives the lines, every line under software control,
    // line 6's level register bit set as always.
    Write_Cont(1);
    EnableInputControl(0);
    OutputDigitalControl(0);
    SelectDigitalSoftwareControl(0xFFFF, 0);
    struct {
        bool driving;
        bool high;
        uint32_t read;
    } const cases[] = {
        {true, false, 0x0000},  // the device pulls line 6 low against the register's 1
        {true, true, 0x0040},
        {false, false, 0x0040},  // nobody drives it: the board's pull-up
    };
    for (const auto& c : cases) {
        // Labels the cases 2, 3 and 0, in table order.
        SCOPED_TRACE(c.driving * 2 + c.high);
        device.drive(c.driving, c.high);
        EXPECT_EQ(InputDigitalControl() & 0x00C0u, c.read);
        ASSERT_FALSE(device.seen.empty());
        EXPECT_EQ(device.seen.back() & 0x0040u, c.read) << "the device sees its own line";
    }
    // The station's own lines still carry its levels.
    device.drive(true, false);
    SetDigitalControl(0x0130);
    EXPECT_EQ(InputDigitalControl(), 0x0130u);
    EXPECT_EQ(device.seen.back(), 0x0130u);
}

TEST_F(DigitalLines, DataInputsReadTheLinesAsTheyAreDriven) {
    hw().lines.set_panel_data(0x1234ABCD);
    SelectDigitalSoftwareControl(0, 0xFFFFFFFF);
    OutputDigitalData(0x00F0F0F0);
    Write_Data(1);
    EnableInputData(1);
    // Lines 0..15 come from the panel; 16..23 carry the levels, 24..31 have none.
    EXPECT_EQ(InputDigitalData(), 0x00F0ABCDu);
    // Only the buffer direction changes. The enable register still says the station drives 16..31,
    // but with the buffer turned round all 32 lines show the panel.
    Write_Data(0);
    EXPECT_EQ(InputDigitalData(), 0x1234ABCDu);
}

// Each Set or Reset must reach the panel as its own change, without merging or reordering, since a
// bit-banged protocol lives on its edges. From 0x3, clearing bit 0 gives 0x2, clearing bit 1 gives
// 0x0, then setting them in turn gives 0x1 and 0x3.
TEST_F(DigitalLines, BitBangedLinesAreSeenByThePanelInOrder) {
    std::vector<uint32_t> seen;
    hw().lines.on_change([&](uint32_t control, uint32_t) { seen.push_back(control & 0x3); });
    Set_All_Digital_High();
    EnableInputControl(0);
    // Drops the changes caused by the set-up, so the list starts with both lines high.
    seen.clear();
    ResetDigitalControl(0x1);
    ResetDigitalControl(0x2);
    SetDigitalControl(0x1);
    SetDigitalControl(0x2);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x2, 0x0, 0x1, 0x3}));
}

// A switch call and the bit it must leave in the port's data register.
struct PinCase {
    const char* name;
    std::function<void()> call;
    char port;
    int pin;
    int latch;
};

TEST_F(DigitalLines, SwitchesDriveTheirGpioLinesWithTheirPolarity) {
    // The arguments are not all plain booleans. Write_Cont, Set_Spare_Line and Enable_Iout1 give 0
    // for 2, and Write_Data gives 1 for 3, as if the lowest bit decided; Enable_Vlcd treats 2 like
    // 1. Vlcd, Votp and the beeper are active low.
    const PinCase cases[] = {
        {"Write_Cont 1", [] { Write_Cont(1); }, 'D', 10, 1},
        {"Write_Cont 2", [] { Write_Cont(2); }, 'D', 10, 0},
        {"Write_Cont -1", [] { Write_Cont(-1); }, 'D', 10, 1},
        {"Write_Data 3", [] { Write_Data(3); }, 'D', 11, 1},
        {"Write_Data 0", [] { Write_Data(0); }, 'D', 11, 0},
        {"Set_Spare_Line 1", [] { Set_Spare_Line(1); }, 'D', 8, 1},
        {"Set_Spare_Line 2", [] { Set_Spare_Line(2); }, 'D', 8, 0},
        {"Enable_Vlcd 1", [] { Enable_Vlcd(1); }, 'D', 12, 0},
        {"Enable_Vlcd 2", [] { Enable_Vlcd(2); }, 'D', 12, 0},
        {"Enable_Vlcd 0", [] { Enable_Vlcd(0); }, 'D', 12, 1},
        {"Enable_Votp 1", [] { Enable_Votp(1); }, 'D', 14, 0},
        {"Enable_Votp 0", [] { Enable_Votp(0); }, 'D', 14, 1},
        {"Enable_Iout1 1", [] { Enable_Iout1(1); }, 'D', 15, 1},
        {"Enable_Iout1 2", [] { Enable_Iout1(2); }, 'D', 15, 0},
        {"Enable_Iout2 1", [] { Enable_Iout2(1); }, 'C', 5, 1},
        {"Enable_Iout2 0", [] { Enable_Iout2(0); }, 'C', 5, 0},
        {"Enable_Open_Test 1", [] { Enable_Open_Test(1); }, 'C', 6, 1},
        {"Enable_Open_Test 0", [] { Enable_Open_Test(0); }, 'C', 6, 0},
        {"Enable_Beeper 1", [] { Enable_Beeper(1); }, 'E', 0, 0},
        {"Enable_Beeper 0", [] { Enable_Beeper(0); }, 'E', 0, 1},
    };
    // A port's data register lies at 0x56000000 + 0x10 per port + 4, so port D is 0x56000034. The
    // XOR flips the tested pin and keeps its neighbours.
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from the opposite level so that every write shows.
        drvRegWrite(0x56000000 + static_cast<uint32_t>(c.port - 'A') * 0x10 + 4,
                    hw().soc.gpio().dat(c.port) ^ (1u << c.pin));
        c.call();
        EXPECT_EQ((hw().soc.gpio().dat(c.port) >> c.pin) & 1u, static_cast<uint32_t>(c.latch));
    }
}

TEST_F(DigitalLines, ShortingSwitchesVlcdOffFirstAndReleasingLeavesItOff) {
    // Returns the D12 and D13 levels traced since the last call, in order, and empties the trace,
    // so each call covers one step. The low byte of the pin code is the pin number.
    auto levels = [&] {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& e : trace().of("pin", "level"))
            if (e.a == sim::SocGpio::pin_code('D', 12) || e.a == sim::SocGpio::pin_code('D', 13))
                out.emplace_back(e.a & 0xFF, e.b);
        trace().clear();
        return out;
    };
    Enable_Vlcd(1);
    levels();
    Short_Vlcd(1);
    // D12 high switches VLCD off, and it must come before D13 closes the short; the other order
    // would short a live supply.
    EXPECT_EQ(levels(), (std::vector<std::pair<uint64_t, uint64_t>>{{12, 1}, {13, 1}}));
    Short_Vlcd(0);
    EXPECT_EQ(levels(), (std::vector<std::pair<uint64_t, uint64_t>>{{13, 0}}));
    EXPECT_EQ(hw().soc.gpio().level('D', 12), 1);  // VLCD still off
    Enable_Vlcd(1);
    EXPECT_EQ(hw().soc.gpio().level('D', 12), 0);
}

// The duty is cut to its low byte first and clamped second: 300 becomes 300 - 256 = 44, not 100,
// and 256 becomes 0, while 150 fits in a byte and is clamped to 100.
TEST_F(DigitalLines, PwmUsesTheLowByteOfTheDutyAndClampsAt100) {
    struct {
        uint32_t duty;
        uint32_t requested;  // the duty drvPWMSet receives
    } const cases[] = {{50, 50}, {99, 99}, {100, 100}, {150, 100}, {300, 44}, {256, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duty);
        const uint32_t got1 = Pwm1(1000, c.duty);
        // Taken before the direct drvPWMSet call below, which sets the same channel again.
        const auto out1 = hw().soc.pwm().output(0);
        const uint32_t got2 = Pwm2(2000, c.duty);
        const auto out2 = hw().soc.pwm().output(1);
        // The same request made directly gives the same result and the same output.
        EXPECT_EQ(got1, drvPWMSet(0, 1000, c.requested));
        EXPECT_EQ(hw().soc.pwm().output(0), out1);
        EXPECT_EQ(got2, drvPWMSet(1, 2000, c.requested));
        EXPECT_EQ(hw().soc.pwm().output(1), out2);
        // At 0 and 100 percent there is no waveform to measure, only a constant low or high level.
        if (c.requested == 0 || c.requested == 100) {
            EXPECT_EQ(out1.kind, sim::SocPwm::Output::Static);
            EXPECT_EQ(out1.level, c.requested == 100 ? 1 : 0);
        } else {
            EXPECT_EQ(out1.kind, sim::SocPwm::Output::Pwm);
            EXPECT_NEAR(out1.duty_percent, c.requested, 0.1);
        }
    }
}

// The return value is what the timer reaches, not what was asked: 50000 yields 50198. Requests of
// 9 and 0 yield 0.
TEST_F(DigitalLines, PwmPassesOnWhatTheTimerAchieves) {
    EXPECT_EQ(Pwm1(200, 50), 200u);
    EXPECT_EQ(Pwm1(50000, 50), 50198u);
    EXPECT_EQ(Pwm2(9, 50), 0u);
    EXPECT_EQ(Pwm2(0, 50), 0u);
}

}  // namespace
