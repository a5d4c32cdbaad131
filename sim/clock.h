// Station time on the simulated board. In virtual-time mode it moves only when the
// station spends time (busy loops, bus cycles); in real-time mode it follows the wall
// clock and a busy loop sleeps instead of spinning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace sim {

class VirtualClock {
public:
    using Action = std::function<void()>;

    uint64_t now_ns() const { return now_ns_; }
    double now_ms() const { return static_cast<double>(now_ns_) / 1e6; }

    // Runs `action` once station time reaches `at_ns` (at once if it already has, at the
    // next advance). Actions at the same time run in the order they were scheduled.
    void at(uint64_t at_ns, Action action);
    void after(uint64_t delay_ns, Action action) { at(now_ns_ + delay_ns, std::move(action)); }
    size_t pending() const { return events_.size(); }
    // The station time of the next scheduled action (UINT64_MAX when none is).
    uint64_t next_action_ns() const {
        return events_.empty() ? UINT64_MAX : events_.begin()->first.first;
    }

    // Moves time forward by `ns` and runs every action that became due, in time order.
    // Inline for the common step in virtual time that finds nothing due.
    [[gnu::always_inline]] void advance(uint64_t ns) {
        const uint64_t target = now_ns_ + ns;
        if (!real_time_ && (events_.empty() || events_.begin()->first.first > target)) {
            now_ns_ = target;
            return;
        }
        advance_to(target, ns);
    }

    void set_real_time(bool on);
    bool real_time() const { return real_time_; }
    // In real time: the last step left station time ahead of the wall clock (a run of wait
    // units that has not slept yet). Such a run takes next to no wall time, and the sleep
    // that ends it listens to the peers.
    bool ahead_of_wall_clock() const { return ahead_; }
    // In real time, what a step that is ahead of the wall clock does to wait `gap_ns` (the
    // board's sleep, which also listens to its peers); a plain sleep when none is set.
    void set_sleeper(std::function<void(uint64_t gap_ns)> sleeper) { sleeper_ = std::move(sleeper); }

private:
    void advance_to(uint64_t target, uint64_t ns);
    uint64_t now_ns_ = 0;
    uint64_t sequence_ = 0;
    using Events = std::multimap<std::pair<uint64_t, uint64_t>, Action>;
    Events events_;
    static constexpr size_t kSpareNodes = 64;
    std::vector<Events::node_type> spare_;
    bool real_time_ = false;
    bool ahead_ = false;
    uint64_t wall_origin_ns_ = 0;
    std::function<void(uint64_t)> sleeper_;
};

}  // namespace sim
