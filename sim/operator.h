// The operator at the station's panel: presses keys and flips the continue switch at
// given station times. Key numbers: 0 START, 1 continue switch, 2 HALT, 3 Key_Opt0, 4 spare.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/board.h"

namespace sim {

class Operator {
public:
    static constexpr uint32_t kStart = 0;
    static constexpr uint32_t kContinueSwitch = 1;
    static constexpr uint32_t kHalt = 2;
    static constexpr uint32_t kKeyOpt0 = 3;
    static constexpr uint32_t kKey4 = 4;
    static constexpr uint64_t kMs = 1000000;

    // `set_key` changes the state the key driver reports for one key.
    using KeySetter = std::function<void(uint32_t key, int state)>;
    Operator(Board& board, KeySetter set_key) : board_(board), set_key_(std::move(set_key)) {}

    // The key reads `state` from station time `at_ns` on.
    void set(uint32_t key, int state, uint64_t at_ns);
    // Pressed at `at_ns`, released `hold_ns` later.
    void press(uint32_t key, uint64_t at_ns, uint64_t hold_ns = 100 * kMs);
    void continue_switch(bool on, uint64_t at_ns) { set(kContinueSwitch, on ? 1 : 0, at_ns); }

private:
    Board& board_;
    KeySetter set_key_;
};

}  // namespace sim
