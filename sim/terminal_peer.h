#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/serial_line.h"

namespace sim {

// A terminal on the serial line, scripted at station times: it types text and collects the
// lines the station sends (each ended by a line feed).
class TerminalPeer {
public:
    explicit TerminalPeer(SerialLineModel& line);
    void type(std::string_view text);
    void type_at(uint64_t t_ns, std::string text);
    // Complete lines received so far, without their line feed.
    const std::vector<std::string>& lines() const { return state_->lines; }
    // Text received after the last line feed.
    const std::string& partial() const { return state_->partial; }

private:
    struct State {
        std::string partial;
        std::vector<std::string> lines;
    };
    SerialLineModel& line_;
    std::shared_ptr<State> state_;
};

}  // namespace sim
