// The executors' front end: name lookup, string cutting, number parsing, the signature
// check, and dispatch through each executor's handler table.
#include "command/executor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"

namespace {

using commandtest::CommandTest;

// What the handler saw, copied out of the execution.
struct Seen {
    bool ran = false;
    std::string name;
    std::vector<std::string> strings;
    std::vector<int32_t> integers;
    std::vector<float> floats;
    char separator = 0;
    std::string rest;
};
Seen g_seen;

int recording_handler(Command_Call& call) {
    g_seen.ran = true;
    g_seen.name = call.entry->name;
    g_seen.strings.assign(call.strings, call.strings + call.entry->string_count());
    g_seen.integers.assign(call.integers, call.integers + call.entry->int_count());
    g_seen.floats.assign(call.floats, call.floats + call.entry->float_count());
    g_seen.separator = call.separator;
    g_seen.rest = call.rest;
    call.answer("ran");
    return 7;
}

class Executor : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        g_seen = Seen{};
        for (const Command_Entry& e : Command_Table) {
            Command_Set_Test_Handler(Command_Channel::Usb, e.code(), recording_handler);
            Command_Set_Test_Handler(Command_Channel::Terminal, e.code(), recording_handler);
        }
    }
    // Runs the line on the terminal executor; returns its one answer line.
    std::string terminal_answer(const std::string& line, int& result) {
        hw().serial.take_tx();
        result = Execute_Terminal_Command(line.c_str());
        std::string tx = hw().serial.take_tx();
        EXPECT_EQ(tx.back(), '\n');
        EXPECT_EQ(tx.find('\n'), tx.size() - 1) << "exactly one answer line";
        return tx.substr(0, tx.size() - 1);
    }
};

struct Case {
    std::string line;
    int result;          // 7: the handler ran
    std::string answer;  // the answer line
    std::vector<std::string> strings = {};
    std::vector<int32_t> integers = {};
    std::vector<float> floats = {};
};

TEST_F(Executor, FrontEndCases) {
    const std::string wrong = "wrong parameter";
    const std::string unknown = "unknown command";
    const Case cases[] = {
        {"version", 7, "ran"},
        {" version", 7, "ran"},
        {",version", 7, "ran"},
        {"  ,  version and more", 7, "ran"},
        {"VERSION", 2, unknown},
        {"", 2, unknown},
        {"   ", 2, unknown},
        {"version\r", 2, unknown},  // a carriage return belongs to the word
        {"versionx", 2, unknown},
        {"measure 3", 1, wrong},
        {"measure", 1, wrong},
        {"measure 3 5 7", 7, "ran", {}, {3, 5}},
        {"measure 3,,5", 7, "ran", {}, {3, 0}},
        {"measure --7 -7", 7, "ran", {}, {0, -7}},
        {"measure,3,5", 7, "ran", {}, {3, 5}},
        {"output 2 1.5e1", 7, "ran", {}, {2}, {15.0f}},
        {"output 2 -.5", 7, "ran", {}, {2}, {-0.5f}},
        {"output 2 x", 7, "ran", {}, {2}, {0.0f}},
        {"freq 1,5", 7, "ran", {}, {}, {1.0f}},
        {"misc4 1 2 3.5 -4", 7, "ran", {}, {1, 2}, {3.5f, -4.0f}},
        {"adddisplay proj", 7, "ran", {"proj", ""}},
        {"adddisplay proj disp", 7, "ran", {"proj", "disp"}},
        {"adddisplay proj, disp", 7, "ran", {"proj", " disp"}},
        {"adddisplay", 1, wrong},
        {"adddisplay   ", 1, wrong},
        {"addfile proj disp", 1, wrong},
        {"addfile proj disp file", 7, "ran", {"proj", "disp", "file"}},
        {"addfile proj  file", 1, wrong},  // the second string is " file", the third empty
        {"set_trim_par drv 5", 7, "ran", {"drv"}, {5}},
        {"set_trim_par drv", 1, wrong},
        {"senduni disp 1 2 3", 7, "ran", {"disp"}, {1, 2, 3}},
        {"electr_trim drv 1 2 0.5 1.5", 7, "ran", {"drv"}, {1, 2}, {0.5f, 1.5f}},
        {"dispstring " + std::string(63, 'a'), 7, "ran", {std::string(63, 'a')}},
        {"dispstring " + std::string(64, 'a'), 1, wrong},
        {"addfile p " + std::string(64, 'd') + " f", 1, wrong},
        {"version" + std::string(248, ' '), 7, "ran"},  // 255 characters
        {"version" + std::string(249, ' '), 1, wrong},  // 256
        {"VERSION" + std::string(249, ' '), 1, wrong},  // refused before the lookup
    };
    for (const Case& c : cases) {
        g_seen = Seen{};
        int result = 0;
        EXPECT_EQ(terminal_answer(c.line, result), c.answer) << '"' << c.line << '"';
        EXPECT_EQ(result, c.result) << '"' << c.line << '"';
        EXPECT_EQ(g_seen.ran, c.result == 7) << '"' << c.line << '"';
        if (!g_seen.ran) continue;
        EXPECT_EQ(g_seen.strings, c.strings) << '"' << c.line << '"';
        EXPECT_EQ(g_seen.integers, c.integers) << '"' << c.line << '"';
        EXPECT_EQ(g_seen.floats, c.floats) << '"' << c.line << '"';
    }
}

TEST_F(Executor, LastStringRemembersItsSeparatorAndTheRestOfTheLine) {
    struct RestCase {
        std::string line;
        std::string first;
        char separator;
        std::string rest;
    };
    const RestCase cases[] = {
        {"dispstring hello world", "hello", ' ', "world"},
        {"dispstring Hello, world", "Hello", ',', " world"},
        {"dispstring hello", "hello", ' ', ""},
        {"dispstring a b  c", "a", ' ', "b  c"},
        {"setvqsinfo currentproject P1 with blanks", "currentproject", ' ', "with blanks"},
    };
    for (const RestCase& c : cases) {
        g_seen = Seen{};
        int result = 0;
        terminal_answer(c.line, result);
        ASSERT_TRUE(g_seen.ran) << c.line;
        EXPECT_EQ(g_seen.strings.front(), c.first) << c.line;
        EXPECT_EQ(g_seen.separator, c.separator) << c.line;
        EXPECT_EQ(g_seen.rest, c.rest) << c.line;
    }
}

TEST_F(Executor, CommandsWithoutAHandlerGetTheirChannelsNotImplementedText) {
    Command_Reset_Test_Handlers();
    // Every table command without a row on a channel, with arguments that pass the front
    // end, gets that channel's text and result 0; "readcommand" has no row anywhere.
    size_t missing_on_usb = 0;
    bool readcommand_seen = false;
    for (const Command_Entry& e : Command_Table) {
        std::string line = e.name;
        for (int i = 0; i < e.string_count(); ++i) line += " s";
        for (int i = 0; i < e.int_count() + e.float_count(); ++i) line += " 1";
        if (!Find_Handler(Command_Channel::Usb, e.code())) {
            ++missing_on_usb;
            EXPECT_EQ(Execute_Usb_Command(line.c_str()), 0) << line;
            EXPECT_EQ(host().frames().back(), "The command is NOT implemented in USB mode!")
                << line;
        }
        if (!Find_Handler(Command_Channel::Terminal, e.code())) {
            int result = -1;
            EXPECT_EQ(terminal_answer(line, result),
                      "The command is NOT implemented in this version library!")
                << line;
            EXPECT_EQ(result, 0) << line;
        }
        if (line == "readcommand") {
            readcommand_seen = true;
            EXPECT_EQ(Find_Handler(Command_Channel::Usb, e.code()), nullptr);
            EXPECT_EQ(Find_Handler(Command_Channel::Terminal, e.code()), nullptr);
        }
    }
    EXPECT_TRUE(readcommand_seen);
    EXPECT_EQ(host().frames().size(), missing_on_usb);
    EXPECT_EQ(Execute_Usb_Command("nonsense"), 2);
    EXPECT_EQ(host().frames().back(), "unknown command");
}

TEST_F(Executor, ReplacingOneChannelsHandlerLeavesTheOtherAlone) {
    Command_Reset_Test_Handlers();
    Command_Set_Test_Handler(Command_Channel::Usb, Find_Command("version")->code(),
                             recording_handler);
    EXPECT_EQ(Execute_Usb_Command("version"), 7);
    EXPECT_EQ(host().frames().back(), "ran");
    int result = 0;
    EXPECT_EQ(terminal_answer("version", result), kAnswerNotInTerminal);
}

}  // namespace
