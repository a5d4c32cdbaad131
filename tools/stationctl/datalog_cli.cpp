/*
 * Registers the datalog options and turns the parsed values into one recording session.
 * Preparation comes first: output files are opened, sinks are built on them, the results database
 * is opened and the limits are loaded, and a failure in one of these steps returns before
 * run_datalog_host is called. The host borrows the sinks, the limits and the store, which stay
 * owned by run_datalog_command's locals. Afterwards the files are closed and the store is
 * finished, and a failure there can turn a successful status into kExitOutput.
 */
#include "tools/stationctl/datalog_cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include <filesystem>

#include "tools/results/spooling_store.h"
#include "tools/results/run_builder.h"
#include "tools/stationctl/datalog.h"
#include "tools/stationctl/datalog_db.h"
#include "tools/stationctl/datalog_json.h"
#include "tools/stationctl/projects.h"

namespace stationctl {
namespace {

// An output file, closed (and the close checked) by the session.
struct Output {
    std::string path;
    // Null while nothing is open: when the option was not given, after a failed open and again
    // once closed.
    FILE* file = nullptr;
};

bool open_output(Output& out) {
    // Mode "w" empties an existing file right away, before the database and the limits have been
    // checked.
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
        // A failed close does not end the loop, so the remaining files are still flushed and
        // closed.
        if (!o.file) continue;
        if (std::fclose(o.file) != 0) {
            std::fprintf(stderr, "stationctl: cannot write %s: %s\n", o.path.c_str(),
                         std::strerror(errno));
            ok = false;
        }
        // fclose gives up the stream even when it fails, so the pointer is cleared in both cases;
        // a second fclose on it would be undefined.
        o.file = nullptr;
    }
    return ok;
}

}  // namespace

void add_datalog_command(CLI::App& app, DatalogCommand& command) {
    // CLI11 binds the fields below by reference and fills them while parsing, so command must stay
    // in place until app has parsed.
    command.subcommand = app.add_subcommand(
        "datalog",
        "switch the datalog on, confirm every run and record its limit-test lines "
        "until interrupted; the datalog is switched off at the end");
    command.subcommand->add_option("-n,--runs", command.runs, "stop after this many runs");
    command.subcommand->add_option("--csv", command.csv, "also write the records as CSV");
    command.subcommand->add_option("--json", command.json, "also write the records as JSON lines");
    command.subcommand->add_option(
        "--db", command.db,
        "also write each run into a results database: a SQLite file or postgresql://...");
    command.subcommand->add_option(
        "--limits", command.limits,
        "the product's limits file (label,low,high,unit) for the float tests; default: "
        "limits.csv of the station's current project, when its files are reachable");
    command.subcommand->add_option(
        "--dut-id", command.dut_id,
        "the module's serial for every run (a line typed or scanned before START wins)");
    command.subcommand->add_option(
        "--station-root", command.station_root,
        "the station's files on this PC (a simulated station's root); default: the folder "
        "\"root\" beside its sockets");
}

namespace {

// The limits file: the one given, or limits.csv in the station's current project when the
// station's files are reachable. False when a given file cannot be read.
bool load_limits(Session& session, const DatalogCommand& command, Millis timeout_ms,
                 results::LimitsFile& limits, bool& found) {
    found = false;
    std::string error;
    if (!command.limits.empty()) {
        if (!limits.load(command.limits, error)) {
            std::fprintf(stderr, "stationctl: the limits file %s\n", error.c_str());
            return false;
        }
        found = true;
        return true;
    }
    // main sets default_root only for a station reached through its sockets; on USB or serial
    // without --station-root both are empty and the lookup is skipped.
    const std::string root = command.station_root.empty() ? command.default_root
                                                          : command.station_root;
    // With an error_code the filesystem calls report a bad path as false instead of throwing,
    // which leads to the message at the end.
    std::error_code ec;
    if (!root.empty() && std::filesystem::is_directory(root, ec)) {
        const std::optional<std::string> project =
            ask(session, "getvqsinfo currentproject", timeout_ms);
        if (project && !project->empty() && !is_refusal(*project)) {
            // With root "/tmp/st/root" and the answer "P1" this gives
            // "/tmp/st/root/usr/projects/P1/limits.csv".
            const std::string path = root + "/usr/projects/" + *project + "/limits.csv";
            if (std::filesystem::exists(path, ec)) {
                // A limits.csv that exists but does not load is an error, as it is for --limits; a
                // missing one lets the session go on without limits.
                if (!limits.load(path, error)) {
                    std::fprintf(stderr, "stationctl: the limits file %s\n", error.c_str());
                    return false;
                }
                found = true;
                return true;
            }
        }
    }
    std::fprintf(stderr,
                 "stationctl: no limits file (the project's limits.csv is not reachable; "
                 "give --limits FILE): float tests are recorded without limits\n");
    return true;
}

}  // namespace

int run_datalog_command(Session& session, const DatalogCommand& command,
                        const std::atomic<bool>& stop, Millis timeout_ms) {
    std::vector<Output> outputs;
    for (const std::string& path : {command.csv, command.json}) {
        // An entry is pushed even for an empty path, so index 0 is always the CSV file and index 1
        // the JSON file.
        outputs.push_back({path, nullptr});
        if (!path.empty() && !open_output(outputs.back())) {
            // When the JSON file fails to open, the CSV file may already be open and is closed
            // here.
            close_outputs(outputs);
            return kExitOutput;
        }
    }
    std::vector<std::unique_ptr<StreamSink>> sinks;
    // The table's stream is not in outputs, so close_outputs leaves stdout open.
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
    std::vector<RecordSink*> targets;
    for (const auto& s : sinks) targets.push_back(s.get());
    std::unique_ptr<results::SpoolingStore> store;
    if (!command.db.empty()) {
        std::string error;
        store = results::SpoolingStore::open(command.db, error);
        if (!store) {
            std::fprintf(stderr, "stationctl: %s\n", error.c_str());
            close_outputs(outputs);
            return kExitOutput;
        }
    }
    results::LimitsFile limits;
    bool have_limits = false;
    if (!load_limits(session, command, timeout_ms, limits, have_limits)) {
        close_outputs(outputs);
        return kExitUsage;
    }
    DatalogOptions options;
    options.runs = command.runs;
    options.timeout_ms = timeout_ms;
    // Null tells the host that there are no limits; otherwise this points at the local above,
    // which outlives the call.
    options.limits = have_limits ? &limits : nullptr;
    options.dut_id = command.dut_id;
    options.dut_fd = STDIN_FILENO;
    options.store = store.get();
    const int status = run_datalog_host(session, stop, options, targets);
    // Closing and finishing are separate statements, so the store is finished even when a file
    // failed to close.
    const bool closed = close_outputs(outputs);
    const bool stored = !store || finish_store(*store);
    // A failed session keeps its own status: only kExitOk is replaced, for example when the run
    // went well but the CSV file could not be closed.
    return status == kExitOk && (!closed || !stored) ? kExitOutput : status;
}

}  // namespace stationctl
