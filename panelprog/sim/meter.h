// The optical meter on the station's serial line, a peer of the simulated board. It listens
// to everything the station transmits, ignores all but its two queries, and answers each
// after its measuring time with what it measured then:
//   ":*hyd?flick#" -> 5 bytes: a status byte, the flicker value (float, least significant
//                     byte first)
//   ":*vqs?rgb#7"  -> 13 bytes: a status byte, X, Y and Z (floats, most significant first)
// Faults make it answer one byte short or long, late (after the station stopped listening
// for that answer), only every other query, or never.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panelprog/sim/panel.h"
#include "sim/clock.h"
#include "sim/serial_line.h"

namespace panelsim {

enum class MeterFault { None, ShortAnswer, LongAnswer, LateAnswer, EveryOther, Silent };
const char* fault_name(MeterFault f);
bool parse_fault(const std::string& text, MeterFault& f);

class OpticalMeter {
public:
    static constexpr const char* kFlickerQuery = ":*hyd?flick#";
    static constexpr const char* kColourQuery = ":*vqs?rgb#7";
    static constexpr uint8_t kStatusOk = 0x06;

    using LightSource = std::function<Xyz()>;
    using FlickerSource = std::function<double()>;
    OpticalMeter(sim::SerialLineModel& line, sim::VirtualClock& clock, LightSource light,
                 FlickerSource flicker, uint32_t seed = 1);
    // The meter reading this panel.
    OpticalMeter(sim::StationBoard& hw, Panel& panel, uint32_t seed = 1);
    ~OpticalMeter();
    OpticalMeter(const OpticalMeter&) = delete;
    OpticalMeter& operator=(const OpticalMeter&) = delete;

    MeterFault fault = MeterFault::None;
    uint64_t flicker_ns = 300000000;  // measuring time of a flicker reading
    uint64_t colour_ns = 800000000;   // measuring time of a colour reading
    uint64_t late_ns = 2000000000;    // answer time with the LateAnswer fault
    double noise = 0.001;             // relative noise of each reading

    struct Exchange {
        uint64_t query_ns;
        std::string query;
        uint64_t answer_ns;  // 0: not answered
        std::string answer;
    };
    const std::vector<Exchange>& exchanges() const;
    int queries() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace panelsim
