// The report over PostgreSQL: the same SQL as over SQLite gives the same report. The test
// starts a server of its own (tests/results/pg_server.h), copies a SQLite lot into it and
// compares the reports.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/report/results_db.h"
#include "tests/results/pg_server.h"
#include "tools/results/open_store.h"
#include "tools/results/report.h"

namespace {

using results::Report;
using results::ReportFilter;
using testreport::ResultsDb;

// The tables as the results store makes them, then every row of the SQLite file, through
// parameters.
void copy_into(const std::string& sqlite_path, const std::string& uri, PGconn* pg) {
    // Opening the store creates the tables on the server, which must exist before the inserts
    // below. The ASSERT macros leave only this function, which must return void for them.
    std::string error;
    ASSERT_TRUE(results::open_store(uri, error)) << error;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(sqlite_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const char* table : {"station", "program", "run", "measurement"}) {
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("SELECT * FROM ") + table).c_str(), -1, &s,
                                     nullptr),
                  SQLITE_OK);
        const int n = sqlite3_column_count(s);
        // Three columns give "VALUES ($1, $2, $3)". No column names are listed, so both databases
        // must have the same columns in the same order.
        std::string insert = std::string("INSERT INTO ") + table + " VALUES (";
        for (int i = 0; i < n; ++i) insert += (i ? ", $" : "$") + std::to_string(i + 1);
        insert += ")";
        while (sqlite3_step(s) == SQLITE_ROW) {
            // values points into the strings of text, so text is sized once up front and must live
            // until the insert has run.
            std::vector<std::string> text(static_cast<size_t>(n));
            std::vector<const char*> values(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                if (sqlite3_column_type(s, i) == SQLITE_FLOAT) {
                    char exact[40];
                    // Seventeen significant digits bring a double back exactly; a shorter text
                    // could round it and make the reports differ for no fault of the report.
                    std::snprintf(exact, sizeof exact, "%.17g", sqlite3_column_double(s, i));
                    text[static_cast<size_t>(i)] = exact;
                } else if (t) {
                    text[static_cast<size_t>(i)] = t;
                }
                // A null pointer becomes SQL NULL, while an empty string stays an empty string;
                // the two must not be mixed up in the copy.
                values[static_cast<size_t>(i)] = t ? text[static_cast<size_t>(i)].c_str() : nullptr;
            }
            // No parameter types are given, so the server takes them from the columns and converts
            // the text itself.
            PGresult* ins = PQexecParams(pg, insert.c_str(), n, nullptr, values.data(), nullptr,
                                         nullptr, 0);
            EXPECT_EQ(PQresultStatus(ins), PGRES_COMMAND_OK) << PQresultErrorMessage(ins);
            PQclear(ins);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

// Takes the path of a SQLite file or a PostgreSQL URI. On failure it records the error and returns
// the report as far as it got, so the caller's comparisons still run.
Report report_of(const std::string& where, const ReportFilter& filter) {
    std::string error;
    auto source = results::open_report_source(where, error);
    EXPECT_TRUE(source) << error;
    Report r;
    if (source) {
        EXPECT_TRUE(results::build_report(*source, filter, false, r, error)) << error;
    }
    return r;
}

void expect_same(const results::YieldRow& a, const results::YieldRow& b) {
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.runs, b.runs);
    EXPECT_EQ(a.passed, b.passed);
    EXPECT_EQ(a.incomplete, b.incomplete);
    EXPECT_EQ(a.units, b.units);
    EXPECT_EQ(a.first_pass, b.first_pass);
}

void expect_same(const std::vector<results::YieldRow>& a, const std::vector<results::YieldRow>& b) {
    // The sizes must agree before the loop uses the index of one list on the other. Rows are
    // compared by position, so their order counts too.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) expect_same(a[i], b[i]);
}

TEST(ReportOverPostgres, GivesTheReportSqliteGives) {
    dbtest::PgServer server;
    // A machine without PostgreSQL skips the test, but a server that is installed and does not
    // start fails it.
    if (server.missing()) GTEST_SKIP() << "PostgreSQL's server is not installed";
    ASSERT_TRUE(server.ok()) << server.error();
    ResultsDb lite;
    testreport::lot(lite);
    PGconn* pg = PQconnectdb(server.uri().c_str());
    ASSERT_EQ(PQstatus(pg), CONNECTION_OK) << PQerrorMessage(pg);
    copy_into(lite.path(), server.uri(), pg);
    // More values of one test than a cursor hands over at once, the same on both sides.
    const char* bulk =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
        "INSERT INTO measurement SELECT 'run-2', i + 100, 'Bulk', '', i * 0.5, '', NULL, NULL, "
        "'pass', 1 = 0, '' FROM n";
    // Run only after the copy, or these rows would reach the server twice. The text suits both
    // databases: 1 = 0 gives a boolean in PostgreSQL and 0 in SQLite.
    lite.exec(bulk);
    PGresult* r = PQexec(pg, bulk);
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(pg);

    const ReportFilter filters[] = {
        {},
        {testreport::kDay0 + 9 * testreport::kHour, {}, "", ""},
        {{}, testreport::kDay0 + 10 * testreport::kHour, "ST1", "KW05"},
        {{}, {}, "ST1' OR '1'='1", ""},
    };
    // The filters range from no limit, over time, station and project, to a station name with
    // quotes in it, on which both databases have to agree as well.
    for (const ReportFilter& f : filters) {
        SCOPED_TRACE(f.station + " since " + std::to_string(f.since_ms.value_or(0)));
        const Report a = report_of(lite.path(), f);
        const Report b = report_of(server.uri(), f);
        expect_same(a.total, b.total);
        expect_same(a.by_station, b.by_station);
        expect_same(a.by_project, b.by_project);
        expect_same(a.by_day, b.by_day);
        ASSERT_EQ(a.pareto.size(), b.pareto.size());
        for (size_t i = 0; i < a.pareto.size(); ++i) {
            EXPECT_EQ(a.pareto[i].label, b.pareto[i].label);
            EXPECT_EQ(a.pareto[i].fails, b.pareto[i].fails);
        }
        ASSERT_EQ(a.tests.size(), b.tests.size());
        for (size_t i = 0; i < a.tests.size(); ++i) {
            EXPECT_EQ(a.tests[i].label, b.tests[i].label);
            EXPECT_EQ(a.tests[i].n, b.tests[i].n);
            // The mean is compared with a tolerance of a few last digits, as sums of doubles can
            // depend on the order of adding.
            EXPECT_DOUBLE_EQ(a.tests[i].mean, b.tests[i].mean);
        }
        // Of the incomplete runs only the number is compared, not their contents.
        ASSERT_EQ(a.incomplete.size(), b.incomplete.size());
    }
    const Report all = report_of(server.uri(), {});
    EXPECT_EQ(all.total.runs, 6u) << "the lot is there";
    // The run that holds them came second: the test comes second, after WY.
    ASSERT_EQ(all.tests.size(), 3u);
    EXPECT_EQ(all.tests[1].label, "Bulk");
    EXPECT_EQ(all.tests[1].n, 25000u);
    // The last value is 25000 * 0.5, so the rows after the first batch of the cursor arrived too.
    EXPECT_DOUBLE_EQ(all.tests[1].max, 12500.0);

    // A query the server refuses names its cause, and the connection serves the next one.
    std::string error;
    auto source = results::open_report_source(server.uri(), error);
    ASSERT_TRUE(source) << error;
    // The table has no column of this name, so the server rejects the statement and its message
    // quotes the name.
    EXPECT_FALSE(source->query("SELECT nothing FROM run", {}, [](const results::ReportRow&) {}));
    EXPECT_NE(source->error().find("nothing"), std::string::npos) << source->error();
    uint64_t runs = 0;
    // The same source is used again on purpose: PostgreSQL refuses further statements in a
    // transaction after an error until it is ended, so the failed query must not leave one open.
    EXPECT_TRUE(source->query("SELECT id FROM run", {}, [&](const results::ReportRow&) { ++runs; }))
        << source->error();
    // The table holds seven runs, one more than the report's total counts above.
    EXPECT_EQ(runs, 7u);
}

}  // namespace
