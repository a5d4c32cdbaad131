// A results database in a temporary folder, its tables made by the results store and its
// rows written straight into them, and the small lot the report's tests share.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/results/open_store.h"

namespace testreport {

namespace fs = std::filesystem;

constexpr int64_t kDay0 = 1798761600000;  // 2027-01-01T00:00:00Z
constexpr int64_t kHour = 3600000;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// the caller's check on the content has to catch it.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One measurement row. Tests fill it by position, as in {"Wx", 0.2, "fail"}, so the order of the
// fields must stay. What is left out means a passing test without limits, and a missing number is
// stored as NULL, not zero.
struct M {
    std::string label;
    std::optional<double> number;
    std::string verdict = "pass";
    std::optional<double> low = std::nullopt, high = std::nullopt;
    std::string unit = "";
    bool aborted = false;
};

// A results database in a temporary folder, its tables made by the store that writes runs.
class ResultsDb {
public:
    ResultsDb() {
        // The process id separates test processes running at the same time, and the counter
        // separates the databases within one process, as a single test may hold two.
        dir_ = fs::temp_directory_path() /
               ("report_test_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
        fs::create_directories(dir_);
        path_ = (dir_ / "results.db").string();
        std::string error;
        // The store is dropped at the end of this statement: it is wanted for the tables it makes.
        // The plain connection opened next writes the rows.
        EXPECT_TRUE(results::open_store(path_, error)) << error;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    }
    ~ResultsDb() {
        // The connection is closed before its file is deleted with the folder.
        sqlite3_close(db_);
        fs::remove_all(dir_);
    }
    const std::string& path() const { return path_; }
    const fs::path& dir() const { return dir_; }

    void exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
    }

    // A run on station `serial` of project `project`; complete unless verdict "incomplete".
    std::string run(const std::string& serial, const std::string& project, const std::string& dut,
                    int64_t started_ms, const std::string& verdict, std::vector<M> ms = {}) {
        // Ids count up from "run-1" within one database. The id is returned for callers that want
        // to refer to the run.
        const std::string id = "run-" + std::to_string(++runs_);
        const int64_t station = id_of("station", "mainserial", serial);
        const int64_t program = id_of("program", "project", project);
        const bool complete = verdict != "incomplete";
        statement(
            "INSERT INTO run(id, session, host, station_id, program_id, dut_id, started_ms, "
            "ended_ms, verdict, line_count, complete) VALUES (?1, 's', 'pc', ?2, ?3, ?4, ?5, ?6, "
            "?7, ?8, ?9)",
            [&](sqlite3_stmt* s) {
                sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(s, 2, station);
                sqlite3_bind_int64(s, 3, program);
                sqlite3_bind_text(s, 4, dut.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(s, 5, started_ms);
                // A parameter that is not bound is stored as NULL. An incomplete run thus has
                // neither an end time nor a line count, while a complete one ends ten seconds
                // after its start.
                if (complete) sqlite3_bind_int64(s, 6, started_ms + 10000);
                sqlite3_bind_text(s, 7, verdict.c_str(), -1, SQLITE_TRANSIENT);
                if (complete) sqlite3_bind_int64(s, 8, static_cast<int64_t>(ms.size()));
                sqlite3_bind_int(s, 9, complete ? 1 : 0);
            });
        int seq = 0;
        for (const M& m : ms) {
            ++seq;
            // The statement names no columns, so its values must follow the table's column order
            // and count. A column added to the table has to be added here as well.
            statement(
                "INSERT INTO measurement VALUES (?1, ?2, ?3, '', ?4, ?5, ?6, ?7, ?8, ?9, '')",
                [&](sqlite3_stmt* s) {
                    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(s, 2, seq);
                    sqlite3_bind_text(s, 3, m.label.c_str(), -1, SQLITE_TRANSIENT);
                    if (m.number) sqlite3_bind_double(s, 4, *m.number);
                    sqlite3_bind_text(s, 5, m.unit.c_str(), -1, SQLITE_TRANSIENT);
                    if (m.low) sqlite3_bind_double(s, 6, *m.low);
                    if (m.high) sqlite3_bind_double(s, 7, *m.high);
                    sqlite3_bind_text(s, 8, m.verdict.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(s, 9, m.aborted ? 1 : 0);
                });
        }
        return id;
    }

private:
    // Prepares the statement, lets bind fill its parameters, runs it and frees it. It is meant for
    // statements that return no rows, since anything but SQLITE_DONE counts as a failure.
    template <class Bind>
    void statement(const char* sql, Bind bind) {
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        bind(s);
        // EXPECT and not ASSERT, so that a failed step still reaches the finalize; a statement
        // left open would keep the connection from closing.
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(s);
    }
    // Returns the row id for a value and adds the row on first use, so runs of one station or
    // project share it. Names of tables and columns cannot be bound as parameters, hence the
    // joined text; the value is bound.
    int64_t id_of(const std::string& table, const std::string& column, const std::string& value) {
        const std::string insert =
            "INSERT OR IGNORE INTO " + table + "(" + column + ") VALUES (?1)";
        statement(insert.c_str(), [&](sqlite3_stmt* s) {
            sqlite3_bind_text(s, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        });
        int64_t id = 0;
        sqlite3_stmt* s = nullptr;
        // The id is looked up rather than taken from the insert, because an insert that was
        // ignored yields no new row id.
        const std::string select = "SELECT id FROM " + table + " WHERE " + column + " = ?1";
        sqlite3_prepare_v2(db_, select.c_str(), -1, &s, nullptr);
        sqlite3_bind_text(s, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW) id = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return id;
    }
    static inline int counter_ = 0;
    fs::path dir_;
    std::string path_;
    sqlite3* db_ = nullptr;
    int runs_ = 0;
};

// Two stations over two days: module A fails and passes its retest, B passes, a run without
// a serial fails, C's run never ended, D fails twice on the second station.
inline void lot(ResultsDb& db) {
    db.run("ST1", "KW05", "A", kDay0 + 8 * kHour, "fail", {{"WY", 300, "fail"}});
    db.run("ST1", "KW05", "A", kDay0 + 9 * kHour, "pass", {{"WY", 500}});
    db.run("ST1", "KW05", "B", kDay0 + 9 * kHour + 60000, "pass", {{"WY", 520}});
    // WY passes before Wx fails, so the first failing test of this run is not its first test.
    db.run("ST1", "KW05", "", kDay0 + 10 * kHour, "fail", {{"WY", 510}, {"Wx", 0.2, "fail"}});
    db.run("ST1", "KW05", "C", kDay0 + 10 * kHour + 5, "incomplete", {{"WY", 505}});
    // Thirty hours after kDay0 is 06:00 on the second day.
    db.run("ST2", "KW07", "D", kDay0 + 30 * kHour, "fail", {{"WY", 290, "fail"}});
    db.run("ST2", "KW07", "D", kDay0 + 31 * kHour, "fail", {{"WY", 495}, {"Wx", 0.2, "fail"}});
}

}  // namespace testreport
