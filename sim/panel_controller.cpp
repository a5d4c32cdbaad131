/*
 * Keeps parameters and prepared read values per command; both survive a change of command, so
 * selecting one again carries on where its lists stood.
 */
#include "sim/panel_controller.h"

namespace sim {

std::vector<uint32_t> PanelController::parameters(uint32_t command) const {
    auto it = parameters_.find(command);
    return it == parameters_.end() ? std::vector<uint32_t>{} : it->second;
}

void PanelController::set_read_values(uint32_t command, std::vector<uint32_t> values) {
    read_values_[command] = std::deque<uint32_t>(values.begin(), values.end());
}

uint32_t PanelController::read_data() {
    // A command with no values set gets an empty queue here, and so reads 0.
    auto& queue = read_values_[command_];
    if (queue.empty()) return 0;
    const uint32_t v = queue.front();
    queue.pop_front();
    return v;
}

}  // namespace sim
