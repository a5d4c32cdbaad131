// The `stationctl report` subcommand: yield and capability of the runs in a results database.
//
//   stationctl report --db FILE|postgresql://... [--since T] [--until T] [--station SERIAL]
//                     [--project NAME] [--html FILE]
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace stationctl {

// The database cannot be opened or read (beside the statuses of session.h and transport.h).
constexpr int kExitDatabase = 9;

struct ReportCommand {
    CLI::App* subcommand = nullptr;
    std::string db;
    std::string since, until;  // "2027-01-01" or "2027-01-01T08:00[:00]" (UTC)
    std::string station;
    std::string project;
    std::string html;
};

void add_report_command(CLI::App& app, ReportCommand& command);

// Prints the report; with --html also writes the page. kExitUsage for a time it cannot read,
// kExitDatabase when the database cannot be read, kExitOutput when the page cannot be written.
int run_report_command(const ReportCommand& command);

}  // namespace stationctl
