#include "sim/paced_ticker.h"

#include <algorithm>

namespace sim {

PacedTicker::PacedTicker(const VirtualClock& clock, Pacing pacing, Pump pump)
    : clock_(clock),
      pacing_(pacing),
      pump_(std::move(pump)),
      interval_ns_(pacing.min_interval_ns),
      last_traffic_ns_(clock.now_ns()) {}

void PacedTicker::tick() {
    const uint64_t now = clock_.now_ns();
    if (pumped_ && now - last_pump_ns_ < interval_ns_) return;
    pumped_ = true;
    last_pump_ns_ = now;
    if (pump_()) {
        wake();
    } else if (now - last_traffic_ns_ >= pacing_.quiet_stretch_ns) {
        interval_ns_ = std::min(interval_ns_ * 2, pacing_.max_interval_ns);
    }
}

void PacedTicker::wake() {
    interval_ns_ = pacing_.min_interval_ns;
    last_traffic_ns_ = clock_.now_ns();
}

}  // namespace sim
