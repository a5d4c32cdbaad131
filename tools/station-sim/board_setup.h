// The simulated board as station-sim's options ask for it: the test program's models,
// the FPGA's identification, the jig and the analogue inputs, failing devices, the trace,
// and the operator's timed actions.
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

// Prints `banner` on the console once the information screen first shows (its last line
// is on the operator display).
void print_banner(sim::StationBoard& hw, const std::string& banner);

}  // namespace stationsim
