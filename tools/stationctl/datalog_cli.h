// The `stationctl datalog` subcommand: the datalog host with its outputs.
//
//   stationctl datalog [-n RUNS] [--csv FILE] [--json FILE] [--db results.db|postgresql://...]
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
    std::string db;  // results database: an SQLite file or a PostgreSQL URI
};

// Adds the subcommand to `app`; the options land in `command`.
void add_datalog_command(CLI::App& app, DatalogCommand& command);

// Opens the output files (kExitOutput when one cannot be written), then runs the datalog
// host with the table on standard output.
int run_datalog_command(Session& session, const DatalogCommand& command,
                        const std::atomic<bool>& stop, Millis timeout_ms);

}  // namespace stationctl
