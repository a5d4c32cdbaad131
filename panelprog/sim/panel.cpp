/*
 * Models an LCD panel by the light and flicker it gives for the last frame received. rebuild()
 * turns the module's seeded deviations and the variant into the optics and best code in force;
 * receive() sums a frame through those optics, and light() and flicker() work from the sums.
 * Whether the panel is lit is worked out afresh from the board's state at each query. With a lot
 * on, power() brings in the next module by drawing new deviations.
 */
#include "panelprog/sim/panel.h"

#include <cmath>
#include <algorithm>
#include <random>

namespace panelsim {

namespace {
constexpr double kSupplyTolerance = 0.05;  // ±5 % of the level, at least 0.1 V
constexpr double kDarkY = 0.02;            // what "dark" still gives a meter
// Imbalance of the 186 dot-inversion pattern: flicker is scaled to it.
constexpr double kFlickerPatternImbalance = 0.5 * 186.0 / 255.0;
}  // namespace

const char* variant_name(PanelVariant v) {
    switch (v) {
        case PanelVariant::Good: return "good";
        case PanelVariant::DimBacklight: return "dim";
        case PanelVariant::RedOutOfWindow: return "red-out";
        case PanelVariant::NoLight: return "dark";
    }
    return "?";
}

// On failure v is left alone. A new variant has to be added to this list as well as to
// variant_name.
bool parse_variant(const std::string& text, PanelVariant& v) {
    for (PanelVariant c : {PanelVariant::Good, PanelVariant::DimBacklight,
                           PanelVariant::RedOutOfWindow, PanelVariant::NoLight}) {
        if (text == variant_name(c)) {
            v = c;
            return true;
        }
    }
    return false;
}

Panel::Panel(sim::StationBoard& hw, PanelVariant variant, uint32_t seed)
    : hw_(hw), variant_(variant) {
    // The order of the draws is part of what a seed means: one more draw in between would give the
    // same seed another panel.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (Chromaticity& c : deviation_.primaries) {
        c.x = 0.004 * unit(rng);
        c.y = 0.004 * unit(rng);
    }
    deviation_.luminance = 1.0 + 0.05 * unit(rng);
    deviation_.best_vcom_offset = static_cast<int>(std::lround(8.0 * unit(rng)));
    for (size_t i = 0; i < linear_.size(); ++i)
        linear_[i] = std::pow(static_cast<double>(i) / 255.0, Optics{}.gamma);
    rebuild();
    hw_.picture.attach(*this);
    hw_.panel.set_geometry({kWidth, kHeight});
}

// Starts from the nominal optics each time, so repeated calls neither add the deviations up nor
// dim the panel twice.
void Panel::rebuild() {
    const Optics nominal;
    optics_ = nominal;
    Chromaticity* primaries[] = {&optics_.red, &optics_.green, &optics_.blue};
    for (size_t i = 0; i < 3; ++i) {
        primaries[i]->x += deviation_.primaries[i].x;
        primaries[i]->y += deviation_.primaries[i].y;
    }
    optics_.red_Y *= deviation_.luminance;
    optics_.green_Y *= deviation_.luminance;
    optics_.blue_Y *= deviation_.luminance;
    if (!fixed_best_) best_vcom_ = kBestVcom + deviation_.best_vcom_offset;
    // Without a lot the deviation cancels out and white comes to 300. In a lot, luminance 0.9
    // gives a sum of 720, a factor of 270 / 720 = 0.375 and a white of 270.
    if (variant_ == PanelVariant::DimBacklight) {
        // About 300 cd/m² of white; a lot's module keeps its own spread around it.
        const double dim = 300.0 * (lot_ ? deviation_.luminance : 1.0) /
                           (optics_.red_Y + optics_.green_Y + optics_.blue_Y);
        optics_.red_Y *= dim;
        optics_.green_Y *= dim;
        optics_.blue_Y *= dim;
    }
    if (variant_ == PanelVariant::RedOutOfWindow) optics_.red = {0.700, 0.290};
}

void Panel::set_variant(PanelVariant variant) {
    variant_ = variant;
    rebuild();
}

void Panel::set_lot(bool on, uint32_t seed) {
    lot_ = on;
    lot_seed_ = seed;
    // Another stream than the panel's own variation and the meter's noise of that seed.
    lot_rng_.seed(seed ^ 0x6C6F7431u);
    modules_ = 0;
    next_module();
}

// Only a fall of power after a picture changes the module, so repeated down calls take out one at
// most, and a power cycle without a picture keeps it.
void Panel::power(bool up) {
    if (powered_ && !up && shown_) next_module();
    powered_ = up;
}

void Panel::next_module() {
    if (!lot_) return;
    std::normal_distribution<double> chromaticity(0.0, kLotChromaticitySd);
    std::normal_distribution<double> luminance(1.0, kLotLuminanceSd);
    std::normal_distribution<double> vcom(0.0, kLotVcomSd);
    std::uniform_int_distribution<int> odds(1, kLotWeakBacklightOdds);
    for (Chromaticity& c : deviation_.primaries) {
        c.x = chromaticity(lot_rng_);
        c.y = chromaticity(lot_rng_);
    }
    // A normal draw can fall to zero or below; the floor keeps the light positive, as rebuild()
    // divides by its sum for a dim panel.
    deviation_.luminance = std::max(0.05, luminance(lot_rng_));
    if (odds(lot_rng_) == 1) deviation_.luminance *= kLotWeakBacklight;
    // Drawn even when set_best_vcom fixed the code and rebuild() ignores the offset, so the lot's
    // later modules come out the same either way.
    deviation_.best_vcom_offset = static_cast<int>(std::lround(vcom(lot_rng_)));
    ++modules_;
    shown_ = false;
    rebuild();
}

// The first mismatch found is the one reported. NoLight comes last, so a wrong setup is named even
// with a dead backlight.
std::string Panel::dark_reason() const {
    for (const Supply& s : kSupplies) {
        const double v = hw_.analog.dac_volts(s.channel);
        // 3.3 V may be off by 0.165 V; for 0.52 V, 5 % would be only 0.026 V, so the 0.1 V floor
        // applies.
        const double tolerance = std::max(0.1, kSupplyTolerance * std::fabs(s.volts));
        if (std::fabs(v - s.volts) > tolerance)
            return "supply on DAC " + std::to_string(s.channel) + " at " + std::to_string(v) +
                   " V";
    }
    const uint32_t control = hw_.lines.control();
    if ((control & kLinesHigh) != kLinesHigh || (control & kLinesLow) != 0)
        return "control lines not in their power-on state";
    if (!hw_.panel.vlcd_on()) return "VLCD off";
    const sim::FpgaModel& f = hw_.fpga;
    if (f.reg(0x5B) != kWidth || f.reg(0x5C) != kHeight || f.reg(0x5D) != 832 ||
        f.reg(0x5E) != 528)
        return "no interface timing";
    if (variant_ == PanelVariant::NoLight) return "backlight dead";
    return "";
}

void Panel::set_vcom(int code) { vcom_ = std::clamp(code, 0, kVcomMax); }

void Panel::set_best_vcom(int code, int second_valley) {
    fixed_best_ = true;
    best_vcom_ = code;
    second_valley_ = second_valley;
}

Xyz Panel::primary(Chromaticity c, double Y) const {
    return {Y * c.x / c.y, Y, Y * (1.0 - c.x - c.y) / c.y};
}

void Panel::receive(const Frame&, const std::vector<uint32_t>& pixels) {
    ++frames_;
    shown_ = true;
    const size_t total = static_cast<size_t>(kWidth) * kHeight;
    double r = 0, g = 0, b = 0, polarity = 0;
    // Pixels beyond the panel's size are ignored; missing ones count as black, since the sums are
    // divided by the full size.
    for (size_t i = 0; i < pixels.size() && i < total; ++i) {
        const uint32_t p = pixels[i];
        const uint32_t lr = (p >> 16) & 0xFF, lg = (p >> 8) & 0xFF, lb = p & 0xFF;
        r += linear_[lr];
        g += linear_[lg];
        b += linear_[lb];
        // Dot inversion: the sub-pixel polarity alternates along the row and from row to
        // row. A picture that drives one polarity more than the other flickers.
        const size_t x = i % kWidth, y = i / kWidth;
        const double sign = (x + y) % 2 == 0 ? 1.0 : -1.0;
        polarity += sign * (static_cast<double>(lr) - static_cast<double>(lg) +
                            static_cast<double>(lb)) / 255.0;
    }
    const double n = static_cast<double>(total);
    const Xyz pr = primary(optics_.red, optics_.red_Y);
    const Xyz pg = primary(optics_.green, optics_.green_Y);
    const Xyz pb = primary(optics_.blue, optics_.blue_Y);
    picture_.drive = {(r * pr.X + g * pg.X + b * pb.X) / n, (r * pr.Y + g * pg.Y + b * pb.Y) / n,
                     (r * pr.Z + g * pg.Z + b * pb.Z) / n};
    // With red and blue at 186 on even pixels and green at 186 on odd ones, the pixels add 1.459
    // and 0.729, on average 1.094, and a third of that is 0.365. In a uniform picture neighbours
    // cancel out to 0.
    picture_.imbalance = std::fabs(polarity) / n / 3.0;
}

Xyz Panel::light() {
    if (!lit()) {
        // A meter on a dark panel reads its own dark level.
        return {kDarkY * 0.95, kDarkY, kDarkY * 1.09};
    }
    const Xyz& d = picture_.drive;
    const Xyz w = [&] {
        Xyz s{};
        for (const Xyz& p : {primary(optics_.red, optics_.red_Y),
                             primary(optics_.green, optics_.green_Y),
                             primary(optics_.blue, optics_.blue_Y)}) {
            s.X += p.X;
            s.Y += p.Y;
            s.Z += p.Z;
        }
        return s;
    }();
    // A black picture gives 0.8 cd/m² for a white of 800; the factor 1 - k keeps a full white
    // picture at w instead of above it.
    const double k = optics_.black_fraction;
    return {d.X * (1 - k) + w.X * k, d.Y * (1 - k) + w.Y * k, d.Z * (1 - k) + w.Z * k};
}

double Panel::flicker() {
    if (!lit()) return 0.0;
    // A uniform picture has no imbalance and gives 0.05 % at every code, so codes can be told
    // apart only with a pattern.
    const double visible = picture_.imbalance / kFlickerPatternImbalance;
    double off = std::abs(vcom_ - best_vcom_);
    // Two valleys with a hump between them; the second, further up, is the deeper one.
    if (second_valley_ != 0)
        off = std::min(off + 1.0, std::abs(vcom_ - best_vcom_ - second_valley_) + 0.0);
    // With the full pattern, code 153 against a best of 156 gives 0.05 + 0.2 + 0.6 * 3 = 2.05 %.
    // With valleys at 140 and 160, off is 1 at 140, 10 at 150 and 0 at 160, so the valleys reach
    // 0.85 % and 0.25 %.
    return 0.05 + visible * (0.2 + 0.6 * off);
}

}  // namespace panelsim
