// The KW05TR-02B product's models on the simulated board, registered as the model set
// "panelprog" (sim/model_sets.h): the panel and, unless switched off, the optical meter on
// the serial line. Options (station-sim --model KEY=VALUE):
//   panel=good|dim|red-out|dark   the panel variant (default good)
//   seed=N                        the panel's own variation, the lot and the meter's noise
//                                 (default 1)
//   lot=on|off                    a production lot: another module of the lot at every
//                                 power-up (default off: the one panel)
//   part=blank|far19|far20|burnt|two-valleys|bad-data|no-burn|mute
//                                 the panel's driver IC and where its flicker is least
//                                 (default blank), see kParts
//   vcom=N                        a trimmed part: its OTP cell holds N (default: the part's)
//   meter=good|short|long|late|every-other|silent|none
//                                 the meter and its fault; none: no simulated meter, so a
//                                 program on the serial line's pty can play it
#pragma once

#include <string>

#include <vector>

#include "panelprog/sim/driver_ic.h"
#include "panelprog/sim/meter.h"
#include "panelprog/sim/panel.h"
#include "sim/model_sets.h"
#include "sim/station_board.h"

namespace panelsim {

// The VCOM code the product's trim starts from; parts are described around it.
constexpr int kPartDefaultVcom = 153;

// A part the station may meet: its driver IC's faults, what its OTP cell holds, and where
// its flicker is least (codes from kPartDefaultVcom; none: the panel's own, by its seed).
struct Part {
    const char* name;
    const char* help;
    bool fixed_optimum;
    int optimum_offset;
    int second_valley;  // 0: one valley
    int preburnt;       // the OTP cell's value, -1 blank
    DriverIc::Faults faults;
};
const std::vector<Part>& parts();
const Part* find_part(const std::string& name);

struct Models {
    Panel* panel = nullptr;
    OpticalMeter* meter = nullptr;  // nullptr with meter=none
    DriverIc* ic = nullptr;
};

// The flicker photo sensor on ADC input 15, in front of the panel: a square wave around
// kSensorLevel whose peak-to-peak value is kSensorVoltsPerPercent per percent of the panel's
// flicker. Its period, under a millisecond, is short enough that the trim's hundred samples
// (about 3 ms) always catch both levels, so equal flicker measures equal.
constexpr uint32_t kFlickerSensorInput = 15;
constexpr uint64_t kSensorRippleNs = 990000;
// The ripple at a station time: +0.5 or -0.5 of the peak-to-peak value.
inline double sensor_ripple(uint64_t t_ns) {
    return t_ns % kSensorRippleNs < kSensorRippleNs / 2 ? 0.5 : -0.5;
}
constexpr double kSensorLevel = 1.0;
constexpr double kSensorVoltsPerPercent = 0.01;

// Builds the models on the board (they live as long as it does); false with `error` set
// when an option is not understood.
bool attach_models(sim::StationBoard& hw, const sim::ModelOptions& options, Models& out,
                   std::string& error);

// Changes the models on the board between runs (station-sim ctl model KEY=VALUE): panel,
// lot, seed (the lot starts again from that seed) and meter (its fault). False with `error`
// set when an option is not understood or cannot change while the station runs; false
// with `error` empty when the board has no models of this set.
bool change_models(sim::StationBoard& hw, const sim::ModelOptions& options, std::string& error);

extern const char* const kModelOptionsHelp;

}  // namespace panelsim
