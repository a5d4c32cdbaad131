// Commands that call the test program's hooks: the arguments each hook receives, how its
// result becomes the answer and the executor's result, and when each channel answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_api.h"
#include "tests/command/handler_fixture.h"

namespace {

using commandtest::channel_name;
using commandtest::HandlerTest;
using commandtest::kBothChannels;
using commandtest::Outcome;
using scripted::Hook_Call;

// Tables of command lines go through run() on both channels while one lambda in
// scripted::hooks().product_hook plays the part of the test program's hooks. A case stores the
// lambda, runs its line, then compares the recorded calls, the answers and the executor's result.
// The list of recorded calls is shared state: the table tests that check it clear it before each
// line, so a count of one shows that this line called exactly one hook. The later tests store
// lambdas that look at the channel from inside the hook or wait there, which reveals whether the
// answer leaves before or after the hook.
const std::string kDone = "done";
const std::string kWrong = "wrong parameter";

class HookHandlers : public HandlerTest {
protected:
    // The hooks return `result` from now on.
    void hooks_return(int32_t result) {
        // The result is captured by copy, so the lambda stays valid after this method returns. It
        // ignores which hook was called, and storing it replaces the lambda set before.
        scripted::hooks().product_hook = [result](const Hook_Call&) { return result; };
    }
};

struct HookCase {
    std::string line;
    // Wider than some hooks' own result on purpose: 0x180 has the low byte 0x80, which
    // Init_Protocol's signed 8-bit result turns into -128, and 0x1FF leaves 255 for
    // Open_Short_Test.
    int32_t hook_result;  // what the product's hook returns (cast to its result type)
    // Filled in the order name, texts, integers, floats. A list left out stays empty.
    Hook_Call call;       // the one hook call expected
    std::string answer;
    int result;
    // A case that leaves this out demands a silent handler, since run() has already removed the
    // USB answer trace.
    std::string console = "";  // what the handler prints
};

// The rule for "wrong parameter" differs between commands. "initdriver" with 3 is done and passes
// 3 on, with -2 it is refused; "senduni" refuses 1; "sendimage" accepts 1 but gives the result 0;
// "set_trim_par" answers "done" even for -4 and hands -4 on as the result. A change to one handler
// therefore can't be copied to the others.
TEST_F(HookHandlers, EachCommandCallsItsHookWithTheArgumentsAndAnswersAsItsResultSays) {
    // Several arguments are narrowed on the way to the hook. "senduni pattern 256 -1 511" keeps
    // the low bytes 0, 255, 255, "backlight 384" becomes -128 as a signed byte, and
    // "inversescreen" turns 5 into 1 but -3 into 0, so a negative number counts as off.
    const HookCase cases[] = {
        {"initpower", 0, {"Init_Power"}, kDone, 0},
        {"resetpower", 0, {"Reset_Power"}, kDone, 0},
        {"initmodule", 0, {"Init_Module"}, kDone, 0},
        {"resetmodule", 0, {"Reset_Module"}, kDone, 0},
        {"initprotocol pattern", 0, {"Init_Protocol", {"pattern"}}, kDone, 0},
        {"initprotocol pattern", -1, {"Init_Protocol", {"pattern"}}, kWrong, -1},
        {"initprotocol pattern", 0x180, {"Init_Protocol", {"pattern"}}, kWrong, -128},
        {"initdriver d1", -2, {"Init_Driver", {"d1"}}, kWrong, -2},
        {"initdriver d1", 3, {"Init_Driver", {"d1"}}, kDone, 3},
        {"resetdriver d1", -1, {"Reset_Driver", {"d1"}}, kWrong, -1},
        {"resetdriver d1", 0, {"Reset_Driver", {"d1"}}, kDone, 0},
        {"sendcommand -5", 0, {"Send_Command", {}, {-5}}, kDone, 0},
        {"senddata 2147483647", 0, {"Send_Data", {}, {2147483647}}, kDone, 0},
        {"sendimage pattern red.bmp", 0, {"Display_Bitmap", {"pattern", "red.bmp"}}, kDone, 0},
        {"sendimage pattern red.bmp", 1, {"Display_Bitmap", {"pattern", "red.bmp"}}, kDone, 0},
        {"sendimage pattern red.bmp",
         -1,
         {"Display_Bitmap", {"pattern", "red.bmp"}},
         kWrong,
         -1,
         "error command!\n"},
        {"senduni pattern 256 -1 511",
         0,
         {"Display_Unicolor", {"pattern"}, {0, 255, 255}},
         kDone,
         0},
        {"senduni pattern 1 2 3",
         1,
         {"Display_Unicolor", {"pattern"}, {1, 2, 3}},
         kWrong,
         1,
         "Unknown name!\n"},
        {"senduni pattern 1 2 3", 0x100, {"Display_Unicolor", {"pattern"}, {1, 2, 3}}, kDone, 0},
        {"senddmsimage 258", 0, {"DMS_Image", {}, {2}}, kDone, 0},
        {"setgreylevel -1", 0, {"Set_GreyLevel", {}, {255}}, kDone, 0},
        {"setgammacurve 300", 0, {"Set_GammaCurve", {}, {44}}, kDone, 0},
        {"setvtrim 7", 0, {"Set_Vtrim", {}, {7}}, kDone, 0},
        {"inversescreen 5", 0, {"Inverse_Screen", {}, {1}}, kDone, 0},
        {"inversescreen 0", 0, {"Inverse_Screen", {}, {0}}, kDone, 0},
        {"inversescreen -3", 0, {"Inverse_Screen", {}, {0}}, kDone, 0},
        {"backlight 1", 0, {"Backlight", {}, {1}}, kDone, 0},
        {"backlight 255", 0, {"Backlight", {}, {-1}}, kDone, 0},
        {"backlight 384", 0, {"Backlight", {}, {-128}}, kDone, 0},
        {"openshorttest", 0, {"Open_Short_Test"}, kDone, 0},
        {"openshorttest", 0x1FF, {"Open_Short_Test"}, kDone, 255},
        {"set_trim_par vcom 42", 17, {"SetTrimParameter", {"vcom"}, {42}}, kDone, 17},
        {"set_trim_par vcom -42", -4, {"SetTrimParameter", {"vcom"}, {-42}}, kDone, -4},
        {"freeze_trim_par vcom -1", 9, {"FreezeTrimParameter", {"vcom"}, {-1}}, kDone, 9},
        {"electr_trim vcom 1 200 3.5 4.5",
         0,
         {"TrimElectrical", {"vcom"}, {1, 200}, {3.5f, 4.5f}},
         kDone,
         0},
        {"electr_trim vcom 1 200 3.5 4.5",
         5,
         {"TrimElectrical", {"vcom"}, {1, 200}, {3.5f, 4.5f}},
         kDone,
         0},
        {"electr_trim vcom -1 -200 -3.5 4.5",
         -1,
         {"TrimElectrical", {"vcom"}, {-1, -200}, {-3.5f, 4.5f}},
         kWrong,
         -1},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const HookCase& c : cases) {
            // The hook result is part of the trace because the same line stands in several rows:
            // "initprotocol pattern" alone would not tell which of its three failed.
            SCOPED_TRACE(std::string(channel_name(channel)) + " \"" + c.line + "\" hook result " +
                         std::to_string(c.hook_result));
            // Without this the size check below would also count the calls of earlier rows.
            scripted::hooks().calls.clear();
            hooks_return(c.hook_result);
            const Outcome out = run(channel, c.line);
            // This has to be an ASSERT: the next lines index calls[0], which is undefined on an
            // empty list.
            ASSERT_EQ(scripted::hooks().calls.size(), 1u);
            EXPECT_EQ(scripted::hooks().calls[0].name, c.call.name);
            EXPECT_EQ(scripted::hooks().calls[0], c.call);
            // Comparing with a one-element list also fails if the handler answers twice or not at
            // all.
            EXPECT_EQ(out.answers, std::vector<std::string>{c.answer});
            EXPECT_EQ(out.result, c.result);
            EXPECT_EQ(out.console, c.console);
        }
    }
}

struct VerdictCase {
    std::string line;
    int32_t hook_result;
    Hook_Call call;
    std::string verdict;
};

// The result stays 0 even for a failed test, so the executor's caller can't learn the verdict from
// it. The host has to take it from the console, because its answer is "done" either way.
TEST_F(HookHandlers, MiscVerdictIsTheTerminalsAnswerAndOnlyAConsoleLineForTheHost) {
    // The first argument is cut to a byte: 259 arrives as 3 and 300 as 44, while the -2 of "misc4"
    // keeps its sign. A hook result that is still non-zero in 8 bits means failure.
    const VerdictCase cases[] = {
        {"misc 3", 0, {"Misc", {}, {3}}, "Test Passed!"},
        {"misc 259", 1, {"Misc", {}, {3}}, "Test Failed!"},
        {"misc 0", 0xFF, {"Misc", {}, {0}}, "Test Failed!"},
        {"misc 1", 0x100, {"Misc", {}, {1}}, "Test Passed!"},  // the hook's 8-bit result is 0
        {"misc4 300 -2 1.5 2.5", 0, {"Misc4", {}, {44, -2}, {1.5f, 2.5f}}, "Test Passed!"},
        {"misc4 1 2 0 0", 7, {"Misc4", {}, {1, 2}, {0.0f, 0.0f}}, "Test Failed!"},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const VerdictCase& c : cases) {
            SCOPED_TRACE(std::string(channel_name(channel)) + " \"" + c.line + "\"");
            scripted::hooks().calls.clear();
            hooks_return(c.hook_result);
            const Outcome out = run(channel, c.line);
            ASSERT_EQ(scripted::hooks().calls.size(), 1u);
            EXPECT_EQ(scripted::hooks().calls[0], c.call);
            const std::string answer = channel == Command_Channel::Usb ? kDone : c.verdict;
            EXPECT_EQ(out.answers, std::vector<std::string>{answer});
            // The verdict is still in the console text on USB, because run() removes just the
            // trace of the answer "done".
            EXPECT_EQ(out.console, c.verdict + "\n");
            EXPECT_EQ(out.result, 0);
        }
    }
}

// Whether the host hears "done" before the hook runs (so it can go on while a long hook
// works); the terminal always hears the answer after the hook.
struct OrderCase {
    std::string line;
    bool usb_answers_first;
};

TEST_F(HookHandlers, UsbAnswersBeforeTheLongHooksAndTheTerminalAfterEveryHook) {
    const OrderCase cases[] = {
        {"initpower", true},
        {"initmodule", true},
        {"resetmodule", true},
        {"backlight 1", true},
        {"set_trim_par vcom 1", true},
        {"freeze_trim_par vcom 1", true},
        {"misc 1", true},
        {"misc4 1 2 3 4", true},
        {"resetpower", false},
        {"initprotocol p", false},
        {"initdriver p", false},
        {"resetdriver p", false},
        {"sendcommand 1", false},
        {"senddata 1", false},
        {"sendimage p b", false},
        {"senduni p 1 2 3", false},
        {"senddmsimage 1", false},
        {"setgreylevel 1", false},
        {"setgammacurve 1", false},
        {"setvtrim 1", false},
        {"inversescreen 1", false},
        {"openshorttest", false},
        {"electr_trim p 1 2 3 4", false},
    };
    for (Command_Channel channel : kBothChannels) {
        for (const OrderCase& c : cases) {
            SCOPED_TRACE(std::string(channel_name(channel)) + " \"" + c.line + "\"");
            // Answers pile up over the rows of a test, so the hook needs this starting count to
            // see what the current line has sent.
            const size_t before = answers_sent(channel);
            // A list instead of a number, so that the comparison below also fails when the hook
            // runs twice or never.
            std::vector<size_t> sent_while_hook_ran;
            // The lambda refers to locals of this loop turn, so it may run only while they live.
            // The call to run() below returns before they go, and the next turn stores a new
            // lambda.
            scripted::hooks().product_hook = [&](const Hook_Call&) {
                sent_while_hook_ran.push_back(answers_sent(channel) - before);
                return 0;
            };
            const Outcome out = run(channel, c.line);
            const bool first = channel == Command_Channel::Usb && c.usb_answers_first;
            EXPECT_EQ(sent_while_hook_ran, std::vector<size_t>{first ? 1u : 0u});
            // An early answer must not be followed by a second one once the hook returns.
            EXPECT_EQ(out.answers.size(), 1u);
        }
    }
}

TEST_F(HookHandlers, AHookThatWaitsServesFurtherCommandsOnItsChannel) {
    // Init_Power waits; meanwhile a second command arrives on the same channel. The host has
    // its "done" for "initpower" first; the terminal gets it only after the hook returned.
    hw().encoder.set_value(7);
    // Just Init_Power waits, and the second command has to be served from inside that Wait.
    scripted::hooks().product_hook = [](const Hook_Call& call) {
        if (call.name == "Init_Power") Wait(20);
        return 0;
    };
    // The command is scheduled before run(), which blocks until the hook has returned. Five
    // milliseconds in, the hook is still in its wait.
    host().send_at(now_ns() + 5 * commandtest::kMs, "readpanpot 0");
    Outcome usb = run(Command_Channel::Usb, "initpower");
    // run() collects what went out on the channel during the call, so the nested command's "7"
    // appears next to the answer of "initpower".
    EXPECT_EQ(usb.answers, (std::vector<std::string>{kDone, "7"}));

    terminal().type_at(now_ns() + 5 * commandtest::kMs, "readpanpot 0\n");
    Outcome line = run(Command_Channel::Terminal, "initpower");
    EXPECT_EQ(line.answers, (std::vector<std::string>{"7", kDone}));
    // One call for each "initpower"; "readpanpot" is answered without a hook.
    ASSERT_EQ(scripted::hooks().calls.size(), 2u);
}

}  // namespace
