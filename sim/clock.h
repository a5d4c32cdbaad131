// Station time on the simulated board. In virtual-time mode it moves only when the
// station spends time (busy loops, bus cycles); in real-time mode it follows the wall
// clock and a busy loop sleeps instead of spinning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace sim {

class VirtualClock {
public:
    using Action = std::function<void()>;

    uint64_t now_ns() const { return now_ns_; }
    double now_ms() const { return static_cast<double>(now_ns_) / 1e6; }

    // Runs `action` once station time reaches `at_ns` (at once if it already has, at the
    // next advance). Actions at the same time run in the order they were scheduled.
    // Templates: a peer schedules per byte or per conversion, and the action is made once,
    // in its place, rather than moved through each call.
    template <class F>
    void at(uint64_t at_ns, F&& action) {
        const Events::key_type key{at_ns, sequence_++};
        if (at_ns < due_ns_) due_ns_ = at_ns;
        if (spare_.empty()) {
            events_.emplace(key, std::forward<F>(action));
            return;
        }
        // A node kept from an action that ran: no allocation. Its action is empty.
        Events::node_type node = std::move(spare_.back());
        spare_.pop_back();
        node.key() = key;
        std::destroy_at(&node.mapped());
        std::construct_at(&node.mapped(), std::forward<F>(action));
        events_.insert(std::move(node));
    }
    template <class F>
    void after(uint64_t delay_ns, F&& action) {
        at(now_ns_ + delay_ns, std::forward<F>(action));
    }
    size_t pending() const { return events_.size(); }
    // The station time of the next scheduled action (UINT64_MAX when none is).
    uint64_t next_action_ns() const {
        return events_.empty() ? UINT64_MAX : events_.begin()->first.first;
    }

    // Moves time forward by `ns` and runs every action that became due, in time order.
    // Inline for the common step in virtual time that finds nothing due.
    [[gnu::always_inline]] void advance(uint64_t ns) {
        const uint64_t target = now_ns_ + ns;
        if (target < due_ns_) {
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
    // Refreshes due_ns_ from the events and the mode.
    void update_due() {
        due_ns_ = real_time_ ? 0 : events_.empty() ? UINT64_MAX : events_.begin()->first.first;
    }
    uint64_t now_ns_ = 0;
    // No action is due before this station time (0 in real time, where every step goes
    // the long way): a step that ends before it only moves the time. Never above the
    // earliest action's time.
    uint64_t due_ns_ = UINT64_MAX;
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
