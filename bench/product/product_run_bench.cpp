// One whole run of the product in virtual time, as station-sim --virtual-time makes it: the
// station starts on the product's panel and optical meter (its pictures loaded), START is
// pressed, a second START ends the flicker loop, the optical test runs to PASS and Key_Opt0
// ends the station. The wall time of it all (about 40 s of station time) is measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/quiet_console.h"
#include "core/station_main.h"
#include "panelprog/sim/models.h"
#include "sim/fpga_analog.h"
#include "sim/station_board.h"
#include "tests/support/station_test.h"
#include "tools/patgen/patterns.h"

namespace {

constexpr uint64_t kMs = 1000000;

void write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The station root: station information, the board's calibration, the six pictures the
// optical test shows. Made once.
struct Root {
    std::string path;
    Root() {
        char pattern[] = "/tmp/station-product-bench-XXXXXX";
        path = mkdtemp(pattern);
        write(path + "/usr/vqs/vqs.inf", "[currentproject] = KW05\n");
        write(path + "/usr/vqs/calibration.inf", sim::FpgaAnalog::nominal_calibration_file());
        for (const char* name : {"flicker_dot_186", "white", "black", "red", "green", "blue"}) {
            const patgen::Pattern* p = patgen::find_pattern(name);
            write(path + "/usr/projects/KW05/pattern/" + patgen::file_name(*p, 800, 480),
                  patgen::encode(patgen::render(*p, 800, 480)));
        }
    }
    ~Root() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

using benchsupport::QuietConsole;

void BM_ProductRunInVirtualTime(benchmark::State& state) {
    static Root root;
    double station_s = 0;
    bool passed = true;
    for (auto _ : state) {
        testsupport::ResetRuntimeState();
        auto hw = std::make_unique<sim::StationBoard>();
        hw->board.set_root(root.path);
        panelsim::Models models;
        std::string error;
        if (!panelsim::attach_models(*hw, {}, models, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        sim::StationBoard& b = *hw;
        hw->keyled.press(0, 3000 * kMs, 300 * kMs);
        auto heard = std::make_shared<std::string>();
        auto flickers = std::make_shared<int>(0);
        hw->serial.on_tx([&b, heard, flickers](std::string_view bytes) {
            if (bytes == "*vqs#flicker!" && ++*flickers == 1)
                b.keyled.press(0, b.clock().now_ns() + kMs, 300 * kMs);
            heard->append(bytes);
            if (heard->find("*vqs#status!") != std::string::npos && *flickers > 0) {
                *flickers = -1000;  // once
                b.keyled.set_key_at(b.clock().now_ns() + 500 * kMs, 3, true);
            }
        });
        {
            QuietConsole quiet;
            if (Station_Main() != 0) passed = false;
        }
        passed = passed && heard->find("*vqs#status!PASS") != std::string::npos;
        station_s = hw->clock().now_ms() / 1000.0;
        hw.reset();
    }
    testsupport::ResetRuntimeState();
    if (!passed) state.SkipWithError("the run did not pass");
    state.counters["station_s"] = station_s;
}
BENCHMARK(BM_ProductRunInVirtualTime)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
