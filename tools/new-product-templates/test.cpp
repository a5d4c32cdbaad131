// The @NAME@ program on the simulated board: a supply inside its limits passes the run, one
// outside fails it.
#include <gtest/gtest.h>

#include "@NAME@_limits.h"
#include "storage/calibration.h"
#include "test_api.h"
#include "tests/support/station_test.h"

namespace {

class @NAME@Run : public testsupport::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        // The main board calibrated as the simulated board is built: settings in volts.
        root().write("usr/vqs/calibration.inf", sim::FpgaAnalog::nominal_calibration_file());
        ASSERT_EQ(drvLoadCalibration(), 1);
        Initialise_Names();
    }
    // One run with the supply at `volts`: whether the program judged it failed.
    bool run_fails(double volts) {
        hw().analog.set_constant(kSupplyInput, volts);
        TestProgram();
        return Get_Test_Failed() != 0;
    }
};

TEST_F(@NAME@Run, SupplyInsideItsLimitsPasses) {
    EXPECT_FALSE(run_fails((kSupply.min + kSupply.max) / 2));
}

TEST_F(@NAME@Run, SupplyOutsideItsLimitsFails) {
    EXPECT_TRUE(run_fails(kSupply.max + 0.2));
}

}  // namespace
