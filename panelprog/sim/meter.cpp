/*
 * Plays a measuring instrument on a serial line. Transmitted bytes reach hear, which spots a query
 * and passes it to query; that logs an exchange and schedules answer on the virtual clock, and
 * answer takes the reading, encodes it and sends it. The callbacks share one State through weak
 * pointers, so an answer still pending when the meter is destroyed is dropped.
 */
#include "panelprog/sim/meter.h"

#include <bit>
#include <random>
#include <string_view>

namespace panelsim {

const char* fault_name(MeterFault f) {
    switch (f) {
        case MeterFault::None:
            return "good";
        case MeterFault::ShortAnswer:
            return "short";
        case MeterFault::LongAnswer:
            return "long";
        case MeterFault::LateAnswer:
            return "late";
        case MeterFault::EveryOther:
            return "every-other";
        case MeterFault::Silent:
            return "silent";
    }
    return "?";
}

// Matches the exact, case-sensitive names from fault_name; without a match it returns false and
// leaves f untouched. A new fault must be added to this list as well as to the switch.
bool parse_fault(const std::string& text, MeterFault& f) {
    for (MeterFault c : {MeterFault::None, MeterFault::ShortAnswer, MeterFault::LongAnswer,
                         MeterFault::LateAnswer, MeterFault::EveryOther, MeterFault::Silent}) {
        if (text == fault_name(c)) {
            f = c;
            return true;
        }
    }
    return false;
}

struct OpticalMeter::State {
    OpticalMeter* owner;  // nullptr once the meter is gone
    sim::SerialLineModel& line;
    sim::VirtualClock& clock;
    LightSource light;
    FlickerSource flicker;
    std::mt19937 rng;
    std::string heard;
    std::vector<Exchange> exchanges;

    // The error scales with the reading: at noise 0.001 a value of 200 lands between 199.8 and
    // 200.2, and zero stays zero. Each call advances rng, so a given seed and order of readings
    // repeats the same noise.
    double noisy(double v) {
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        return v * (1.0 + owner->noise * d(rng));
    }
    void hear(std::string_view bytes);
    void query(const std::string& q);
    void answer(size_t exchange, bool flicker);
};

namespace {
// 1.0f is 0x3F800000, which goes out as 00 00 80 3F here and as 3F 80 00 00 from put_be.
void put_le(std::string& s, float v) {
    const uint32_t b = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(b >> (8 * i)));
}
void put_be(std::string& s, float v) {
    const uint32_t b = std::bit_cast<uint32_t>(v);
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(b >> (8 * i)));
}
bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

void OpticalMeter::State::hear(std::string_view bytes) {
    if (!owner) return;
    for (char c : bytes) {
        heard.push_back(c);
        // At 33 bytes only the last 16 are kept, which still covers the longer query of 12
        // characters, so one that straddles the cut is recognised.
        if (heard.size() > 32) heard.erase(0, heard.size() - 16);
        for (const char* q : {kFlickerQuery, kColourQuery}) {
            if (ends_with(heard, q)) {
                heard.clear();
                query(q);
            }
        }
    }
}

void OpticalMeter::State::query(const std::string& q) {
    const size_t index = exchanges.size();
    // Logged before the faults are applied, so an ignored query still appears, with answer_ns 0,
    // and still moves the index that EveryOther tests: 0 is answered, 1 is not.
    exchanges.push_back({clock.now_ns(), q, 0, ""});
    const MeterFault fault = owner->fault;
    if (fault == MeterFault::Silent) return;
    if (fault == MeterFault::EveryOther && index % 2 == 1) return;
    const bool is_flicker = q == kFlickerQuery;
    uint64_t after = is_flicker ? owner->flicker_ns : owner->colour_ns;
    if (fault == MeterFault::LateAnswer) after = owner->late_ns;
    std::weak_ptr<State> self = owner->state_;
    // Carries the index rather than a reference, because further queries may arrive before the
    // answer and make the vector reallocate.
    clock.after(after, [self, index, is_flicker] {
        if (auto s = self.lock(); s && s->owner) s->answer(index, is_flicker);
    });
}

void OpticalMeter::State::answer(size_t exchange, bool is_flicker) {
    std::string a(1, static_cast<char>(kStatusOk));
    if (is_flicker) {
        // The source is read now, after the delay, so a change of the panel since the query shows
        // in the answer.
        put_le(a, static_cast<float>(noisy(flicker())));
    } else {
        const Xyz v = light();
        put_be(a, static_cast<float>(noisy(v.X)));
        put_be(a, static_cast<float>(noisy(v.Y)));
        put_be(a, static_cast<float>(noisy(v.Z)));
    }
    // These two faults are looked up at answer time, unlike the delay, which query has fixed. A
    // flicker answer becomes 4 or 6 bytes, a colour answer 12 or 14.
    if (owner->fault == MeterFault::ShortAnswer) a.pop_back();
    if (owner->fault == MeterFault::LongAnswer) a.push_back('\r');
    exchanges[exchange].answer_ns = clock.now_ns();
    exchanges[exchange].answer = a;
    line.send(a);
}

OpticalMeter::OpticalMeter(sim::SerialLineModel& line, sim::VirtualClock& clock, LightSource light,
                           FlickerSource flicker, uint32_t seed)
    : state_(std::make_shared<State>(State{
          this, line, clock, std::move(light), std::move(flicker), std::mt19937(seed), {}, {}})) {
    std::weak_ptr<State> self = state_;
    line.on_tx([self](std::string_view bytes) {
        if (auto s = self.lock()) s->hear(bytes);
    });
}

// The sources hold the panel by reference, so it must outlive the meter's readings.
OpticalMeter::OpticalMeter(sim::StationBoard& hw, Panel& panel, uint32_t seed)
    : OpticalMeter(
          hw.serial, hw.clock(), [&panel] { return panel.light(); },
          [&panel] { return panel.flicker(); }, seed) {}

// Covers a callback that has already locked the state: it finds no owner and stops.
OpticalMeter::~OpticalMeter() { state_->owner = nullptr; }

const std::vector<OpticalMeter::Exchange>& OpticalMeter::exchanges() const {
    return state_->exchanges;
}
// Includes queries that got no answer.
int OpticalMeter::queries() const { return static_cast<int>(state_->exchanges.size()); }

}  // namespace panelsim
