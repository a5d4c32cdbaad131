#include "tools/stationctl/datalog_cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/stationctl/datalog.h"
#include "tools/stationctl/datalog_db.h"
#include "tools/stationctl/datalog_json.h"

namespace stationctl {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open_output(const std::string& path) {
    File f(std::fopen(path.c_str(), "w"));
    if (!f)
        std::fprintf(stderr, "stationctl: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
    return f;
}

}  // namespace

void add_datalog_command(CLI::App& app, DatalogCommand& command) {
    command.subcommand = app.add_subcommand(
        "datalog",
        "switch the datalog on, confirm every run and record its limit-test lines "
        "until interrupted; the datalog is switched off at the end");
    command.subcommand->add_option("-n,--runs", command.runs, "stop after this many runs");
    command.subcommand->add_option("--csv", command.csv, "also write the records as CSV");
    command.subcommand->add_option("--json", command.json, "also write the records as JSON lines");
    command.subcommand->add_option("--db", command.db,
                                   "also write the runs into a results database: an SQLite "
                                   "file or postgresql://...");
}

int run_datalog_command(Session& session, const DatalogCommand& command,
                        const std::atomic<bool>& stop, int timeout_ms) {
    File csv_file, json_file;
    if (!command.csv.empty() && !(csv_file = open_output(command.csv))) return kExitOutput;
    if (!command.json.empty() && !(json_file = open_output(command.json))) return kExitOutput;
    std::vector<std::unique_ptr<RecordSink>> sinks;
    sinks.push_back(std::make_unique<TableSink>(stdout));
    if (csv_file) sinks.push_back(std::make_unique<CsvSink>(csv_file.get()));
    if (json_file) sinks.push_back(std::make_unique<JsonLinesSink>(json_file.get()));
    std::unique_ptr<DatabaseOutput> db;
    if (!command.db.empty() && !(db = open_database_output(session, command.db, timeout_ms)))
        return kExitOutput;
    std::vector<RecordSink*> targets;
    for (const auto& s : sinks) targets.push_back(s.get());
    if (db) targets.push_back(db->sink());
    const int status = run_datalog_host(session, stop, command.runs, timeout_ms, targets);
    if (db && !db->close()) return status == kExitOk ? kExitOutput : status;
    return status;
}

}  // namespace stationctl
