#include "sim/operator.h"

namespace sim {

void Operator::set(uint32_t key, int state, uint64_t at_ns) {
    board_.clock().at(at_ns, [this, key, state] {
        board_.trace().record(board_.clock().now_ns(), "operator", "key", key,
                              static_cast<uint64_t>(state));
        set_key_(key, state);
    });
}

void Operator::press(uint32_t key, uint64_t at_ns, uint64_t hold_ns) {
    set(key, 1, at_ns);
    set(key, 0, at_ns + hold_ns);
}

}  // namespace sim
