// A board ticker that polls the outside world (a socket, a pty) from station time. Its
// pump runs at most once per interval of station time and tells whether it moved data.
// While data moves the interval stays at its shortest; after a quiet stretch it doubles
// with each pump that found nothing, up to the longest, so an idle station costs few
// system calls. A pump that moves data, or wake() (the station wrote something the pump
// passes on), brings it back to the shortest at once.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/clock.h"

namespace sim {

class PacedTicker {
public:
    struct Pacing {
        uint64_t min_interval_ns;
        uint64_t max_interval_ns;   // equal to the shortest: a fixed pace
        uint64_t quiet_stretch_ns;  // nothing moved this long: start backing off
    };
    using Pump = std::function<bool()>;  // true when it moved data

    PacedTicker(const VirtualClock& clock, Pacing pacing, Pump pump);

    // Station time passed: pumps when the interval since the last pump is over.
    void tick();
    // Traffic the pump does not see itself: back to the shortest interval.
    void wake();

    uint64_t interval_ns() const { return interval_ns_; }

    // The pace of the bridges to host programs: 200 us while bytes move, backing off to
    // 5 ms (the most a host's first byte after a quiet spell waits) after 10 ms of quiet.
    static constexpr Pacing kBridge{200000, 5000000, 10000000};

private:
    const VirtualClock& clock_;
    Pacing pacing_;
    Pump pump_;
    uint64_t interval_ns_;
    uint64_t last_pump_ns_ = 0;
    uint64_t last_traffic_ns_ = 0;
    bool pumped_ = false;
};

}  // namespace sim
