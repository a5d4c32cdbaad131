// The operator of station-sim: script lines, the live control's actions and answers, and
// its socket.
#include "tools/station-sim/operator_control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hw/ioctl_abi.h"
#include "sim/model_sets.h"
#include "sim/station_board.h"
#include "sim/unix_socket.h"
#include "tests/support/temp_dir.h"

namespace {

using stationsim::Action;
// Checks the operator of the simulated station at three depths: script text parsed into timed
// actions, single control lines run straight on a board, and the same lines sent through a Unix
// socket. The board's time stands still until a test calls spend_ns, so a key asked for by a line
// changes at the next such call. The socket tests run server and clients in one thread: what a
// client sends waits in the kernel until control.pump() or a ticker of the board reads it. An
// answer on the socket ends with an empty line, hence the doubled newlines in the expected texts.
constexpr uint64_t kMs = 1000000;

// One script line and what must come of it. When ok is false the test reads just line, ok and
// error, so the other values in those rows are fillers.
struct ScriptCase {
    const char* line;
    bool ok;
    uint64_t at_ms;
    Action::Kind kind;
    // Index of the key: start is 0, continue 1, halt 2 and opt0 3. Actions without a key are
    // compared too: a knob line leaves 0.
    int key;
    // 100 is what a line without a hold time yields, also for actions that do not use it.
    uint64_t hold_ms;
    int32_t steps;
    const char* error;  // part of the error text when not ok
};

// GoogleTest finds this by the argument's type and shows the script line in failure messages
// instead of the bytes of the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class ScriptLineTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptLineTest, ParsesOrNamesTheFault) {
    const ScriptCase& c = GetParam();
    std::vector<stationsim::TimedAction> actions;
    std::string error;
    // The comment and the empty line in front put the tested line third. They must be counted in
    // the line numbers of errors but give no action.
    const bool ok =
        stationsim::parse_script(std::string("# a script\n\n") + c.line + "\n", actions, error);
    // Fatal, because the checks below read either the error or the actions, depending on an
    // outcome that has to be the expected one.
    ASSERT_EQ(ok, c.ok) << error;
    if (!c.ok) {
        EXPECT_NE(error.find("line 3: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    // Also guards actions[0] below against an empty list.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].at_ms, c.at_ms);
    EXPECT_EQ(actions[0].action.kind, c.kind);
    EXPECT_EQ(actions[0].action.key, c.key);
    EXPECT_EQ(actions[0].action.hold_ms, c.hold_ms);
    EXPECT_EQ(actions[0].action.steps, c.steps);
}

// The accepted rows show which spellings mean the same: opt0 and key_opt0 both give key 3, and
// switch continue on or off is a hold or release of key 1. Quit carries key 3 as well, since it
// works through opt0. The refused rows probe the edges: key 5 is one past the last index, -5 is no
// time, and 99999999999 does not fit the 32-bit steps.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptLineTest,
    ::testing::Values(
        ScriptCase{"500 press start", true, 500, Action::Kind::Press, 0, 100, 0, ""},
        ScriptCase{"0 press halt 2500 # long", true, 0, Action::Kind::Press, 2, 2500, 0, ""},
        ScriptCase{"10 hold opt0", true, 10, Action::Kind::Hold, 3, 100, 0, ""},
        ScriptCase{"10 hold key_opt0", true, 10, Action::Kind::Hold, 3, 100, 0, ""},
        ScriptCase{"20 release 4", true, 20, Action::Kind::Release, 4, 100, 0, ""},
        ScriptCase{"30 switch continue on", true, 30, Action::Kind::Hold, 1, 100, 0, ""},
        ScriptCase{"30 switch continue off", true, 30, Action::Kind::Release, 1, 100, 0, ""},
        ScriptCase{"40 knob -3", true, 40, Action::Kind::Knob, 0, 100, -3, ""},
        ScriptCase{"90 quit", true, 90, Action::Kind::Quit, 3, 100, 0, ""},
        ScriptCase{"press start", false, 0, Action::Kind::Press, 0, 0, 0, "time in milliseconds"},
        ScriptCase{"-5 press start", false, 0, Action::Kind::Press, 0, 0, 0,
                   "time in milliseconds"},
        ScriptCase{"5 press stop", false, 0, Action::Kind::Press, 0, 0, 0, "no such key: stop"},
        ScriptCase{"5 press 5", false, 0, Action::Kind::Press, 0, 0, 0, "no such key: 5"},
        ScriptCase{"5 press start soon", false, 0, Action::Kind::Press, 0, 0, 0, "hold time"},
        ScriptCase{"5 hold", false, 0, Action::Kind::Press, 0, 0, 0, "wrong number"},
        ScriptCase{"5 switch halt on", false, 0, Action::Kind::Press, 0, 0, 0, "switch continue"},
        ScriptCase{"5 knob 99999999999", false, 0, Action::Kind::Press, 0, 0, 0, "steps expected"},
        ScriptCase{"5 dance", false, 0, Action::Kind::Press, 0, 0, 0, "unknown action: dance"}));

// Key lines answer ok at once but wait for station time, while jig and adc lines take effect
// without any time passing.
TEST(OperatorControl, LiveActionsActAtTheNextStepOfStationTime) {
    sim::StationBoard hw;
    EXPECT_EQ(stationsim::control_line(hw, "press start 50"), "ok");
    EXPECT_FALSE(hw.keyled.key(0));
    hw.board.spend_ns(1 * kMs);
    EXPECT_TRUE(hw.keyled.key(0));
    // 1 ms and 49 ms make the 50 ms of the press, after which the key is up without a release
    // line.
    hw.board.spend_ns(49 * kMs);
    EXPECT_FALSE(hw.keyled.key(0));

    EXPECT_EQ(stationsim::control_line(hw, "hold halt"), "ok");
    EXPECT_EQ(stationsim::control_line(hw, "quit"), "ok");
    hw.board.spend_ns(1 * kMs);
    // Halt is still down because a hold has no end of its own, and quit has put opt0 down: indexes
    // 2 and 3 read 1.
    EXPECT_EQ(stationsim::control_line(hw, "keys"), "keys: 0 0 1 1 0");
    EXPECT_EQ(stationsim::control_line(hw, "lamps"), "lamps: red=0 led1=0 green=0 led3=0");
    // The lamp number sits above the low four bits and the state below: (2 << 4) | 1 is 33, lamp 2
    // on, which is the third in the printed order.
    hw.keyled.ioctl(ioabi::kLedSet, (2 << 4) | 1);  // GreenLed(1), as the station sets it
    EXPECT_EQ(stationsim::control_line(hw, "lamps"), "lamps: red=0 led1=0 green=1 led3=0");
    EXPECT_EQ(stationsim::control_line(hw, "press nothing"), "error: no such key: nothing");
    EXPECT_EQ(stationsim::control_line(hw, ""), "error: empty line");

    EXPECT_EQ(stationsim::control_line(hw, "jig present"), "ok");
    EXPECT_TRUE(hw.analog.jig_present());
    EXPECT_EQ(stationsim::control_line(hw, "jig absent"), "ok");
    EXPECT_FALSE(hw.analog.jig_present());
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // the prefix.
    EXPECT_EQ(stationsim::control_line(hw, "jig maybe").rfind("error: ", 0), 0u);
    EXPECT_EQ(stationsim::control_line(hw, "adc 5=2.5"), "ok");
    // Full scale is 32768 codes for 10 V, so 2.5 / 10 * 32768 gives 8192.
    EXPECT_EQ(hw.analog.code_of(5), 8192);  // 2.5 V of the nominal +-10 V
    EXPECT_EQ(stationsim::control_line(hw, "adc 5").rfind("error: ", 0), 0u);
}

// A model set that changes its models on the boards it was attached to.
struct ChangingModels {
    // The registered functions below capture nothing, so they and the test share this list. It
    // lives as long as the process, which is why the test clears it first.
    static std::vector<std::pair<const sim::StationBoard*, sim::ModelOptions>>& changes() {
        static std::vector<std::pair<const sim::StationBoard*, sim::ModelOptions>> list;
        return list;
    }
    // Returns a reference to the pointer so that a test can set it. Null means that the set has
    // models on no board.
    static const sim::StationBoard*& attached() {
        static const sim::StationBoard* board = nullptr;
        return board;
    }
};
// Registered while the program's globals are set up, before a test runs, and it stays registered
// for the other tests too. The second function must therefore tell its own board from a foreign
// one: false with an empty error means not mine, false with a text is a refusal.
const bool kChangingRegistered = sim::register_model_set(
    {"changing-test", "", [](sim::StationBoard&, const sim::ModelOptions&, std::string&) {
         return true;
     },
     [](sim::StationBoard& hw, const sim::ModelOptions& options, std::string& error) {
         // Cleared before the board is compared, so that a text left in error cannot pass for a
         // refusal by this set.
         error.clear();
         if (&hw != ChangingModels::attached()) return false;
         if (options.count("colour")) {
             error = "colour cannot change while the station runs";
             return false;
         }
         // Reached after the refusal check, so a refused change leaves no entry.
         ChangingModels::changes().push_back({&hw, options});
         return true;
     }});

TEST(OperatorControl, ModelChangesGoToTheSetWhoseModelsAreOnTheBoard) {
    ASSERT_TRUE(kChangingRegistered);
    sim::StationBoard hw;
    ChangingModels::changes().clear();
    // No set has models on this board.
    ChangingModels::attached() = nullptr;
    EXPECT_EQ(stationsim::control_line(hw, "model panel=dim"),
              "error: the test program's models cannot change while the station runs");
    ChangingModels::attached() = &hw;
    EXPECT_EQ(stationsim::control_line(hw, "model panel=dim seed=4"), "ok");
    ASSERT_EQ(ChangingModels::changes().size(), 1u);
    // Both words arrive in one call, each split at its equals sign.
    EXPECT_EQ(ChangingModels::changes()[0].second,
              (sim::ModelOptions{{"panel", "dim"}, {"seed", "4"}}));
    // The set's refusal is passed on; words that are no KEY=VALUE change nothing.
    EXPECT_EQ(stationsim::control_line(hw, "model colour=red"),
              "error: colour cannot change while the station runs");
    EXPECT_EQ(stationsim::control_line(hw, "model dim"), "error: model KEY=VALUE..., not dim");
    EXPECT_EQ(stationsim::control_line(hw, "model"), "error: model KEY=VALUE...");
    EXPECT_EQ(ChangingModels::changes().size(), 1u);
    // The board dies with this test; a later one at the same address would otherwise be taken for
    // the attached one.
    ChangingModels::attached() = nullptr;
}

TEST(OperatorControl, ScreenShowsTheDisplayRowsBetweenRulers) {
    sim::StationBoard hw;
    const char text[] = "PASS!";
    // The array has six bytes with its terminator, and just the five characters go to the display.
    hw.lcd.write(text, sizeof text - 1);
    // The display is 40 columns wide: the 5 characters of PASS! are padded with 35 spaces.
    const std::string ruler = "+" + std::string(40, '-') + "+";
    EXPECT_EQ(stationsim::control_line(hw, "screen"),
              ruler + "\n|PASS!" + std::string(35, ' ') + "|\n" + ruler);
}

// A client of the live control socket: sends bytes, collects what comes back.
class ControlClient {
public:
    // Connecting works before the server has accepted, because the kernel queues the client. A
    // failure shows in ok(), which tests check before they send.
    explicit ControlClient(const std::string& path) {
        std::string error;
        fd_ = sim::connect_unix(path, error);
    }
    ~ControlClient() {
        // hang_up sets fd_ to -1, so the descriptor is not closed twice.
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void hang_up() {
        ::close(fd_);
        fd_ = -1;
    }
    void send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE
        // that ends the test program.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What has come so far; `closed` once the socket ended.
    std::string received() {
        char buffer[4096];
        ssize_t n;
        // Without waiting, recv gives -1 when nothing is there yet and 0 when the peer has closed;
        // both end the loop, but just 0 sets closed.
        while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            in_.append(buffer, static_cast<size_t>(n));
        if (n == 0) closed = true;
        return in_;
    }
    bool closed = false;

private:
    int fd_ = -1;
    // Kept from the first byte on, so callers compare the whole conversation and not the latest
    // piece.
    std::string in_;
};

class ControlSocketTest : public ::testing::Test {
protected:
    std::string path() const { return dir_ / "operator.sock"; }
    // "wait": does `meanwhile`, then lets 50 ms of station time pass, which runs the
    // board's tickers (the control socket's own among them) before it answers.
    void add_wait_command(stationsim::ControlSocket& control, std::function<void()> meanwhile) {
        // The command captures the fixture and a copy of meanwhile. That function may refer to the
        // test's locals, so these must outlive the last wait line.
        control.add_command("wait", "wait", [this, meanwhile](const std::vector<std::string>&) {
            meanwhile();
            hw_.board.spend_ns(50 * kMs);
            return std::string("waited");
        });
    }
    // Pumps until `client` has received `size` bytes (or a hundred pumps went by).
    static std::string answers(stationsim::ControlSocket& control, ControlClient& client,
                               size_t size) {
        std::string got = client.received();
        // The limit makes a missing answer end in a failed comparison instead of a hang.
        for (int tries = 0; tries < 100 && got.size() < size; ++tries) {
            control.pump();
            got = client.received();
        }
        return got;
    }
    testsupport::TempDir dir_;
    // A test's ControlSocket is a local variable, so it is gone before this board and the
    // directory of its socket are.
    sim::StationBoard hw_;
};

TEST_F(ControlSocketTest, ABurstOfLinesIsAnsweredLineByLineAndALongLineOnce) {
    stationsim::ControlSocket control(hw_, path());
    ASSERT_TRUE(control.ok()) << control.error();
    ControlClient client(path());
    ASSERT_TRUE(client.ok());
    control.pump();
    // Bursts of 40 questions (the client reads between them: answers it leaves unread
    // beyond its socket's room are lost), a line too long sent in pieces, then one more.
    std::string expected;
    std::string got;
    for (int burst = 0; burst < 10; ++burst) {
        std::string lines;
        for (int i = 0; i < 20; ++i) {
            lines += "keys\nlamps\n";
            // A pair of answers is 17 + 36 = 53 bytes, so a burst brings 1060 bytes and the ten
            // bursts 10600.
            expected += "keys: 0 0 0 0 0\n\nlamps: red=0 led1=0 green=0 led3=0\n\n";
        }
        client.send(lines);
        control.pump();
        got = client.received();
    }
    // No newline yet: together with the next send this is one line of 620 characters. Its
    // remainder must be skipped up to the newline, and jig present behind it read as a line of its
    // own.
    client.send(std::string(300, 'x'));
    control.pump();
    client.send(std::string(300, 'y') + " still the long line\njig present\n");
    control.pump();
    expected += "error: line too long\n\nok\n\n";
    for (int tries = 0; tries < 100 && got.size() < expected.size(); ++tries) {
        control.pump();
        got = client.received();
    }
    EXPECT_EQ(got.size(), expected.size());
    // A plain comparison, so that a failure prints the last 200 characters and not both long
    // texts.
    EXPECT_TRUE(got == expected) << got.substr(got.size() > 200 ? got.size() - 200 : 0);
    EXPECT_TRUE(hw_.analog.jig_present());
}

TEST_F(ControlSocketTest, AClientBeyondTheMostServedIsToldWhyAndLetGo) {
    stationsim::ControlSocket control(hw_, path());
    ASSERT_TRUE(control.ok()) << control.error();
    std::vector<std::unique_ptr<ControlClient>> served;
    for (int i = 0; i < 8; ++i) {
        served.push_back(std::make_unique<ControlClient>(path()));
        // Pumped after each connection so that the eight places are taken before the ninth client
        // comes.
        control.pump();
    }
    ControlClient refused(path());
    // The kernel accepts the connection; the refusal comes as text from the next pump.
    ASSERT_TRUE(refused.ok());
    control.pump();
    EXPECT_EQ(refused.received(),
              "error: 8 clients are connected, the most served; connection refused\n\n");
    // Set by the received() call above, so the order of these two checks matters.
    EXPECT_TRUE(refused.closed);
    // The ones served still are.
    served.front()->send("time\n");
    control.pump();
    EXPECT_NE(served.front()->received().find(" ms\n\n"), std::string::npos);
}

TEST_F(ControlSocketTest, WhatComesWhileAnAnswerLetsTimePassIsServedAfterIt) {
    stationsim::ControlSocket control(hw_, path());
    ASSERT_TRUE(control.ok()) << control.error();
    ControlClient asker(path());
    ASSERT_TRUE(asker.ok());
    control.pump();
    // Meanwhile a second client connects and the asker sends its next line.
    std::unique_ptr<ControlClient> newcomer;
    // Both events happen while the wait line is being answered. The board's tickers then run the
    // control socket again with a new client and a new line waiting.
    add_wait_command(control, [&] {
        newcomer = std::make_unique<ControlClient>(path());
        asker.send("keys\n");
    });
    asker.send("wait\n");
    control.pump();
    // Serving the line from inside the wait would put the keys answer first.
    const std::string expected = "waited\n\nkeys: 0 0 0 0 0\n\n";
    EXPECT_EQ(answers(control, asker, expected.size()), expected);
    ASSERT_TRUE(newcomer && newcomer->ok());
    newcomer->send("time\n");
    const std::string got = answers(control, *newcomer, 1);
    EXPECT_NE(got.find(" ms\n\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("waited"), std::string::npos) << got;
}

TEST_F(ControlSocketTest, AClientHangingUpWhileItsAnswerLetsTimePassIsLetGo) {
    stationsim::ControlSocket control(hw_, path());
    ASSERT_TRUE(control.ok()) << control.error();
    ControlClient asker(path());
    ControlClient other(path());
    ASSERT_TRUE(asker.ok() && other.ok());
    control.pump();
    add_wait_command(control, [&] { asker.hang_up(); });
    // Both lines go out in one send, so keys is already waiting when its sender disappears.
    asker.send("wait\nkeys\n");
    control.pump();
    // The other client is told only its own answers.
    other.send("time\n");
    const std::string got = answers(control, other, 1);
    EXPECT_NE(got.find(" ms\n\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("waited"), std::string::npos) << got;
    EXPECT_EQ(got.find("keys"), std::string::npos) << got;
    // The asker's place is free again: seven more clients are served beside the other.
    std::vector<std::unique_ptr<ControlClient>> more;
    // One client remains and seven join, which makes eight, the most served. Were the asker still
    // counted, the last would get the refusal text instead of its keys.
    for (int i = 0; i < 7; ++i) {
        more.push_back(std::make_unique<ControlClient>(path()));
        control.pump();
    }
    more.back()->send("keys\n");
    EXPECT_EQ(answers(control, *more.back(), 1), "keys: 0 0 0 0 0\n\n");
}

}  // namespace
