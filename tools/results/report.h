// Yield and capability reports over a results database: yield and first-pass yield per
// station, project and day, the failure Pareto, and per test n, mean, standard deviation,
// min, max, Cp and Cpk against its limits. The report reads the tables the stores write
// (station, program, run, measurement) through a small read-only query layer that speaks
// to SQLite and to PostgreSQL with the same SQL.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace results {

// One row of a query's result, columns counted from 0.
class ReportRow {
public:
    virtual ~ReportRow() = default;
    virtual bool is_null(int column) const = 0;
    virtual std::string_view text(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual int64_t integer(int column) const = 0;
    // A boolean column: SQLite keeps 0/1, PostgreSQL t/f.
    virtual bool boolean(int column) const = 0;
};

// A database opened for reading. Parameters are written $1, $2, ... in the SQL, in order of
// first use, and always bound, never spliced into the text.
class ReportSource {
public:
    virtual ~ReportSource() = default;
    // Runs `sql`, calling `row` for each result row; false with error() naming the cause.
    virtual bool query(const std::string& sql, const std::vector<std::string>& params,
                       const std::function<void(const ReportRow&)>& row) = 0;
    virtual const std::string& error() const = 0;
};

// "results.db" (an SQLite file, opened read-only) or "postgresql://..." / "postgres://...".
// Null with `error` naming the cause when it cannot be opened.
std::unique_ptr<ReportSource> open_report_source(const std::string& where, std::string& error);

struct ReportFilter {
    std::optional<int64_t> since_ms;  // runs started at or after
    std::optional<int64_t> until_ms;  // runs started before
    std::string station;              // the station's mainserial; empty: every station
    std::string project;              // empty: every project
};

// "2027-01-01" or "2027-01-01T17:27[:38[.123]]" with an optional "Z", as UTC milliseconds.
// A bare date given as the end of a range means the end of that day (`end_of_day`).
std::optional<int64_t> parse_report_time(std::string_view text, bool end_of_day);
std::string iso_time(int64_t ms);  // "2027-01-01T17:27:38.123Z"
// A figure as the report shows it, "-" when there is none: a share as "97.5 %", a number
// in `format` (printf, one double).
std::string report_percent(std::optional<double> share);
std::string report_number(std::optional<double> v, const char* format = "%.6g");

// What the filter selects, in words: "every run", or "station ST1, from 2027-01-01T00:00:00.000Z".
std::string describe(const ReportFilter& filter);

// Yield of one group of runs. Only complete runs count; incomplete ones (their end never
// came) are counted apart and never as passes. First-pass yield counts each module serial
// once, by the verdict of its first complete run in the group; runs without a serial are
// modules of their own.
struct YieldRow {
    std::string key;
    uint64_t runs = 0;  // complete runs
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t incomplete = 0;
    uint64_t units = 0;       // modules: distinct serials, and each run without one
    uint64_t first_pass = 0;  // modules whose first complete run passed
    std::optional<double> yield() const;             // passed / runs, 0..1
    std::optional<double> first_pass_yield() const;  // first_pass / units
};

// Failed runs by the test that failed first in each.
struct ParetoRow {
    std::string label;  // "(no failing test)" when a failed run names none
    uint64_t fails = 0;
    double share = 0;       // of all failed runs, 0..1
    double cumulative = 0;  // with every row above it
};

// The values of one test with one set of limits (a changed limit makes a row of its own).
struct TestStats {
    std::string label;
    std::string unit;
    std::optional<double> low;
    std::optional<double> high;
    uint64_t n = 0;
    double mean = 0;
    std::optional<double> stddev;  // sample standard deviation; none below two values
    double min = 0;
    double max = 0;
    std::optional<double> cp;   // both limits and a spread
    std::optional<double> cpk;  // one-sided where only one limit exists
    uint64_t fails = 0;         // values judged "fail"
    std::vector<double> values; // kept only when the report asks for them (the page)
};

struct HourYield {
    int64_t hour_ms = 0;  // start of the hour, UTC
    uint64_t runs = 0;    // complete runs
    uint64_t passed = 0;
};

struct IncompleteRun {
    std::string id;
    std::string station;
    std::string project;
    std::string dut_id;
    int64_t started_ms = 0;
};

struct Report {
    ReportFilter filter;
    std::optional<int64_t> first_ms, last_ms;  // the runs' first and last start
    YieldRow total;
    std::vector<YieldRow> by_station, by_project, by_day;
    std::vector<HourYield> by_hour;
    uint64_t failed_runs = 0;
    std::vector<ParetoRow> pareto;
    std::vector<TestStats> tests;
    std::vector<IncompleteRun> incomplete;
};

// Reads the runs and measurements the filter selects. `keep_values` keeps each test's values
// (for histograms). False with `error` naming the cause when a query failed.
bool build_report(ReportSource& source, const ReportFilter& filter, bool keep_values,
                  Report& out, std::string& error);

// Process capability of values with the given mean and spread against the limits.
void capability(TestStats& t);

// The report as text tables.
void print_report(const Report& report, FILE* out);

// The report as one self-contained page: the tables, a histogram per test with its limit
// lines, yield per hour and the Pareto bars, drawn by the charting library built in.
std::string report_html(const Report& report);

}  // namespace results
