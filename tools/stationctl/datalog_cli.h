// The `stationctl datalog` subcommand: the datalog host with its outputs.
//
//   stationctl datalog [-n RUNS] [--csv FILE] [--json FILE] [--db TARGET] [--limits FILE]
//                      [--dut-id SERIAL] [--station-root DIR]
//
// A line typed or scanned on standard input before START names that run's module.
#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <string>

#include "tools/stationctl/session.h"

namespace stationctl {

struct DatalogCommand {
    CLI::App* subcommand = nullptr;
    unsigned runs = 0;  // 0: until interrupted
    std::string csv;
    std::string json;
    std::string db;      // results::open_store's target
    std::string limits;  // the product's limits file; empty: the deployed project's
    std::string dut_id;
    // Where the station's files are reachable from this PC (a simulated station's root, a
    // mount of the board's): the limits file is looked for in its current project.
    std::string station_root;
    std::string default_root;  // the same, guessed from the station's sockets
};

// Adds the subcommand to `app`; the options land in `command`.
void add_datalog_command(CLI::App& app, DatalogCommand& command);

// Opens the output files (kExitOutput when one cannot be written), then runs the datalog
// host with the table on standard output.
int run_datalog_command(Session& session, const DatalogCommand& command,
                        const std::atomic<bool>& stop, Millis timeout_ms);

}  // namespace stationctl
