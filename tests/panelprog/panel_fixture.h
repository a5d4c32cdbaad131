// The product's tests' fixture: the station with its devices up, the board's nominal
// analogue calibration (so volts set are volts put out) and the panel's driver IC on the
// control lines.
#pragma once

#include <gtest/gtest.h>

#include "panelprog/sim/driver_ic.h"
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
        ic_ = &hw().own<panelsim::DriverIc>(hw());
    }
    panelsim::DriverIc& ic() { return *ic_; }

private:
    panelsim::DriverIc* ic_ = nullptr;
};

}  // namespace paneltest
