/*
 * Builds the parts a test asks for on top of the base fixture's board, then runs station code on
 * the test's own thread while a host function works on a second one. Peers and bridges are made
 * after the board and dropped before it, since they are built on its devices. The two threads meet
 * through atomic flags, and the second is joined before the locals it refers to go away.
 * Station_Main is brought to its end by holding an operator key, so both ways of running it need
 * the op part.
 */
#include "tests/support/running_station.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/station_main.h"
#include "sim/fpga_analog.h"
#include "storage/calibration.h"
#include "test_api.h"

namespace testsupport {

using namespace std::chrono_literals;

namespace {
constexpr uint64_t kMs = 1000000;
constexpr const char* kPromptStart = "***Press START Button to start test!***";
constexpr auto kHostLimit = 30s;
}  // namespace

RunningStationTest::RunningStationTest(StationParts parts)
    : StationBoardTest(parts.bring_up), parts_(parts) {}

void RunningStationTest::SetUp() {
    StationBoardTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check the
    // parts would be built on a board that may not exist.
    if (HasFatalFailure()) return;
    board().clock().set_real_time(parts_.real_time);
    if (parts_.usb_sockets) {
        usb_ = std::make_unique<sim::UsbSocketBridge>(hw().usb0, hw().usb1, socket0(), socket1());
        ASSERT_TRUE(usb_->ok()) << usb_->error();
    }
    if (parts_.serial_pty) {
        pty_ = std::make_unique<sim::SerialPtyBridge>(hw().serial, tty_link());
        ASSERT_TRUE(pty_->ok()) << pty_->error();
    }
    if (parts_.host) host_ = std::make_unique<sim::UsbHostPeer>(hw().usb0, hw().usb1);
    if (parts_.terminal) terminal_ = std::make_unique<sim::TerminalPeer>(hw().serial);
    if (parts_.op) op_ = std::make_unique<sim::Operator>(board(), hw().keyled, hw().encoder);
}

void RunningStationTest::TearDown() {
    op_.reset();
    terminal_.reset();
    host_.reset();
    pty_.reset();
    usb_.reset();
    StationBoardTest::TearDown();
}

void RunningStationTest::write_station_files(const std::string& station_info,
                                             const std::string& project_info) {
    const std::string project = std::string("usr/projects/") + kDemoProject;
    root().write("usr/vqs/vqs.inf", station_info);
    if (!project_info.empty()) root().write(project + "/demo.inf", project_info);
    root().write(project + "/pattern/red.bmp", std::string(128, '\x11'));
}

void RunningStationTest::calibrate_nominal() {
    root().write("usr/vqs/calibration.inf", sim::FpgaAnalog::nominal_calibration_file());
    ASSERT_EQ(drvLoadCalibration(), 1);
}

MainRun RunningStationTest::run_main(uint64_t quit_at_ns) {
    // Scheduled beforehand, because Station_Main then occupies this thread until it returns.
    op().hold(sim::Operator::kKeyOpt0, quit_at_ns);
    MainRun run;
    CaptureOutput out(stdout);
    CaptureOutput err(stderr);
    run.status = Station_Main();
    run.console = out.text();
    run.errors = err.text();
    return run;
}

MainRun RunningStationTest::run_main_with(const std::function<void()>& host,
                                          const std::function<void()>& tick) {
    std::atomic<bool> station_up{false};
    std::atomic<bool> host_done{false};
    std::thread t([&] {
        while (!station_up) std::this_thread::sleep_for(1ms);
        host();
        host_done = true;
    });
    bool quit = false;
    const auto deadline = std::chrono::steady_clock::now() + kHostLimit;
    // The ticker stays with the board; it does nothing once this run is over.
    auto running = std::make_shared<bool>(true);
    board().add_ticker([&, running] {
        // Has to come first: the flag is shared by value, while the other captures refer to locals
        // and parameters that are gone once run_main_with returns.
        if (!*running) return;
        if (!station_up && hw().lcd.find(kPromptStart)) station_up = true;
        if (!quit && (host_done || std::chrono::steady_clock::now() > deadline)) {
            // Latched so that the key is scheduled once. It goes on 1 ms of station time ahead: at
            // 5000000 ns it is set for 6000000 ns. From this tick on, `tick` is no longer called.
            quit = true;
            op().hold(sim::Operator::kKeyOpt0, board().clock().now_ns() + kMs);
        }
        if (tick && !quit) tick();
    });
    MainRun run;
    {
        CaptureOutput out(stdout);
        run.status = Station_Main();
        run.console = out.text();
    }
    *running = false;
    // Releases a host thread still polling for the prompt; if the prompt never showed, the join
    // below would otherwise wait forever.
    station_up = true;
    t.join();
    EXPECT_TRUE(host_done);
    return run;
}

void RunningStationTest::serve_while(const std::function<void()>& host,
                                     const std::function<void()>& station_step) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        host();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kHostLimit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        Wait(1);
        // Runs once more after the host has finished if that happened during the wait, as `done`
        // is read only at the top of the loop.
        if (station_step) station_step();
    }
    t.join();
    ASSERT_TRUE(done) << "the host side did not finish";
}

}  // namespace testsupport
