// The `stationctl import` subcommand: datalog files written before into a results database.
//
//   stationctl import FILE.csv|FILE.jsonl... --db results.db|postgresql://...
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace stationctl {

struct ImportCommand {
    CLI::App* subcommand = nullptr;
    std::vector<std::string> files;
    std::string db;
};

void add_import_command(CLI::App& app, ImportCommand& command);

// Loads each file in turn; kExitOutput when the database cannot be opened or a file cannot
// be loaded (that file then adds nothing).
int run_import_command(const ImportCommand& command);

}  // namespace stationctl
