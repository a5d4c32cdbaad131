// The product's panel model: its light through its primaries, its flicker by VCOM code and
// picture, and the spread from panel to panel.
#include "panelprog/sim/models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_api.h"
#include "tests/panelprog/product_fixture.h"

namespace {

// Sets a simulated panel on the test station's hardware and compares what it reports with its own
// optical constants and best VCOM code. The tests of light and flicker attach the panel, power it
// up, show a picture loaded by the base fixture and only then read it. The remaining tests
// construct panels straight from a seed, or try attachment options, and need no power-up.
class PanelModelTest : public producttest::ProductTest {
protected:
    panelsim::Panel& attach(const sim::ModelOptions& options = {}) {
        std::string error;
        EXPECT_TRUE(panelsim::attach_models(hw(), options, models_, error)) << error;
        return *models_.panel;
    }
    void power_up() {
        Set_All_Digital_High();
        Init_Power();
        Init_Protocol(pattern);
    }
    // Chromaticity is a share of the sum, so equal X, Y and Z give 1/3. A sum of zero would give
    // NaN, which fails any EXPECT_NEAR.
    static double x_of(const panelsim::Xyz& v) { return v.X / (v.X + v.Y + v.Z); }
    static double y_of(const panelsim::Xyz& v) { return v.Y / (v.X + v.Y + v.Z); }
    panelsim::Models models_;
};

TEST_F(PanelModelTest, FlickerIsLeastAtTheBestVcomAndShowsOnlyWithTheDotPattern) {
    panelsim::Panel& panel = attach();
    power_up();
    Display_Bitmap(pattern, flicker_dot_186);
    // The best code differs with the seed, so it is asked of the panel rather than taken from
    // kBestVcom.
    const int best = panel.best_vcom();
    panel.set_vcom(best);
    const double at_best = panel.flicker();
    double previous = at_best;
    for (int step = 1; step <= 6; ++step) {
        // The upper code goes first: it must beat the step before, then becomes the value its
        // mirror code below must match.
        panel.set_vcom(best + step);
        EXPECT_GT(panel.flicker(), previous) << "code " << best + step;
        previous = panel.flicker();
        panel.set_vcom(best - step);
        EXPECT_NEAR(panel.flicker(), previous, 1e-9);  // symmetric about the best code
    }
    // A full white screen drives both polarities alike: no flicker worth the name, whatever
    // the code.
    Display_Bitmap(pattern, white);
    panel.set_vcom(best + 6);
    // Even six codes off, white must stay strictly below the dot pattern's minimum, which
    // therefore has to be above zero.
    EXPECT_LT(panel.flicker(), at_best);
    EXPECT_EQ(panel.vcom(), best + 6);
    // Too high a code is clamped, not wrapped: 500 modulo 256 would give 244.
    panel.set_vcom(500);
    EXPECT_EQ(panel.vcom(), panelsim::Panel::kVcomMax);
}

TEST_F(PanelModelTest, LightFollowsThePictureAndItsPrimaries) {
    panelsim::Panel& panel = attach();
    power_up();
    const panelsim::Optics& o = panel.optics();
    struct Case {
        char* bitmap;
        panelsim::Chromaticity c;
    };
    for (const Case& c : {Case{red, o.red}, Case{green, o.green}, Case{blue, o.blue}}) {
        Display_Bitmap(pattern, c.bitmap);
        const panelsim::Xyz v = panel.light();
        // The black level (0.1 % of white) pulls the primary a little towards white.
        EXPECT_NEAR(x_of(v), c.c.x, 0.005) << c.bitmap;
        EXPECT_NEAR(y_of(v), c.c.y, 0.005) << c.bitmap;
    }
    Display_Bitmap(pattern, white);
    const panelsim::Xyz w = panel.light();
    // The tolerance is relative, one millionth of white's own luminance.
    EXPECT_NEAR(w.Y, o.red_Y + o.green_Y + o.blue_Y, 1e-6 * w.Y);
    Display_Bitmap(pattern, black);
    EXPECT_NEAR(panel.light().Y / w.Y, o.black_fraction, 1e-9);
}

TEST_F(PanelModelTest, EverySeedGivesAPanelInsideTheProductsLimits) {
    for (uint32_t seed : {1u, 2u, 3u, 17u, 123456u}) {
        panelsim::Panel panel(hw(), panelsim::PanelVariant::Good, seed);
        const panelsim::Optics& o = panel.optics();
        // Each window is 0.08 wide, here 0.622 plus or minus 0.04.
        EXPECT_GE(o.red.x, 0.582);
        EXPECT_LE(o.red.x, 0.662);
        EXPECT_GE(o.green.y, 0.575);
        EXPECT_LE(o.green.y, 0.655);
        EXPECT_GE(o.blue.x, 0.11);
        EXPECT_LE(o.blue.x, 0.19);
        const double white = o.red_Y + o.green_Y + o.blue_Y;
        EXPECT_GT(white, 450.0);
        // A shift of 8 codes either way passes, 9 fails.
        EXPECT_LT(std::abs(panel.best_vcom() - panelsim::Panel::kBestVcom), 9);
    }
    // The loop alone would also pass if the seed were ignored.
    panelsim::Panel a(hw(), panelsim::PanelVariant::Good, 1),
        b(hw(), panelsim::PanelVariant::Good, 2);
    EXPECT_NE(a.optics().red.x, b.optics().red.x);
}

TEST_F(PanelModelTest, OptionsAreCheckedBeforeAnythingIsBuilt) {
    // The last entry has an unknown key; the others have a known key with a bad value.
    for (const sim::ModelOptions& bad :
         {sim::ModelOptions{{"panel", "bright"}}, sim::ModelOptions{{"meter", "broken"}},
          sim::ModelOptions{{"vcom", "256"}}, sim::ModelOptions{{"seed", "x"}},
          sim::ModelOptions{{"colour", "red"}}}) {
        std::string error;
        // A fresh object for each case, so a panel left by an earlier one cannot blur the null
        // check.
        panelsim::Models m;
        EXPECT_FALSE(panelsim::attach_models(hw(), bad, m, error)) << bad.begin()->first;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(m.panel, nullptr);
    }
    std::string error;
    EXPECT_TRUE(sim::attach_model_set(hw(), "panelprog", {{"meter", "none"}}, error)) << error;
}

}  // namespace
