/*
 * Simulates the flicker sensor straight from the driver IC's VCOM code, with no picture or light
 * involved. attach() checks the options, copies the chosen variant into a Sensor owned by the
 * board, and then builds the IC. The IC's callback stores each new code in the Sensor, and the ADC
 * function turns that code into a voltage through flicker_vpp(). Both callbacks hold a reference
 * to the Sensor, so it has to live as long as the board.
 */
#include "panelprog/sim/panel_models.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace panelsim {

namespace {

constexpr uint32_t kFlickerInput = 15;
constexpr double kSensorLevel = 1.0;      // volts the sensor gives for the panel's light
constexpr double kFloorVpp = 0.050;       // the least flicker the sensor sees
constexpr double kVppPerCode = 0.012;     // more per code away from the optimum

// Runs during static initialisation, when the set is registered. That works because variants()
// builds its list on first use.
std::string variant_help() {
    std::string text = "variant=NAME  the panel's part:\n";
    for (const auto& v : variants()) text += "    " + v.name + "  " + v.help + "\n";
    text += "optimum=CODE  the code of least flicker (default: the variant's)\n";
    return text;
}

}  // namespace

const std::vector<Variant>& variants() {
    // Optimum values here are absolute codes: far19 is 153 + 19 = 172. find_variant() returns
    // pointers into this list, so it must not change once built.
    static const std::vector<Variant> list = [] {
        std::vector<Variant> v;
        v.push_back({"blank", "blank OTP, least flicker near the default code", 156, 0, -1, {}});
        v.push_back({"far19", "blank, least flicker 19 codes above the default", 172, 0, -1, {}});
        v.push_back({"far20", "blank, least flicker 20 codes above the default", 173, 0, -1, {}});
        v.push_back({"burnt", "OTP already burnt with 7", 156, 0, 7, {}});
        v.push_back({"two-valleys", "a flicker curve with two valleys", 140, 20, -1, {}});
        Variant bad{"bad-data", "the OTP data register reads back wrong", 156, 0, -1, {}};
        bad.faults.data_register_misreads = true;
        v.push_back(bad);
        Variant noburn{"no-burn", "the OTP cell does not take the burn", 156, 0, -1, {}};
        noburn.faults.otp_ignores_burn = true;
        v.push_back(noburn);
        Variant mute{"mute", "the driver does not answer (data out stuck)", 156, 0, -1, {}};
        mute.faults.mute = true;
        v.push_back(mute);
        return v;
    }();
    return list;
}

const Variant* find_variant(std::string_view name) {
    for (const auto& v : variants())
        if (v.name == name) return &v;
    return nullptr;
}

// For blank at code 153 the distance is 3, which gives 0.050 + 3 * 0.012 = 0.086 V.
double flicker_vpp(const Variant& v, int code) {
    double away = std::abs(code - v.optimum);
    // The extra 0.5 makes the upper valley the shallower one: for two-valleys, code 140 gives
    // 0.050 V and code 160 gives 0.056 V.
    if (v.second_valley != 0) {
        // Two minima with a hump between them.
        away = std::min(away, std::abs(code - (v.optimum + v.second_valley)) + 0.5);
    }
    return kFloorVpp + kVppPerCode * away;
}

namespace {

// What the set owns beside the IC: the variant chosen and the sensor's state.
struct Sensor {
    // A copy, so that an optimum=CODE option does not alter the shared list.
    Variant variant;
    int code = 0;
    bool high = false;
};

}  // namespace

bool attach(sim::StationBoard& board, const sim::ModelOptions& options, std::string& error,
            PanelModels** out) {
    const Variant* base = find_variant("blank");
    // -1 means not given, since 0 is a valid code.
    int optimum = -1;
    for (const auto& [key, value] : options) {
        if (key == "variant") {
            base = find_variant(value);
            if (!base) {
                error = "no such variant: " + value;
                return false;
            }
        } else if (key == "optimum") {
            char* end = nullptr;
            // Base 10, so "010" is 10. A number too large for long comes back as LONG_MAX and
            // fails the range test, so errno is not needed.
            const long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || v < 0 || v > 255) {
                error = "optimum=" + value + ": a code 0..255 expected";
                return false;
            }
            optimum = static_cast<int>(v);
        } else {
            error = "unknown option " + key + " (variant, optimum)";
            return false;
        }
    }
    auto& sensor = board.own<Sensor>();
    sensor.variant = *base;
    // The second valley is an offset and moves along: two-valleys with optimum=100 has its other
    // minimum at 120.
    if (optimum >= 0) sensor.variant.optimum = optimum;
    auto& ic = board.own<DriverIc>(board);
    ic.faults = sensor.variant.faults;
    if (sensor.variant.preburnt >= 0) ic.preburn(static_cast<uint8_t>(sensor.variant.preburnt));
    // Read after the preburn, so the sensor starts from whatever code the IC holds by then.
    sensor.code = ic.vcom();
    ic.on_vcom([&sensor](uint8_t code) { sensor.code = code; });
    // The sensor's ripple alternates between its extremes from one conversion to the next,
    // so a burst of samples sees the whole peak-to-peak flicker.
    board.analog.set_function(kFlickerInput, [&sensor] {
        // The level depends on the count of conversions, not on time, so it takes two samples to
        // see both extremes. The least flicker alternates between 1.025 and 0.975 V.
        sensor.high = !sensor.high;
        const double half = flicker_vpp(sensor.variant, sensor.code) / 2;
        return kSensorLevel + (sensor.high ? half : -half);
    });
    // Holds references to the IC and to the Sensor's copy, so callers see the variant with its
    // optimum override applied.
    auto& models = board.own<PanelModels>(PanelModels{ic, sensor.variant});
    if (out) *out = &models;
    return true;
}

namespace {
// The lambda is needed because a default argument is not part of a function's type: attach()
// itself still takes four parameters.
const bool registered = sim::register_model_set(
    {"panelprog", variant_help(),
     [](sim::StationBoard& b, const sim::ModelOptions& o, std::string& e) {
         return attach(b, o, e);
     }});
}  // namespace

}  // namespace panelsim
