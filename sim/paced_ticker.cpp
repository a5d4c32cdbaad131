#include "sim/paced_ticker.h"

#include <algorithm>

namespace sim {

PacedTicker::PacedTicker(const VirtualClock& clock, Pacing pacing, Pump pump, Watch watch)
    : clock_(clock),
      pacing_(pacing),
      pump_(std::move(pump)),
      watch_(std::move(watch)),
      interval_ns_(pacing.min_interval_ns),
      last_traffic_ns_(clock.now_ns()) {}

void PacedTicker::tick() {
    const uint64_t now = clock_.now_ns();
    const uint64_t interval = covered_ ? std::max(interval_ns_, kCoveredIntervalNs) : interval_ns_;
    if (pumped_ && now - last_pump_ns_ < interval) return;
    // While the station runs ahead of the wall clock (in real time) a pump would find the
    // outside as the last one left it; the sleep that ends the run watches the descriptors.
    if (watch_ && clock_.ahead_of_wall_clock()) return;
    run_pump(now);
}

void PacedTicker::run_pump(uint64_t now) {
    pumped_ = true;
    covered_ = false;
    last_pump_ns_ = now;
    if (pump_()) {
        wake();
    } else if (now - last_traffic_ns_ >= pacing_.quiet_stretch_ns) {
        // With kBridge, empty pumps after the quiet stretch take the interval from 200 us to 400,
        // 800, 1600, 3200 and then 5000.
        interval_ns_ = std::min(interval_ns_ * 2, pacing_.max_interval_ns);
    }
}

void PacedTicker::pump_now() { run_pump(clock_.now_ns()); }

// Counts as a pump for the spacing but leaves interval_ns_ alone; until the next pump or wake,
// tick waits at least kCoveredIntervalNs.
void PacedTicker::covered() {
    pumped_ = true;
    covered_ = true;
    last_pump_ns_ = clock_.now_ns();
}

void PacedTicker::wake() {
    covered_ = false;
    interval_ns_ = pacing_.min_interval_ns;
    last_traffic_ns_ = clock_.now_ns();
}

}  // namespace sim
