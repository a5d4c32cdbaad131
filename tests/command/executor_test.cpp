// The executors' front end (name lookup, string cutting, number parsing, the signature
// check), how each executor answers its refusals, and dispatch through the handler rows.
#include "command/executor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "link/command_link.h"
#include "testapi/station_state.h"

namespace {

using commandtest::CommandTest;

// What the front end filled in, copied out of the call.
struct Filled {
    std::vector<std::string> strings;
    std::vector<int32_t> integers;
    std::vector<float> floats;
};

Filled filled(const Command_Call& call) {
    return {{call.strings, call.strings + call.entry->string_count()},
            {call.integers, call.integers + call.entry->int_count()},
            {call.floats, call.floats + call.entry->float_count()}};
}

// The command word as the front end must cut it: behind any blanks and commas, up to the
// next blank or comma.
std::string command_word(const std::string& line) {
    const size_t from = line.find_first_not_of(" ,");
    if (from == std::string::npos) return "";
    return line.substr(from, line.find_first_of(" ,", from) - from);
}

class Executor : public CommandTest {
protected:
    // Runs the line on the terminal executor; returns its one answer line.
    std::string terminal_answer(const std::string& line, int& result) {
        hw().serial.take_tx();
        result = Execute_Terminal_Command(line.c_str());
        std::string tx = hw().serial.take_tx();
        EXPECT_FALSE(tx.empty()) << "no answer line";
        if (tx.empty()) return "";
        EXPECT_EQ(tx.back(), '\n');
        EXPECT_EQ(tx.find('\n'), tx.size() - 1) << "exactly one answer line";
        return tx.substr(0, tx.size() - 1);
    }
};

using R = Front_End_Result;

struct Case {
    std::string line;
    Front_End_Result result;
    std::vector<std::string> strings = {};
    std::vector<int32_t> integers = {};
    std::vector<float> floats = {};
};

// How each executor answers a refusal, and its result.
struct Refusal {
    Front_End_Result result;
    int executor_result;
    std::string answer;
};
const Refusal kRefusals[] = {
    {R::Unknown_Command, 2, "unknown command"},
    {R::Wrong_Parameter, 1, "wrong parameter"},
    {R::Too_Many_Strings, 10, "wrong parameter"},
};

TEST_F(Executor, FrontEndCases) {
    const Case cases[] = {
        {"version", R::Ready},
        {" version", R::Ready},
        {",version", R::Ready},
        {"  ,  version and more", R::Ready},
        {"VERSION", R::Unknown_Command},
        {"", R::Unknown_Command},
        {"   ", R::Unknown_Command},
        {"version\r", R::Unknown_Command},  // a carriage return belongs to the word
        {"versionx", R::Unknown_Command},
        {"measure 3", R::Wrong_Parameter},
        {"measure", R::Wrong_Parameter},
        {"measure 3 5 7", R::Ready, {}, {3, 5}},
        {"measure 3,,5", R::Ready, {}, {3, 0}},
        {"measure --7 -7", R::Ready, {}, {0, -7}},
        {"measure,3,5", R::Ready, {}, {3, 5}},
        {"output 2 1.5e1", R::Ready, {}, {2}, {15.0f}},
        {"output 2 -.5", R::Ready, {}, {2}, {-0.5f}},
        {"output 2 x", R::Ready, {}, {2}, {0.0f}},
        {"freq 1,5", R::Ready, {}, {}, {1.0f}},
        {"misc4 1 2 3.5 -4", R::Ready, {}, {1, 2}, {3.5f, -4.0f}},
        {"adddisplay proj", R::Ready, {"proj", ""}},
        {"adddisplay proj disp", R::Ready, {"proj", "disp"}},
        {"adddisplay proj, disp", R::Ready, {"proj", " disp"}},
        {"adddisplay", R::Wrong_Parameter},
        {"adddisplay   ", R::Wrong_Parameter},
        {"addfile proj disp", R::Wrong_Parameter},
        {"addfile proj disp file", R::Ready, {"proj", "disp", "file"}},
        {"addfile proj  file",
         R::Wrong_Parameter},  // the second string is " file", the third empty
        {"set_trim_par drv 5", R::Ready, {"drv"}, {5}},
        {"set_trim_par drv", R::Wrong_Parameter},
        {"senduni disp 1 2 3", R::Ready, {"disp"}, {1, 2, 3}},
        {"electr_trim drv 1 2 0.5 1.5", R::Ready, {"drv"}, {1, 2}, {0.5f, 1.5f}},
        {"dispstring " + std::string(63, 'a'), R::Ready, {std::string(63, 'a')}},
        {"dispstring " + std::string(64, 'a'), R::Wrong_Parameter},
        {"addfile p " + std::string(64, 'd') + " f", R::Wrong_Parameter},
        {"version" + std::string(248, ' '), R::Ready},            // 255 characters
        {"version" + std::string(249, ' '), R::Wrong_Parameter},  // 256
        {"VERSION" + std::string(249, ' '), R::Wrong_Parameter},  // refused before the lookup
    };
    for (const Case& c : cases) {
        Command_Call call{};
        call.channel = Command_Channel::Terminal;
        ASSERT_EQ(Match_Command_Line(c.line.c_str(), call), c.result) << '"' << c.line << '"';
        if (c.result == R::Ready) {
            ASSERT_NE(call.entry, nullptr) << '"' << c.line << '"';
            EXPECT_EQ(call.entry->name, command_word(c.line)) << '"' << c.line << '"';
            EXPECT_EQ(call.channel, Command_Channel::Terminal) << "kept";
            const Filled seen = filled(call);
            EXPECT_EQ(seen.strings, c.strings) << '"' << c.line << '"';
            EXPECT_EQ(seen.integers, c.integers) << '"' << c.line << '"';
            EXPECT_EQ(seen.floats, c.floats) << '"' << c.line << '"';
            continue;
        }
        // A refusal is answered on the line's channel and nothing runs.
        const Refusal* refusal = nullptr;
        for (const Refusal& r : kRefusals)
            if (r.result == c.result) refusal = &r;
        ASSERT_NE(refusal, nullptr);
        int result = 0;
        EXPECT_EQ(terminal_answer(c.line, result), refusal->answer) << '"' << c.line << '"';
        EXPECT_EQ(result, refusal->executor_result) << '"' << c.line << '"';
        const size_t frames = host().frames().size();
        EXPECT_EQ(Execute_Usb_Command(c.line.c_str()), refusal->executor_result)
            << '"' << c.line << '"';
        ASSERT_EQ(host().frames().size(), frames + 1) << '"' << c.line << '"';
        EXPECT_EQ(host().frames().back(), refusal->answer) << '"' << c.line << '"';
    }
}

TEST_F(Executor, FrontEndStartsEveryCallAfresh) {
    // A call used before keeps nothing of the earlier line but its channel and answer.
    Command_Call call{};
    call.channel = Command_Channel::Usb;
    call.answer = Send_Usb_Response;
    ASSERT_EQ(Match_Command_Line("addfile proj disp file", call), R::Ready);
    ASSERT_EQ(Match_Command_Line("adddisplay other", call), R::Ready);
    EXPECT_STREQ(call.strings[1], "");
    EXPECT_STREQ(call.strings[2], "");
    EXPECT_EQ(call.channel, Command_Channel::Usb);
    EXPECT_EQ(call.answer, Send_Usb_Response);
    ASSERT_EQ(Match_Command_Line("measure 3 5", call), R::Ready);
    EXPECT_STREQ(call.strings[0], "");
    EXPECT_EQ(Match_Command_Line("nonsense", call), R::Unknown_Command);
    EXPECT_EQ(call.entry, nullptr);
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
        Command_Call call{};
        ASSERT_EQ(Match_Command_Line(c.line.c_str(), call), R::Ready) << c.line;
        EXPECT_EQ(std::string(call.strings[0]), c.first) << c.line;
        EXPECT_EQ(call.separator, c.separator) << c.line;
        EXPECT_EQ(std::string(call.rest), c.rest) << c.line;
    }
}

// A line that passes the front end for `e`: "a" for each string, 1 for each number.
std::string line_for(const Command_Entry& e) {
    std::string line = e.name;
    for (int i = 0; i < e.string_count(); ++i) line += " a";
    for (int i = 0; i < e.int_count() + e.float_count(); ++i) line += " 1";
    return line;
}

TEST_F(Executor, CommandsWithoutAHandlerGetTheirChannelsNotImplementedText) {
    // "startlogging" is a host command only; any other code without a row yet counts too.
    ASSERT_EQ(Find_Handler(Command_Channel::Terminal, Find_Command("startlogging")->code()),
              nullptr);
    size_t usb_missing = 0;
    for (const Command_Entry& e : Command_Table) {
        const std::string line = line_for(e);
        if (!Find_Handler(Command_Channel::Terminal, e.code())) {
            int result = -1;
            EXPECT_EQ(terminal_answer(line, result), kAnswerNotInTerminal) << line;
            EXPECT_EQ(result, 0) << line;
        }
        if (!Find_Handler(Command_Channel::Usb, e.code())) {
            ++usb_missing;
            EXPECT_EQ(Execute_Usb_Command(line.c_str()), 0) << line;
            ASSERT_FALSE(host().frames().empty());
            EXPECT_EQ(host().frames().back(), kAnswerNotInUsb) << line;
        }
    }
    EXPECT_EQ(host().frames().size(), usb_missing);
    EXPECT_EQ(Execute_Usb_Command("nonsense"), 2);
    EXPECT_EQ(host().frames().back(), "unknown command");
}

TEST(HandlerRows, EachNamesACommandOfTheTableAndNoCodeHasTwo) {
    // The handler tables of the three sources and the command table agree: a row's code is
    // the code of one command word, and no command is served by two rows (the lookup would
    // keep only the last).
    std::map<uint8_t, const char*> words;
    for (const Command_Entry& e : Command_Table) words[e.code()] = e.name;
    std::map<uint8_t, int> rows_of;
    for (std::span<const Handler_Row> rows :
         {Output_Handler_Rows, Station_Handler_Rows, Project_Handler_Rows}) {
        for (const Handler_Row& row : rows) {
            const uint8_t code = Code_Byte(row.code);
            EXPECT_TRUE(words.count(code)) << "code " << int{code} << " names no command";
            EXPECT_EQ(++rows_of[code], 1) << words[code] << " has more than one row";
            EXPECT_NE(row.channels & kOnBoth, 0) << words[code] << " is served on no channel";
        }
    }
    // Every command but "readcommand" has its row; "readcommand" is answered as missing.
    for (const Command_Entry& e : Command_Table)
        EXPECT_EQ(rows_of.count(e.code()), std::strcmp(e.name, "readcommand") != 0 ? 1u : 0u)
            << e.name;
}

TEST_F(Executor, EachChannelRunsOnlyTheRowsThatServeIt) {
    // Every row's handler is found on the channels it names and on no other.
    for (std::span<const Handler_Row> rows :
         {Output_Handler_Rows, Station_Handler_Rows, Project_Handler_Rows}) {
        for (const Handler_Row& row : rows) {
            const uint8_t code = Code_Byte(row.code);
            EXPECT_EQ(Find_Handler(Command_Channel::Usb, code),
                      (row.channels & kOnUsb) ? row.handler : nullptr)
                << int{code};
            EXPECT_EQ(Find_Handler(Command_Channel::Terminal, code),
                      (row.channels & kOnTerminal) ? row.handler : nullptr)
                << int{code};
        }
    }
    // "startlogging" is served on USB only: the host's answer runs there, and the terminal
    // gets its not-implemented text without the command taking effect.
    const uint8_t code = Find_Command("startlogging")->code();
    ASSERT_NE(Find_Handler(Command_Channel::Usb, code), nullptr);
    ASSERT_EQ(Find_Handler(Command_Channel::Terminal, code), nullptr);
    int result = -1;
    EXPECT_EQ(terminal_answer("startlogging", result), kAnswerNotInTerminal);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Station.Datalog_Host_Ready, 0);
    EXPECT_TRUE(host().frames().empty()) << "nothing on the other channel";
    EXPECT_EQ(Execute_Usb_Command("startlogging"), 0);
    EXPECT_EQ(host().frames(), (std::vector<std::string>{kAnswerDone}));
    EXPECT_EQ(Station.Datalog_Host_Ready, 1);
    EXPECT_TRUE(hw().serial.take_tx().empty()) << "nothing on the other channel";
}

}  // namespace
