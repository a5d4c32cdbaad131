// The panel's model set on the simulated board: its driver IC on the control lines and the
// flicker its VCOM code gives, on the flicker sensor (ADC input 15). Registered as the
// model set "panelprog" (station-sim --model variant=...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "panelprog/sim/driver_ic.h"
#include "sim/model_sets.h"

namespace panelsim {

// The parts a station may meet. The panel flickers least where its driver's VCOM code is at
// `optimum`; a two-valley curve has a second minimum `second_valley` codes above it.
struct Variant {
    std::string name;
    std::string help;
    int optimum = 156;
    int second_valley = 0;  // 0: one valley
    int preburnt = -1;      // the OTP cell's value, -1 blank
    DriverIc::Faults faults;
};
const std::vector<Variant>& variants();
const Variant* find_variant(std::string_view name);

// Peak-to-peak flicker (volts) at the sensor for a VCOM code, per variant.
double flicker_vpp(const Variant& v, int code);

struct PanelModels {
    DriverIc& ic;
    const Variant& variant;
};
// Attaches the models for `variant`; options: variant=NAME, optimum=CODE.
bool attach(sim::StationBoard& board, const sim::ModelOptions& options, std::string& error,
            PanelModels** out = nullptr);

}  // namespace panelsim
