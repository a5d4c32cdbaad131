/*
 * Stores runs, measurements and raw records in an SQLite file. open checks the path, sets up the
 * connection, brings the tables up to date in one transaction and then prepares the statements
 * that the inserts reuse. Each insert binds its values, runs through step and, when that fails,
 * goes through fail, which sets error_ and refused_; callers read refused_ to tell a bad record
 * from a database that is merely unavailable. Station and program ids are looked up once and kept
 * in maps, which a failed batch has to empty.
 */
#include "tools/results/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tools/results/identity_key.h"
#include "tools/results/schema.h"
#include "tools/results/utf8.h"

namespace results {
namespace {

namespace fs = std::filesystem;

// prepare turns kSql[i] into statements_[i], and the inserts pick a statement by its Statement
// value, so the order here must follow that enum. The conflict clauses make repeated writes
// harmless: a second opening of a run leaves the row untouched, while a second end overwrites the
// four columns it lists.
const char* const kSql[] = {
    // kStation, kStationId
    "INSERT INTO station (main12nc, mainserial, maincaldate, jig12nc, version)"
    " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING",
    "SELECT id FROM station WHERE main12nc = ?1 AND mainserial = ?2 AND maincaldate = ?3"
    " AND jig12nc = ?4 AND version = ?5",
    // kProgram, kProgramId
    "INSERT INTO program (project, nc9, program, author, lib, date)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING",
    "SELECT id FROM program WHERE project = ?1 AND nc9 = ?2 AND program = ?3 AND author = ?4"
    " AND lib = ?5 AND date = ?6",
    // kRun: a run opened; kEndRun: its end, which also writes a run whose opening is missing
    "INSERT INTO run (id, session, host, station_id, program_id, dut_id, started_ms, ended_ms,"
    " verdict, line_count, complete) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
    " ON CONFLICT (id) DO NOTHING",
    "INSERT INTO run (id, session, host, station_id, program_id, dut_id, started_ms, ended_ms,"
    " verdict, line_count, complete) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
    " ON CONFLICT (id) DO UPDATE SET ended_ms = excluded.ended_ms, verdict = excluded.verdict,"
    " line_count = excluded.line_count, complete = excluded.complete",
    // kMeasurement
    "INSERT INTO measurement (run_id, seq, label, value, number, unit, low, high, verdict,"
    " aborted, text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
    " ON CONFLICT DO NOTHING",
    // kRaw
    "INSERT INTO raw_record (session, seq, run_id, received_ms, text)"
    " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING",
};
// Guards the number of statements, not their order.
static_assert(std::size(kSql) == 8);

// Passes the length, so a zero byte inside the text does not end it early. Valid text is bound
// without a copy, which obliges callers to keep the string alive until the statement has run.
void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
    if (!is_utf8(v)) {
        // `fixed` is gone when this function returns, so SQLite has to take its own copy.
        const std::string fixed = as_utf8(v);
        sqlite3_bind_text(s, i, fixed.data(), static_cast<int>(fixed.size()), SQLITE_TRANSIENT);
        return;
    }
    // The text outlives the statement's step, which every caller takes before it returns.
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}
// For columns where "none" should be NULL rather than an empty text.
void bind_text_or_null(sqlite3_stmt* s, int i, const std::string& v) {
    if (v.empty())
        sqlite3_bind_null(s, i);
    else
        bind_text(s, i, v);
}
// An empty optional becomes NULL; the type decides at compile time between a double and a 64-bit
// integer.
template <class T>
void bind_optional(sqlite3_stmt* s, int i, const std::optional<T>& v) {
    if (!v)
        sqlite3_bind_null(s, i);
    else if constexpr (std::is_floating_point_v<T>)
        sqlite3_bind_double(s, i, *v);
    else
        sqlite3_bind_int64(s, i, static_cast<sqlite3_int64>(*v));
}

// Both tests are needed: access says yes to root even for a file of mode 0444, while 0444 & 0222
// is 0 and marks it read-only for everyone. Mode 0644 leaves 0200 and passes on to access.
bool has_write_bits(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0222) != 0 && ::access(p.c_str(), W_OK) == 0;
}

// The reason a database at `path` cannot be written, before SQLite says it less clearly.
std::string path_problem(const std::string& path) {
    // SQLite would take an empty name as a request for a temporary database and the results would
    // vanish on closing.
    if (path.empty()) return "no database file named";
    std::error_code ec;
    fs::path folder = fs::path(path).parent_path();
    // A bare name such as "results.db" has no parent part and lies in the current folder.
    if (folder.empty()) folder = ".";
    if (!fs::exists(folder, ec)) return "the folder " + folder.string() + " does not exist";
    if (!fs::is_directory(folder, ec)) return folder.string() + " is not a folder";
    // An existing file is judged by its own rights, a new one by those of the folder it will be
    // created in.
    if (fs::exists(path, ec)) {
        if (fs::is_directory(path, ec)) return "it is a folder";
        if (!has_write_bits(path)) return "the file is read-only";
    } else if (!has_write_bits(folder)) {
        return "the folder " + folder.string() + " is read-only";
    }
    return {};
}

}  // namespace

// Returns nullptr with `error` on failure. `busy`, if given, is true only when a statement here
// failed on another connection's lock, which a caller may want to wait out.
std::unique_ptr<SqliteStore> SqliteStore::open(const std::string& path, std::string& error,
                                               int busy_timeout_ms, bool* busy) {
    if (busy) *busy = false;
    const std::string where = "the results database " + path;
    if (const std::string problem = path_problem(path); !problem.empty()) {
        error = "cannot open " + where + ": " + problem;
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    // The store takes the handle before `rc` is looked at, because a failed open can still leave
    // one that needs closing. Each early return below then closes it through the destructor.
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, path));
    if (rc != SQLITE_OK) {
        // Without a handle, as when memory runs out, only the code itself can be put into words.
        error = "cannot open " + where + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    // SQLite may quietly open a file read-only when it cannot have it for writing; asking here
    // brings that out before the first insert.
    if (sqlite3_db_readonly(db, "main") == 1) {
        error = "cannot open " + where + ": the file is read-only";
        return nullptr;
    }

    // Overwrites `error` on failure and leaves it alone on success, so a ROLLBACK that works keeps
    // the earlier cause.
    const auto exec = [&](const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
        error = "cannot use " + where + ": " + (message ? message : sqlite3_errmsg(db));
        // Extended codes carry the basic one in their low byte: 517, a busy snapshot, & 0xFF gives
        // 5, SQLITE_BUSY.
        const int code = sqlite3_errcode(db) & 0xFF;
        if (code == SQLITE_NOTADB) error = "cannot use " + where + ": it is not an SQLite database";
        if (busy && (code == SQLITE_BUSY || code == SQLITE_LOCKED)) *busy = true;
        sqlite3_free(message);
        return false;
    };
    // WAL: readers never block the writer; NORMAL: a commit survives a killed process
    // without a sync of its own (the log is synced at checkpoints).
    if (!exec("PRAGMA journal_mode = WAL") || !exec("PRAGMA synchronous = NORMAL") ||
        !exec("PRAGMA foreign_keys = ON") || !exec("PRAGMA cache_size = -32768") ||
        !exec("PRAGMA wal_autocheckpoint = 8000"))
        return nullptr;

    // The schema, brought up to date under the write lock so that hosts opening the same
    // new file at once migrate it once.
    if (!exec("BEGIN IMMEDIATE")) return nullptr;
    // Stays 0 without a schema_version table. It is also 0 when the table is empty, since max over
    // no rows is NULL and reads as 0.
    int version = 0;
    {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND"
                           " name = 'schema_version'",
                           -1, &q, nullptr);
        const bool has_table = q && sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int(q, 0) > 0;
        sqlite3_finalize(q);
        if (has_table) {
            sqlite3_prepare_v2(db, "SELECT max(version) FROM schema_version", -1, &q, nullptr);
            if (q && sqlite3_step(q) == SQLITE_ROW) version = sqlite3_column_int(q, 0);
            sqlite3_finalize(q);
        }
    }
    // The rollback gives up the write lock. `error` is set after it, so that a failed rollback
    // cannot replace this message.
    if (version > kSchemaVersion) {
        exec("ROLLBACK");
        error = "cannot use " + newer_schema_message(where, version);
        return nullptr;
    }
    // Tables and version number change in the same transaction, so a failure or a crash midway
    // leaves the old state whole. Deleting before inserting keeps a single version row.
    if (version < kSchemaVersion) {
        for (const std::string& s : migration_statements(Dialect::Sqlite, version))
            if (!exec(s)) {
                exec("ROLLBACK");
                return nullptr;
            }
        if (!exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)") ||
            !exec("DELETE FROM schema_version") ||
            !exec("INSERT INTO schema_version (version) VALUES (" +
                  std::to_string(kSchemaVersion) + ")")) {
            exec("ROLLBACK");
            return nullptr;
        }
    }
    if (!exec("COMMIT")) return nullptr;
    // Comes after the migration because preparing a statement needs its tables to exist.
    if (!store->prepare(error)) return nullptr;
    return store;
}

// Statements go first: sqlite3_close_v2 keeps a connection open behind the scenes while any of
// them remain.
SqliteStore::~SqliteStore() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

// The persistent flag tells SQLite that these statements will be kept for long. The first failure
// ends the loop, and open then discards the store.
bool SqliteStore::prepare(std::string& error) {
    for (int i = 0; i < kStatements; ++i)
        if (sqlite3_prepare_v3(db_, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &statements_[i],
                               nullptr) != SQLITE_OK) {
            error = "cannot use the results database " + path_ + ": " + sqlite3_errmsg(db_);
            return false;
        }
    return true;
}

// Has to run before another SQLite call replaces the error it reads. A broken UNIQUE rule, 2067,
// becomes 19 after the mask, SQLITE_CONSTRAINT, and counts as refused; a busy (5) or full (13)
// database does not, so the spool keeps the record and tries again. Returns false so that it can
// end a `step(...) || fail(...)`.
bool SqliteStore::fail(const char* what) {
    const int code = sqlite3_errcode(db_) & 0xFF;
    refused_ = code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH || code == SQLITE_TOOBIG ||
               code == SQLITE_RANGE;
    error_ = std::string("the results database ") + path_ + " did not take " + what + ": " +
             sqlite3_errmsg(db_);
    return false;
}

// Resets after a failure too, so the statement is ready for its next use; the reset keeps the
// step's error for fail to read. Clearing the bindings drops pointers to strings that the caller
// is about to release.
bool SqliteStore::step(Statement which) {
    sqlite3_stmt* s = statements_[which];
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// Inserts the identity if it is new, then reads its id. The second query is needed because an
// insert that meets an existing row does nothing and yields no id. If the station is already
// stored as 7, the insert changes nothing, the select finds 7, and later calls take it from the
// map.
bool SqliteStore::station_id(const StationIdentity& st, long long& id) {
    const std::string key = identity_key(st);
    if (const auto found = stations_.find(key); found != stations_.end()) {
        id = found->second;
        return true;
    }
    for (Statement which : {kStation, kStationId}) {
        sqlite3_stmt* s = statements_[which];
        bind_text(s, 1, st.main12nc);
        bind_text(s, 2, st.mainserial);
        bind_text(s, 3, st.maincaldate);
        bind_text(s, 4, st.jig12nc);
        bind_text(s, 5, st.version);
        // The id has to be read before the reset, so this query does not go through step.
        if (which == kStationId) {
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) id = sqlite3_column_int64(s, 0);
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            if (rc != SQLITE_ROW) return fail("the station");
        } else if (!step(which)) {
            return fail("the station");
        }
    }
    // Remembered only once both statements have succeeded.
    stations_[key] = id;
    return true;
}

// The same insert, select and remember as station_id, over the six columns of a program.
bool SqliteStore::program_id(const ProgramIdentity& p, long long& id) {
    const std::string key = identity_key(p);
    if (const auto found = programs_.find(key); found != programs_.end()) {
        id = found->second;
        return true;
    }
    for (Statement which : {kProgram, kProgramId}) {
        sqlite3_stmt* s = statements_[which];
        bind_text(s, 1, p.project);
        bind_text(s, 2, p.nc9);
        bind_text(s, 3, p.program);
        bind_text(s, 4, p.author);
        bind_text(s, 5, p.lib);
        bind_text(s, 6, p.date);
        if (which == kProgramId) {
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) id = sqlite3_column_int64(s, 0);
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            if (rc != SQLITE_ROW) return fail("the program");
        } else if (!step(which)) {
            return fail("the program");
        }
    }
    programs_[key] = id;
    return true;
}

// Serves both the opening and the end of a run. An opening ignores what `run` says about the
// result and stores no end time, no line count, "incomplete" and 0, so a run whose end never
// arrives reads as unfinished.
bool SqliteStore::insert_run(const Run& run, Statement which) {
    long long station = 0, program = 0;
    // The ids come first because the run row refers to them. On failure fail has already set the
    // error.
    if (!station_id(run.station, station) || !program_id(run.program, program)) return false;
    const bool opening = which == kRun;
    sqlite3_stmt* s = statements_[which];
    bind_text(s, 1, run.id);
    bind_text(s, 2, run.session);
    bind_text(s, 3, run.host);
    sqlite3_bind_int64(s, 4, station);
    sqlite3_bind_int64(s, 5, program);
    bind_text(s, 6, run.dut_id);
    sqlite3_bind_int64(s, 7, run.started_ms);
    bind_optional(s, 8, opening ? std::nullopt : run.ended_ms);
    // Static because bind_text keeps a pointer until the step; a temporary string made from a
    // literal would be gone by then.
    static const std::string kIncomplete = "incomplete";
    bind_text(s, 9, opening ? kIncomplete : run.verdict);
    bind_optional(s, 10, opening ? std::nullopt : run.count);
    sqlite3_bind_int(s, 11, !opening && run.complete ? 1 : 0);
    return step(which) || fail(opening ? "the opening of a run" : "the end of a run");
}

// The run must be stored already: with foreign keys on, a measurement without its run breaks a
// constraint and is refused. A second one with the same run and seq is ignored, even if its values
// differ.
bool SqliteStore::insert_measurement(const std::string& run_id, const Measurement& m) {
    sqlite3_stmt* s = statements_[kMeasurement];
    bind_text(s, 1, run_id);
    sqlite3_bind_int64(s, 2, m.seq);
    bind_text(s, 3, m.label);
    bind_text(s, 4, m.value);
    bind_optional(s, 5, m.number);
    bind_text(s, 6, m.unit);
    bind_optional(s, 7, m.low);
    bind_optional(s, 8, m.high);
    bind_text(s, 9, m.verdict);
    sqlite3_bind_int(s, 10, m.aborted ? 1 : 0);
    bind_text(s, 11, m.text);
    return step(kMeasurement) || fail("a measurement");
}

// A record outside any run gets NULL as its run id. That column has no foreign key, so it may also
// name a run that is not stored yet.
bool SqliteStore::insert_raw(const RawRecord& raw) {
    sqlite3_stmt* s = statements_[kRaw];
    bind_text(s, 1, raw.session);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(raw.seq));
    bind_text_or_null(s, 3, raw.run_id);
    sqlite3_bind_int64(s, 4, raw.received_ms);
    bind_text(s, 5, raw.text);
    return step(kRaw) || fail("a raw record");
}

// Clears refused_ first, as the other public writers do, so that a refusal of an earlier record is
// not taken for this one. Outside a batch each statement commits by itself, so the station and
// program rows can remain when the run's insert fails.
bool SqliteStore::begin_run(const Run& run) {
    refused_ = false;
    return insert_run(run, kRun);
}

bool SqliteStore::add_measurement(const std::string& run_id, const Measurement& m) {
    refused_ = false;
    return insert_measurement(run_id, m);
}

// Works without a stored opening, since the statement then inserts the full row.
bool SqliteStore::end_run(const Run& run) {
    refused_ = false;
    return insert_run(run, kEndRun);
}

bool SqliteStore::add_raw(const RawRecord& raw) {
    refused_ = false;
    return insert_raw(raw);
}

// All or nothing. BEGIN IMMEDIATE takes the write lock at the start, so a busy database shows up
// before any row is bound. After the first failure `ok` keeps the remaining inserts from running.
bool SqliteStore::write_batch(std::span<const Run> runs, std::span<const RawRecord> raws) {
    refused_ = false;
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("a batch");
    bool ok = true;
    for (const RawRecord& raw : raws) ok = ok && insert_raw(raw);
    for (const Run& run : runs) {
        // The whole run at once: its end's statement also writes a run not there yet.
        ok = ok && insert_run(run, kEndRun);
        for (const Measurement& m : run.measurements) ok = ok && insert_measurement(run.id, m);
        if (!ok) break;
    }
    if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    // Here the inserts worked and the commit did not; otherwise the failing insert has already set
    // the error.
    if (ok) fail("a batch");
    const std::string cause = error_;
    const bool refused = refused_;
    // The result is ignored: after some errors SQLite has already rolled back by itself, and this
    // call then just fails.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // Ids read inside the batch may be gone with it.
    stations_.clear();
    programs_.clear();
    error_ = cause;
    refused_ = refused;
    return false;
}

}  // namespace results
