// The report's read-only access to a results database: SQLite through libsqlite3, PostgreSQL
// through libpq, each running the same SQL with bound parameters.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "tools/results/report.h"

namespace results {
namespace {

// Opens a results database by its address and streams query rows to the report. open_report_source
// picks the backend from the address's prefix, then keeps the source only if check_schema, working
// through the same query() the report uses, finds a version it can read. Each row reaches the
// caller's callback as a ReportRow view over the library's own result, so the view and any text
// taken from it must not outlive that callback. Each source owns its connection and closes it in
// its destructor.
constexpr int kBusyTimeoutMs = 5000;  // stations may be writing while the report reads
constexpr int kFetchRows = 10000;      // rows a PostgreSQL cursor hands over at a time

// Borrows the statement and reads whichever row it stands on, so one view object serves the whole
// loop in query().
class SqliteRow : public ReportRow {
public:
    explicit SqliteRow(sqlite3_stmt* s) : s_(s) {}
    bool is_null(int c) const override { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    std::string_view text(int c) const override {
        // The text must be fetched before its length: this call may convert the value, and
        // sqlite3_column_bytes then counts the converted form. NULL gives an empty view, so only
        // is_null() tells it from an empty string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
        if (!p) return {};
        return {p, static_cast<size_t>(sqlite3_column_bytes(s_, c))};
    }
    double real(int c) const override { return sqlite3_column_double(s_, c); }
    int64_t integer(int c) const override { return sqlite3_column_int64(s_, c); }
    bool boolean(int c) const override { return sqlite3_column_int64(s_, c) != 0; }

private:
    sqlite3_stmt* s_;
};

class SqliteSource : public ReportSource {
public:
    explicit SqliteSource(sqlite3* db) : db_(db) {}
    // sqlite3_close refuses a connection that still has statements, so query() finalizes its
    // statement on each return path.
    ~SqliteSource() override { sqlite3_close(db_); }

    bool query(const std::string& sql, const std::vector<std::string>& params,
               const std::function<void(const ReportRow&)>& row) override {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) !=
            SQLITE_OK)
            return fail(nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            // $N is the N-th parameter: numbered in order of first use.
            const std::string& p = params[i];
            // Bind indexes start at 1. SQL for both backends must first mention its parameters in
            // ascending order: with $2 written before $1, SQLite would give params[0] to $2, while
            // PostgreSQL goes by the number itself.
            if (sqlite3_bind_text(s, static_cast<int>(i + 1), p.data(), static_cast<int>(p.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK)
                return fail(s);
        }
        const SqliteRow view(s);
        // Rows seen before an error have already reached the callback, so after a false return the
        // caller holds a partial result.
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) row(view);
        if (rc != SQLITE_DONE) return fail(s);
        sqlite3_finalize(s);
        return true;
    }
    const std::string& error() const override { return error_; }

private:
    bool fail(sqlite3_stmt* s) {
        // The message is copied before finalizing, since later calls on the connection may replace
        // it. Finalizing a null statement, as after a failed prepare, does nothing.
        error_ = sqlite3_errmsg(db_);
        sqlite3_finalize(s);
        return false;
    }
    sqlite3* db_;
    std::string error_;
};

// Results arrive in text format, so the numbers are parsed from strings. A NULL has an empty value
// and reads as 0 or false.
class PostgresRow : public ReportRow {
public:
    PostgresRow(PGresult* r, int row) : r_(r), row_(row) {}
    bool is_null(int c) const override { return PQgetisnull(r_, row_, c) != 0; }
    std::string_view text(int c) const override {
        return {PQgetvalue(r_, row_, c), static_cast<size_t>(PQgetlength(r_, row_, c))};
    }
    double real(int c) const override { return std::strtod(PQgetvalue(r_, row_, c), nullptr); }
    int64_t integer(int c) const override {
        return std::strtoll(PQgetvalue(r_, row_, c), nullptr, 10);
    }
    bool boolean(int c) const override {
        const char* v = PQgetvalue(r_, row_, c);
        // PostgreSQL writes booleans as "t" and "f"; the digit test lets integer columns serve
        // too, so "1" and "12" are true and "0" is false.
        return v[0] == 't' || (v[0] >= '1' && v[0] <= '9');
    }

private:
    PGresult* r_;
    int row_;
};

class PostgresSource : public ReportSource {
public:
    explicit PostgresSource(PGconn* c) : c_(c) {}
    ~PostgresSource() override { PQfinish(c_); }

    // Through a cursor, so that a million rows never sit in memory at once.
    bool query(const std::string& sql, const std::vector<std::string>& params,
               const std::function<void(const ReportRow&)>& row) override {
        // done() keeps the first message it meets, so one left from an earlier query would hide
        // this query's cause.
        error_.clear();
        // The cursor lives only inside a transaction. Its fixed name and this single transaction
        // mean the callback must not start another query on the same source.
        if (!command("BEGIN READ ONLY")) return false;
        std::vector<const char*> values;
        for (const std::string& p : params) values.push_back(p.c_str());
        const std::string declare = "DECLARE report_rows NO SCROLL CURSOR FOR " + sql;
        // Parameters are bound here, once, and the fetches need none. `values` only points into
        // `params`, which outlives the call.
        bool ok = done(PQexecParams(c_, declare.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0),
                       PGRES_COMMAND_OK);
        const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM report_rows";
        while (ok) {
            PGresult* r = PQexec(c_, fetch.c_str());
            if (PQresultStatus(r) != PGRES_TUPLES_OK) {
                ok = done(r, PGRES_TUPLES_OK);
                break;
            }
            const int n = PQntuples(r);
            for (int i = 0; i < n; ++i) row(PostgresRow(r, i));
            PQclear(r);
            // A short batch is the last: 25000 rows come as 10000, 10000 and 5000. Exactly 20000
            // rows cost a third fetch that returns none.
            if (n < kFetchRows) break;
        }
        // Either command closes the cursor and leaves the connection ready for the next query;
        // after an error the server refuses other work until the rollback.
        const bool ended = command(ok ? "COMMIT" : "ROLLBACK");
        return ok && ended;
    }
    const std::string& error() const override { return error_; }

private:
    // Clears `r`; true when it has the status wanted, otherwise error() keeps the first cause.
    bool done(PGresult* r, ExecStatusType wanted) {
        // A null result counts as a fatal error here, its message then comes from the connection,
        // and PQclear accepts null.
        const bool ok = PQresultStatus(r) == wanted;
        if (!ok && error_.empty()) {
            error_ = r ? PQresultErrorMessage(r) : PQerrorMessage(c_);
            while (!error_.empty() && error_.back() == '\n') error_.pop_back();
        }
        PQclear(r);
        return ok;
    }
    bool command(const char* sql) { return done(PQexec(c_, sql), PGRES_COMMAND_OK); }

    PGconn* c_;
    std::string error_;
};

constexpr int64_t kSchemaVersion = 1;  // the tables this report reads

// A database the report can read: one with the results tables of a version it knows.
bool check_schema(ReportSource& source, const std::string& where, std::string& error) {
    // MAX over an empty table still returns one row, holding NULL, so the version stays unset and
    // the check below reports it.
    std::optional<int64_t> version;
    if (!source.query("SELECT MAX(version) FROM schema_version", {}, [&](const ReportRow& r) {
            if (!r.is_null(0)) version = r.integer(0);
        })) {
        error = where + ": not a results database (" + source.error() + ")";
        return false;
    }
    if (!version) {
        error = where + ": not a results database (no schema version)";
        return false;
    }
    // Only newer versions are refused; an equal or lower one passes.
    if (*version > kSchemaVersion) {
        error = where + ": schema version " + std::to_string(*version) +
                " is newer than this report reads (" + std::to_string(kSchemaVersion) + ")";
        return false;
    }
    return true;
}

std::unique_ptr<ReportSource> open_source(const std::string& where, std::string& error) {
    if (where.starts_with("postgresql://") || where.starts_with("postgres://")) {
        PGconn* c = PQconnectdb(where.c_str());
        // PQconnectdb hands back an object even when connecting failed, so it must be finished on
        // this path too, after its message has been copied.
        if (PQstatus(c) != CONNECTION_OK) {
            error = "cannot reach the database: " + std::string(PQerrorMessage(c));
            while (!error.empty() && error.back() == '\n') error.pop_back();
            PQfinish(c);
            return nullptr;
        }
        return std::make_unique<PostgresSource>(c);
    }
    sqlite3* db = nullptr;
    // Read-only, and never made: a report of a file that is not there says so.
    if (sqlite3_open_v2(where.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite normally returns a handle with the failure's message; it is null only when memory
        // ran out. The text is copied before the handle closes.
        error = where + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return std::make_unique<SqliteSource>(db);
}

}  // namespace

// Returns null with `error` set when either opening or the schema check fails. SQLite reads the
// file's content only on first use, so a file that is no database opens and is then refused by the
// check.
std::unique_ptr<ReportSource> open_report_source(const std::string& where, std::string& error) {
    std::unique_ptr<ReportSource> source = open_source(where, error);
    // A URI may carry a password: messages name the server kind instead.
    const bool postgres = where.starts_with("postgres");
    if (source && !check_schema(*source, postgres ? "the PostgreSQL database" : where, error))
        source.reset();
    return source;
}

}  // namespace results
