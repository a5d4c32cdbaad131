/*
 * Loads datalog files into a results database, one after the other, through a store that is opened
 * once. It needs no session, and main runs it before a station is opened.
 */
#include "tools/stationctl/import_cli.h"

#include <cstdio>

#include "tools/results/import.h"
#include "tools/results/open_store.h"
#include "tools/stationctl/session.h"

namespace stationctl {

void add_import_command(CLI::App& app, ImportCommand& command) {
    command.subcommand = app.add_subcommand(
        "import", "load datalog files (CSV or JSON lines of stationctl datalog, or a spool "
                  "file) into a results database");
    command.subcommand->add_option("files", command.files, "the files")->required();
    command.subcommand->add_option("--db", command.db, "an SQLite file or postgresql://...")
        ->required();
}

int run_import_command(const ImportCommand& command) {
    std::string error;
    const std::unique_ptr<results::Store> store = results::open_store(command.db, error);
    if (!store) {
        std::fprintf(stderr, "stationctl: %s\n", error.c_str());
        return kExitOutput;
    }
    int status = kExitOk;
    for (const std::string& file : command.files) {
        // A fresh summary for each file keeps the printed counts from adding up across files.
        results::ImportSummary summary;
        if (!results::import_file(file, *store, summary, error)) {
            std::fprintf(stderr, "stationctl: %s\n", error.c_str());
            // The failure is remembered while the loop goes on: if the second of three files
            // fails, the third is still tried and the exit status stays kExitOutput.
            status = kExitOutput;
            continue;
        }
        // A nonzero piece count selects the spool wording; other files are reported by runs,
        // measurements and raw records.
        if (summary.pieces > 0)
            std::printf("%s: %zu spooled records\n", file.c_str(), summary.pieces);
        else
            std::printf("%s: %zu runs, %zu measurements, %zu raw records\n", file.c_str(),
                        summary.runs, summary.measurements, summary.raw_records);
    }
    return status;
}

}  // namespace stationctl
