// The demo station root that `make run` lays out (tools/station-sim/demo_root.sh): its
// calibration file is the one station-sim prints for the board, and a file a session
// changed is kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/fpga_analog.h"
#include "tests/support/temp_dir.h"

namespace {

#if defined(STATION_SIM_PATH) && defined(DEMO_ROOT_SCRIPT)

// Runs the script on `dir`; `true` stands in for the picture generator and the host tool.
int lay_out(const testsupport::TempDir& dir) {
    const std::string command = std::string("'") + DEMO_ROOT_SCRIPT + "' '" + dir.path() +
                                "' true '" + STATION_SIM_PATH + "' true >/dev/null";
    return std::system(command.c_str());
}

TEST(DemoRoot, CalibrationFileIsTheBoardsNominalOneAndAChangedOneIsKept) {
    testsupport::TempDir dir;
    ASSERT_EQ(lay_out(dir), 0);
    const std::string nominal = sim::FpgaAnalog::nominal_calibration_file();
    EXPECT_EQ(dir.read("root/usr/vqs/calibration.inf"), nominal);
    EXPECT_FALSE(dir.exists("root/usr/vqs/calibration.inf.new"));

    const std::string calibrated = "[main_input]\n0.010000,9.990000\n";
    dir.write("root/usr/vqs/calibration.inf", calibrated);
    ASSERT_EQ(lay_out(dir), 0);
    EXPECT_EQ(dir.read("root/usr/vqs/calibration.inf"), calibrated);
}

TEST(DemoRoot, TheProductsLimitsFileGoesIntoTheDemoProjectEachTime) {
    testsupport::TempDir dir;
    dir.write("limits.csv", "label,low,high,unit\nWY,450,3000,cd/m²\n");
    const std::string command = std::string("DEMO_LIMITS='") + dir.path() + "/limits.csv' '" +
                                DEMO_ROOT_SCRIPT + "' '" + dir.path() + "' true '" +
                                STATION_SIM_PATH + "' true >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("root/usr/projects/Demo/limits.csv"), dir.read("limits.csv"));
    // The program was built again with other limits: the project follows.
    dir.write("limits.csv", "label,low,high,unit\nWY,500,3000,cd/m²\n");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("root/usr/projects/Demo/limits.csv"), dir.read("limits.csv"));
    EXPECT_NE(dir.read("howto.txt").find("datalog"), std::string::npos);
}

#endif

}  // namespace
