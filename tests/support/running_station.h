// A whole station for a test, made of the parts it asks for: the board and its temporary
// root (StationBoardTest), the station's files, scripted peers (a USB host, a terminal,
// the operator), bridges to the outside (the USB endpoints as Unix sockets, the serial
// line as a pty) and real time; and the ways a test runs it:
//
//   run_main(quit_at)        Station_Main to its end, Key_Opt0 on at a station time
//   run_main_with(host)      Station_Main while `host` works in another thread, from the
//                            moment the information screen shows until it is done
//   serve_while(host)        the station idling in its waits while `host` works
//
//   class MyTest : public testsupport::RunningStationTest {
//   protected:
//       MyTest() : RunningStationTest({.bring_up = false, .host = true, .op = true}) {}
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/operator.h"
#include "sim/serial_pty_bridge.h"
#include "sim/terminal_peer.h"
#include "sim/usb_host.h"
#include "sim/usb_socket_bridge.h"
#include "tests/support/station_test.h"

namespace testsupport {

struct StationParts {
    bool bring_up = true;      // devices up in SetUp; false: Station_Main (or the test) does it
    bool real_time = false;    // station time follows the wall clock
    bool host = false;         // a scripted host on the USB endpoints: host()
    bool terminal = false;     // a scripted terminal on the serial line: terminal()
    bool op = false;           // the operator's keys and knob: op()
    bool usb_sockets = false;  // the endpoints on socket0(), socket1(): usb_bridge()
    bool serial_pty = false;   // the serial line on a pty linked at tty_link()
};

// The end of a Station_Main run: its status and what it wrote.
struct MainRun {
    int status = 0;
    std::string console;  // standard output
    std::string errors;   // the error stream
};

class RunningStationTest : public StationBoardTest {
protected:
    explicit RunningStationTest(StationParts parts = {});
    void SetUp() override;
    void TearDown() override;

    sim::UsbHostPeer& host() { return *host_; }
    sim::TerminalPeer& terminal() { return *terminal_; }
    sim::Operator& op() { return *op_; }
    sim::UsbSocketBridge& usb_bridge() { return *usb_; }
    std::string socket0() { return root() / "usb0.sock"; }
    std::string socket1() { return root() / "usb1.sock"; }
    std::string tty_link() { return root() / "ttyS1"; }
    // The pty's station side closes, as a serial cable pulled out: the program on
    // tty_link() sees its port go away.
    void unplug_pty() { pty_.reset(); }

    static constexpr const char* kDemoProject = "Demo";
    // A station root that starts: the station's information file (naming the project
    // Demo current), the project's own information file when given, and one picture in
    // its display "pattern".
    void write_station_files(const std::string& station_info = "[currentproject] = Demo\n",
                             const std::string& project_info = "");
    // The main board's calibration as the simulated board is built: readings and settings
    // in volts.
    void calibrate_nominal();

    // Station_Main until it returns; Key_Opt0 goes on at `quit_at_ns` (needs op).
    MainRun run_main(uint64_t quit_at_ns);
    // Station_Main while `host` runs in another thread: the host starts once the
    // information screen shows (the station discards what its endpoints hold when it opens
    // them), and Key_Opt0 goes on once it is done, or after 30 s (needs op). `tick` runs
    // at every tick of the board. A station that never comes up lets the host start at
    // its end, to find that out.
    MainRun run_main_with(const std::function<void()>& host,
                          const std::function<void()>& tick = {});
    // The station idles in Wait(1) while `host` runs in another thread (`station_step`
    // after each wait); ends when the host is done, or fails the test after 30 s.
    void serve_while(const std::function<void()>& host,
                     const std::function<void()>& station_step = {});

private:
    StationParts parts_;
    std::unique_ptr<sim::UsbSocketBridge> usb_;
    std::unique_ptr<sim::SerialPtyBridge> pty_;
    std::unique_ptr<sim::UsbHostPeer> host_;
    std::unique_ptr<sim::TerminalPeer> terminal_;
    std::unique_ptr<sim::Operator> op_;
};

}  // namespace testsupport
