#include "sim/clock.h"

#include <time.h>

namespace sim {
namespace {
constexpr uint64_t kLongStepNs = 1000000;
constexpr uint64_t kRealTimeSlackNs = 100000000;

uint64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

void VirtualClock::advance_to(uint64_t target, uint64_t ns) {
    if (real_time_) {
        // Station time follows the wall clock; a busy loop becomes a sleep. Long steps (wait
        // units, in which the station touches no hardware) may run up to 100 ms ahead before
        // they sleep, so a wait of many units costs one sleep rather than one per unit;
        // short steps (register accesses, system calls) sleep until the wall clock has
        // caught up, so everything the station does with the hardware happens on time.
        uint64_t wall = wall_ns() - wall_origin_ns_;
        const bool long_step = ns >= kLongStepNs;
        ahead_ = wall < target;
        if (ahead_ && (!long_step || target - wall > kRealTimeSlackNs)) {
            ahead_ = false;  // caught up by the sleep
            const uint64_t gap = target - wall;
            if (sleeper_) {
                sleeper_(gap);
            } else {
                timespec ts{static_cast<time_t>(gap / 1000000000ull),
                            static_cast<long>(gap % 1000000000ull)};
                nanosleep(&ts, nullptr);
            }
        }
    }
    // Actions may schedule further actions or spend time themselves (a peer that answers
    // at once); a nested advance only moves time, the outer loop keeps running actions.
    while (!events_.empty()) {
        auto first = events_.begin();
        if (first->first.first > target) break;
        if (first->first.first > now_ns_) now_ns_ = first->first.first;
        Events::node_type node = events_.extract(first);
        node.mapped()();
        // The node is kept for a later action: a peer that acts per conversion or per
        // byte then schedules without allocating.
        node.mapped() = nullptr;
        if (spare_.size() < kSpareNodes) spare_.push_back(std::move(node));
    }
    if (target > now_ns_) now_ns_ = target;
    if (!real_time_) update_due();  // in real time every step comes this way
}

void VirtualClock::set_real_time(bool on) {
    real_time_ = on;
    ahead_ = false;
    if (on) wall_origin_ns_ = wall_ns() - now_ns_;
    update_due();
}

}  // namespace sim
