// The KW05TR-02B panel on the simulated board: a 800 x 480 colour LCD module that lights
// only with its supplies up and its interface timing set, and then shows the picture the
// FPGA sends it. Its light, as an optical meter sees it, is the tristimulus X, Y, Z of the
// shown picture through the panel's primaries, plus a black level; its flicker depends on
// the common-voltage (VCOM) code of its driver IC and shows with a dot-inversion pattern.
//
// Supplies (what Init_Power sets up): DAC channels 2, 3, 4, 5, 6, 7, 8, 9 and 10 near their
// levels (kSupplies), control lines 0x0200, 0x0400, 0x0800, 0x2000 and 0x4000 high and
// 0x1000 low, VLCD on (GPD12 low). Timing: FPGA registers 0x5B..0x5E hold 800, 480, 832, 528.
//
// It attaches itself to the board's picture output when built, and gives the board's
// generic panel its size.
//
// Each panel differs a little from the next: a seed moves its primaries by up to ±0.004 in
// x and y, its luminance by up to ±5 % and its best VCOM code by up to ±8 codes around
// kBestVcom. Its VCOM code is what its driver IC (driver_ic.h) holds in its VCOM register.
//
// As a production lot (set_lot), the panel is the lot's first module, and a module that has
// shown a picture is taken out when its power goes down: the next of the lot takes its
// place (next_module). Its primaries spread by kLotChromaticitySd in x and y, its luminance by
// kLotLuminanceSd, one module in kLotWeakBacklightOdds has a weak backlight (half the
// light), and its best VCOM code spreads by kLotVcomSd codes; all drawn from the lot's
// seed, so a lot is the same lot every time.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "sim/panel_targets.h"
#include "sim/station_board.h"

namespace panelsim {

struct Xyz {
    double X = 0, Y = 0, Z = 0;
};

struct Chromaticity {
    double x, y;
};

// A panel's optics at full drive of each primary.
struct Optics {
    Chromaticity red{0.622, 0.348};
    Chromaticity green{0.320, 0.615};
    Chromaticity blue{0.150, 0.140};
    // Luminance of each primary at level 255 (white = their sum, about 800 cd/m²).
    double red_Y = 170.0, green_Y = 458.0, blue_Y = 172.0;
    double black_fraction = 0.001;  // light of black as a part of white's (1000:1)
    double gamma = 2.2;
};

enum class PanelVariant {
    Good,
    DimBacklight,    // white about 300 cd/m², below the product's 450
    RedOutOfWindow,  // red primary at x 0.70, outside its window
    NoLight,         // the backlight is dead: the panel stays dark
};
const char* variant_name(PanelVariant v);
bool parse_variant(const std::string& text, PanelVariant& v);

constexpr double kLotChromaticitySd = 0.012;
constexpr double kLotLuminanceSd = 0.12;
constexpr int kLotWeakBacklightOdds = 20;
constexpr double kLotWeakBacklight = 0.5;
constexpr double kLotVcomSd = 4.0;

class Panel : public sim::PictureTarget {
public:
    static constexpr uint32_t kWidth = 800;
    static constexpr uint32_t kHeight = 480;
    static constexpr int kBestVcom = 156;  // a few codes above the product's default, 153
    static constexpr int kVcomMax = 255;

    struct Supply {
        uint32_t channel;
        double volts;
    };
    static constexpr std::array<Supply, 9> kSupplies{{{2, 3.3},
                                                     {3, 0.52},
                                                     {10, 10.0},
                                                     {6, 16.0},
                                                     {5, 6.7},
                                                     {7, -6.3},
                                                     {8, -7.0},
                                                     {9, 7.5},
                                                     {4, 18.0}}};
    static constexpr uint32_t kLinesHigh = 0x0200 | 0x0400 | 0x0800 | 0x2000 | 0x4000;
    static constexpr uint32_t kLinesLow = 0x1000;

    Panel(sim::StationBoard& hw, PanelVariant variant = PanelVariant::Good, uint32_t seed = 1);
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Why the panel is dark now ("" when it is lit).
    std::string dark_reason() const;
    bool lit() const { return dark_reason().empty(); }

    // The light the panel gives now, and its flicker in percent.
    Xyz light();
    double flicker();

    // The driver IC's VCOM working register (0..kVcomMax).
    void set_vcom(int code);
    int vcom() const { return vcom_; }
    // The code of least flicker; with a second valley `second_valley` codes above it (0:
    // none) the first is a code's worth shallower and the second is the least.
    int best_vcom() const { return best_vcom_; }
    void set_best_vcom(int code, int second_valley = 0);

    const Optics& optics() const { return optics_; }
    PanelVariant variant() const { return variant_; }
    // The variant can change between runs (a dim part put in).
    void set_variant(PanelVariant variant);

    // A production lot: each module drawn from the lot of that seed, starting with its first;
    // off: the one panel.
    void set_lot(bool on, uint32_t seed);
    bool lot() const { return lot_; }
    uint32_t lot_seed() const { return lot_seed_; }
    // The panel's power went up or down (its power-on control lines, as each run drives
    // them): a tested module of a lot is replaced as it goes down.
    void power(bool up);
    // The next module of the lot takes the panel's place (nothing without a lot).
    void next_module();
    // Modules of the lot drawn so far.
    uint64_t modules() const { return modules_; }
    // Frames received so far.
    size_t frames() const { return frames_; }

    void receive(const Frame& frame, const std::vector<uint32_t>& pixels) override;

private:
    struct Picture {
        Xyz drive;          // light of the picture at full luminance, black level excluded
        double imbalance;   // dot-inversion polarity imbalance, 0..1
    };
    Xyz primary(Chromaticity c, double Y) const;
    // This module's optics and best VCOM code from its deviations and the variant.
    void rebuild();

    // How this module differs from the nominal panel.
    struct Deviation {
        Chromaticity primaries[3] = {{0, 0}, {0, 0}, {0, 0}};  // red, green, blue
        double luminance = 1.0;
        int best_vcom_offset = 0;
    };

    sim::StationBoard& hw_;
    PanelVariant variant_;
    Deviation deviation_;
    Optics optics_;
    bool lot_ = false;
    uint32_t lot_seed_ = 1;
    std::mt19937 lot_rng_;
    uint64_t modules_ = 0;
    bool powered_ = false;
    bool shown_ = false;  // the module in place has shown a picture
    bool fixed_best_ = false;  // set_best_vcom chose the code: the lot keeps it
    int vcom_ = 0;
    int best_vcom_ = kBestVcom;
    int second_valley_ = 0;
    std::array<double, 256> linear_{};
    size_t frames_ = 0;
    Picture picture_{};  // the last frame's, summed as it arrived
};

}  // namespace panelsim
