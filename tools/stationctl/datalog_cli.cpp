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

// An output file, closed (and the close checked) by the session.
struct Output {
    std::string path;
    FILE* file = nullptr;
};

bool open_output(Output& out) {
    out.file = std::fopen(out.path.c_str(), "w");
    if (!out.file)
        std::fprintf(stderr, "stationctl: cannot write %s: %s\n", out.path.c_str(),
                     std::strerror(errno));
    return out.file != nullptr;
}

// Closes every open output; false (with a message) when a close failed, which can lose
// what the file system still held.
bool close_outputs(std::vector<Output>& outputs) {
    bool ok = true;
    for (Output& o : outputs) {
        if (!o.file) continue;
        if (std::fclose(o.file) != 0) {
            std::fprintf(stderr, "stationctl: cannot write %s: %s\n", o.path.c_str(),
                         std::strerror(errno));
            ok = false;
        }
        o.file = nullptr;
    }
    return ok;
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
                        const std::atomic<bool>& stop, Millis timeout_ms) {
    std::vector<Output> outputs;
    for (const std::string& path : {command.csv, command.json}) {
        outputs.push_back({path, nullptr});
        if (!path.empty() && !open_output(outputs.back())) {
            close_outputs(outputs);
            return kExitOutput;
        }
    }
    std::vector<std::unique_ptr<StreamSink>> sinks;
    sinks.push_back(std::make_unique<TableSink>(stdout));
    if (outputs[0].file)
        sinks.push_back(std::make_unique<CsvSink>(outputs[0].file, outputs[0].path));
    if (outputs[1].file)
        sinks.push_back(std::make_unique<JsonLinesSink>(outputs[1].file, outputs[1].path));
    // An output that fails already (the table's or the CSV's heading) stops the session
    // before the datalog is switched on.
    for (const auto& s : sinks) {
        if (s->ok()) continue;
        std::fprintf(stderr, "stationctl: cannot write %s\n", s->failure().c_str());
        close_outputs(outputs);
        return kExitOutput;
    }
    std::unique_ptr<DatabaseOutput> db;
    if (!command.db.empty() && !(db = open_database_output(session, command.db, timeout_ms))) {
        close_outputs(outputs);
        return kExitOutput;
    }
    std::vector<RecordSink*> targets;
    for (const auto& s : sinks) targets.push_back(s.get());
    if (db) targets.push_back(db->sink());
    const int status = run_datalog_host(session, stop, command.runs, timeout_ms, targets);
    const bool closed = close_outputs(outputs);
    const bool stored = !db || db->close();
    return status == kExitOk && (!closed || !stored) ? kExitOutput : status;
}

}  // namespace stationctl
