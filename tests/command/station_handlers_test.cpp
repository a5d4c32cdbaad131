// The station's own commands over both executors on the simulated board: datalog and mode
// flags, station and test-program information, the command list and calibration.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command/executor.h"
#include "command_fixture.h"
#include "core/station_state.h"
#include "test_api.h"

namespace {

using commandtest::CommandTest;

// Sends station commands over USB and the terminal and checks both the answer and the flags in the
// global Station. ask delivers a line on the chosen channel, lets Wait(0) serve it and returns
// just the answers that came since; ask_one adds the demand for a single answer. Tests loop over
// both channels where the behaviour is shared, setting or copying the flags before each command
// because Station keeps its values between them.
constexpr const char* kNotInTerminal = "The command is NOT implemented in this version library!";
constexpr Command_Channel kBothChannels[] = {Command_Channel::Usb, Command_Channel::Terminal};

const char* channel_name(Command_Channel channel) {
    return channel == Command_Channel::Usb ? "usb" : "terminal";
}

class StationCommands : public CommandTest {
protected:
    // Sends `line` on `channel`, lets one poll serve it and returns the answers it gave.
    std::vector<std::string> ask(Command_Channel channel, const std::string& line) {
        if (channel == Command_Channel::Usb) {
            const size_t before = host().frames().size();
            host().send(line);
            Wait(0);
            return {host().frames().begin() + static_cast<std::ptrdiff_t>(before),
                    host().frames().end()};
        }
        const size_t before = terminal().lines().size();
        // The newline completes the typed line; a USB line is sent without one.
        terminal().type(line + "\n");
        Wait(0);
        return {terminal().lines().begin() + static_cast<std::ptrdiff_t>(before),
                terminal().lines().end()};
    }
    std::string ask_one(Command_Channel channel, const std::string& line) {
        const std::vector<std::string> answers = ask(channel, line);
        // A non-fatal check, since the fatal gtest assertions cannot be used in a function that
        // returns a value. The empty string then keeps back() off an empty vector.
        EXPECT_EQ(answers.size(), 1u) << channel_name(channel) << ": " << line;
        return answers.empty() ? std::string() : answers.back();
    }
};

// --- Datalog and mode flags ---

TEST_F(StationCommands, FlagCommandsSetTheirFlagOnBothChannels) {
    // `before` is the opposite of `after` in each row, so a command that answers without touching
    // its flag fails. The mode is reduced to 0 or 1: "slavefunction 5" stores 1, while 2147483648
    // wraps to -2147483648, which is not above 0, and stores 0.
    struct Case {
        const char* line;
        uint8_t Station_State::* flag;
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
    // The terminal goes first, while the flag is still 0; after the USB command has set it, a
    // wrong write from the terminal could no longer be seen.
    EXPECT_EQ(ask_one(Command_Channel::Terminal, "startlogging"), kNotInTerminal);
    EXPECT_EQ(Station.Datalog_Host_Ready, 0);
    EXPECT_EQ(ask_one(Command_Channel::Usb, "startlogging"), kAnswerDone);
    EXPECT_EQ(Station.Datalog_Host_Ready, 1);
}

TEST_F(StationCommands, EndCalibrationOnlyAnswers) {
    for (Command_Channel channel : kBothChannels) {
        // Copied anew for each channel, so the comparison covers this one command.
        const Station_State before = Station;
        EXPECT_EQ(ask_one(channel, "endcalibration"), kAnswerDone);
        EXPECT_EQ(Station.Datalog_Enabled, before.Datalog_Enabled);
        EXPECT_EQ(Station.Datalog_Host_Ready, before.Datalog_Host_Ready);
        EXPECT_EQ(Station.Slave_Mode, before.Slave_Mode);
    }
}

TEST_F(StationCommands, SlaveFunctionWithoutItsModeChangesNothing) {
    // Starts at 1 because a missing mode taken as 0 would clear the flag; starting from 0 would
    // hide that.
    Station.Slave_Mode = 1;
    for (Command_Channel channel : kBothChannels) {
        EXPECT_EQ(ask_one(channel, "slavefunction"), kAnswerWrongParameter);
        EXPECT_EQ(Station.Slave_Mode, 1);
    }
}

}  // namespace
