/*
 * Builds the yield, Pareto and capability figures of a results database and prints them as text.
 * build_report runs two queries under one filter. The runs come first, oldest first, and fill the
 * yield groups and a map by run id; the measurements are then matched against that map, which
 * finds the first failing test of each failed run and gathers the values per test. The Pareto and
 * the spreads are worked out at the end, from what both passes left. print_report only formats the
 * finished Report.
 */
#include "tools/results/report.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace results {

std::string report_percent(std::optional<double> share) {
    if (!share) return "-";
    char t[32];
    std::snprintf(t, sizeof t, "%.1f %%", *share * 100);
    return t;
}

std::string report_number(std::optional<double> v, const char* format) {
    if (!v) return "-";
    char t[48];
    std::snprintf(t, sizeof t, format, *v);
    return t;
}
namespace {

constexpr int64_t kDayMs = 86400000;
constexpr int64_t kHourMs = 3600000;
constexpr std::string_view kNoFailingTest = "(no failing test)";

// Rounds down also for times before 1970, where C++ division rounds towards zero: for -1 and a
// unit of 1000, q is 0 and the remainder -1, so the result is -1000 and not 0.
int64_t floor_to(int64_t ms, int64_t unit) {
    const int64_t q = ms / unit;
    return (ms % unit < 0 ? q - 1 : q) * unit;
}

// "2027-01-01" for the UTC day of `ms`.
std::string day_text(int64_t ms) { return iso_time(ms).substr(0, 10); }

bool digits(std::string_view s, size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// A group of runs under one key, with the serials already seen in it.
struct YieldGroup {
    YieldRow row;
    std::unordered_set<std::string> serials;
    // Needs the runs oldest first, since the first complete run of a serial settles its first
    // pass. A serial that fails and then passes gives 2 runs, 1 passed, 1 unit and 0 first_pass:
    // 50 % yield, 0 % first-pass yield. An incomplete run does not use up the serial.
    void add(const std::string& dut_id, bool complete, bool pass) {
        if (!complete) {
            ++row.incomplete;
            return;
        }
        ++row.runs;
        ++(pass ? row.passed : row.failed);
        // The empty serial is tested first and so never enters the set; otherwise all runs without
        // one would merge into a single module.
        if (dut_id.empty() || serials.insert(dut_id).second) {
            ++row.units;
            if (pass) ++row.first_pass;
        }
    }
};

struct YieldTable {
    // Sorted by key, so the days, written year first, come out by date. Each group has its own set
    // of serials: a module tested at two stations counts in both, yet once in the total.
    std::map<std::string, YieldGroup> groups;
    void add(const std::string& key, const std::string& dut_id, bool complete, bool pass) {
        YieldGroup& g = groups[key];
        g.row.key = key;
        g.add(dut_id, complete, pass);
    }
    std::vector<YieldRow> rows() const {
        std::vector<YieldRow> out;
        for (const auto& [key, g] : groups) out.push_back(g.row);
        return out;
    }
};

struct RunInfo {
    uint64_t order = 0;   // the run's place among the runs, by start
    bool failed = false;  // complete and failed: takes part in the Pareto
    uint32_t first_fail_seq = 0;
    std::string first_fail_label;
};

// Running mean and spread (Welford), so that a million values keep their precision.
struct Accumulator {
    TestStats stats;
    double m2 = 0;
    uint64_t first = UINT64_MAX;  // where the test first appears: run order, then seq
    // m2 grows by the distance to the mean before the step times the distance after it. For 2 and
    // 4 the mean goes to 2, then 3, and m2 becomes (4 - 2) * (4 - 3) = 2, which build_report turns
    // into a deviation of sqrt(2 / 1), about 1.41.
    void add(double x, bool keep) {
        TestStats& t = stats;
        if (t.n == 0) t.min = t.max = x;
        ++t.n;
        const double delta = x - t.mean;
        t.mean += delta / static_cast<double>(t.n);
        m2 += delta * (x - t.mean);
        t.min = std::min(t.min, x);
        t.max = std::max(t.max, x);
        if (keep) t.values.push_back(x);
    }
};

// The leading byte tells an absent limit from a limit of 0. The raw bytes of the double keep
// limits apart that would print alike.
void append_bits(std::string& key, bool null, double v) {
    key += null ? '\0' : '\1';
    if (!null) key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The WHERE clause of the filter over `run r` joined to `station s` and `program p`.
std::string filter_clause(const ReportFilter& f, std::vector<std::string>& params) {
    // Conditions are numbered by the size of params after each push, so text and list stay in
    // step: with only until_ms and project set, the clause reads r.started_ms < $1 AND p.project =
    // $2. Each condition must hold a question mark. No filter gives an empty string, which
    // build_report tests for.
    std::string where;
    auto add = [&](const std::string& condition, std::string value) {
        params.push_back(std::move(value));
        where += where.empty() ? " WHERE " : " AND ";
        std::string c = condition;
        c.replace(c.find('?'), 1, "$" + std::to_string(params.size()));
        where += c;
    };
    if (f.since_ms) add("r.started_ms >= ?", std::to_string(*f.since_ms));
    if (f.until_ms) add("r.started_ms < ?", std::to_string(*f.until_ms));
    if (!f.station.empty()) add("s.mainserial = ?", f.station);
    if (!f.project.empty()) add("p.project = ?", f.project);
    return where;
}

constexpr const char* kRunsFrom =
    " FROM run r LEFT JOIN station s ON s.id = r.station_id"
    " LEFT JOIN program p ON p.id = r.program_id";

}  // namespace

std::optional<double> YieldRow::yield() const {
    if (runs == 0) return std::nullopt;
    return static_cast<double>(passed) / static_cast<double>(runs);
}

std::optional<double> YieldRow::first_pass_yield() const {
    if (units == 0) return std::nullopt;
    return static_cast<double>(first_pass) / static_cast<double>(units);
}

std::optional<int64_t> parse_report_time(std::string_view s, bool end_of_day) {
    int y, mo, d, h = 0, mi = 0, sec = 0, milli = 0;
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) ||
        s[7] != '-' || !digits(s, 8, 2, d))
        return std::nullopt;
    size_t at = 10;
    const bool date_only = s.size() == 10;
    if (!date_only) {
        if ((s[at] != 'T' && s[at] != ' ') || !digits(s, at + 1, 2, h) || at + 3 >= s.size() ||
            s[at + 3] != ':' || !digits(s, at + 4, 2, mi))
            return std::nullopt;
        at += 6;
        if (at < s.size() && s[at] == ':') {
            if (!digits(s, at + 1, 2, sec)) return std::nullopt;
            at += 3;
            if (at < s.size() && s[at] == '.') {
                if (!digits(s, at + 1, 3, milli)) return std::nullopt;
                at += 4;
            }
        }
        if (at < s.size() && s[at] == 'Z') ++at;
        if (at != s.size()) return std::nullopt;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = sec;
    // timegm carries an impossible date over into the next month: 2027-02-30 becomes 2 March, so
    // the day read back is 2 and not 30.
    const time_t when = timegm(&t);
    tm back{};
    gmtime_r(&when, &back);
    if (back.tm_mday != d) return std::nullopt;  // 2027-02-30
    int64_t ms = static_cast<int64_t>(when) * 1000 + milli;
    // The end of a range is exclusive in filter_clause, so the midnight after the day takes in the
    // whole of it: 2027-01-01 becomes 2027-01-02T00:00:00.000Z.
    if (date_only && end_of_day) ms += kDayMs;
    return ms;
}

std::string iso_time(int64_t ms) {
    // Flooring keeps the milliseconds within 0 to 999 before 1970 too: -1 gives second -1 and 999
    // ms, 1969-12-31T23:59:59.999Z.
    const int64_t whole = floor_to(ms, 1000);
    const time_t seconds = static_cast<time_t>(whole / 1000);
    tm t{};
    gmtime_r(&seconds, &t);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms - whole));
    return text;
}

std::string describe(const ReportFilter& f) {
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    if (!f.station.empty()) add("station " + f.station);
    if (!f.project.empty()) add("project " + f.project);
    if (f.since_ms) add("from " + iso_time(*f.since_ms));
    if (f.until_ms) add("before " + iso_time(*f.until_ms));
    return out.empty() ? "every run" : out;
}

void capability(TestStats& t) {
    t.cp.reset();
    t.cpk.reset();
    // A negated comparison, so that a NaN spread is turned away as well as 0, which would divide
    // by zero. Cp and Cpk then stay empty, having been reset above.
    if (!t.stddev || !(*t.stddev > 0)) return;
    const double s = *t.stddev;
    if (t.low && t.high) {
        // With limits 9 and 12, mean 10 and deviation 0.5, Cp is 3 / 3 = 1 and Cpk is min(2, 1) /
        // 1.5, about 0.67, since the nearer limit counts. Cpk goes negative once the mean is
        // outside the limits.
        t.cp = (*t.high - *t.low) / (6 * s);
        t.cpk = std::min(*t.high - t.mean, t.mean - *t.low) / (3 * s);
    } else if (t.high) {
        t.cpk = (*t.high - t.mean) / (3 * s);
    } else if (t.low) {
        t.cpk = (t.mean - *t.low) / (3 * s);
    }
}

bool build_report(ReportSource& source, const ReportFilter& filter, bool keep_values, Report& out,
                  std::string& error) {
    // Cleared first, so nothing from an earlier report stays. When a query fails, out is left
    // partly filled.
    out = Report{};
    out.filter = filter;
    std::vector<std::string> params;
    const std::string where = filter_clause(filter, params);

    // The runs, oldest first, so that a serial's first run comes first.
    YieldTable stations, projects, days;
    YieldGroup total;
    std::map<int64_t, HourYield> hours;
    std::unordered_map<std::string, RunInfo> runs;
    const std::string runs_sql = std::string(
                                     "SELECT r.id, r.dut_id, r.started_ms, r.verdict, r.complete,"
                                     " COALESCE(s.mainserial, ''), COALESCE(p.project, '')") +
                                 kRunsFrom + where + " ORDER BY r.started_ms, r.id";
    const bool ran = source.query(runs_sql, params, [&](const ReportRow& row) {
        std::string id(row.text(0));
        std::string dut(row.text(1));
        const int64_t started = row.integer(2);
        const std::string_view verdict = row.text(3);
        // A run marked complete whose verdict is neither pass nor fail counts as incomplete, so
        // that runs equals passed plus failed.
        const bool complete = row.boolean(4) && (verdict == "pass" || verdict == "fail");
        const bool pass = complete && verdict == "pass";
        std::string station(row.text(5));
        std::string project(row.text(6));
        if (station.empty()) station = "(unknown)";
        if (project.empty()) project = "(unknown)";
        if (!out.first_ms) out.first_ms = started;
        out.last_ms = started;
        total.add(dut, complete, pass);
        stations.add(station, dut, complete, pass);
        projects.add(project, dut, complete, pass);
        days.add(day_text(started), dut, complete, pass);
        if (complete) {
            // Only complete runs open an hour, so an hour with none has no entry rather than a
            // zero.
            HourYield& h = hours[floor_to(started, kHourMs)];
            ++h.runs;
            if (pass) ++h.passed;
        } else {
            out.incomplete.push_back({id, station, project, dut, started});
        }
        // The id is moved from here, so this has to stay below its last use, the incomplete list.
        // The entry is inserted before size is read, hence orders start at 1.
        RunInfo& info = runs[std::move(id)];
        info.order = runs.size();
        info.failed = complete && !pass;
    });
    if (!ran) {
        error = source.error();
        return false;
    }
    out.total = total.row;
    out.total.key = "all";
    out.by_station = stations.rows();
    out.by_project = projects.rows();
    out.by_day = days.rows();
    for (const auto& [hour, h] : hours) {
        out.by_hour.push_back(h);
        out.by_hour.back().hour_ms = hour;
    }

    // The measurements of those runs, in one pass.
    std::vector<Accumulator> tests;
    std::unordered_map<std::string, size_t> test_index;
    std::string key;
    std::string measurements_sql =
        "SELECT m.run_id, m.seq, m.label, m.unit, m.low, m.high, m.number, m.verdict, m.aborted"
        " FROM measurement m";
    // The subquery carries the same where text, so its $1, $2 match the params filled for the
    // first query. With no filter it is left out and the whole table is read.
    if (!where.empty())
        measurements_sql +=
            std::string(" WHERE m.run_id IN (SELECT r.id") + kRunsFrom + where + ")";
    std::string last_run;
    bool looked = false;
    RunInfo* run = nullptr;
    const bool read = source.query(measurements_sql, params, [&](const ReportRow& row) {
        const std::string_view run_id = row.text(0);
        // Skips the map lookup while rows of one run follow each other; another order only costs
        // more lookups. looked covers the first row, whose run_id could be empty like the starting
        // last_run. The pointer stays good because the map is not changed during this pass.
        if (!looked || run_id != last_run) {
            looked = true;
            last_run.assign(run_id);
            const auto found = runs.find(last_run);
            run = found == runs.end() ? nullptr : &found->second;
        }
        if (!run) return;  // a run outside the filter, or none at all
        const std::string_view verdict = row.text(7);
        const std::string_view label = row.text(2);
        // Comes before the return for rows without a number, so a failed measurement that is
        // aborted or has only text can still be the run's first failure. The lowest seq wins
        // whatever order the rows come in: after seq 7, a fail at seq 4 replaces it.
        if (verdict == "fail" && run->failed) {
            const auto seq = static_cast<uint32_t>(row.integer(1));
            if (run->first_fail_label.empty() || seq < run->first_fail_seq) {
                run->first_fail_seq = seq;
                run->first_fail_label.assign(label);
            }
        }
        if (row.is_null(6) || row.boolean(8)) return;
        const std::string_view unit = row.text(3);
        const bool no_low = row.is_null(4), no_high = row.is_null(5);
        const double low = no_low ? 0 : row.real(4), high = no_high ? 0 : row.real(5);
        // A test is the same only if label, unit and both limits agree. The separator keeps label
        // "ab" with unit "c" apart from label "a" with unit "bc".
        key.assign(label);
        key += '\x1f';
        key += unit;
        append_bits(key, no_low, low);
        append_bits(key, no_high, high);
        // The map stores an index, as a pointer into tests would go stale when the vector grows.
        auto [at, added] = test_index.try_emplace(key, tests.size());
        if (added) {
            tests.emplace_back();
            TestStats& t = tests.back().stats;
            t.label.assign(label);
            t.unit.assign(unit);
            if (!no_low) t.low = low;
            if (!no_high) t.high = high;
        }
        Accumulator& a = tests[at->second];
        // Packs run order and seq into one sortable number: order 3 at seq 7 gives 3 * 2^32 + 7,
        // below anything in order 4.
        a.first = std::min(a.first, run->order << 32 | static_cast<uint32_t>(row.integer(1)));
        a.add(row.real(6), keep_values);
        if (verdict == "fail") ++a.stats.fails;
    });
    if (!read) {
        error = source.error();
        return false;
    }
    // Tests in the order the runs met them, whatever order the database returned rows in.
    std::stable_sort(tests.begin(), tests.end(),
                     [](const Accumulator& a, const Accumulator& b) { return a.first < b.first; });
    for (Accumulator& a : tests) {
        TestStats& t = a.stats;
        // Divides by n - 1 and so needs two values; with one the spread stays empty and capability
        // gives neither Cp nor Cpk.
        if (t.n >= 2) t.stddev = std::sqrt(a.m2 / static_cast<double>(t.n - 1));
        capability(t);
        out.tests.push_back(std::move(t));
    }

    // The Pareto: each failed run under the test that failed first in it.
    std::map<std::string, uint64_t> fails;
    for (const auto& [id, r] : runs) {
        if (!r.failed) continue;
        ++out.failed_runs;
        ++fails[r.first_fail_label.empty() ? std::string(kNoFailingTest) : r.first_fail_label];
    }
    // The map hands the labels over in alphabetical order and the stable sort keeps it for ties.
    // Fails of 2 for A, 5 for B and 2 for C give B, A, C with cumulative shares of 5/9, 7/9 and
    // 9/9.
    for (const auto& [label, n] : fails) out.pareto.push_back({label, n, 0, 0});
    std::stable_sort(out.pareto.begin(), out.pareto.end(),
                     [](const ParetoRow& a, const ParetoRow& b) { return a.fails > b.fails; });
    uint64_t running = 0;
    for (ParetoRow& p : out.pareto) {
        running += p.fails;
        p.share = static_cast<double>(p.fails) / static_cast<double>(out.failed_runs);
        p.cumulative = static_cast<double>(running) / static_cast<double>(out.failed_runs);
    }
    return true;
}

namespace {

void print_yield(FILE* out, const char* title, const char* what,
                 const std::vector<YieldRow>& rows) {
    std::fprintf(out, "\n%s\n  %-24s %7s %7s %7s %8s %7s %10s %8s %10s\n", title, what, "runs",
                 "pass", "fail", "yield", "modules", "first pass", "FPY", "incomplete");
    // The casts match %llu on platforms where uint64_t is another type. A key over 24 characters
    // is not cut; it pushes its row to the right.
    for (const YieldRow& r : rows)
        std::fprintf(
            out, "  %-24s %7llu %7llu %7llu %8s %7llu %10llu %8s %10llu\n", r.key.c_str(),
            static_cast<unsigned long long>(r.runs), static_cast<unsigned long long>(r.passed),
            static_cast<unsigned long long>(r.failed), report_percent(r.yield()).c_str(),
            static_cast<unsigned long long>(r.units), static_cast<unsigned long long>(r.first_pass),
            report_percent(r.first_pass_yield()).c_str(),
            static_cast<unsigned long long>(r.incomplete));
}

}  // namespace

void print_report(const Report& r, FILE* out) {
    const YieldRow& t = r.total;
    std::fprintf(out, "Selected: %s\n", describe(r.filter).c_str());
    // The strings made by iso_time are temporaries that live until the fprintf call ends, so their
    // c_str pointers hold for it.
    std::fprintf(out, "Runs %s .. %s: %llu complete (%llu pass, %llu fail), %llu incomplete\n",
                 r.first_ms ? iso_time(*r.first_ms).c_str() : "-",
                 r.last_ms ? iso_time(*r.last_ms).c_str() : "-",
                 static_cast<unsigned long long>(t.runs), static_cast<unsigned long long>(t.passed),
                 static_cast<unsigned long long>(t.failed),
                 static_cast<unsigned long long>(t.incomplete));
    std::fprintf(out, "Yield %s, first-pass yield %s over %llu modules\n",
                 report_percent(t.yield()).c_str(), report_percent(t.first_pass_yield()).c_str(),
                 static_cast<unsigned long long>(t.units));
    print_yield(out, "Yield by station", "station", r.by_station);
    print_yield(out, "Yield by project", "project", r.by_project);
    print_yield(out, "Yield by day (UTC)", "day", r.by_day);

    std::fprintf(out, "\nFailure Pareto: the first failing test of each of %llu failed runs\n",
                 static_cast<unsigned long long>(r.failed_runs));
    std::fprintf(out, "  %-24s %7s %8s %10s\n", "test", "fails", "share", "cumulative");
    for (const ParetoRow& p : r.pareto)
        std::fprintf(out, "  %-24s %7llu %8s %10s\n", p.label.c_str(),
                     static_cast<unsigned long long>(p.fails), report_percent(p.share).c_str(),
                     report_percent(p.cumulative).c_str());

    std::fprintf(out, "\nTests\n  %-20s %-6s %11s %11s %8s %12s %12s %12s %12s %8s %8s\n", "test",
                 "unit", "low", "high", "n", "mean", "stddev", "min", "max", "Cp", "Cpk");
    for (const TestStats& s : r.tests)
        std::fprintf(out, "  %-20s %-6s %11s %11s %8llu %12s %12s %12s %12s %8s %8s\n",
                     s.label.c_str(), s.unit.empty() ? "-" : s.unit.c_str(),
                     report_number(s.low).c_str(), report_number(s.high).c_str(),
                     static_cast<unsigned long long>(s.n), report_number(s.mean).c_str(),
                     report_number(s.stddev).c_str(), report_number(s.min).c_str(),
                     report_number(s.max).c_str(), report_number(s.cp, "%.2f").c_str(),
                     report_number(s.cpk, "%.2f").c_str());

    if (!r.incomplete.empty()) {
        std::fprintf(out,
                     "\nIncomplete runs (their end never came; not counted in the yields): %zu\n",
                     r.incomplete.size());
        std::fprintf(out, "  %-24s %-36s %-16s %-16s %s\n", "started", "run", "station", "project",
                     "module");
        for (const IncompleteRun& i : r.incomplete)
            std::fprintf(out, "  %-24s %-36s %-16s %-16s %s\n", iso_time(i.started_ms).c_str(),
                         i.id.c_str(), i.station.c_str(), i.project.c_str(), i.dut_id.c_str());
    }
}

}  // namespace results
