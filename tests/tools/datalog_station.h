// A whole station (Station_Main) in this process, in real time, with its USB endpoints on
// sockets and its serial line on a pty, running a scripted test program with two limit
// tests per run; the operator presses START for each run once a host has switched the
// datalog on. For hosts that record runs, on any of stationctl's paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "sim/operator.h"
#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/station/scripted_program.h"
#include "tests/support/running_station.h"

namespace hosttest {

class DatalogStation : public testsupport::RunningStationTest {
protected:
    DatalogStation()
        : RunningStationTest({.bring_up = false,
                              .real_time = true,
                              .op = true,
                              .usb_sockets = true,
                              .serial_pty = true}) {}
    void SetUp() override {
        RunningStationTest::SetUp();
        scripted::reset();
        write_station_files();
        // Vcc passes every run; Lines is 17, 18, 19, ... against 16 to 18.
        scripted::hooks().test_program = [this] {
            Test_Float("Vcc%5.3fV", 3.3f, 3.0f, 3.6f);
            Test_Integer("Lines%d", static_cast<int16_t>(17 + runs_done_), 16, 18);
            ++runs_done_;
        };
    }
    void TearDown() override {
        scripted::reset();
        RunningStationTest::TearDown();
    }

    // Runs the station until `host` returns (`host` starts once the station is up), with
    // `runs` START presses, each once the host has switched the datalog on and the run
    // before has ended.
    void run_station(const std::function<void()>& host, unsigned runs) {
        unsigned pressed = 0;
        uint64_t press_after = 0;
        const testsupport::MainRun run = run_main_with(host, [&] {
            const uint64_t now = board().clock().now_ns();
            if (pressed < runs && Station.Datalog_Enabled == 1 && runs_done_ == pressed &&
                now >= press_after) {
                op().continue_switch(true, now);
                op().press(sim::Operator::kStart, now + 1000000, 150000000);
                ++pressed;
                press_after = now + 600000000;
            }
        });
        EXPECT_EQ(run.status, 0) << run.errors;
    }

    unsigned runs_done_ = 0;
};

}  // namespace hosttest
