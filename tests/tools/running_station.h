// A whole station (Station_Main) in this process, in real time, with its USB endpoints on
// sockets and its serial line on a pty, running a scripted test program with two limit
// tests per run; the operator presses START for each run once a host has switched the
// datalog on. For hosts that record runs, on any of stationctl's paths.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/station_main.h"
#include "sim/operator.h"
#include "sim/serial_pty_bridge.h"
#include "sim/usb_socket_bridge.h"
#include "test_api.h"
#include "testapi/station_state.h"
#include "tests/station/scripted_program.h"
#include "tests/support/station_test.h"

namespace hosttest {

class RunningStation : public testsupport::StationBoardTest {
protected:
    void SetUp() override {
        StationBoardTest::SetUp();
        scripted::reset();
        board().clock().set_real_time(true);
        root().write("usr/vqs/vqs.inf", "[currentproject] = Demo\n");
        root().write("usr/projects/Demo/pattern/red.bmp", std::string(128, '\x11'));
        usb_ = std::make_unique<sim::UsbSocketBridge>(hw().usb0, hw().usb1, socket0(), socket1());
        ASSERT_TRUE(usb_->ok()) << usb_->error();
        tty_ = std::make_unique<sim::SerialPtyBridge>(hw().serial, tty_link());
        ASSERT_TRUE(tty_->ok()) << tty_->error();
        op_ = std::make_unique<sim::Operator>(board(), hw().keyled, hw().encoder);
        // Vcc passes every run; Lines is 17, 18, 19, ... against 16 to 18.
        scripted::hooks().test_program = [this] {
            Test_Float("Vcc%5.3fV", 3.3f, 3.0f, 3.6f);
            Test_Integer("Lines%d", static_cast<int16_t>(17 + runs_done_), 16, 18);
            ++runs_done_;
        };
    }
    void TearDown() override {
        tty_.reset();
        usb_.reset();
        scripted::reset();
        StationBoardTest::TearDown();
    }
    std::string socket0() { return root() / "usb0.sock"; }
    std::string socket1() { return root() / "usb1.sock"; }
    std::string tty_link() { return root() / "ttyS1"; }

    // Runs the station until `host` returns (`host` starts once the station is up), with
    // `runs` START presses.
    void run_station(const std::function<void()>& host, unsigned runs) {
        std::atomic<bool> up{false}, done{false};
        std::thread t([&] {
            while (!up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            host();
            done = true;
        });
        unsigned pressed = 0;
        uint64_t press_after = 0;
        bool quit = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        board().add_ticker([&] {
            const uint64_t now = board().clock().now_ns();
            if (!up && hw().lcd.find("***Press START Button to start test!***")) up = true;
            if (!quit && (done || std::chrono::steady_clock::now() > deadline)) {
                quit = true;
                op_->hold(sim::Operator::kKeyOpt0, now + 1000000);
            }
            if (!quit && pressed < runs && Station.Datalog_Enabled == 1 && runs_done_ == pressed &&
                now >= press_after) {
                op_->continue_switch(true, now);
                op_->press(sim::Operator::kStart, now + 1000000, 150000000);
                ++pressed;
                press_after = now + 600000000;
            }
        });
        {
            testsupport::CaptureOutput console(stdout);
            EXPECT_EQ(Station_Main(), 0);
        }
        up = true;
        t.join();
        EXPECT_TRUE(done);
    }

    std::unique_ptr<sim::UsbSocketBridge> usb_;
    std::unique_ptr<sim::SerialPtyBridge> tty_;
    std::unique_ptr<sim::Operator> op_;
    unsigned runs_done_ = 0;
};

}  // namespace hosttest
