// The simulated board as station-sim's options ask for it: the test program's models,
// the FPGA's identification, the jig and the analogue inputs, failing devices, the trace,
// the operator's timed actions, and a watch for the station's information screen.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "sim/station_board.h"
#include "tools/station-sim/options.h"

namespace stationsim {

using TraceFile = std::unique_ptr<FILE, int (*)(FILE*)>;

// Sets the board up; false with `error` (a line for the user) when an option cannot be
// applied. The trace file, when asked for, is opened into `trace`.
bool set_up_board(sim::StationBoard& hw, const Options& options, TraceFile& trace,
                  std::string& error);

// Watches the operator display for the information screen's last line: `shown` turns true
// the first time it is there (start-up completed), and the banner, if given, is printed
// then. The watch lives as long as the board.
void watch_information_screen(sim::StationBoard& hw, const Options& options,
                              std::shared_ptr<bool> shown);

}  // namespace stationsim
