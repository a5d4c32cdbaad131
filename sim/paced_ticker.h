// A board ticker that polls the outside world (a socket, a pty) from station time. Its
// pump runs at most once per interval of station time and tells whether it moved data.
// While data moves the interval stays at its shortest; after a quiet stretch it doubles
// with each pump that found nothing, up to the longest, so an idle station costs few
// system calls. A pump that moves data, or wake() (the station wrote something the pump
// passes on), brings it back to the shortest at once.
//
// A ticker may also name the descriptors its pump serves (a watch). In real time the
// board's sleeps then wait on them too (Board::sleep_real_time): a descriptor that
// becomes ready has the pump run at once, and a sleep that ended with none of them ready
// stands for a pump that found nothing, so an idle ticker makes no system calls of its own.
// Nor does a watched ticker pump while the station runs ahead of the wall clock in real
// time (a run of wait units costs next to no wall time): the sleep that ends the run
// watches its descriptors.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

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
    // Appends the descriptors (and the events) the pump would act on; returns true when
    // nothing else can give it work (no timeout running, no input held back), so a sleep
    // that saw none of them ready stands for a pump.
    using Watch = std::function<bool(std::vector<pollfd>&)>;

    PacedTicker(const VirtualClock& clock, Pacing pacing, Pump pump, Watch watch = {});

    // Station time passed: pumps when the interval since the last pump is over.
    void tick();
    // Traffic the pump does not see itself: back to the shortest interval.
    void wake();

    // For the board's sleeps: whether the ticker has a watch, its descriptors, a pump now
    // (one of them is ready), and a sleep that ended with none of them ready.
    bool watched() const { return static_cast<bool>(watch_); }
    bool watch(std::vector<pollfd>& fds) const { return watch_ && watch_(fds); }
    void pump_now();
    void covered();

    uint64_t interval_ns() const { return interval_ns_; }

    // The pace of the bridges to host programs: 200 us while bytes move, backing off to
    // 5 ms (the most a host's first byte after a quiet spell waits) after 10 ms of quiet.
    static constexpr Pacing kBridge{200000, 5000000, 10000000};
    // Between sleeps that watched its descriptors, a watched idle ticker pumps no more
    // often than this (the station computing without sleeping still hears its peers).
    static constexpr uint64_t kCoveredIntervalNs = 100000000;

private:
    void run_pump(uint64_t now);

    const VirtualClock& clock_;
    Pacing pacing_;
    Pump pump_;
    Watch watch_;
    uint64_t interval_ns_;
    uint64_t last_pump_ns_ = 0;
    uint64_t last_traffic_ns_ = 0;
    bool pumped_ = false;
    bool covered_ = false;
};

}  // namespace sim
