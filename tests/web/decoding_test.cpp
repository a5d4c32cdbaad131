// What the front panel makes of the panel's picture: its shape.
#include <gtest/gtest.h>

#include "tools/station-sim/web/front_panel.h"

namespace {

TEST(PanelShape, CommonResolutionsOrAboutFiveToThree) {
    using stationsim::web::panel_shape;
    EXPECT_EQ(panel_shape(800 * 480), std::make_pair(800u, 480u));
    EXPECT_EQ(panel_shape(320 * 240), std::make_pair(320u, 240u));
    EXPECT_EQ(panel_shape(0), std::make_pair(0u, 0u));
    // 1000 pixels match no common resolution, so the shape is worked out. The two checks on the
    // product pin the height: all pixels fit, and one row less would be too few. A shape of 41 by
    // 25 would do, with 1025 places against 984 for 24 rows.
    const auto [w, h] = panel_shape(1000);
    EXPECT_GE(static_cast<size_t>(w) * h, 1000u);
    EXPECT_LT(static_cast<size_t>(w) * (h - 1), 1000u);
    // Whole numbers seldom hit 5:3 exactly, hence the tolerance; 41 / 25 is 1.64 against 1.667.
    EXPECT_NEAR(static_cast<double>(w) / h, 5.0 / 3, 0.2);
}

}  // namespace
