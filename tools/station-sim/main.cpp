// station-sim: the station, with the test program it was built with, on the simulated
// board. The station's console is standard output; station-sim's own lines go to the
// error stream, each starting with "station-sim:".
//
//   station-sim --root build/run/root --usb-socket build/run/usb0.sock ...   (real time)
//   station-sim --virtual-time --root R --operator script.txt --trace t.txt
//   station-sim ctl press start       (the operator, live, through the control socket)
//   station-sim calibration > calibration.inf   (a calibration file for the board)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/station_main.h"
#include "sim/station_board.h"
#include "tools/station-sim/board_setup.h"
#include "tools/station-sim/bridges.h"
#include "tools/station-sim/error_tee.h"
#include "tools/station-sim/options.h"
#include "tools/station-sim/root_lock.h"
#include "tools/station-sim/stop_signals.h"

using namespace stationsim;

namespace {

// The station's words when it stops on a failing device after start-up.
constexpr const char* kStopsText = "the station stops!";

// What station-sim says once the station has ended, and why when it failed.
void report_end(int status, double seconds, const std::vector<std::string>& console,
                const std::vector<std::string>& errors) {
    char when[64];
    std::snprintf(when, sizeof when, "%.3f", seconds);
    note("the station ended with status " + std::to_string(status) + " after " + when +
         " s of station time");
    if (status == 0) return;
    // It came up and stopped on a failing device: it said so on its console (the end of
    // the test prints its own lines after that one).
    for (auto line = console.rbegin(); line != console.rend(); ++line) {
        if (line->find(kStopsText) == std::string::npos) continue;
        note("the station stopped: it reported \"" + *line + "\"");
        return;
    }
    if (!errors.empty()) {
        note("start-up failed: the station reported \"" + errors.back() + "\"");
    } else {
        note(
            "start-up failed: is --root a station root (usr/vqs/vqs.inf with "
            "[currentproject], usr/projects/<project>)?");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (auto done = parse_command_line(argc, argv, options)) return *done;

    // Before any thread starts, so that only the signal watcher takes them.
    StopSignals::block();
    RootLock lock;
    std::string error;
    if (!lock.take(options.root, error)) {
        note(error);
        return kExitCannotSetUp;
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    sim::StationBoard hw;
    TraceFile trace(nullptr, &std::fclose);
    if (!set_up_board(hw, options, trace, error)) {
        note(error);
        return kExitUsage;
    }
    Bridges bridges;
    if (const int status = bridges.open(hw, options); status != 0) return status;
    if (options.banner_given) print_banner(hw, options.banner);

    StreamTee console(stdout);
    StreamTee errors(stderr);
    // A stop that cannot wait for the station: what a quit leaves is left, then out.
    StopSignals signals(hw, [&](int signal) {
        std::fflush(stdout);
        if (trace) std::fflush(trace.get());
        for (const std::string& path : bridges.made_paths()) ::unlink(path.c_str());
        console.stop();
        errors.stop();
        std::_Exit(kExitSignalBase + signal);
    });

    bridges.announce();
    hw.clock().set_real_time(!options.virtual_time);
    const int status = Station_Main();
    signals.station_ended();
    std::fflush(stdout);
    const std::vector<std::string> printed = console.stop();
    const std::vector<std::string> reported = errors.stop();
    bridges.station_ended();
    report_end(status, hw.clock().now_ms() / 1000.0, printed, reported);
    // As the station's own exit: 0, or -1 (255) when it failed.
    return status;
}
