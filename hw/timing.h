// The station's unit of time, shared by the station and the simulated board: a wait unit is
// a counted busy loop of kStepsPerWaitUnit steps, which the board runs in one millisecond.
#pragma once

#include <cstdint>

namespace hw {

constexpr uint32_t kStepsPerWaitUnit = 25344;

}  // namespace hw
