// The operator at the station's panel, acting at given station times: presses and holds
// keys, flips the continue switch, turns the knob. Key numbers: 0 START, 1 continue
// switch, 2 HALT, 3 Key_Opt0, 4 spare.
#pragma once

#include <cstdint>

#include "sim/board.h"
#include "sim/encoder.h"
#include "sim/keyled.h"

namespace sim {

class Operator {
public:
    static constexpr int kStart = 0;
    static constexpr int kContinueSwitch = 1;
    static constexpr int kHalt = 2;
    static constexpr int kKeyOpt0 = 3;
    static constexpr int kKey4 = 4;
    static constexpr uint64_t kMs = 1000000;

    Operator(Board& board, KeyLedModel& keys, EncoderModel& knob)
        : board_(board), keys_(keys), knob_(knob) {}

    // A press at `at_ns`, released `hold_ns` later.
    void press(int key, uint64_t at_ns, uint64_t hold_ns = 100 * kMs);
    // Pressed from `at_ns` on, and released at `at_ns`.
    void hold(int key, uint64_t at_ns) { keys_.set_key_at(at_ns, key, true); }
    void release(int key, uint64_t at_ns) { keys_.set_key_at(at_ns, key, false); }
    void continue_switch(bool on, uint64_t at_ns) { keys_.set_key_at(at_ns, kContinueSwitch, on); }
    // The knob turned by `steps` at `at_ns` (it stays inside its range).
    void turn_knob(int32_t steps, uint64_t at_ns);

private:
    Board& board_;
    KeyLedModel& keys_;
    EncoderModel& knob_;
};

}  // namespace sim
