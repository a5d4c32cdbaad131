// The product's tests' fixture: the station with its devices up, the board's nominal
// analogue calibration (so volts set are volts put out) and the panel's model set (its
// driver IC on the control lines, its flicker on the sensor input) for one variant.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "panelprog/sim/panel_models.h"
#include "storage/calibration.h"
#include "tests/support/station_test.h"

namespace paneltest {

class PanelTest : public testsupport::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        main_input = {static_cast<float>(sim::FpgaAnalog::kNominalAdcScale.offset),
                      static_cast<float>(sim::FpgaAnalog::kNominalAdcScale.span)};
        for (uint32_t c = 0; c < kMainOutputRows; ++c) {
            const auto s = sim::FpgaAnalog::nominal_dac_scale(c);
            main_output[c] = {static_cast<float>(s.offset), static_cast<float>(s.span)};
        }
    }
    // The panel's models for a variant; attached on first use (one panel per test).
    panelsim::PanelModels& panel(const std::string& variant = "blank") {
        if (!models_) {
            std::string error;
            const bool ok = panelsim::attach(hw(), {{"variant", variant}}, error, &models_);
            EXPECT_TRUE(ok) << error;
        }
        return *models_;
    }
    panelsim::DriverIc& ic() { return panel().ic; }

private:
    panelsim::PanelModels* models_ = nullptr;
};

}  // namespace paneltest
