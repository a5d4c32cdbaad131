// station-sim as it ships with the product: the operator presses START twice and the
// optical test runs on the simulated panel and meter to its verdict; the model options pick
// the panel and the meter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/panelprog/product_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

#ifdef STATION_SIM_PATH

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SimCase {
    const char* name;
    std::string models;  // --model options
    std::string status;  // the status notification
    std::string verdict;
    int second_start_ms;  // how long the second START is held: over a whole flicker cycle
    bool answered;        // the meter's answers reach the station
};
void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }
class ProductStationSimTest : public ::testing::TestWithParam<SimCase> {};

TEST_P(ProductStationSimTest, TwoStartPressesRunTheOpticalTest) {
    const SimCase& c = GetParam();
    testsupport::TempDir dir;
    dir.write("root/usr/vqs/vqs.inf", "[currentproject] = KW05\n");
    testsupport::TempDir& root = dir;
    std::vector<std::string> names = producttest::test_patterns();
    for (const std::string& name : names) {
        const patgen::Pattern* p = patgen::find_pattern(name);
        ASSERT_NE(p, nullptr);
        root.write("root/usr/projects/KW05/pattern/" + patgen::file_name(*p, 800, 480),
                   patgen::encode(patgen::render(*p, 800, 480)));
    }
    // The board's nominal calibration, as make run lays it out.
    dir.write("root/usr/vqs/calibration.inf", sim::FpgaAnalog::nominal_calibration_file());

    const std::string trace = dir / "trace.txt";
    const std::string out = dir / "out.txt";
    // A station that never ends is stopped after two minutes (the test then fails).
    const std::string cmd =
        std::string("timeout -s KILL 120 ") + STATION_SIM_PATH + " --virtual-time --root " +
        (dir / "root") + " --at '5000 press start' --at '12000 press start " +
        std::to_string(c.second_start_ms) + "'" + " --stop-after 60000 --trace " + trace +
        c.models + " >" + out + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(out);
    const std::string console = read_file(out);
    EXPECT_NE(console.find(c.verdict), std::string::npos) << console;
    const std::string events = read_file(trace);
    EXPECT_NE(events.find(c.status), std::string::npos);
    // The flicker loop ran; the meter's answers came in on the line.
    EXPECT_NE(events.find("*vqs#flicker!"), std::string::npos);
    EXPECT_EQ(events.find(" rx ") != std::string::npos, c.answered);
}

INSTANTIATE_TEST_SUITE_P(Models, ProductStationSimTest,
                         ::testing::Values(SimCase{"good", "", "*vqs#status!PASS", "PASS!", 2500,
                                                   true},
                                           SimCase{"dim_panel", " --model panel=dim",
                                                   "*vqs#status!FAIL", "FAIL!", 2500, true},
                                           // Without a meter a flicker reading takes about 11 s.
                                           SimCase{"no_meter", " --model meter=none",
                                                   "*vqs#status!FAIL", "FAIL!", 12000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
