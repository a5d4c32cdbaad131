/*
 * Turns KEY=VALUE options into simulated devices wired to one station board, and alters them
 * between runs. A static initialiser registers attach_set and change_set, which lead to
 * attach_models and change_models. Attaching parses all options first, then builds the devices and
 * ties them together with callbacks: control lines switch the panel's power, the IC's code goes to
 * the panel, and the panel's flicker goes to an analog input. The board owns the devices;
 * attached() keeps only pointers, so changes need an earlier successful attach.
 */
#include "panelprog/sim/models.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

namespace panelsim {

const char* const kModelOptionsHelp =
    "  panel=good|dim|red-out|dark  the panel: good, dim backlight, red primary out of its\n"
    "                               window, or no light at all\n"
    "  seed=N                       the panel's own variation, the lot and the meter's\n"
    "                               noise\n"
    "  lot=on|off                   a production lot: another module at every power-up,\n"
    "                               each with its own luminance, colours and flicker\n"
    "  part=NAME                    the panel's driver IC and its least flicker:\n"
    "                               blank (near the default code 153), far19, far20 (19\n"
    "                               and 20 codes above it), burnt (OTP holds 7),\n"
    "                               two-valleys, bad-data (the OTP data register reads\n"
    "                               back wrong), no-burn (the OTP cell does not take the\n"
    "                               burn), mute (data out stuck)\n"
    "  vcom=N                       a trimmed part: its OTP cell holds N (0..255)\n"
    "  meter=good|short|long|late|every-other|silent|none\n"
    "                               the optical meter and its fault; none: no simulated\n"
    "                               meter (a program on the serial line's pty plays it)\n";

// The list is built on the first call and never changes, so pointers from find_part stay valid.
// With fixed_optimum false the offset is ignored. For two-valleys the first valley is at 153 - 13
// = 140 and the second at 140 + 20 = 160.
const std::vector<Part>& parts() {
    static const std::vector<Part> list = [] {
        DriverIc::Faults none;
        DriverIc::Faults misreads;
        misreads.data_register_misreads = true;
        DriverIc::Faults no_burn;
        no_burn.otp_ignores_burn = true;
        DriverIc::Faults mute;
        mute.mute = true;
        return std::vector<Part>{
            {"blank", "blank OTP, least flicker near the default", false, 0, 0, -1, none},
            {"far19", "least flicker 19 codes above the default", true, 19, 0, -1, none},
            {"far20", "least flicker 20 codes above the default", true, 20, 0, -1, none},
            {"burnt", "OTP already burnt with 7", false, 0, 0, 7, none},
            {"two-valleys", "a flicker curve with two valleys", true, -13, 20, -1, none},
            {"bad-data", "the OTP data register reads back wrong", false, 0, 0, -1, misreads},
            {"no-burn", "the OTP cell does not take the burn", false, 0, 0, -1, no_burn},
            {"mute", "the driver does not answer (data out stuck)", false, 0, 0, -1, mute},
        };
    }();
    return list;
}

const Part* find_part(const std::string& name) {
    for (const Part& p : parts())
        if (name == p.name) return &p;
    return nullptr;
}

namespace {

// Base 0 lets strtol take decimal, 0x hex and leading-0 octal, so "010" is 8. When the text is
// refused, out keeps its old value.
bool parse_number(const std::string& text, long max, long& out) {
    char* end = nullptr;
    // strtol reports overflow through errno and never clears it, so a leftover value would reject
    // a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v < 0 || v > max) return false;
    out = v;
    return true;
}

bool parse_switch(const std::string& text, bool& out) {
    if (text == "on" || text == "off") {
        out = text == "on";
        return true;
    }
    return false;
}

// The models attached to each live board, for the changes between runs. An entry goes
// with its board (the guard is one of the board's models).
std::map<const sim::StationBoard*, Models>& attached() {
    static std::map<const sim::StationBoard*, Models> boards;
    return boards;
}
struct AttachedGuard {
    explicit AttachedGuard(const sim::StationBoard* b) : board(b) {}
    // The entry must go with the board: a later board could get the same address and would find
    // pointers to devices that are gone.
    ~AttachedGuard() { attached().erase(board); }
    const sim::StationBoard* board;
};

bool attach_set(sim::StationBoard& hw, const sim::ModelOptions& options, std::string& error) {
    Models models;
    return attach_models(hw, options, models, error);
}

bool change_set(sim::StationBoard& hw, const sim::ModelOptions& options, std::string& error) {
    return change_models(hw, options, error);
}

const bool registered =
    sim::register_model_set({"panelprog", kModelOptionsHelp, attach_set, change_set});

}  // namespace

bool attach_models(sim::StationBoard& hw, const sim::ModelOptions& options, Models& out,
                   std::string& error) {
    PanelVariant variant = PanelVariant::Good;
    long seed = 1;
    // -1 means that no vcom option was given; 0 is a real OTP value.
    long vcom = -1;
    const Part* part = find_part("blank");
    std::string meter = "good";
    MeterFault fault = MeterFault::None;
    bool lot = false;
    for (const auto& [key, value] : options) {
        bool ok = true;
        if (key == "panel")
            ok = parse_variant(value, variant);
        else if (key == "lot")
            ok = parse_switch(value, lot);
        else if (key == "seed")
            ok = parse_number(value, 0xFFFFFFFFl, seed);
        else if (key == "vcom")
            ok = parse_number(value, Panel::kVcomMax, vcom);
        else if (key == "part")
            ok = (part = find_part(value)) != nullptr;
        else if (key == "meter") {
            // The text is kept beside the parsed fault, because "none" decides whether a meter is
            // built at all.
            meter = value;
            ok = value == "none" || parse_fault(value, fault);
        }
        else {
            error = "no such option: " + key + " (panel, seed, lot, part, vcom, meter)";
            return false;
        }
        // Returning before the first device is built leaves the board untouched by a bad option,
        // and a null part never gets past this point.
        if (!ok) {
            error = key + "=" + value + " is not understood; the options:\n" + kModelOptionsHelp;
            return false;
        }
    }
    Panel& panel = hw.own<Panel>(hw, variant, static_cast<uint32_t>(seed));
    if (part->fixed_optimum)
        panel.set_best_vcom(kPartDefaultVcom + part->optimum_offset, part->second_valley);
    // Called with the lot off too: the seed is then only stored, so a later lot=on without a seed
    // starts from it.
    panel.set_lot(lot, static_cast<uint32_t>(seed));
    out.panel = &panel;
    // The panel's power follows its power-on control lines, which each run drives high.
    hw.lines.on_change([&panel](uint32_t control, uint32_t) {
        // All five lines must be high: 0x6E00 counts as up, 0x6C00 as down.
        panel.power((control & Panel::kLinesHigh) == Panel::kLinesHigh);
    });

    // The driver IC sets the panel's VCOM; the flicker sensor watches the panel.
    DriverIc& ic = hw.own<DriverIc>(hw);
    ic.faults = part->faults;
    ic.on_vcom([&panel](uint8_t code) { panel.set_vcom(code); });
    // A new Panel starts at code 0, so it is given the code the IC already holds; the callback
    // passes on what the IC reports later.
    panel.set_vcom(ic.vcom());
    // The vcom option wins over the part's own value: part=burnt with vcom=12 preburns 12, not 7.
    if (vcom >= 0)
        ic.preburn(static_cast<uint8_t>(vcom));
    else if (part->preburnt >= 0)
        ic.preburn(static_cast<uint8_t>(part->preburnt));
    out.ic = &ic;
    sim::VirtualClock& clock = hw.clock();
    // Works from the panel's state at the time of the call. A flicker of 2.05 % swings 0.0205 V,
    // giving 1.01025 or 0.98975 V by the clock.
    hw.analog.set_function(kFlickerSensorInput, [&panel, &clock] {
        return kSensorLevel +
               kSensorVoltsPerPercent * panel.flicker() * sensor_ripple(clock.now_ns());
    });
    out.meter = nullptr;
    if (meter != "none") {
        OpticalMeter& m = hw.own<OpticalMeter>(hw, panel, static_cast<uint32_t>(seed));
        m.fault = fault;
        out.meter = &m;
    }
    (void)registered;
    hw.own<AttachedGuard>(&hw);
    attached()[&hw] = out;
    return true;
}

bool change_models(sim::StationBoard& hw, const sim::ModelOptions& options, std::string& error) {
    // An old text left in error would make the no-models answer below look like a bad option.
    error.clear();
    const auto found = attached().find(&hw);
    if (found == attached().end()) return false;
    Models& m = found->second;
    // Every option is checked before any is applied.
    std::optional<PanelVariant> variant;
    std::optional<bool> lot;
    std::optional<long> seed;
    std::optional<MeterFault> fault;
    for (const auto& [key, value] : options) {
        bool ok = true;
        if (key == "panel") {
            PanelVariant v;
            ok = parse_variant(value, v);
            variant = v;
        } else if (key == "lot") {
            bool on = false;
            ok = parse_switch(value, on);
            lot = on;
        } else if (key == "seed") {
            long n = 0;
            ok = parse_number(value, 0xFFFFFFFFl, n);
            seed = n;
        } else if (key == "meter") {
            MeterFault f;
            // A fault needs an attached meter: after meter=none the option is refused here, as
            // applying it would go through a null pointer.
            ok = parse_fault(value, f) && m.meter;
            fault = f;
        } else {
            error = key + " cannot change while the station runs (panel, lot, seed, meter can)";
            return false;
        }
        if (!ok) {
            error = key + "=" + value + " is not understood; the options:\n" + kModelOptionsHelp;
            return false;
        }
    }
    if (variant) m.panel->set_variant(*variant);
    // Either option alone restarts the lot from its first module and takes the other value from
    // the panel: seed=7 with the lot on gives set_lot(true, 7).
    if (lot || seed)
        m.panel->set_lot(lot.value_or(m.panel->lot()), static_cast<uint32_t>(seed.value_or(m.panel->lot_seed())));
    if (fault) m.meter->fault = *fault;
    return true;
}

}  // namespace panelsim
