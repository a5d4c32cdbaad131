// The waits and their poll step: what they delay, which commands they serve and when.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/executor.h"
#include "command_fixture.h"
#include "core/station_state.h"
#include "test_api.h"
#include "testapi/command_poll.h"

namespace {

using commandtest::CommandTest;
using commandtest::kMs;

constexpr const char* kNotHere = "The command is NOT implemented in this version library!";
constexpr const char* kNotInUsb = "The command is NOT implemented in USB mode!";
constexpr int kStart = 0, kHalt = 2;

class Waits : public CommandTest {};

TEST_F(Waits, WaitDelaysItsUnitsThenServesOneCommand) {
    host().send("VERSION");
    host().send("version");
    Wait(5);
    EXPECT_GE(now_ns(), 5 * kMs);
    EXPECT_LT(now_ns(), 6 * kMs);
    ASSERT_EQ(host().frames(), (std::vector<std::string>{"unknown command"}));
    EXPECT_GE(host().frame_times()[0], 5 * kMs) << "served after the delay";
    Wait(0);  // no delay, still one poll step
    EXPECT_LT(now_ns(), 6 * kMs);
    EXPECT_EQ(host().frames().size(), 2u);
}

TEST_F(Waits, AUsbCommandKeepsThatPollOffTheSerialLine) {
    host().send("version");
    terminal().type("version\n");
    Wait(0);
    EXPECT_EQ(host().frames().size(), 1u);
    EXPECT_TRUE(terminal().lines().empty());
    Wait(0);
    EXPECT_EQ(terminal().lines(), (std::vector<std::string>{kNotHere}));
}

TEST_F(Waits, AbortedWaitNeitherDelaysNorServesUntilTheAbortIsOver) {
    Station.Test_Failed = 1;
    Station.Program_Aborted = 1;
    host().send("version");
    Wait(100);
    EXPECT_LT(now_ns(), kMs);
    EXPECT_TRUE(host().frames().empty());
    Wait_Fpga(5);
    EXPECT_LT(now_ns(), kMs);
    Station.Program_Aborted = 0;
    Wait(1);
    EXPECT_EQ(host().frames(), (std::vector<std::string>{kNotInUsb}));
}

TEST_F(Waits, WaitHaltAbortsFirstWhenTheRunHasFailedAndTheContinueSwitchIsOff) {
    Station.Test_Failed = 1;
    host().send("version");
    Wait_Halt(10);
    EXPECT_EQ(Station.Program_Aborted, 1);
    EXPECT_LT(now_ns(), kMs);
    EXPECT_TRUE(host().frames().empty());
}

TEST_F(Waits, TerminalLineInTwoChunksRunsOnceInTheSecondPoll) {
    terminal().type("beginof");
    std::string console;
    {
        testsupport::CaptureOutput out(stdout);
        Wait(0);
        console = out.text();
    }
    EXPECT_NE(console.find("\nReceived part of the command:beginof\n"), std::string::npos);
    EXPECT_TRUE(terminal().lines().empty());
    EXPECT_STREQ(Terminal_Accumulator(), "beginof");
    terminal().type("test\n");
    {
        testsupport::CaptureOutput out(stdout);
        Wait(0);
        console = out.text();
    }
    EXPECT_NE(console.find("\nOK!The complete command is:beginoftest\n"), std::string::npos);
    EXPECT_EQ(terminal().lines(), (std::vector<std::string>{"done"}));
    EXPECT_STREQ(Terminal_Accumulator(), "");
}

TEST_F(Waits, OneChunkWithTwoLinesAndARestRunsBothAndKeepsTheRest) {
    terminal().type("VERSION\nversion\nbegin");
    Wait(0);
    EXPECT_EQ(terminal().lines(), (std::vector<std::string>{"unknown command", kNotHere}));
    EXPECT_STREQ(Terminal_Accumulator(), "begin");
    terminal().type("oftest\r\n");  // the carriage return stays in the line
    Wait(0);
    EXPECT_EQ(terminal().lines().back(), "unknown command");
}

TEST_F(Waits, PartialLineOverSixtyFourCharactersIsDropped) {
    struct Case {
        size_t blanks;  // "version" followed by blanks, no line feed yet
        const char* answer_after_line_feed;
    };
    // 64 characters are kept and complete to "version   ..."; 65 are dropped in the poll
    // that read the 65th, so the line feed then ends an empty line.
    const Case cases[] = {{57, kNotHere}, {58, "unknown command"}};
    for (const Case& c : cases) {
        Terminal_Accumulator_Reset();
        const std::string partial = "version" + std::string(c.blanks, ' ');
        terminal().type(partial);
        Wait(0);  // reads 64
        Wait(0);  // reads what is left, if anything
        EXPECT_EQ(std::string(Terminal_Accumulator()).size(),
                  partial.size() <= 64 ? partial.size() : 0u);
        terminal().type("\n");
        Wait(0);
        ASSERT_FALSE(terminal().lines().empty());
        EXPECT_EQ(terminal().lines().back(), c.answer_after_line_feed) << partial.size();
    }
}

TEST_F(Waits, HaltPausesTheProgramWhileCommandsAreServed) {
    // HALT is held when the wait comes due; the host sends a command during the pause and
    // the operator releases HALT at 30 ms.
    hw().keyled.set_key(kHalt, true);
    host().send_at(10 * kMs, "version");
    hw().keyled.set_key_at(30 * kMs, kHalt, false);
    Wait_Halt(1);
    EXPECT_GE(now_ns(), 30 * kMs);
    EXPECT_LT(now_ns(), 31 * kMs);
    ASSERT_EQ(host().frames().size(), 1u);
    EXPECT_LT(host().frame_times()[0], 11 * kMs) << "served at once, not after the pause";
}

TEST_F(Waits, StartEndsTheHaltPauseOnlyAfterItWasReleasedOnce) {
    hw().keyled.set_key(kHalt, true);
    hw().keyled.set_key(kStart, true);                // held from before the pause
    hw().keyled.set_key_at(20 * kMs, kStart, false);  // released
    host().send_at(25 * kMs, "version");
    hw().keyled.set_key_at(40 * kMs, kStart, true);  // pressed: the program goes on
    Wait_Halt(1);
    EXPECT_GE(now_ns(), 40 * kMs);
    EXPECT_LT(now_ns(), 41 * kMs);
    EXPECT_EQ(host().frames().size(), 1u);
}

TEST_F(Waits, WaitHaltWithoutHaltIsAPlainWait) {
    host().send("version");
    Wait_Halt(3);
    EXPECT_GE(now_ns(), 3 * kMs);
    EXPECT_LT(now_ns(), 4 * kMs);
    EXPECT_EQ(host().frames().size(), 1u);
}

TEST_F(Waits, SlaveFunctionPollsUntilTheHostClearsSlaveMode) {
    // The mode is set and cleared by the host's "slavefunction"; here a stand-in handler.
    Command_Set_Test_Handler(Command_Channel::Usb, Find_Command("slavefunction")->code(),
                             [](Command_Call& call) {
                                 Station.Slave_Mode = call.integers[0] > 0 ? 1 : 0;
                                 return call.answer("done");
                             });
    // Mode 0: exactly one poll step.
    host().send("version");
    host().send("version");
    Slave_Function();
    EXPECT_EQ(host().frames().size(), 1u);

    host().send_at(50 * kMs, "slavefunction 0");
    Station.Slave_Mode = 1;
    Slave_Function();
    EXPECT_GE(now_ns(), 50 * kMs);
    EXPECT_LT(now_ns(), 51 * kMs);
    EXPECT_EQ(host().frames(), (std::vector<std::string>{kNotInUsb, kNotInUsb, "done"}));
}

// A handler that waits: commands arriving meanwhile are served inside it.
std::vector<std::string> g_events;
int waiting_handler(Command_Call& call) {
    const std::string strings_before = call.strings[0];
    g_events.push_back("start " + strings_before + " acc=[" + Terminal_Accumulator() + "]");
    Wait(20);
    Wait(20);
    g_events.push_back(std::string("end ") + call.strings[0]);
    return call.answer(("outer " + strings_before).c_str());
}

TEST_F(Waits, NestedUsbCommandIsServedInsideTheWaitingCommand) {
    g_events.clear();
    Command_Set_Test_Handler(Command_Channel::Usb, Find_Command("initprotocol")->code(),
                             waiting_handler);
    host().send("initprotocol first");
    host().send_at(5 * kMs, "initprotocol second");  // nests once more
    host().send_at(10 * kMs, "VERSION");
    Wait(0);
    EXPECT_EQ(host().frames(),
              (std::vector<std::string>{"unknown command", "outer second", "outer first"}));
    EXPECT_EQ(g_events, (std::vector<std::string>{"start first acc=[]", "start second acc=[]",
                                                  "end second", "end first"}));
}

TEST_F(Waits, NestedTerminalLineStartsFromAnEmptyAccumulator) {
    g_events.clear();
    Command_Set_Test_Handler(Command_Channel::Terminal, Find_Command("initprotocol")->code(),
                             waiting_handler);
    // The first chunk completes one line and begins another; while that line's handler
    // waits, the nested polls complete a line of their own.
    terminal().type("initprotocol a\nVERS");
    terminal().type_at(5 * kMs, "initprotocol b\n");
    terminal().type_at(200 * kMs, "ION\n");
    Wait(0);
    EXPECT_EQ(g_events,
              (std::vector<std::string>{"start a acc=[]", "start b acc=[]", "end b", "end a"}));
    EXPECT_EQ(terminal().lines(), (std::vector<std::string>{"outer b", "outer a"}));
    EXPECT_STREQ(Terminal_Accumulator(), "VERS");
    Wait(200);
    EXPECT_EQ(terminal().lines().back(), "unknown command");  // "VERSION"
}

TEST_F(Waits, WaitFpgaSetsBitSevenAndWaitsForTheFpgaEachTime) {
    hw().fpga.set_reg(0x5A, 3);
    Wait_Fpga(0);
    EXPECT_TRUE(hw().fpga.writes_to(0x5A).empty());
    host().send("version");
    const uint64_t start = now_ns();
    Wait_Fpga(3);
    EXPECT_EQ(hw().fpga.writes_to(0x5A), (std::vector<uint32_t>{0x83, 0x83, 0x83}));
    EXPECT_EQ(hw().fpga.reg(0x5A), 3u);
    // Three panel frames paced the waits; no command was served.
    EXPECT_GE(now_ns() - start, 2 * sim::kPanelFrameNs);
    EXPECT_LE(now_ns() - start, 3 * sim::kPanelFrameNs + 4 * kMs);
    EXPECT_TRUE(host().frames().empty());
}

TEST_F(Waits, WaitFpgaGivesUpOnAnFpgaThatNeverClearsTheBit) {
    hw().fpga.on_read(0x5A, [] { return 0x83u; });
    std::string console;
    {
        testsupport::CaptureOutput out(stdout);
        Wait_Fpga(1000);
        console = out.text();
    }
    EXPECT_EQ(hw().fpga.writes_to(0x5A).size(), 1u) << "the rest is not tried";
    EXPECT_GE(now_ns(), 1000 * kMs);
    EXPECT_LT(now_ns(), 3000 * kMs);
    EXPECT_NE(console.find("FPGA busy time-out: register 0x5A = 0x00000083"), std::string::npos);
}

}  // namespace
