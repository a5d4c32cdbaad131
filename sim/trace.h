// A time-stamped record of what the hardware saw, as a logic analyser would show it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct TraceEvent {
    uint64_t t_ns;
    std::string source;  // the model: "gpio", "pwm", "fpga", "/dev/vqs_lcd", ...
    std::string what;    // "write", "read", "ioctl", "open", "level", "tx", "rx", ...
    uint64_t a = 0;      // register address or index, ioctl request, pin number
    uint64_t b = 0;      // value, ioctl argument, level
    std::string data;    // bytes or text where there are any

    std::string to_string() const;
};

class Trace {
public:
    // Keeps the event (in memory, in the sink, for the listener); nothing is built when
    // nobody takes it.
    void record(uint64_t t_ns, std::string_view source, std::string_view what, uint64_t a = 0,
                uint64_t b = 0, std::string_view data = {}) {
        if (wanted()) keep(t_ns, source, what, a, b, data);
    }
    // Whether a recorded event goes anywhere: a caller that must compute an event's text
    // first asks this.
    bool wanted() const { return keep_ || sink_ || listener_; }
    const std::vector<TraceEvent>& events() const { return events_; }
    void clear() { events_.clear(); }

    // Events of one source (and optionally one kind), in order.
    std::vector<TraceEvent> of(const std::string& source, const std::string& what = {}) const;
    size_t count(const std::string& source, const std::string& what = {}) const;

    // Reads (loads) of registers are frequent and dull; they are kept only when asked.
    void set_record_reads(bool on) { record_reads_ = on; }
    bool record_reads() const { return record_reads_; }

    // Mirror every event to a file as it happens (station-sim --trace).
    void set_sink(FILE* sink) { sink_ = sink; }
    // A long real-time session writes to its sink only and keeps nothing in memory.
    void set_keep(bool on) { keep_ = on; }
    // Called with every event as it is recorded (a live view of the hardware).
    void set_listener(std::function<void(const TraceEvent&)> listener) {
        listener_ = std::move(listener);
    }

private:
    void keep(uint64_t t_ns, std::string_view source, std::string_view what, uint64_t a,
              uint64_t b, std::string_view data);

    std::vector<TraceEvent> events_;
    bool record_reads_ = false;
    FILE* sink_ = nullptr;
    bool keep_ = true;
    std::function<void(const TraceEvent&)> listener_;
};

}  // namespace sim
