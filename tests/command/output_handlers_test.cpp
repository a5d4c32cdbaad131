// Commands on the station's outputs, inputs and operator panel, on both executors: what
// the hardware received (FPGA registers, GPIO pins, PWM outputs, DAC and ADC, lamps, knob,
// display) and what each command answered.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/station_main.h"
#include "drv/drv.h"
#include "hw/fpga_map.h"
#include "sim/soc_gpio.h"
#include "sim/soc_pwm.h"
#include "test_api.h"
#include "testapi/run_framing.h"
#include "testapi/station_state.h"
#include "tests/command/handler_fixture.h"

namespace {

using commandtest::channel_name;
using commandtest::HandlerTest;
using commandtest::kBothChannels;
using commandtest::Outcome;

// Answers are compared whole with these two texts, so an added word or a change of case in a
// handler's answer fails the tests below.
const std::string kDone = "done";
const std::string kWrong = "wrong parameter";

// Gives, for example, USB "pwm1 1000 50". The table loops pass it to SCOPED_TRACE, because a
// failed check inside a loop would otherwise not say which executor and which line it was running.
std::string trace_name(Command_Channel channel, const std::string& line) {
    return std::string(channel_name(channel)) + " \"" + line + "\"";
}

// SetUp runs once per test, not once per table row, so hardware and station state carry over from
// one row to the next and from the USB pass to the terminal pass. The tests therefore set their
// starting state inside the loop, clear the trace there, or rely on the order of the rows.
class OutputHandlers : public HandlerTest {
protected:
    uint32_t reg(uint32_t index) { return hw().fpga.reg(index); }
    int pin(char port, int number) { return hw().soc.gpio().level(port, number); }
    // Indexes of the FPGA registers the station stored to since the trace was cleared.
    std::vector<uint32_t> stored_indexes() {
        // Indexes keep the order of the stores, and a register stored twice appears twice. A test
        // has to clear the trace just before the command, or the stores made by its own
        // preparation are counted too.
        std::vector<uint32_t> indexes;
        for (const auto& e : trace().of("fpga", "write"))
            indexes.push_back(static_cast<uint32_t>(e.a));
        return indexes;
    }
};

TEST_F(OutputHandlers, EveryCommandHasItsHandlerOnBothChannels) {
    const char* names[] = {
        "initpower",       "resetpower",      "initmodule",     "resetmodule",   "initprotocol",
        "initdriver",      "resetdriver",     "sendcommand",    "senddata",      "sendimage",
        "senduni",         "senddmsimage",    "setgreylevel",   "setgammacurve", "setvtrim",
        "inversescreen",   "backlight",       "openshorttest",  "misc",          "misc4",
        "set_trim_par",    "freeze_trim_par", "electr_trim",    "beginoftest",   "endoftest",
        "softwarecontrol", "setdigitalcont",  "setdigitaldata", "enableinput",   "readdigitalcont",
        "readdigitaldata", "enavlcd",         "enavotp",        "shortvlcd",     "enableiout1",
        "enableiout2",     "enableopentest",  "enablebeeper",   "pwm1",          "pwm2",
        "measure",         "output",          "freq",           "cleardisplay",  "dispstring",
        "setpanleds",      "initpanpot",      "readpanpot",     "resetfpga",     "playvideo",
        "readdata",        "enablecalibrate",
    };
    // The entry check is an ASSERT because the next step reads the entry's code through the
    // pointer. The handler check is an EXPECT, so one run lists every name that lacks a handler on
    // either channel.
    for (const char* name : names) {
        const Command_Entry* entry = Find_Command(name);
        ASSERT_NE(entry, nullptr) << name;
        for (Command_Channel channel : kBothChannels)
            EXPECT_NE(Find_Handler(channel, entry->code()), nullptr)
                << name << " on " << channel_name(channel);
    }
}

TEST_F(OutputHandlers, CommandsThatDoNothing) {
    // The answers are given per channel because "readcommand" words its refusal differently on
    // each. An empty list means that nothing at all is sent, which is not the same as sending an
    // empty answer.
    struct Case {
        std::string line;
        std::vector<std::string> usb;
        std::vector<std::string> terminal;
    };
    const Case cases[] = {
        {"playvideo movie.avi", {kDone}, {kDone}},
        {"readdata 0 4", {}, {}},
        {"enablecalibrate 1", {}, {}},
        {"readcommand",
         {"The command is NOT implemented in USB mode!"},
         {"The command is NOT implemented in this version library!"}},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(trace_name(channel, c.line));
            // Cleared for each row, so the checks below see this command alone: no FPGA store and
            // no event from a pin.
            trace().clear();
            const Outcome out = run(channel, c.line);
            EXPECT_EQ(out.answers, channel == Command_Channel::Usb ? c.usb : c.terminal);
            EXPECT_EQ(out.result, 0);
            EXPECT_TRUE(stored_indexes().empty());
            EXPECT_EQ(trace().count("pin"), 0u);
        }
    }
}

TEST_F(OutputHandlers, BeginOfTestPutsTheOutputsIntoTheirStartOfRunState) {
    for (Command_Channel channel : kBothChannels) {
        SCOPED_TRACE(channel_name(channel));
        // Lines read back, low and partly selected, current outputs on, every lamp on and a
        // failure recorded with the continue switch on.
        Write_Cont(0);
        // Every value prepared here differs from the one expected after the command, apart from
        // lamp 3 and the recorded failure, which have to survive it. An output that beginoftest
        // left alone would therefore show up in the checks.
        Write_Data(0);
        EnableInputControl(1);
        EnableInputData(1);
        SelectDigitalSoftwareControl(0x1, 0x2);
        OutputDigitalControl(0);
        OutputDigitalData(0);
        Enable_Iout1(1);
        Enable_Iout2(1);
        // The continue switch has to be on before RedLed(1). With the switch off, RedLed(1) also
        // abandons the run, as the endoftest case below shows, and this test wants a recorded
        // failure in a run that goes on.
        hw().keyled.set_key(1, true);
        RedLed(1);
        Led1(1);
        GreenLed(1);
        Led3(1);
        Display_Message("old text");

        const Outcome out = run(channel, "beginoftest");
        EXPECT_EQ(out.answers, std::vector<std::string>{kDone});
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(pin('D', 10), 1);  // the station drives the control lines
        EXPECT_EQ(pin('D', 11), 1);  // and the data lines
        EXPECT_EQ(reg(0x40), 0xFF3Fu);
        EXPECT_EQ(reg(0x41), 0xFFFFFFFFu);
        EXPECT_EQ(reg(0x42), 0xFFFFu);
        EXPECT_EQ(reg(0x43), 0xFFFFFFFFu);
        EXPECT_EQ(reg(0x44), 0xFF7Fu);
        EXPECT_EQ(reg(0x45), 0x00FFFFFFu);
        EXPECT_EQ(pin('D', 15), 0);  // current output 1 off
        EXPECT_EQ(pin('C', 5), 0);   // current output 2 off
        EXPECT_EQ(hw().lcd.screen(), "");
        EXPECT_EQ(hw().keyled.lamp(0), 0);
        EXPECT_EQ(hw().keyled.lamp(1), 0);
        EXPECT_EQ(hw().keyled.lamp(2), 0);
        EXPECT_EQ(hw().keyled.lamp(3), 1);  // lamp 3 keeps what it shows
        EXPECT_EQ(Station.Test_Failed, 1);  // only endoftest forgets a failure
        // Forgets the failure that beginoftest kept, so that the pass on the second channel does
        // not start with the state of the first.
        End_Of_Test();
        hw().keyled.set_key(1, false);
    }
}

TEST_F(OutputHandlers, EndOfTestIdlesTheOutputsAndForgetsTheFailure) {
    calibrate_nominal();
    struct Case {
        bool abandoned;  // the run was being abandoned: the DACs keep their values
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case c : {Case{false}, Case{true}}) {
            SCOPED_TRACE(std::string(channel_name(channel)) + (c.abandoned ? " abandoned" : ""));
            // 2.0 V is none of the idle voltages (0, 1.3 and 8.0), so each channel shows whether
            // endoftest moved it. The DACs are loaded before RedLed(1) below, while the run is not
            // yet abandoned.
            for (uint8_t ch = 0; ch < 13; ++ch) Out_Dac(ch, 2.0f);
            Enable_Iout1(1);
            Enable_Iout2(1);
            // The switch decides what RedLed(1) does next: on, the failure is recorded and the run
            // continues; off, Program_Aborted becomes 1 as well. The ASSERT confirms this starting
            // point, since the expected voltages depend on it.
            hw().keyled.set_key(1, !c.abandoned);  // continue switch
            RedLed(1);
            ASSERT_EQ(Station.Program_Aborted, c.abandoned ? 1 : 0);

            const Outcome out = run(channel, "endoftest");
            EXPECT_EQ(out.answers, std::vector<std::string>{kDone});
            for (uint32_t ch = 0; ch < 13; ++ch) {
                // Channel 1 idles at 1.3 V, channels 11 and 12 at 8 V and the other ten at 0 V.
                // After an abandoned run the same command has to leave all thirteen at 2 V.
                const double idle = ch == 1 ? 1.3 : (ch == 11 || ch == 12) ? 8.0 : 0.0;
                EXPECT_NEAR(hw().analog.dac_volts(ch), c.abandoned ? 2.0 : idle, 0.01)
                    << "DAC " << ch;
            }
            // From here on the expectations are the same for both cases: an abandoned run keeps
            // its DAC values, but its current outputs still go off and both flags are cleared.
            EXPECT_EQ(pin('D', 15), 0);
            EXPECT_EQ(pin('C', 5), 0);
            EXPECT_EQ(Station.Test_Failed, 0);
            EXPECT_EQ(Station.Program_Aborted, 0);
        }
    }
}

struct Pin {
    char port;
    int number;
    int level;
};

// One command line with its starting state and what it must leave behind. The answer and the
// result are separate fields because they do not follow each other: "enableinput 2 0" answers
// "wrong parameter" and still returns 0, while "setdigitalcont 3 2" returns -1.
struct LineCase {
    std::string line;
    std::function<void()> before;
    std::string answer;
    int result;
    std::vector<std::pair<uint32_t, uint32_t>> regs;  // index, value afterwards
    std::vector<Pin> pins;                            // levels afterwards
};

TEST_F(OutputHandlers, DigitalLineCommands) {
    // Write_Cont(0) leaves GPD10 low, so finding it high afterwards proves that setdigitalcont
    // itself turned the lines to driven. The refused rows expect it still low and the register
    // still at 0xFF7F, which is how 0xFFFF ends up in register 0x44.
    const auto cont_undriven_all_high = [] {
        Write_Cont(0);
        OutputDigitalControl(0xFFFF);
    };
    // Returns the preparation step instead of running it. The levels are captured by value because
    // the inner function is stored in the table and called long after this outer call has ended.
    const auto data_undriven = [](uint32_t levels) {
        return [levels] {
            Write_Data(0);
            OutputDigitalData(levels);
        };
    };
    // Control lines driven, data lines read; each "enableinput" case turns both around.
    const auto cont_out_data_in = [] {
        // This gives GPD10 = 1 with 0xFF3F in register 0x40, and GPD11 = 0 with 0xFFFF0000 in
        // 0x41. The refused rows expect exactly these values again. In "enableinput 2 0" the valid
        // second argument would raise GPD11, so the row also shows that one bad argument stops
        // both groups.
        Write_Cont(1);
        EnableInputControl(0);
        Write_Data(0);
        EnableInputData(1);
    };
    // The first argument is a mask of lines, the second their new level, and unselected lines keep
    // theirs. "setdigitalcont 3 0" takes 0xFF7F to 0xFF7C, and "setdigitaldata 257 0" clears bits
    // 0 and 8, so 0xFFFFFF becomes 0xFFFEFE. In register 0x44 bit 6 stays set and bit 7 clear
    // whatever is selected, hence 0x40 after "-1 0". For softwarecontrol, bits 6 and 7 are added
    // to the control mask: 3 is stored as 0xC3.
    const LineCase cases[] = {
        {"softwarecontrol 3 5", [] {}, kDone, 0, {{0x42, 0xC3}, {0x43, 0x5}}, {}},
        {"softwarecontrol -1 -1", [] {}, kDone, 0, {{0x42, 0xFFFFFFFF}, {0x43, 0xFFFFFFFF}}, {}},
        {"setdigitalcont 3 0", cont_undriven_all_high, kDone, 0, {{0x44, 0xFF7C}}, {{'D', 10, 1}}},
        {"setdigitalcont -1 0", cont_undriven_all_high, kDone, 0, {{0x44, 0x40}}, {{'D', 10, 1}}},
        {"setdigitalcont 3 1",
         [] {
             // Starts with the lines low, so the 0x43 expected afterwards is made up of the two
             // selected lines (0x3) and the fixed bit 6 (0x40).
             Write_Cont(0);
             OutputDigitalControl(0);
         },
         kDone,
         0,
         {{0x44, 0x43}},
         {{'D', 10, 1}}},
        {"setdigitalcont 3 2",
         cont_undriven_all_high,
         kWrong,
         -1,
         {{0x44, 0xFF7F}},
         {{'D', 10, 0}}},
        {"setdigitalcont 3 -1",
         cont_undriven_all_high,
         kWrong,
         -1,
         {{0x44, 0xFF7F}},
         {{'D', 10, 0}}},
        {"setdigitaldata 257 1", data_undriven(0), kDone, 0, {{0x45, 0x101}}, {{'D', 11, 1}}},
        {"setdigitaldata 257 0",
         data_undriven(0xFFFFFF),
         kDone,
         0,
         {{0x45, 0xFFFEFE}},
         {{'D', 11, 1}}},
        {"setdigitaldata 1 5", data_undriven(0), kWrong, -1, {{0x45, 0}}, {{'D', 11, 0}}},
        {"enableinput 1 0",
         cont_out_data_in,
         kDone,
         0,
         {{0x40, 0x3F}, {0x41, 0xFFFFFFFF}},
         {{'D', 10, 0}, {'D', 11, 1}}},
        {"enableinput 0 1",
         cont_out_data_in,
         kDone,
         0,
         {{0x40, 0xFF3F}, {0x41, 0xFFFF0000}},
         {{'D', 10, 1}, {'D', 11, 0}}},
        {"enableinput 1 1",
         cont_out_data_in,
         kDone,
         0,
         {{0x40, 0x3F}, {0x41, 0xFFFF0000}},
         {{'D', 10, 0}, {'D', 11, 0}}},
        {"enableinput 2 0",
         cont_out_data_in,
         kWrong,
         0,
         {{0x40, 0xFF3F}, {0x41, 0xFFFF0000}},
         {{'D', 10, 1}, {'D', 11, 0}}},
        {"enableinput 0 -1",
         cont_out_data_in,
         kWrong,
         0,
         {{0x40, 0xFF3F}, {0x41, 0xFFFF0000}},
         {{'D', 10, 1}, {'D', 11, 0}}},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const LineCase& c : cases) {
            SCOPED_TRACE(trace_name(channel, c.line));
            // Runs before the command on each channel, so the second executor starts from the same
            // state and not from what the first one left.
            c.before();
            const Outcome out = run(channel, c.line);
            EXPECT_EQ(out.answers, std::vector<std::string>{c.answer});
            EXPECT_EQ(out.result, c.result);
            for (const auto& [index, value] : c.regs)
                EXPECT_EQ(reg(index), value) << "register 0x" << std::hex << index;
            for (const Pin& p : c.pins)
                EXPECT_EQ(pin(p.port, p.number), p.level) << "GP" << p.port << p.number;
        }
    }
}

TEST_F(OutputHandlers, EnableInputSetsDirectionThenEnablePerGroupControlFirst) {
    // Both groups start as driven, so the command has two directions to turn. The trace is cleared
    // after this, which keeps these calls out of the recorded steps.
    Write_Cont(1);
    Write_Data(1);
    trace().clear();
    ASSERT_EQ(run(Command_Channel::Terminal, "enableinput 1 1").answers,
              std::vector<std::string>{kDone});
    std::vector<std::string> steps;
    // Walks the whole trace instead of filtering it by source, because the order between pin
    // changes and register stores is what is being tested. Register numbers come out in decimal:
    // reg64 is 0x40 and reg65 is 0x41.
    for (const auto& e : trace().events()) {
        if (e.source == "pin" && e.what == "level")
            steps.push_back(e.data + "=" + std::to_string(e.b));
        if (e.source == "fpga" && e.what == "write") steps.push_back("reg" + std::to_string(e.a));
    }
    const std::vector<std::string> expected = {"GPD10=0", "reg64", "GPD11=0", "reg65"};
    EXPECT_EQ(steps, expected);
}

TEST_F(OutputHandlers, ReadDigitalLinesAnswersTheLevelsInLowerCaseHex) {
    // Both groups read back: every line carries what the panel drives.
    Write_Cont(0);
    Write_Data(0);
    hw().lines.set_panel_control(0xAB12);
    hw().lines.set_panel_data(0x00CDEF01);
    for (Command_Channel channel : kBothChannels) {
        SCOPED_TRACE(channel_name(channel));
        // The answer has no 0x prefix and no leading zeros: the data word 0x00CDEF01 comes back as
        // "cdef01", six digits and not eight.
        EXPECT_EQ(run(channel, "readdigitalcont").answers, std::vector<std::string>{"ab12"});
        EXPECT_EQ(run(channel, "readdigitaldata").answers, std::vector<std::string>{"cdef01"});
    }
}

TEST_F(OutputHandlers, SwitchCommandsTakeZeroOrOneAndRefuseEverythingElse) {
    // The level for "on" is stored per switch because some are active low: enavlcd pulls GPD12 to
    // 0 when on and releases it to 1 when off. The result of a refusal also differs, 0 for some
    // commands and -1 for others, although the answer is the same.
    struct Switch {
        const char* command;
        char port;
        int number;
        int on_level;  // the pin's level when the switch is on
        int refused_result;
    };
    const Switch switches[] = {
        {"enavlcd", 'D', 12, 0, 0},     {"enavotp", 'D', 14, 0, -1},
        {"shortvlcd", 'D', 13, 1, -1},  {"enableiout1", 'D', 15, 1, 0},
        {"enableiout2", 'C', 5, 1, 0},  {"enableopentest", 'C', 6, 1, 0},
        {"enablebeeper", 'E', 0, 0, 0},
    };
    struct Step {
        const char* argument;
        bool refused;
        bool on;  // the switch's state afterwards
    };
    // The order matters, because a refused step expects the state left by the last accepted one.
    // Bad values are tried once with the switch on and once with it off, so a refusal that
    // switched either way would be noticed. 256 has the low byte 0 and must still be refused, so
    // the full number has to be tested and not its low byte.
    const Step steps[] = {
        {"1", false, true}, {"2", true, true},    {"-1", true, true},  {"0", false, false},
        {"2", true, false}, {"256", true, false}, {"-1", true, false},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Switch& s : switches) {
            for (const Step& step : steps) {
                const std::string line = std::string(s.command) + " " + step.argument;
                SCOPED_TRACE(trace_name(channel, line));
                const Outcome out = run(channel, line);
                EXPECT_EQ(out.answers, std::vector<std::string>{step.refused ? kWrong : kDone});
                EXPECT_EQ(out.result, step.refused ? s.refused_result : 0);
                EXPECT_EQ(pin(s.port, s.number), step.on ? s.on_level : 1 - s.on_level);
            }
        }
    }
}

TEST_F(OutputHandlers, PwmCommandsSetTheOutputWithoutTheDutyClamp) {
    struct Case {
        std::string line;
        int channel;
        sim::SocPwm::Output::Kind kind;
        double frequency_hz;
        double duty_percent;
    };
    // The static row comes last, so the first row of the second channel also checks that the
    // output returns from a constant level to pulses. The zeros in the static row are
    // placeholders; for that kind only the level is checked.
    const Case cases[] = {
        {"pwm1 1000 50", 0, sim::SocPwm::Output::Pwm, 1000, 50},
        {"pwm2 2000 25", 1, sim::SocPwm::Output::Pwm, 2000, 25},
        // Pwm1 would use the low byte (44 %); the command passes 300 % on: a static high.
        {"pwm1 1000 300", 0, sim::SocPwm::Output::Static, 0, 0},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(trace_name(channel, c.line));
            EXPECT_EQ(run(channel, c.line).answers, std::vector<std::string>{kDone});
            const sim::SocPwm::Output output = hw().soc.pwm().output(c.channel);
            EXPECT_EQ(output.kind, c.kind);
            // A static output is judged by its level alone. For pulses the frequency may be off by
            // 1 % and the duty by half a percentage point.
            if (c.kind == sim::SocPwm::Output::Pwm) {
                EXPECT_NEAR(output.frequency_hz, c.frequency_hz, c.frequency_hz * 0.01);
                EXPECT_NEAR(output.duty_percent, c.duty_percent, 0.5);
            } else {
                EXPECT_EQ(output.level, 1);
            }
        }
    }
}

TEST_F(OutputHandlers, MeasureConvertsTheChannelAndAnswersTheReading) {
    calibrate_nominal();
    hw().analog.set_constant(3, 1.25);
    hw().analog.set_constant(32, -2.5);  // channel 25 is converted through input 32
    struct Case {
        std::string line;
        uint32_t input;
        size_t conversions;  // of that input, the first one discarded
        std::string answer;
        int result;
    };
    // The second argument is the number of samples, and values below 1 count as 1: 0 and -7 give
    // two conversions like 1 does, and 4 gives five. The inputs are constant, so the number of
    // samples does not change the answer. Channel 25 is the highest accepted. -1 is looked for as
    // input 255, its low byte.
    const Case cases[] = {
        {"measure 3 1", 3, 2, "1.250000", 0},    {"measure 3 0", 3, 2, "1.250000", 0},
        {"measure 3 -7", 3, 2, "1.250000", 0},   {"measure 3 4", 3, 5, "1.250000", 0},
        {"measure 25 1", 32, 2, "-2.500000", 0}, {"measure 26 1", 26, 0, kWrong, -1},
        {"measure -1 1", 255, 0, kWrong, -1},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(trace_name(channel, c.line));
            trace().clear();
            const Outcome out = run(channel, c.line);
            EXPECT_EQ(out.answers, std::vector<std::string>{c.answer});
            EXPECT_EQ(out.result, c.result);
            size_t conversions = 0;
            // The comparison adds 1 for each sample taken from the expected input and 0 for the
            // others.
            for (const auto& e : trace().of("adc", "sample")) conversions += e.a == c.input;
            EXPECT_EQ(conversions, c.conversions);
            // A refused channel must not convert anything, so here samples of every input are
            // counted and not just those of the expected one.
            if (c.result != 0) {
                EXPECT_EQ(trace().count("adc", "sample"), 0u);
            }
        }
    }
}

TEST_F(OutputHandlers, OutputSetsTheDacChannelAndRefusesChannelsAboveTwelve) {
    calibrate_nominal();
    struct Case {
        std::string line;
        int channel;  // -1: no DAC register may be written
        double volts;
        std::string answer;
        int result;
    };
    const Case cases[] = {
        {"output 2 1.5", 2, 1.5, kDone, 0},
        {"output 0 7.0", 0, 5.0, kDone, 0},  // clamped as for any Out_Dac
        {"output 12 50", 12, 50.0, kDone, 0},
        {"output 8 -2.25", 8, -2.25, kDone, 0},
        {"output 13 1.0", -1, 0, kWrong, -1},
        {"output -1 1.0", -1, 0, kWrong, -1},
        {"output 269 1.0", -1, 0, kWrong, -1},  // low byte 13: no wrap onto a real channel
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(trace_name(channel, c.line));
            trace().clear();
            const Outcome out = run(channel, c.line);
            EXPECT_EQ(out.answers, std::vector<std::string>{c.answer});
            EXPECT_EQ(out.result, c.result);
            std::vector<uint32_t> dac_writes;
            // Channel n has its register at 0x14 + n, so channel 12 is at 0x20. The range goes one
            // further, to 0x21, so that a store for the refused channel 13 would be caught as
            // well.
            for (uint32_t index : stored_indexes())
                if (index >= 0x14 && index <= 0x21) dac_writes.push_back(index);
            if (c.channel < 0) {
                EXPECT_TRUE(dac_writes.empty());
            } else {
                // Comparing the whole list requires exactly one DAC store: a second write or a
                // neighbouring channel fails, even if the voltage comes out right.
                EXPECT_EQ(dac_writes,
                          std::vector<uint32_t>{0x14u + static_cast<uint32_t>(c.channel)});
                EXPECT_NEAR(hw().analog.dac_volts(static_cast<uint32_t>(c.channel)), c.volts, 0.01);
            }
        }
    }
}

TEST_F(OutputHandlers, FreqSetsThePixelClockRegisters) {
    struct Case {
        std::string line;
        std::vector<std::pair<uint32_t, uint32_t>> writes;  // in order
    };
    // In each row 33000 * reg 0x49 / reg 0x48 / reg 0x4A gives the number asked for: 33000 * 659 /
    // 825 / 1 = 26360, and 33000 * 450 / 825 / 180 = 100. Register 0x4B is 0 where the divider in
    // 0x4A is 1, and 1 in the rows that divide by more. A comma ends the parameter, so "1,5" is
    // taken as 1: 18000 / 18000.
    const Case cases[] = {
        {"freq 26360", {{0x4B, 0}, {0x4A, 1}, {0x49, 659}, {0x48, 825}}},
        {"freq 100", {{0x4B, 1}, {0x4A, 180}, {0x49, 450}, {0x48, 825}}},
        {"freq 1,5", {{0x4B, 1}, {0x4A, 18000}, {0x49, 450}, {0x48, 825}}},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(trace_name(channel, c.line));
            trace().clear();
            EXPECT_EQ(run(channel, c.line).answers, std::vector<std::string>{kDone});
            // Every FPGA store of the command is collected, so an extra store or a different order
            // fails as well as a wrong value.
            std::vector<std::pair<uint32_t, uint32_t>> writes;
            for (const auto& e : trace().of("fpga", "write"))
                writes.emplace_back(static_cast<uint32_t>(e.a), static_cast<uint32_t>(e.b));
            EXPECT_EQ(writes, c.writes);
        }
    }
}

TEST_F(OutputHandlers, ClearDisplayAnswersDoneEvenWhenTheClearFails) {
    for (Command_Channel channel : kBothChannels) {
        SCOPED_TRACE(channel_name(channel));
        Display_Message("some text");
        const int clears = hw().lcd.clears();
        Outcome out = run(channel, "cleardisplay");
        EXPECT_EQ(out.answers, std::vector<std::string>{kDone});
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(hw().lcd.clears(), clears + 1);
        EXPECT_EQ(hw().lcd.screen(), "");

        Display_Message("kept");
        // Makes ioctl calls on the display device fail with EIO. The text is written before this
        // and the fault is removed straight after the command, so only the clear is affected. The
        // failure then shows in the result, -1, and in the text that stays on the screen, but not
        // in the answer.
        board().faults().ioctl_errno[sim::LcdModel::kPath] = EIO;
        out = run(channel, "cleardisplay");
        board().faults().ioctl_errno.clear();
        EXPECT_EQ(out.answers, std::vector<std::string>{kDone});
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(hw().lcd.screen(), "kept");
    }
}

TEST_F(OutputHandlers, DispstringShowsTheWholeRestOfTheLine) {
    // 164 characters: a word of 63, a space and a word of 100. The space in the middle and the
    // length together show that the text is neither split into words nor cut short.
    const std::string long_text = std::string(63, 'a') + " " + std::string(100, 'b');
    struct Case {
        std::string line;
        std::string shown;
    };
    // Separators between the command and the text are dropped, and a comma counts as one, so ", x"
    // shows "x". From the first other character on the text is kept as typed, including double
    // spaces, commas and a trailing space.
    const Case cases[] = {
        {"dispstring Hello, world", "Hello, world"},
        {"dispstring a b", "a b"},
        {"dispstring hello", "hello"},
        {"dispstring   a  b,c ", "a  b,c "},
        {"dispstring , x", "x"},
        {"dispstring " + long_text, long_text},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(trace_name(channel, c.line));
            const Outcome out = run(channel, c.line);
            EXPECT_EQ(out.answers, std::vector<std::string>{kDone});
            const std::vector<std::string>& writes = hw().lcd.writes();
            // A message reaches the display as two writes, the text and then a line feed. The log
            // still holds the writes of earlier rows, so the last two are examined, and the ASSERT
            // keeps size() - 2 from wrapping below zero.
            ASSERT_GE(writes.size(), 2u);
            EXPECT_EQ(writes[writes.size() - 2], c.shown);
            EXPECT_EQ(writes.back(), "\n");
        }
    }
    // The loop above looks at the writes only. With the screen emptied first, the text has to
    // appear on the top row, which checks what an operator would see.
    Clear_Screen();
    run(Command_Channel::Terminal, "dispstring Hello, world");
    EXPECT_EQ(hw().lcd.row(0), "Hello, world");
}

TEST_F(OutputHandlers, SetpanledsSetsTheNumberedLampWithTheLowByte) {
    struct Case {
        std::string line;
        std::vector<int> lamps;  // lamps 0 to 3 afterwards
        int failed;              // the run's failure recorded
    };
    // The value is cut to its low byte, so 256 switches off and 257 stores 1, while 3 is stored as
    // 3 and not reduced to on or off. Lighting lamp 0 also records a failure; the other lamps do
    // not. Numbers without a lamp are answered "done" and change nothing: 4 and -4 must not wrap
    // round to lamp 0, nor 7 to lamp 3.
    const Case cases[] = {
        {"setpanleds 0 1", {1, 0, 0, 0}, 1},   {"setpanleds 0 0", {0, 0, 0, 0}, 0},
        {"setpanleds 0 256", {0, 0, 0, 0}, 0}, {"setpanleds 1 257", {0, 1, 0, 0}, 0},
        {"setpanleds 2 3", {0, 0, 3, 0}, 0},   {"setpanleds 3 1", {0, 0, 0, 1}, 0},
        {"setpanleds 7 1", {0, 0, 0, 0}, 0},   {"setpanleds -4 1", {0, 0, 0, 0}, 0},
        {"setpanleds 4 1", {0, 0, 0, 0}, 0},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(trace_name(channel, c.line));
            // Removes the failure that lighting lamp 0 records. Without it the second row,
            // "setpanleds 0 0", would still find Test_Failed at 1. The lamps are then cleared
            // through the driver, which does not go through RedLed.
            End_Of_Test();
            for (uint32_t lamp = 0; lamp < 4; ++lamp) drvLEDSet(lamp, 0);
            const Outcome out = run(channel, c.line);
            EXPECT_EQ(out.answers, std::vector<std::string>{kDone});
            EXPECT_EQ(out.result, 0);
            const std::vector<int> lamps = {hw().keyled.lamp(0), hw().keyled.lamp(1),
                                            hw().keyled.lamp(2), hw().keyled.lamp(3)};
            EXPECT_EQ(lamps, c.lamps);
            EXPECT_EQ(Station.Test_Failed, c.failed);
        }
    }
}

TEST_F(OutputHandlers, SetpanledsRefusesOnlyWhatTheLampRefuses) {
    for (Command_Channel channel : kBothChannels) {
        SCOPED_TRACE(channel_name(channel));
        board().faults().ioctl_errno["/dev/vqs_keyled"] = EIO;
        Outcome out = run(channel, "setpanleds 2 1");
        // The fault has to go before RedLed(1) below, which must really light lamp 0 for the last
        // check to mean something.
        board().faults().ioctl_errno.clear();
        EXPECT_EQ(out.answers, std::vector<std::string>{kWrong});
        EXPECT_LT(out.result, 0);

        // An abandoned run: RedLed leaves the lamp and returns 1, which is no error.
        RedLed(1);
        ASSERT_EQ(Station.Program_Aborted, 1);
        // The line asks for lamp 0 to go off. It stays lit, yet the answer is "done", so the
        // handler may treat only negative returns as a refusal.
        out = run(channel, "setpanleds 0 0");
        EXPECT_EQ(out.answers, std::vector<std::string>{kDone});
        EXPECT_EQ(hw().keyled.lamp(0), 1);
        // Ends the abandoned state, which would otherwise carry over into the pass on the second
        // channel.
        End_Of_Test();
    }
}

TEST_F(OutputHandlers, InitpanpotLoadsTheRangeAndStartsAtTheMean) {
    struct Case {
        std::string line;
        int minimum, maximum, value;
    };
    // The third argument has no effect: 99 still starts at 5. The mean is formed from the full
    // numbers, then minimum, maximum and mean are each cut to signed 8 bits, and a start at or
    // above the maximum becomes the maximum, otherwise one below the minimum becomes the minimum.
    // In the last row the mean is -1073741825, whose low byte is -1; the limits become 0 and -2,
    // and since -1 >= -2 the knob starts at -2.
    const Case cases[] = {
        {"initpanpot 0 10 99", 0, 10, 5},
        {"initpanpot -10 10 0", -10, 10, 0},
        {"initpanpot -3 0 0", -3, 0, -1},         // the mean truncates towards zero
        {"initpanpot 10 0 0", 10, 0, 0},          // start 5 >= max 0: the upper test comes first
        {"initpanpot 300 -300 0", 44, -44, -44},  // each as signed 8-bit; start 0 >= max
        {"initpanpot 200 100 0", -56, 100, -56},  // mean 150 is -106 in 8 bits, below min
        // The mean is taken without overflow: 2^30 has the low byte 0.
        {"initpanpot 2147483647 2 0", -1, 2, 0},
        {"initpanpot -2147483648 -2 0", 0, -2, -2},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(trace_name(channel, c.line));
            const Outcome out = run(channel, c.line);
            EXPECT_EQ(out.answers, std::vector<std::string>{kDone});
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(hw().encoder.minimum(), c.minimum);
            EXPECT_EQ(hw().encoder.maximum(), c.maximum);
            EXPECT_EQ(hw().encoder.value(), c.value);
        }
    }
}

TEST_F(OutputHandlers, KnobCommandsReportAFailingEncoderAndReadTheValue) {
    for (Command_Channel channel : kBothChannels) {
        SCOPED_TRACE(channel_name(channel));
        // The failure comes from the device and not from the arguments, which are valid, yet the
        // answer is the same "wrong parameter". Only the negative result goes with it.
        board().faults().ioctl_errno["/dev/vqs_encoder"] = EIO;
        const Outcome out = run(channel, "initpanpot 0 10 0");
        board().faults().ioctl_errno.clear();
        EXPECT_EQ(out.answers, std::vector<std::string>{kWrong});
        EXPECT_LT(out.result, 0);

        // A negative value, zero and a positive one, to show that the sign survives into the
        // decimal answer. The 3 after readpanpot has no influence on it.
        for (int32_t value : {-5, 0, 12}) {
            hw().encoder.set_value(value);
            EXPECT_EQ(run(channel, "readpanpot 3").answers,
                      std::vector<std::string>{std::to_string(value)});
        }
    }
}

TEST_F(OutputHandlers, ResetfpgaPulsesTheResetRequest) {
    for (Command_Channel channel : kBothChannels) {
        SCOPED_TRACE(channel_name(channel));
        // Gives the other bits of the register a known pattern. The command has to set bit 0 and
        // clear it again, 0x31 and then 0x30, without disturbing them; storing plain 1 and 0 would
        // fail.
        hw().fpga.set_reg(fpga_map::kReset, 0x30);
        trace().clear();
        EXPECT_EQ(run(channel, "resetfpga").answers, std::vector<std::string>{kDone});
        EXPECT_EQ(hw().fpga.writes_to(fpga_map::kReset), (std::vector<uint32_t>{0x31, 0x30}));
    }
}

}  // namespace
