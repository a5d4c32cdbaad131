// The KW05TR-02B product's models on the simulated board, registered as the model set
// "panelprog" (sim/model_sets.h): the panel and, unless switched off, the optical meter on
// the serial line. Options (station-sim --model KEY=VALUE):
//   panel=good|dim|red-out|dark   the panel variant (default good)
//   seed=N                        the panel's own variation and the meter's noise (default 1)
//   vcom=N                        the driver IC's VCOM code to start with (default 64)
//   meter=good|short|long|late|every-other|silent|none
//                                 the meter and its fault; none: no simulated meter, so a
//                                 program on the serial line's pty can play it
#pragma once

#include <string>

#include "panelprog/sim/meter.h"
#include "panelprog/sim/panel.h"
#include "sim/model_sets.h"
#include "sim/station_board.h"

namespace panelsim {

struct Models {
    Panel* panel = nullptr;
    OpticalMeter* meter = nullptr;  // nullptr with meter=none
};

// Builds the models on the board (they live as long as it does); false with `error` set
// when an option is not understood.
bool attach_models(sim::StationBoard& hw, const sim::ModelOptions& options, Models& out,
                   std::string& error);

extern const char* const kModelOptionsHelp;

}  // namespace panelsim
