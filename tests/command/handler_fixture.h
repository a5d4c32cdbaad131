// The command fixture for handler tests: runs one line on either executor and collects
// what it answered on its channel and printed on the console. The scripted test program
// records the hooks the handlers call.
#pragma once

#include <string>
#include <vector>

#include "command/executor.h"
#include "tests/command/command_fixture.h"
#include "tests/station/scripted_program.h"

namespace commandtest {

constexpr Command_Channel kBothChannels[] = {Command_Channel::Usb, Command_Channel::Terminal};

inline const char* channel_name(Command_Channel channel) {
    return channel == Command_Channel::Usb ? "USB" : "terminal";
}

struct Outcome {
    int result = 0;
    std::vector<std::string> answers;  // on the command's channel, in order
    std::string console;               // standard output, without the USB answer traces
};

class HandlerTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        scripted::reset();
    }
    void TearDown() override {
        scripted::reset();
        CommandTest::TearDown();
    }

    // Answers sent so far on a channel.
    size_t answers_sent(Command_Channel channel) {
        return channel == Command_Channel::Usb ? host().frames().size() : terminal().lines().size();
    }

    // Runs `line` on the channel's executor. Nothing may go out on the other channel.
    Outcome run(Command_Channel channel, const std::string& line) {
        const Command_Channel other =
            channel == Command_Channel::Usb ? Command_Channel::Terminal : Command_Channel::Usb;
        const size_t before = answers_sent(channel);
        const size_t before_other = answers_sent(other);
        Outcome outcome;
        {
            testsupport::CaptureOutput out(stdout);
            outcome.result = channel == Command_Channel::Usb
                                 ? Execute_Usb_Command(line.c_str())
                                 : Execute_Terminal_Command(line.c_str());
            outcome.console = out.text();
        }
        const std::vector<std::string>& all =
            channel == Command_Channel::Usb ? host().frames() : terminal().lines();
        outcome.answers.assign(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(answers_sent(other), before_other) << line << ": answered on the other channel";
        if (channel == Command_Channel::Terminal) {
            EXPECT_EQ(terminal().partial(), "") << line << ": an answer without its line feed";
        }
        // The USB sender traces each short answer on the console; the rest is the handler's.
        for (const std::string& answer : outcome.answers) {
            const std::string traced = "\nThe VQS response: " + answer;
            const size_t at = outcome.console.find(traced);
            if (at != std::string::npos) outcome.console.erase(at, traced.size());
        }
        return outcome;
    }
};

}  // namespace commandtest
