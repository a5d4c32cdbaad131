// The waits and their poll step: what they delay, which commands they serve and when.
#include "testapi/waits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/executor.h"
#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/command/command_fixture.h"
#include "tests/station/scripted_program.h"

namespace {

using commandtest::CommandTest;
using commandtest::kMs;

constexpr const char* kVersion = "1.1.2";  // the answer to "version"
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

TEST_F(Waits, WithoutACommandServiceAWaitOnlyWaitsAndLeavesTheCommandsQueued) {
    Install_Command_Service(nullptr);
    host().send("version");
    terminal().type("version\n");
    Wait(3);
    Slave_Function();
    EXPECT_GE(now_ns(), 3 * kMs);
    EXPECT_TRUE(host().frames().empty());
    EXPECT_TRUE(terminal().lines().empty());
    EXPECT_STREQ(Terminal_Accumulator(), "") << "the serial line was read";
    // Once the executors are installed the same commands are served in turn.
    Install_Command_Service(&Command_Executors);
    Wait(0);
    Wait(0);
    EXPECT_EQ(host().frames(), (std::vector<std::string>{kVersion}));
    EXPECT_EQ(terminal().lines(), (std::vector<std::string>{kVersion}));
}

TEST_F(Waits, AUsbCommandKeepsThatPollOffTheSerialLine) {
    host().send("version");
    terminal().type("version\n");
    Wait(0);
    EXPECT_EQ(host().frames().size(), 1u);
    EXPECT_TRUE(terminal().lines().empty());
    Wait(0);
    EXPECT_EQ(terminal().lines(), (std::vector<std::string>{kVersion}));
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
    EXPECT_EQ(host().frames(), (std::vector<std::string>{kVersion}));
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
    EXPECT_EQ(terminal().lines().size(), 1u) << "executed once";
    EXPECT_STREQ(Terminal_Accumulator(), "");
}

TEST_F(Waits, OneChunkWithTwoLinesAndARestRunsBothAndKeepsTheRest) {
    terminal().type("VERSION\nversion\nbegin");
    Wait(0);
    EXPECT_EQ(terminal().lines(), (std::vector<std::string>{"unknown command", kVersion}));
    EXPECT_STREQ(Terminal_Accumulator(), "begin");
    terminal().type("oftest\r\n");  // the carriage return stays in the line
    Wait(0);
    EXPECT_EQ(terminal().lines().back(), "unknown command");
}

TEST_F(Waits, ZeroBytesFromTheTerminalAreDroppedAndTheRestOfTheChunkServed) {
    using namespace std::string_literals;
    struct Case {
        std::vector<std::string> chunks;  // one poll each
        std::vector<std::string> answers;
        const char* left;  // the accumulator afterwards
    };
    const Case cases[] = {
        {{"\0version\nbogus\n"s}, {kVersion, "unknown command"}, ""},
        {{"version\nbo\0gus\nversion\n"s}, {kVersion, "unknown command", kVersion}, ""},
        {{"ver\0\0sion\n"s}, {kVersion}, ""},  // inside a line a zero byte is no character
        {{"\0\0\0"s}, {}, ""},
        {{"vers\0"s, "\0ion\nbeg"s}, {kVersion}, "beg"},
        {{"version\n\0"s}, {kVersion}, ""},
    };
    for (const Case& c : cases) {
        Terminal_Accumulator_Reset();
        const size_t before = terminal().lines().size();
        for (const std::string& chunk : c.chunks) {
            terminal().type(chunk);
            Wait(0);
        }
        const std::vector<std::string> answers(
            terminal().lines().begin() + static_cast<std::ptrdiff_t>(before),
            terminal().lines().end());
        EXPECT_EQ(answers, c.answers) << c.chunks.size() << " chunks, first " << c.chunks[0].size();
        EXPECT_STREQ(Terminal_Accumulator(), c.left);
    }
}

TEST_F(Waits, ZeroBytesDoNotCountTowardsTheLongestPartialLine) {
    // 64 characters with zero bytes among them are kept, and complete to a command.
    std::string partial = "version" + std::string(57, ' ');
    partial.insert(3, 10, '\0');
    terminal().type(partial);
    Wait(0);
    Wait(0);
    EXPECT_EQ(std::string(Terminal_Accumulator()).size(), 64u);
    terminal().type("\n");
    Wait(0);
    EXPECT_EQ(terminal().lines(), (std::vector<std::string>{kVersion}));
}

TEST_F(Waits, PartialLineOverSixtyFourCharactersIsDropped) {
    struct Case {
        size_t blanks;  // "version" followed by blanks, no line feed yet
        const char* answer_after_line_feed;
    };
    // 64 characters are kept and complete to "version   ..."; 65 are dropped in the poll
    // that read the 65th, so the line feed then ends an empty line.
    const Case cases[] = {{57, kVersion}, {58, "unknown command"}};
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
    // The mode is set and cleared by the host's "slavefunction".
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
    EXPECT_EQ(host().frames(), (std::vector<std::string>{kVersion, kVersion, "done"}));
}

// "initprotocol" whose hook waits: commands arriving meanwhile are served inside it. The
// hook records its display name before and after the waits (the name lives in the outer
// call, which the nested ones must leave alone) and refuses the display "second", so the
// answers tell the two calls apart.
class NestedWaits : public Waits {
protected:
    void SetUp() override {
        Waits::SetUp();
        scripted::reset();
        scripted::hooks().product_hook = [this](const scripted::Hook_Call& call) -> int32_t {
            if (call.name != "Init_Protocol") return 0;
            const char* display = scripted::hooks().texts_received.at(0);
            events.push_back("start " + std::string(display) + " acc=[" + Terminal_Accumulator() +
                             "]");
            Wait(20);
            Wait(20);
            events.push_back("end " + std::string(display));
            return call.texts[0] == "second" ? -1 : 0;
        };
    }
    void TearDown() override {
        scripted::reset();
        Waits::TearDown();
    }
    std::vector<std::string> events;
};

TEST_F(NestedWaits, NestedUsbCommandIsServedInsideTheWaitingCommand) {
    host().send("initprotocol first");
    host().send_at(5 * kMs, "initprotocol second");  // nests once more
    host().send_at(10 * kMs, "VERSION");
    Wait(0);
    EXPECT_EQ(host().frames(),
              (std::vector<std::string>{"unknown command", "wrong parameter", "done"}))
        << "the nested command answers before the outer one";
    EXPECT_EQ(events, (std::vector<std::string>{"start first acc=[]", "start second acc=[]",
                                                "end second", "end first"}));
    EXPECT_TRUE(terminal().lines().empty());
}

TEST_F(NestedWaits, NestedTerminalLineStartsFromAnEmptyAccumulator) {
    // The first chunk completes one line and begins another; while that line's handler
    // waits, the nested polls complete a line of their own.
    terminal().type("initprotocol first\nVERS");
    terminal().type_at(5 * kMs, "initprotocol second\n");
    terminal().type_at(200 * kMs, "ION\n");
    Wait(0);
    EXPECT_EQ(events, (std::vector<std::string>{"start first acc=[]", "start second acc=[]",
                                                "end second", "end first"}));
    EXPECT_EQ(terminal().lines(), (std::vector<std::string>{"wrong parameter", "done"}));
    EXPECT_STREQ(Terminal_Accumulator(), "VERS");
    Wait(200);
    EXPECT_EQ(terminal().lines().back(), "unknown command");  // "VERSION"
    EXPECT_TRUE(host().frames().empty());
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
