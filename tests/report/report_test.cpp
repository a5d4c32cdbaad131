// The yield and capability report over a results database written through its tables: the
// yields and first-pass yields, the Pareto, the statistics against limits, the filters, the
// page, and the errors of a database it cannot read.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/report/results_db.h"
#include "tools/results/report.h"

namespace {

namespace fs = std::filesystem;
using results::Report;
using results::ReportFilter;
using results::TestStats;
using results::YieldRow;
using testreport::kDay0;
using testreport::kHour;
using testreport::lot;
using testreport::M;
using testreport::read_file;
using testreport::ResultsDb;

// Opens the database and builds the report from it. It uses EXPECT rather than ASSERT because a
// function that returns a value cannot use ASSERT, so after a failure the caller gets an empty
// Report and its own checks fail as well. The values flag goes on to build_report; the page test
// sets it, and that test checks the histograms.
Report report_of(const ResultsDb& db, const ReportFilter& filter = {}, bool values = false) {
    std::string error;
    auto source = results::open_report_source(db.path(), error);
    EXPECT_TRUE(source) << error;
    Report r;
    if (source) {
        EXPECT_TRUE(results::build_report(*source, filter, values, r, error)) << error;
    }
    return r;
}

// Returns a pointer into the given vector, so the Report that holds it must outlive the result. A
// missing key gives nullptr, which expect_yield reports as a failure.
const YieldRow* row(const std::vector<YieldRow>& rows, const std::string& key) {
    for (const YieldRow& r : rows)
        if (r.key == key) return &r;
    return nullptr;
}

void expect_yield(const YieldRow* r, uint64_t runs, uint64_t passed, uint64_t incomplete,
                  uint64_t units, uint64_t first_pass) {
    // ASSERT leaves this helper and not the test that called it, so the remaining rows of the test
    // are still checked.
    ASSERT_NE(r, nullptr);
    SCOPED_TRACE(r->key);
    EXPECT_EQ(r->runs, runs);
    EXPECT_EQ(r->passed, passed);
    // Failed has no argument of its own: a complete run either passed or failed, so the two must
    // add up to runs. Incomplete runs stand outside that sum.
    EXPECT_EQ(r->failed, runs - passed);
    EXPECT_EQ(r->incomplete, incomplete);
    EXPECT_EQ(r->units, units);
    EXPECT_EQ(r->first_pass, first_pass);
}

TEST(Report, YieldCountsCompleteRunsAndFirstPassCountsEachModuleByItsFirstRun) {
    ResultsDb db;
    lot(db);
    const Report r = report_of(db);
    // Modules: A (first run failed), B (passed), the run without serial (failed), D (failed);
    // C's run never ended, so it is neither a pass nor a module tested.
    expect_yield(&r.total, 6, 2, 1, 4, 1);
    // The passes are A's retest and B; the other complete runs are A's first, the one without
    // serial and D's two, which makes 2 of 6.
    EXPECT_DOUBLE_EQ(*r.total.yield(), 2.0 / 6);
    // A passed on its retest, but its first run failed, so B is the one first pass among the four
    // units. The run without serial counts as a unit of its own.
    EXPECT_DOUBLE_EQ(*r.total.first_pass_yield(), 1.0 / 4);
    expect_yield(row(r.by_station, "ST1"), 4, 2, 1, 3, 1);
    // D ran twice here, which gives two runs but one unit.
    expect_yield(row(r.by_station, "ST2"), 2, 0, 0, 1, 0);
    expect_yield(row(r.by_project, "KW05"), 4, 2, 1, 3, 1);
    expect_yield(row(r.by_project, "KW07"), 2, 0, 0, 1, 0);
    expect_yield(row(r.by_day, "2027-01-01"), 4, 2, 1, 3, 1);
    // D's runs start 30 and 31 hours after kDay0, at 06:00 and 07:00 of the next day. They are
    // also the whole of ST2 and KW07, hence the same figures in the three groupings.
    expect_yield(row(r.by_day, "2027-01-02"), 2, 0, 0, 1, 0);

    // The run that never ended is left out of the yield but must still be listed, with the module
    // and station needed to find it.
    ASSERT_EQ(r.incomplete.size(), 1u);
    EXPECT_EQ(r.incomplete[0].dut_id, "C");
    EXPECT_EQ(r.incomplete[0].station, "ST1");

    // Hours 8, 9, 10 of the first day and 6, 7 of the second; the incomplete run in none.
    ASSERT_EQ(r.by_hour.size(), 5u);
    // hour_ms is the start of the hour. A's retest at 09:00 and B at 09:01 fall into the same one.
    EXPECT_EQ(r.by_hour[1].hour_ms, kDay0 + 9 * kHour);
    EXPECT_EQ(r.by_hour[1].runs, 2u);
    EXPECT_EQ(r.by_hour[1].passed, 2u);
    // C started five milliseconds after the run without serial, in this same hour, and must not
    // raise the count.
    EXPECT_EQ(r.by_hour[2].runs, 1u);
}

TEST(Report, ParetoNamesTheFirstFailingTestOfEachFailedRun) {
    ResultsDb db;
    lot(db);
    // A failed run whose failing test came after an earlier one that also failed, and one
    // that names no failing test at all.
    db.run("ST1", "KW05", "E", kDay0 + 11 * kHour, "fail",
           {{"Wx", 0.2, "fail"}, {"WY", 100, "fail"}});
    // The measurement keeps the default verdict "pass", so the run fails without a failing test
    // and goes under a label of its own.
    db.run("ST1", "KW05", "F", kDay0 + 12 * kHour, "fail", {{"WY", 500}});
    // A passed run with a failing measurement takes no part.
    db.run("ST1", "KW05", "G", kDay0 + 13 * kHour, "pass", {{"Wx", 0.2, "fail"}});
    const Report r = report_of(db);
    // The lot has four failed runs, A's first, the one without serial and D's two; E and F make
    // six.
    EXPECT_EQ(r.failed_runs, 6u);
    ASSERT_EQ(r.pareto.size(), 3u);
    // Wx failed first in the run without serial, in D's second run and in E. E's later WY failure
    // is not counted, or WY would tie at three.
    EXPECT_EQ(r.pareto[0].label, "Wx");
    EXPECT_EQ(r.pareto[0].fails, 3u);
    EXPECT_EQ(r.pareto[1].label, "WY");
    EXPECT_EQ(r.pareto[1].fails, 2u);
    EXPECT_EQ(r.pareto[2].label, "(no failing test)");
    EXPECT_EQ(r.pareto[2].fails, 1u);
    // Shares are of the failed runs: 3 of 6 for Wx. The cumulative share adds the rows from the
    // top, so WY reaches (3 + 2) / 6 and the last row reaches 1.
    EXPECT_DOUBLE_EQ(r.pareto[0].share, 0.5);
    EXPECT_DOUBLE_EQ(r.pareto[1].cumulative, 5.0 / 6);
    EXPECT_DOUBLE_EQ(r.pareto[2].cumulative, 1.0);
}

struct Expect {
    double mean, sd;
};

// The reference the report is compared with: the mean first, then the squared deviations from it
// divided by n - 1, the sample deviation. It needs at least two values, since one would divide
// zero by zero.
Expect plain(const std::vector<double>& v) {
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    double ss = 0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return {mean, std::sqrt(ss / static_cast<double>(v.size() - 1))};
}

// Without a high limit the first row of that label is returned. With one, rows of the same label
// under different limits can be told apart; the comparison is exact, so pass the same literal that
// was written to the database.
const TestStats* test_row(const Report& r, const std::string& label,
                          std::optional<double> high = std::nullopt) {
    for (const TestStats& t : r.tests)
        if (t.label == label && (!high || t.high == high)) return &t;
    return nullptr;
}

TEST(Report, StatisticsAgainstTwoOneOrNoLimits) {
    ResultsDb db;
    const std::vector<double> wy = {480, 510, 530, 495, 470, 505};
    const std::vector<double> wx = {0.291, 0.295, 0.289, 0.293, 0.2925, 0.2905};
    const std::vector<double> vcom = {150, 153, 151, 149, 152, 155};
    // Six modules, one minute apart, with the same six labels in each run, so a label that counts
    // gets six values.
    for (size_t i = 0; i < wy.size(); ++i)
        db.run("ST1", "KW05", "M" + std::to_string(i), kDay0 + static_cast<int64_t>(i) * 60000,
               "pass",
               {{"WY", wy[i], "pass", 450.0, std::nullopt, "cd/m²"},
                {"Wx", wx[i], "pass", 0.28, 0.31},
                {"VCOM", vcom[i], "pass"},
                {"Icc", 0.1 + static_cast<double>(i), "pass", std::nullopt, 0.5, "A"},
                // Neither an aborted test nor one without a number counts.
                {"Lines", 99, "", 16.0, 16.0, "", true},
                {"Id", std::nullopt, "pass"}});
    const Report r = report_of(db);

    const Expect e_wy = plain(wy), e_wx = plain(wx), e_vcom = plain(vcom);
    const TestStats* t = test_row(r, "WY");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->unit, "cd/m²");
    EXPECT_EQ(t->n, 6u);
    EXPECT_NEAR(t->mean, e_wy.mean, 1e-9);
    EXPECT_NEAR(*t->stddev, e_wy.sd, 1e-9);
    EXPECT_EQ(t->min, 470);
    EXPECT_EQ(t->max, 530);
    EXPECT_FALSE(t->cp) << "one limit: no Cp";
    // With a low limit alone, Cpk is the distance from the mean to that limit over three
    // deviations. Here the mean is 498.33 and the deviation 21.60, so 48.33 / 64.81 gives about
    // 0.75.
    EXPECT_NEAR(*t->cpk, (e_wy.mean - 450) / (3 * e_wy.sd), 1e-9);

    t = test_row(r, "Wx");
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(*t->cp, (0.31 - 0.28) / (6 * e_wx.sd), 1e-6);
    // The nearer limit decides: the mean of 0.29183 is 0.01183 above the low limit and 0.01817
    // below the high one, so the low side sets Cpk.
    EXPECT_NEAR(*t->cpk, std::min(0.31 - e_wx.mean, e_wx.mean - 0.28) / (3 * e_wx.sd), 1e-6);

    t = test_row(r, "Icc");
    ASSERT_NE(t, nullptr);
    const Expect e_icc = plain({0.1, 1.1, 2.1, 3.1, 4.1, 5.1});
    // The mean of 2.6 lies above the limit of 0.5, so Cpk is negative, about -0.37, and must not
    // be cut off at zero. The verdicts say "pass", which shows that the figure comes from the
    // numbers and limits.
    EXPECT_NEAR(*t->cpk, (0.5 - e_icc.mean) / (3 * e_icc.sd), 1e-9) << "high limit only";

    t = test_row(r, "VCOM");
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(*t->stddev, e_vcom.sd, 1e-9);
    EXPECT_FALSE(t->cp);
    EXPECT_FALSE(t->cpk) << "no limits: no capability";

    // A label without a usable number gets no row at all, rather than a row with n = 0.
    EXPECT_EQ(test_row(r, "Lines"), nullptr);
    EXPECT_EQ(test_row(r, "Id"), nullptr);
}

TEST(Report, AChangedLimitMakesARowOfItsOwnAndOneValueHasNoSpread) {
    ResultsDb db;
    db.run("ST1", "KW05", "A", kDay0, "pass", {{"Wx", 0.29, "pass", 0.28, 0.31}});
    db.run("ST1", "KW05", "B", kDay0 + 1, "pass", {{"Wx", 0.30, "pass", 0.28, 0.31}});
    db.run("ST1", "KW05", "C", kDay0 + 2, "pass", {{"Wx", 0.30, "pass", 0.28, 0.32}});
    const Report r = report_of(db);
    // Rows are kept apart by their limits as well as by label. Merging the three values would
    // measure some of them against a limit they were not tested with.
    ASSERT_EQ(r.tests.size(), 2u);
    const TestStats* old_limits = test_row(r, "Wx", 0.31);
    const TestStats* new_limits = test_row(r, "Wx", 0.32);
    ASSERT_TRUE(old_limits && new_limits);
    EXPECT_EQ(old_limits->n, 2u);
    EXPECT_EQ(new_limits->n, 1u);
    // One value leaves n - 1 at zero, so the spread is absent rather than zero. Cpk divides by the
    // spread and is absent too, although both limits are known.
    EXPECT_FALSE(new_limits->stddev);
    EXPECT_FALSE(new_limits->cpk);
}

TEST(Report, SpreadKeepsItsPrecisionFarFromZero) {
    // Values near 1e9 that differ by a few units: a sum of squares loses them all.
    ResultsDb db;
    std::vector<double> v;
    // The offsets run from 0 to 3 in steps of 0.5. The squares add up to about 2e20, where
    // neighbouring doubles are 32768 apart, while the squared deviations add up to only about 200.
    for (int i = 0; i < 200; ++i) v.push_back(1e9 + (i % 7) * 0.5);
    for (size_t i = 0; i < v.size(); ++i)
        db.run("ST1", "KW05", "", kDay0 + static_cast<int64_t>(i), "pass", {{"F", v[i]}});
    const Report r = report_of(db);
    ASSERT_EQ(r.tests.size(), 1u);
    // The tolerance is relative, a millionth of the expected spread, so that it stays strict
    // whatever the size of the values.
    EXPECT_NEAR(*r.tests[0].stddev, plain(v).sd, 1e-6 * plain(v).sd);
}

TEST(Report, FiltersSelectRunsByTimeStationAndProject) {
    ResultsDb db;
    lot(db);
    // The filter's fields are the start, the end, the station and the project, and one left empty
    // selects nothing out. The start is inclusive: A's retest at exactly 09:00 counts. The end is
    // exclusive: the run at exactly 10:00 does not. The station is matched as a plain value, so
    // the text with quotes finds no run.
    struct Case {
        const char* name;
        ReportFilter filter;
        uint64_t complete, incomplete, measurements;
    } cases[] = {
        {"everything", {}, 6, 1, 9},
        {"from 09:00 on the first day", {kDay0 + 9 * kHour, {}, "", ""}, 5, 1, 8},
        {"before 10:00", {{}, kDay0 + 10 * kHour, "", ""}, 3, 0, 3},
        {"station ST2", {{}, {}, "ST2", ""}, 2, 0, 3},
        {"project KW05", {{}, {}, "", "KW05"}, 4, 1, 6},
        {"station and project that never met", {{}, {}, "ST2", "KW05"}, 0, 0, 0},
        {"a quote in the station", {{}, {}, "ST1' OR '1'='1", ""}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Report r = report_of(db, c.filter);
        EXPECT_EQ(r.total.runs, c.complete);
        EXPECT_EQ(r.total.incomplete, c.incomplete);
        // Adds up the values over the rows of all labels. The nine of the unfiltered lot include
        // the one of C's incomplete run, so the statistics take values that the yield leaves out.
        uint64_t values = 0;
        for (const TestStats& t : r.tests) values += t.n;
        EXPECT_EQ(values, c.measurements) << "the measurements follow their runs";
    }
    const Report st2 = report_of(db, {{}, {}, "ST2", ""});
    EXPECT_EQ(st2.failed_runs, 2u);
    // D failed on WY in one run and on Wx in the other, so the filtered Pareto has two rows of one
    // failure each.
    ASSERT_EQ(st2.pareto.size(), 2u);
}

TEST(Report, TimesAreReadAsUtc) {
    // The flag end_of_day affects a bare date alone: it then means midnight of the following day,
    // which as an exclusive end takes in the whole day named. A text with a time of day gives the
    // same result either way. Impossible dates, hour 25, a zone offset and the empty text give no
    // time rather than a guess.
    struct Case {
        const char* text;
        bool end_of_day;
        std::optional<int64_t> ms;
    } cases[] = {
        {"2027-01-01", false, kDay0},
        {"2027-01-01", true, kDay0 + 24 * kHour},
        {"2027-01-01T08:30", true, kDay0 + 8 * kHour + 30 * 60000},
        {"2027-01-01T08:30:15Z", false, kDay0 + 8 * kHour + 30 * 60000 + 15000},
        {"2027-01-01T08:30:15.250Z", false, kDay0 + 8 * kHour + 30 * 60000 + 15250},
        {"2027-01-01 08:30", false, kDay0 + 8 * kHour + 30 * 60000},
        {"2027-02-30", false, std::nullopt},
        {"2027-13-01", false, std::nullopt},
        {"2027-01-01T25:00", false, std::nullopt},
        {"2027-01-01T08:30+02:00", false, std::nullopt},
        {"yesterday", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(results::parse_report_time(c.text, c.end_of_day), c.ms) << c.text;
    EXPECT_EQ(results::iso_time(kDay0 + 8 * kHour + 1234), "2027-01-01T08:00:01.234Z");
    // Times before 1970 must round down: one millisecond before zero is .999 of the previous
    // second, where a division that truncates towards zero would give second 0 and a negative
    // rest.
    EXPECT_EQ(results::iso_time(-1), "1969-12-31T23:59:59.999Z");
}

TEST(Report, DatabasesItCannotReadAreNamedWithTheCause) {
    ResultsDb newer;
    newer.exec("UPDATE schema_version SET version = 2");
    ResultsDb other;
    other.exec("DROP TABLE schema_version");
    // Neither the file nor its folder exists. The path is kept in a variable because the end of
    // the test checks that opening it left nothing behind.
    const std::string missing = (other.dir() / "none" / "results.db").string();
    // The last case takes the path of a database server; its connect_timeout keeps the test from
    // waiting long for an answer.
    struct Case {
        std::string where;
        std::string says;
    } cases[] = {
        {missing, "unable to open"},
        {other.path(), "not a results database"},
        {newer.path(), "schema version 2 is newer than this report reads (1)"},
        {"postgresql://127.0.0.1:1/results?connect_timeout=2", "cannot reach the database"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(results::open_report_source(c.where, error)) << c.where;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(missing)) << "a report never makes a database";
}

// The page's figures: the JSON in its "figures" script element.
nlohmann::json page_figures(const std::string& page) {
    const std::string open = "<script id=\"figures\" type=\"application/json\">";
    const size_t from = page.find(open);
    // The element ends at the first closing tag, as it does in a browser. A label written there
    // unescaped would cut the JSON short and break the parse.
    const size_t to = page.find("</script>", from);
    if (from == std::string::npos || to == std::string::npos) return {};
    return nlohmann::json::parse(page.substr(from + open.size(), to - from - open.size()));
}

TEST(ReportPage, IsOnePageWithItsChartsFiguresAndNothingFetched) {
    ResultsDb db;
    lot(db);
    // A label that would end a script element or open a tag if it were not escaped.
    db.run("ST1", "KW05", "H", kDay0 + 14 * kHour, "fail",
           {{"</script><b>x", 1.0, "fail", 0.0, 0.5}});
    const Report r = report_of(db, {}, true);
    const std::string page = results::report_html(r);

    EXPECT_NE(page.find("uPlot"), std::string::npos) << "the charting library is built in";
    // The whole text of the page is searched, the built-in library included, so one of these
    // strings fails the test even where it would load nothing.
    for (const char* fetch : {"src=", "href=", "url(", "@import", "fetch(", "XMLHttpRequest"})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
    // The label is text in the tables, and inert JSON in the figures (which read it back).
    const std::string figures_open = "<script id=\"figures\"";
    // Everything before the figures, where the label must appear as escaped text. The figures are
    // checked apart because JSON escapes it in another way.
    const std::string outside = page.substr(0, page.find(figures_open));
    EXPECT_EQ(outside.find("<b>x"), std::string::npos);
    EXPECT_NE(outside.find("&lt;/script&gt;&lt;b&gt;x"), std::string::npos);

    const nlohmann::json f = page_figures(page);
    ASSERT_TRUE(f.is_object());
    ASSERT_EQ(f["tests"].size(), r.tests.size());
    for (size_t i = 0; i < r.tests.size(); ++i) {
        const TestStats& t = r.tests[i];
        const auto& h = f["tests"][i]["histogram"];
        SCOPED_TRACE(t.label);
        EXPECT_EQ(f["tests"][i]["label"], t.label);
        // The value at the very top of the span is the one easily lost between bins; the sum of
        // the counts shows it was kept.
        uint64_t sum = 0;
        for (uint64_t c : h["counts"]) sum += c;
        EXPECT_EQ(sum, t.n) << "every value in a bin";
        // The span holds every value and both limits.
        const double start = h["start"], end = start + double(h["width"]) * double(h["counts"].size());
        // The end is derived from start, width and the number of bins. Run H's test has the single
        // value 1.0 and the limits 0.0 and 0.5, so its span must reach at least from 0.0 to 1.0.
        EXPECT_LE(start, t.min);
        EXPECT_GE(end, t.max);
        // A missing limit falls back to the edge itself, which makes the check true for it.
        EXPECT_LE(start, t.low.value_or(start));
        EXPECT_GE(end, t.high.value_or(end));
    }
    EXPECT_EQ(f["hours"].size(), r.by_hour.size());
    EXPECT_EQ(f["pareto"].size(), r.pareto.size());
}

// stationctl itself: its exit status and what it wrote.
struct Ran {
    int status;
    std::string out;
};

// Runs the built program through the shell with stderr joined to stdout, so that error messages
// can be checked too. The output is read to its end before pclose, which then waits for the exit.
// A program ended by a signal gives status -1, which matches no expected status.
Ran stationctl(const std::string& args) {
    const std::string command = std::string(STATIONCTL_PATH) + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(StationctlReport, PrintsTheReportAndWritesThePageWithoutAStation) {
    ResultsDb db;
    lot(db);
    const fs::path page = db.dir() / "report.html";
    // The station path given with -s does not exist, so the command succeeds only if the report
    // makes no use of it.
    const Ran ran = stationctl("-s /nonexistent report --db " + db.path() + " --station ST1 --html " +
                               page.string());
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_NE(ran.out.find("4 complete (2 pass, 2 fail), 1 incomplete"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("Failure Pareto"), std::string::npos);
    // The newline belongs to the check: nothing but the station may be listed as selected.
    EXPECT_NE(ran.out.find("Selected: station ST1\n"), std::string::npos) << ran.out;
    EXPECT_TRUE(page_figures(read_file(page)).is_object());
}

TEST(StationctlReport, ExitStatusNamesWhatWentWrong) {
    ResultsDb db;
    lot(db);
    // Status 2 stands for wrong arguments, 9 for a database that cannot be opened and 3 for a page
    // that cannot be written. The text looked for ties the message to the argument or step at
    // fault.
    struct Case {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"report --db " + db.path() + " --since tomorrow", 2, "--since tomorrow"},
        {"report", 2, "--db"},
        {"report --db " + (db.dir() / "none.db").string(), 9, "none.db"},
        {"report --db " + db.path() + " --html " + (db.dir() / "no" / "p.html").string(), 3,
         "cannot write"},
    };
    for (const Case& c : cases) {
        const Ran ran = stationctl(c.args);
        EXPECT_EQ(ran.status, c.status) << c.args << "\n" << ran.out;
        EXPECT_NE(ran.out.find(c.says), std::string::npos) << ran.out;
    }
}

}  // namespace
