/*
 * Adds the "report" subcommand to the command line and runs it against a results database. Parsing
 * fills a ReportCommand, which then becomes a filter; the report is built from the opened source,
 * printed to stdout and, if asked for, also written as an HTML page. Each stage that fails prints
 * its reason to stderr and returns its own exit status.
 */
#include "tools/stationctl/report_cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/results/report.h"
#include "tools/stationctl/session.h"

namespace stationctl {

void add_report_command(CLI::App& app, ReportCommand& command) {
    command.subcommand = app.add_subcommand(
        "report",
        "yield and first-pass yield per station, project and day, the failure Pareto and each "
        "test's capability, from a results database");
    CLI::App* c = command.subcommand;
    // CLI11 keeps references to these fields and fills them while parsing, so `command` must
    // outlive the parse.
    c->add_option("--db", command.db, "results database: a SQLite file or postgresql://...")
        ->required();
    c->add_option("--since", command.since, "runs started from then (UTC date or date and time)");
    c->add_option("--until", command.until,
                  "runs started before then; a date alone takes in its whole day");
    c->add_option("--station", command.station, "only this station (its serial)");
    c->add_option("--project", command.project, "only this project");
    c->add_option("--html", command.html, "also write the report as one page with charts");
}

int run_report_command(const ReportCommand& command) {
    results::ReportFilter filter;
    // `into` refers to the filter's own fields, so the loop below sets the filter directly. `end`
    // is true for the upper bound, where a date alone has to cover its whole day.
    struct {
        const std::string& text;
        bool end;
        std::optional<int64_t>& into;
        const char* name;
    } times[] = {{command.since, false, filter.since_ms, "--since"},
                 {command.until, true, filter.until_ms, "--until"}};
    for (auto& t : times) {
        // An option not given leaves its bound unset.
        if (t.text.empty()) continue;
        t.into = results::parse_report_time(t.text, t.end);
        if (!t.into) {
            std::fprintf(stderr,
                         "stationctl: %s %s: not a UTC date or time (2027-01-01 or "
                         "2027-01-01T08:00:00)\n",
                         t.name, t.text.c_str());
            return kExitUsage;
        }
    }
    filter.station = command.station;
    filter.project = command.project;

    std::string error;
    auto source = results::open_report_source(command.db, error);
    if (!source) {
        std::fprintf(stderr, "stationctl: %s\n", error.c_str());
        return kExitDatabase;
    }
    results::Report report;
    if (!results::build_report(*source, filter, !command.html.empty(), report, error)) {
        std::fprintf(stderr, "stationctl: reading the results: %s\n", error.c_str());
        return kExitDatabase;
    }
    results::print_report(report, stdout);
    if (!command.html.empty()) {
        const std::string page = results::report_html(report);
        FILE* f = std::fopen(command.html.c_str(), "w");
        const bool written = f && std::fwrite(page.data(), 1, page.size(), f) == page.size();
        // Runs even after a short write, so the file is always closed. Buffered data may reach the
        // disk only here, so its result counts too.
        const bool closed = f && std::fclose(f) == 0;
        if (!written || !closed) {
            std::fprintf(stderr, "stationctl: cannot write %s: %s\n", command.html.c_str(),
                         std::strerror(errno));
            return kExitOutput;
        }
    }
    return kExitOk;
}

}  // namespace stationctl
