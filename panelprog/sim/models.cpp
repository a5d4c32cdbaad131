#include "panelprog/sim/models.h"

#include <cerrno>
#include <cstdlib>

namespace panelsim {

const char* const kModelOptionsHelp =
    "  panel=good|dim|red-out|dark  the panel: good, dim backlight, red primary out of its\n"
    "                               window, or no light at all\n"
    "  seed=N                       the panel's own variation and the meter's noise\n"
    "  vcom=N                       the driver IC's VCOM code at power-on (0..127, 64)\n"
    "  meter=good|short|long|late|every-other|silent|none\n"
    "                               the optical meter and its fault; none: no simulated\n"
    "                               meter (a program on the serial line's pty plays it)\n";

namespace {

bool parse_number(const std::string& text, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v < 0 || v > max) return false;
    out = v;
    return true;
}

bool attach_set(sim::StationBoard& hw, const sim::ModelOptions& options, std::string& error) {
    Models models;
    return attach_models(hw, options, models, error);
}

const bool registered = sim::register_model_set({"panelprog", kModelOptionsHelp, attach_set});

}  // namespace

bool attach_models(sim::StationBoard& hw, const sim::ModelOptions& options, Models& out,
                   std::string& error) {
    PanelVariant variant = PanelVariant::Good;
    long seed = 1;
    long vcom = Panel::kDefaultVcom;
    std::string meter = "good";
    MeterFault fault = MeterFault::None;
    for (const auto& [key, value] : options) {
        bool ok = true;
        if (key == "panel")
            ok = parse_variant(value, variant);
        else if (key == "seed")
            ok = parse_number(value, 0xFFFFFFFFl, seed);
        else if (key == "vcom")
            ok = parse_number(value, Panel::kVcomMax, vcom);
        else if (key == "meter") {
            meter = value;
            ok = value == "none" || parse_fault(value, fault);
        }
        else {
            error = "no such option: " + key + " (panel, seed, vcom, meter)";
            return false;
        }
        if (!ok) {
            error = key + "=" + value + " is not understood; the options:\n" + kModelOptionsHelp;
            return false;
        }
    }
    Panel& panel = hw.own<Panel>(hw, variant, static_cast<uint32_t>(seed));
    panel.set_vcom(static_cast<int>(vcom));
    out.panel = &panel;
    out.meter = nullptr;
    if (meter != "none") {
        OpticalMeter& m = hw.own<OpticalMeter>(hw, panel, static_cast<uint32_t>(seed));
        m.fault = fault;
        out.meter = &m;
    }
    (void)registered;
    return true;
}

}  // namespace panelsim
