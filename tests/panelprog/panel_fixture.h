// The serial-bus and trim tests' fixture: the product's station (pictures loaded, names
// filled, nominal calibration) with the panel's models for one part.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "panelprog/sim/models.h"
#include "tests/panelprog/product_fixture.h"

namespace paneltest {

class PanelTest : public producttest::ProductTest {
protected:
    // The panel's models for a part; attached on first use (one panel per test).
    panelsim::Models& panel(const std::string& part = "blank") {
        if (!models_.ic) {
            std::string error;
            const bool ok =
                panelsim::attach_models(hw(), {{"part", part}, {"meter", "none"}}, models_, error);
            EXPECT_TRUE(ok) << error;
        }
        return models_;
    }
    panelsim::DriverIc& ic() { return *panel().ic; }

private:
    panelsim::Models models_;
};

}  // namespace paneltest
