/*
 * Turns an operator's actions into events on the station clock: keys go through KeyLedModel, and
 * the knob is turned by a callback that needs this object alive until it runs.
 */
#include "sim/operator.h"

namespace sim {

void Operator::press(int key, uint64_t at_ns, uint64_t hold_ns) {
    keys_.press(key, at_ns, hold_ns);
}

void Operator::turn_knob(int32_t steps, uint64_t at_ns) {
    board_.clock().at(at_ns, [this, steps] {
        knob_.turn(steps);
        board_.trace().record(board_.clock().now_ns(), "operator", "knob",
                              static_cast<uint64_t>(static_cast<int64_t>(steps)),
                              static_cast<uint64_t>(static_cast<int64_t>(knob_.value())));
    });
}

}  // namespace sim
