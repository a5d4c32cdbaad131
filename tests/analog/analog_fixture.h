// The analogue tests' fixture: the station with its devices up, the board's analogue
// front end, and readers of what the converter and the registers saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/fpga_analog.h"
#include "storage/calibration.h"
#include "test_api.h"
#include "testapi/analog.h"
#include "testapi/station_state.h"
#include "tests/support/station_test.h"

namespace analogtest {

constexpr uint64_t kMs = 1000000;

class AnalogTest : public testsupport::StationTest {
protected:
    sim::FpgaAnalog& analog() { return hw().analog; }

    // The raw codes input `input` gives, one per conversion; the last one repeats.
    void feed(uint32_t input, std::vector<int32_t> codes) {
        auto next = std::make_shared<size_t>(0);
        analog().set_raw_function(input, [codes = std::move(codes), next] {
            const int32_t code = codes[*next];
            if (*next + 1 < codes.size()) ++*next;
            return code;
        });
    }

    // The inputs of the completed conversions, oldest first, and their sample times.
    std::vector<uint32_t> converted() {
        std::vector<uint32_t> inputs;
        for (const auto& e : trace().of("adc", "sample"))
            inputs.push_back(static_cast<uint32_t>(e.a));
        return inputs;
    }
    std::vector<uint64_t> conversion_times(uint32_t input) {
        std::vector<uint64_t> times;
        for (const auto& e : trace().of("adc", "sample"))
            if (e.a == input) times.push_back(e.t_ns);
        return times;
    }
    size_t conversions_of(uint32_t input) { return conversion_times(input).size(); }

    // The values the station stored in register `index`, in order.
    std::vector<uint32_t> writes(uint32_t index) { return hw().fpga.writes_to(index); }
    // Station time of the last store to register `index`.
    uint64_t last_write_time(uint32_t index) {
        uint64_t t = 0;
        for (const auto& e : trace().of("fpga", "write"))
            if (e.a == index) t = e.t_ns;
        return t;
    }
    // Every register access (loads included) from now on.
    void record_reads() { trace().set_record_reads(true); }
    size_t register_accesses() { return trace().count("fpga"); }

    // The calibration file that matches the simulated board, loaded: readings and settings
    // in volts, up to the converters' quantisation.
    void calibrate_nominal() {
        root().write("usr/vqs/calibration.inf", sim::FpgaAnalog::nominal_calibration_file());
        ASSERT_EQ(drvLoadCalibration(), 1);
    }

    // A failure recorded with the continue switch off: the run is being abandoned.
    void abandon_run() {
        Station.Test_Failed = 1;
        Station.Program_Aborted = 1;
    }
};

}  // namespace analogtest
