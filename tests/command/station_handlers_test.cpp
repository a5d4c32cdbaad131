// The station's own commands over both executors on the simulated board: datalog and mode
// flags, station and test-program information, the command list and calibration.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command/executor.h"
#include "command_fixture.h"
#include "core/station_state.h"
#include "sim/fpga_analog.h"
#include "sim/fpga_ident.h"
#include "storage/calibration.h"
#include "test_api.h"

namespace {

using commandtest::CommandTest;
using commandtest::kMs;

constexpr const char* kNotInTerminal = "The command is NOT implemented in this version library!";
constexpr Command_Channel kBothChannels[] = {Command_Channel::Usb, Command_Channel::Terminal};

const char* channel_name(Command_Channel channel) {
    return channel == Command_Channel::Usb ? "usb" : "terminal";
}

class StationCommands : public CommandTest {
protected:
    // Sends `line` on `channel`, polls until it was read whole and returns the answers.
    std::vector<std::string> ask(Command_Channel channel, const std::string& line) {
        if (channel == Command_Channel::Usb) {
            const size_t before = host().frames().size();
            host().send(line);
            Wait(0);
            return {host().frames().begin() + static_cast<std::ptrdiff_t>(before),
                    host().frames().end()};
        }
        const size_t before = terminal().lines().size();
        terminal().type(line + "\n");
        do Wait(0);
        while (hw().serial.pending_rx() > 0);  // a poll reads at most 64 bytes
        return {terminal().lines().begin() + static_cast<std::ptrdiff_t>(before),
                terminal().lines().end()};
    }
    std::string ask_one(Command_Channel channel, const std::string& line) {
        const std::vector<std::string> answers = ask(channel, line);
        EXPECT_EQ(answers.size(), 1u) << channel_name(channel) << ": " << line;
        return answers.empty() ? std::string() : answers.back();
    }
};

// --- Datalog and mode flags ---

TEST_F(StationCommands, FlagCommandsSetTheirFlagOnBothChannels) {
    struct Case {
        const char* line;
        uint8_t Station_State::*flag;
        uint8_t before;
        uint8_t after;
    };
    const Case cases[] = {
        {"datalogging", &Station_State::Datalog_Enabled, 0, 1},
        {"endofdatalogging", &Station_State::Datalog_Enabled, 1, 0},
        {"slavefunction 5", &Station_State::Slave_Mode, 0, 1},
        {"slavefunction 1", &Station_State::Slave_Mode, 0, 1},
        {"slavefunction 0", &Station_State::Slave_Mode, 1, 0},
        {"slavefunction -1", &Station_State::Slave_Mode, 1, 0},  // signed: not above 0
        {"slavefunction 2147483647", &Station_State::Slave_Mode, 0, 1},
        {"slavefunction 2147483648", &Station_State::Slave_Mode, 1, 0},  // wraps negative
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(channel_name(channel)) + ": " + c.line);
            Station.*c.flag = c.before;
            EXPECT_EQ(ask_one(channel, c.line), kAnswerDone);
            EXPECT_EQ(Station.*c.flag, c.after);
        }
    }
}

TEST_F(StationCommands, StartLoggingIsAHostAnswerOnly) {
    EXPECT_EQ(ask_one(Command_Channel::Terminal, "startlogging"), kNotInTerminal);
    EXPECT_EQ(Station.Datalog_Host_Ready, 0);
    EXPECT_EQ(ask_one(Command_Channel::Usb, "startlogging"), kAnswerDone);
    EXPECT_EQ(Station.Datalog_Host_Ready, 1);
}

TEST_F(StationCommands, EndCalibrationOnlyAnswers) {
    for (Command_Channel channel : kBothChannels) {
        const Station_State before = Station;
        EXPECT_EQ(ask_one(channel, "endcalibration"), kAnswerDone);
        EXPECT_EQ(Station.Datalog_Enabled, before.Datalog_Enabled);
        EXPECT_EQ(Station.Datalog_Host_Ready, before.Datalog_Host_Ready);
        EXPECT_EQ(Station.Slave_Mode, before.Slave_Mode);
    }
}

TEST_F(StationCommands, SlaveFunctionWithoutItsModeChangesNothing) {
    Station.Slave_Mode = 1;
    for (Command_Channel channel : kBothChannels) {
        EXPECT_EQ(ask_one(channel, "slavefunction"), kAnswerWrongParameter);
        EXPECT_EQ(Station.Slave_Mode, 1);
    }
}

// --- Station and test-program information ---

TEST_F(StationCommands, IdentificationAnswersOnBothChannels) {
    struct Case {
        std::string line;
        std::string answer;
    };
    // The project record is the linked test program's own.
    const Case cases[] = {
        {"version", Station.Library_Version},
        {"getprojectinfo project", Project},
        {"getprojectinfo 9nc", Program_9nc},
        {"getprojectinfo program", Program},
        {"getprojectinfo author", Author},
        {"getprojectinfo lib", Station.Library_Version},
        {"getprojectinfo date", Update_date},
        {"getprojectinfo  , 9nc", Program_9nc},             // separators before the field
        {"getprojectinfo Project", kAnswerWrongParameter},  // case matters
        {"getprojectinfo 9NC", kAnswerWrongParameter},
        {"getprojectinfo projectx", kAnswerWrongParameter},
        {"getprojectinfo", kAnswerWrongParameter},  // the field is missing
    };
    EXPECT_EQ(std::string(Station.Library_Version), "1.1.2");
    for (Command_Channel channel : kBothChannels)
        for (const Case& c : cases)
            EXPECT_EQ(ask_one(channel, c.line), c.answer)
                << channel_name(channel) << ": " << c.line;
}

class StationInfoCommands : public StationCommands {
protected:
    static constexpr const char* kFile = "usr/vqs/vqs.inf";
    const std::string original_ =
        "[currentproject] = Demo # loaded at start\n"
        "[main12nc] = 9322 000 00001\n"
        "# the station's identity\n"
        "[mainserial] = SN1\n";
    void SetUp() override {
        StationCommands::SetUp();
        root().write(kFile, original_);
    }
};

TEST_F(StationInfoCommands, GetAnswersTheValueOrWrongParameter) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"getvqsinfo main12nc", "9322 000 00001"},
        {"getvqsinfo [currentproject]", "Demo"},
        {"getvqsinfo mainserial", "SN1"},
        {"getvqsinfo jig12nc", kAnswerWrongParameter},  // not in the file
        {"getvqsinfo MAIN12NC", kAnswerWrongParameter},
        {"getvqsinfo", kAnswerWrongParameter},
    };
    for (Command_Channel channel : kBothChannels)
        for (const Case& c : cases)
            EXPECT_EQ(ask_one(channel, c.line), c.answer)
                << channel_name(channel) << ": " << c.line;
    std::filesystem::remove(std::filesystem::path(root().path()) / kFile);
    for (Command_Channel channel : kBothChannels)
        EXPECT_EQ(ask_one(channel, "getvqsinfo main12nc"), kAnswerWrongParameter);
}

TEST_F(StationInfoCommands, SetTakesTheRestOfTheLineAsTheValueAndRewritesTheFile) {
    struct Case {
        std::string line;
        const char* key;
        std::string value;  // as the file then holds it
    };
    const Case cases[] = {
        {"setvqsinfo mainserial SN 0042", "mainserial", "SN 0042"},
        {"setvqsinfo mainserial A,B, C", "mainserial", "A,B, C"},  // commas kept
        {"setvqsinfo mainserial a  b", "mainserial", "a  b"},      // blanks kept
        {"setvqsinfo mainserial,x y", "mainserial", "x y"},        // comma ends the item
        {"setvqsinfo mainserial  x", "mainserial", " x"},          // one separator is consumed
        {"setvqsinfo currentproject", "currentproject", ""},       // no value: the empty value
        {"setvqsinfo main12nc " + std::string(43, '9'), "main12nc", std::string(43, '9')},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(channel_name(channel) + (": " + c.line));
            root().write(kFile, original_);
            ASSERT_EQ(ask_one(channel, c.line), kAnswerDone);
            // The entry is rewritten in the station's own form; the other lines keep their
            // content.
            const std::string file = root().read(kFile);
            EXPECT_NE(file.find("[" + std::string(c.key) + "]\t=\t" + c.value + "\t"),
                      std::string::npos)
                << file;
            EXPECT_NE(file.find("# the station's identity\n"), std::string::npos);
            std::string expected_get = c.value;
            // Blanks at either end of a value are not part of it when the file is read.
            while (!expected_get.empty() && expected_get.front() == ' ')
                expected_get.erase(expected_get.begin());
            const std::string got = ask_one(channel, std::string("getvqsinfo ") + c.key);
            if (expected_get.empty())
                EXPECT_EQ(got, "");
            else
                EXPECT_EQ(got, expected_get);
        }
    }
}

TEST_F(StationInfoCommands, RefusedSetsLeaveTheFileAsItWas) {
    const std::string sixty_four(64 - 7, 'x');  // "abcdef " + 57 = 64 characters
    const char* lines[] = {
        "setvqsinfo jig12nc 1234",    // no such key: never added
        "setvqsinfo mainserial a#b",  // would start a comment
        "setvqsinfo mainserial a=b",  // would make the line unreadable
        "setvqsinfo",                 // no item
    };
    for (Command_Channel channel : kBothChannels) {
        for (const char* line : lines) {
            EXPECT_EQ(ask_one(channel, line), kAnswerWrongParameter) << line;
            EXPECT_EQ(root().read(kFile), original_) << line;
        }
        // A value longer than a string argument (63 characters) is refused, not cut.
        const std::string too_long = "setvqsinfo mainserial abcdef " + sixty_four;
        EXPECT_EQ(ask_one(channel, too_long), kAnswerWrongParameter);
        EXPECT_EQ(root().read(kFile), original_);
        const std::string longest = "setvqsinfo mainserial abcde " + sixty_four;  // 63
        EXPECT_EQ(ask_one(channel, longest), kAnswerDone);
        EXPECT_EQ(ask_one(channel, "getvqsinfo mainserial"), "abcde " + sixty_four);
        root().write(kFile, original_);
    }
    std::filesystem::remove(std::filesystem::path(root().path()) / kFile);
    EXPECT_EQ(ask_one(Command_Channel::Usb, "setvqsinfo mainserial SN2"), kAnswerWrongParameter);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root().path()) / kFile))
        << "a set never creates the file";
}

TEST_F(StationCommands, ReadFpga12ncAnswersTheIdentificationAndShowsItOnTheConsole) {
    struct Case {
        uint32_t first;
        uint32_t second;
        std::string answer;
        std::string console;  // "" when the form has no console line
    };
    const Case cases[] = {
        {332005007, 123, "3320050071.2", "The FPGA 12nc is 3320050071.2"},
        {332005007, 0, "3320050070.0", "The FPGA 12nc is 3320050070.0"},
        {12345, 2000, "12345.B", "The FPGA 9nc is 12345.2000"},
        {12345, 1999, "12345.A", "The FPGA 9nc is 12345.1999"},
        {12345, 0, "12345", ""},
        {0xFFFFFFFF, 0, "-1", ""},  // the first word prints signed
        // Longer than the display's 15 characters: the host gets the whole text.
        {332005007, 4294967295u, "33200500742949672.9", "The FPGA 12nc is 33200500742949672.9"},
        {0, 0, kAnswerWrongParameter, ""},
        {0, 5, kAnswerWrongParameter, "The FPGA 9nc is 0.5"},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(channel_name(channel)) + ": " + std::to_string(c.first) + "," +
                         std::to_string(c.second));
            hw().fpga_ident.set(c.first, c.second);
            std::string console;
            std::string answer;
            {
                testsupport::CaptureOutput out(stdout);
                answer = ask_one(channel, "readfpga12nc");
                console = out.text();
            }
            EXPECT_EQ(answer, c.answer);
            if (c.console.empty()) {
                EXPECT_EQ(console.find("The FPGA"), std::string::npos) << console;
            } else {
                EXPECT_NE(console.find(c.console), std::string::npos) << console;
            }
        }
    }
}

TEST_F(StationCommands, JigIsAskedTwiceBeforeItCountsAsAbsent) {
    for (Command_Channel channel : kBothChannels) {
        hw().analog.set_jig(true);
        EXPECT_EQ(ask_one(channel, "jig"), "ZuzA is Present");
        hw().analog.set_jig(false);
        EXPECT_EQ(ask_one(channel, "jig"), "No ZuzA");
    }
    // A jig whose identification level comes right only after the first asking.
    hw().analog.set_raw(sim::FpgaAnalog::kJigInput11, hw().analog.jig_level11);
    int conversions = 0;
    int settle_after = INT_MAX;
    hw().analog.set_raw_function(sim::FpgaAnalog::kJigInput12, [&] {
        return ++conversions > settle_after ? hw().analog.jig_level12 : 0;
    });
    ASSERT_EQ(Jig_Present(), 0);
    const int per_asking = conversions;  // the conversions of input 12 one asking makes
    for (Command_Channel channel : kBothChannels) {
        conversions = 0;
        settle_after = per_asking;
        EXPECT_EQ(ask_one(channel, "jig"), kAnswerWrongParameter) << channel_name(channel);
        EXPECT_EQ(conversions, 2 * per_asking) << "asked twice";
    }
}

// --- The command list ---

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(StationCommands, HelpOnUsbIsOneFrameOfTheListedUsageTexts) {
    const std::vector<std::string> frames = ask(Command_Channel::Usb, "help");
    ASSERT_EQ(frames.size(), 1u);
    const std::string& help = frames[0];
    EXPECT_EQ(help.size(), 1821u);
    EXPECT_EQ(help.rfind("setvqsinfo item value\nversion\nstartlogging\n", 0), 0u);
    const std::vector<std::string> lines = split_lines(help);
    ASSERT_EQ(lines.size(), 71u);
    EXPECT_EQ(lines.back(), "backlight status(0=off,1=on)");
    EXPECT_NE(help.back(), '\n');
    // Entry 0 and entries 13 to 82, in table order; the project commands, "endofdatalogging"
    // and "endcalibration" are not listed.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], Command_Table[12 + i].usage);
    for (const char* left_out : {"listproject", "addfile", "endofdatalogging", "endcalibration"})
        EXPECT_EQ(help.find(left_out), std::string::npos) << left_out;
}

TEST_F(StationCommands, HelpOnTheTerminalIsSeventyLinesWithABusyPauseAfterEach) {
    const uint64_t start = now_ns();
    host().send_at(start + 10 * kMs, "version");  // arrives while the list is sent
    terminal().type("help\n");
    Wait(0);
    const uint64_t took = now_ns() - start;
    const std::vector<std::string>& lines = terminal().lines();
    ASSERT_EQ(lines.size(), 70u);
    EXPECT_EQ(lines.front(), "version");
    EXPECT_EQ(lines[1], "startlogging");
    EXPECT_EQ(lines.back(), "backlight status(0=off,1=on)");
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], Command_Table[13 + i].usage);
    EXPECT_GE(took, 70 * kMs);  // one wait unit after each line
    EXPECT_LT(took, 75 * kMs);
    EXPECT_TRUE(host().frames().empty()) << "the pauses serve no command";
    Wait(0);
    EXPECT_EQ(host().frames(), (std::vector<std::string>{Station.Library_Version}));
}

TEST_F(StationCommands, HelpThatCannotBeSentOnUsbIsFollowedByWrongParameter) {
    // The endpoint fails right after the help frame's first packet and works again for
    // the next frame: writes are 2 us of station time apart.
    const std::string path = "/dev/vqs_usbd/0";
    bool first = true;
    hw().usb0.on_write([&](std::string_view) {
        if (!first) return;
        first = false;
        board().faults().device_write_errno[path] = EIO;
        board().clock().after(3000, [&] { board().faults().device_write_errno.clear(); });
    });
    host().send("help");
    Wait(0);
    EXPECT_EQ(trace().count(path, "write-fail"), 1u);
    // The host's view is out of step after the broken frame; the endpoint shows the answer.
    const std::vector<std::string>& writes = hw().usb0.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].substr(0, 4 + 15), std::string("\0\0\0\x0f", 4) + kAnswerWrongParameter);
}

// --- Calibration ---

class CalibrationCommands : public StationCommands {
protected:
    static constexpr const char* kFile = "usr/vqs/calibration.inf";
    // Line numbers (from 1) of the rows in the file the station writes.
    static constexpr size_t kMainInputLine = 2;
    static size_t main_output_line(size_t row) { return 4 + row; }
    static size_t zuza_input_line(size_t row) { return 18 + row; }
    static size_t zuza_output_line(size_t row) { return 45 + row; }

    void SetUp() override {
        StationCommands::SetUp();
        root().write("usr/vqs/vqs.inf", "[main12nc] = 1\n");
    }
    std::filesystem::path file_path() { return std::filesystem::path(root().path()) / kFile; }
    std::vector<std::string> file_lines() { return split_lines(root().read(kFile)); }
    static bool tables_all_zero() {
        auto zero = [](const Calibration_Row& r) { return r.offset == 0.0f && r.span == 0.0f; };
        bool all = zero(main_input);
        for (const auto& r : main_output) all = all && zero(r);
        for (const auto& r : zuza_output) all = all && zero(r);
        for (const auto& r : zuza_input)
            all = all && r.offset == 0.0f && r.span == 0.0f && r.correction_channel == 0.0f &&
                  r.correction_span == 0.0f;
        return all;
    }
};

TEST_F(CalibrationCommands, EachCommandStoresItsRowAndRewritesTheWholeFile) {
    struct Case {
        bool jig;
        const char* line;
        size_t file_line;       // the one data line that is not all zeros
        const char* file_text;  // offset first, as the tables hold it
        const char* readback;
        const char* readback_answer;  // span first, as the commands take it
    };
    const Case cases[] = {
        {false, "calvqsadc 2.5 0.1", kMainInputLine, "0.100000,2.500000", "readcalvqsadc",
         "2.500000 0.100000"},
        {true, "calvqsadc -1e1 .5", kMainInputLine, "0.500000,-10.000000", "readcalvqsadc",
         "-10.000000 0.500000"},
        {false, "caldac 3 1.5 -0.25", main_output_line(3), "-0.250000,1.500000", "readcaldac 3",
         "1.500000 -0.250000"},
        {false, "caldac 0 1 2", main_output_line(0), "2.000000,1.000000", "readcaldac 0",
         "1.000000 2.000000"},
        // With the jig present the DAC channels are calibrated through the jig's table.
        {true, "caldac 12 2 0.5", zuza_output_line(12), "0.500000,2.000000", "readcaldac 12",
         "2.000000 0.500000"},
        {true, "caljigadc 25 1.25 -0.5", zuza_input_line(25),
         "-0.500000,1.250000,0.000000,0.000000", "readcaljigadc 25", "1.250000 -0.500000"},
        {true, "caljigadc 0 3 4", zuza_input_line(0), "4.000000,3.000000,0.000000,0.000000",
         "readcaljigadc 0", "3.000000 4.000000"},
        {true, "calcor 5 7 0.5", zuza_input_line(5), "0.000000,0.000000,7.000000,0.500000",
         "readcalcor 5", "7 0.500000"},
        {true, "calcor 25 -2 1e-3", zuza_input_line(25), "0.000000,0.000000,-2.000000,0.001000",
         "readcalcor 25", "-2 0.001000"},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(channel_name(channel)) + ": " + c.line);
            Calibration_Reset();
            std::filesystem::remove(file_path());
            hw().analog.set_jig(c.jig);
            ASSERT_EQ(ask_one(channel, c.line), kAnswerDone);
            EXPECT_EQ(ask_one(channel, c.readback), c.readback_answer);
            const std::vector<std::string> lines = file_lines();
            ASSERT_EQ(lines.size(), 57u);
            EXPECT_EQ(lines[0], "[main_input]");
            EXPECT_EQ(lines[2], "[main_output]");
            EXPECT_EQ(lines[16], "[zuza_input]");
            EXPECT_EQ(lines[43], "[zuza_output]");
            for (size_t n = 1; n <= lines.size(); ++n) {
                const std::string& text = lines[n - 1];
                if (text[0] == '[') continue;
                if (n == c.file_line)
                    EXPECT_EQ(text, c.file_text) << "line " << n;
                else if (n >= zuza_input_line(0) && n <= zuza_input_line(25))
                    EXPECT_EQ(text, "0.000000,0.000000,0.000000,0.000000") << "line " << n;
                else
                    EXPECT_EQ(text, "0.000000,0.000000") << "line " << n;
            }
        }
    }
}

TEST_F(CalibrationCommands, TheDacTableFollowsTheJig) {
    hw().analog.set_jig(true);
    ASSERT_EQ(ask_one(Command_Channel::Usb, "caldac 4 2 1"), kAnswerDone);
    EXPECT_EQ(zuza_output[4].span, 2.0f);
    EXPECT_EQ(main_output[4].span, 0.0f);
    hw().analog.set_jig(false);
    EXPECT_EQ(ask_one(Command_Channel::Terminal, "readcaldac 4"), "0.000000 0.000000");
    ASSERT_EQ(ask_one(Command_Channel::Terminal, "caldac 4 3 1"), kAnswerDone);
    EXPECT_EQ(ask_one(Command_Channel::Usb, "readcaldac 4"), "3.000000 1.000000");
    hw().analog.set_jig(true);
    EXPECT_EQ(ask_one(Command_Channel::Usb, "readcaldac 4"), "2.000000 1.000000");
}

TEST_F(CalibrationCommands, RefusedCommandsChangeNothingAndWriteNoFile) {
    struct Case {
        bool jig;
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {false, "caljigadc 3 1.0 0.0", "no"},
        {false, "caljigadc 99 1 0", "no"},  // the jig is asked first
        {true, "caljigadc 26 1 0", kAnswerWrongParameter},
        {true, "caljigadc -1 1 0", kAnswerWrongParameter},  // channels are unsigned
        {false, "caldac 13 1 0", kAnswerWrongParameter},
        {true, "caldac 13 1 0", kAnswerWrongParameter},
        {false, "caldac -1 1 0", kAnswerWrongParameter},
        {false, "calcor 5 7 0.5", "no"},
        {false, "calcor 26 7 0.5", kAnswerWrongParameter},  // the channel is checked first
        {true, "calcor 26 1 1", kAnswerWrongParameter},
        {false, "readcaljigadc 3", "no"},
        {false, "readcaljigadc 26", "no"},
        {true, "readcaljigadc 26", kAnswerWrongParameter},
        {false, "readcalcor 5", "no"},
        {false, "readcalcor 26", "no"},
        {true, "readcalcor 26", kAnswerWrongParameter},
        {false, "readcaldac 13", kAnswerWrongParameter},
        {true, "readcaldac 13", kAnswerWrongParameter},
        {false, "calvqsadc 1", kAnswerWrongParameter},  // a value is missing
        {false, "caldac 3 1", kAnswerWrongParameter},
        {true, "calcor 5 7", kAnswerWrongParameter},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(channel_name(channel)) + ": " + c.line);
            hw().analog.set_jig(c.jig);
            EXPECT_EQ(ask_one(channel, c.line), c.answer);
            EXPECT_TRUE(tables_all_zero());
            EXPECT_FALSE(std::filesystem::exists(file_path()));
        }
    }
}

TEST_F(CalibrationCommands, AFileThatCannotBeWrittenKeepsTheNewValuesInMemoryOnly) {
    ASSERT_EQ(ask_one(Command_Channel::Usb, "calvqsadc 10 0"), kAnswerDone);
    const std::string before = root().read(kFile);
    for (Command_Channel channel : kBothChannels) {
        board().faults().rename_errno = EIO;
        EXPECT_EQ(ask_one(channel, "calvqsadc 2.5 0.1"), kAnswerWrongParameter);
        board().faults().rename_errno = 0;
        EXPECT_EQ(root().read(kFile), before) << "the file keeps its previous content";
        EXPECT_EQ(ask_one(channel, "readcalvqsadc"), "2.500000 0.100000");
    }
    // The next write that succeeds takes every value held in memory to the file.
    ASSERT_EQ(ask_one(Command_Channel::Usb, "caldac 0 1 2"), kAnswerDone);
    const std::vector<std::string> lines = file_lines();
    EXPECT_EQ(lines[kMainInputLine - 1], "0.100000,2.500000");
    EXPECT_EQ(lines[main_output_line(0) - 1], "2.000000,1.000000");
    // Without its directory the file cannot be written either.
    std::filesystem::remove_all(std::filesystem::path(root().path()) / "usr/vqs");
    EXPECT_EQ(ask_one(Command_Channel::Terminal, "calvqsadc 3 0"), kAnswerWrongParameter);
    EXPECT_EQ(main_input.span, 3.0f);
}

TEST_F(CalibrationCommands, CorrectionChannelReadsBackTowardsZeroAndWithinAnInt) {
    struct Case {
        float stored;  // as a loaded file may hold it
        const char* answer;
    };
    const Case cases[] = {
        {-3.7f, "-3 1.000000"},         {2.9f, "2 1.000000"},
        {1e20f, "2147483647 1.000000"}, {-1e20f, "-2147483648 1.000000"},
        {std::nanf(""), "0 1.000000"},
    };
    hw().analog.set_jig(true);
    for (Command_Channel channel : kBothChannels) {
        for (const Case& c : cases) {
            zuza_input[9] = {0.0f, 0.0f, c.stored, 1.0f};
            EXPECT_EQ(ask_one(channel, "readcalcor 9"), c.answer) << c.stored;
        }
    }
}

TEST_F(CalibrationCommands, NewValuesTakeEffectAtOnceForTheAdc) {
    hw().analog.set_constant(7, 1.0);
    const float nominal_span = static_cast<float>(sim::FpgaAnalog::kNominalAdcScale.span);
    ASSERT_EQ(ask_one(Command_Channel::Usb, "calvqsadc " + std::to_string(nominal_span) + " 0"),
              kAnswerDone);
    EXPECT_NEAR(In_Adc(7, 1), 1.0f, 0.001f);
    ASSERT_EQ(ask_one(Command_Channel::Terminal,
                      "calvqsadc " + std::to_string(2 * nominal_span) + " 0.5"),
              kAnswerDone);
    EXPECT_NEAR(In_Adc(7, 1), 2.5f, 0.001f);
}

}  // namespace
