// The operator of station-sim: key presses, releases and holds, the continue switch and
// the knob, at given station times from a script, or at once from the live control socket.
//
// One action per line (blank lines and "#" comments are skipped):
//   press KEY [HOLD_MS]     press and release after HOLD_MS (default 100)
//   hold KEY                press and keep pressed
//   release KEY             let go
//   switch continue on|off  the continue switch (also: hold/release continue)
//   knob STEPS              turn the knob by STEPS (negative: the other way)
//   quit                    switch Key_Opt0 on: the station ends after its current pass
// KEY is start, continue, halt, opt0 (or key_opt0) or key4, or the key number 0 to 4.
// A script line starts with the station time in milliseconds: "500 press start 200".
// The live socket also changes the analogue front end at once:
//   jig present|absent      the test jig
//   adc INPUT=SOURCE        what an ADC input reads (as station-sim --adc)
//   model KEY=VALUE...      the test program's models change (as station-sim --model,
//                           for the options its model set can change between runs)
// and answers these questions:
//   screen                  the operator display, its rows between two rulers
//   lamps                   the four lamps
//   keys                    the five keys
//   time                    the station time in milliseconds
//   help                    this list
// station-sim adds "screenshot FILE" (the whole front panel as a PNG file).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/station_board.h"

namespace stationsim {

struct Action {
    enum class Kind { Press, Hold, Release, Knob, Quit };
    Kind kind;
    int key = 0;
    uint64_t hold_ms = 100;
    int32_t steps = 0;
};

// A key by name or number; -1 when it is neither.
int key_by_name(const std::string& name);

// Parses one action (without a time); nullopt with `error` set when the line is not one.
std::optional<Action> parse_action(const std::vector<std::string>& words, std::string& error);

struct TimedAction {
    uint64_t at_ms;
    Action action;
};
// A whole script; false with `error` naming the line when a line is wrong.
bool parse_script(const std::string& text, std::vector<TimedAction>& actions, std::string& error);

// Puts an action on the board's clock, at `at_ns` of station time.
void schedule(sim::StationBoard& hw, const Action& action, uint64_t at_ns);

// Answers one line of the live control socket (the action is done at the next step of
// station time). Multi-line answers are joined by line feeds, no final one.
std::string control_line(sim::StationBoard& hw, const std::string& line);

// The live control socket: a Unix stream socket that takes lines and answers each with
// its text and an empty line. Served from a board ticker, every millisecond of station
// time at most.
class ControlSocket {
public:
    ControlSocket(sim::StationBoard& hw, std::string path);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;
    bool ok() const;
    const std::string& error() const;
    void pump();
    // A further command of this socket, answered by `answer` (given the line's words)
    // on the board's thread; `usage` joins the help text.
    using Command = std::function<std::string(const std::vector<std::string>& words)>;
    void add_command(const std::string& verb, const std::string& usage, Command answer);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The client side: sends `line` to the socket at `path` and returns the answer (without
// its empty closing line); nullopt with `error` set when the station is not there.
std::optional<std::string> control_request(const std::string& path, const std::string& line,
                                           int timeout_ms, std::string& error);

std::vector<std::string> split_words(const std::string& line);

}  // namespace stationsim
