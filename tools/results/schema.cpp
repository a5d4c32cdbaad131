/*
 * Builds the SQL that creates the results tables, from one set of templates that serves both
 * database kinds. migration_statements picks the templates a database still needs by its version
 * number, and in_dialect swaps each placeholder for the type name the chosen dialect uses. The
 * caller has to run the statements in the order given, since run refers to station and program,
 * and measurement refers to run.
 */
#include "tools/results/schema.h"

namespace results {
namespace {

// Version 1, written once for both dialects: {key} for the generated station and program
// ids, {bool} for flags, {real} for numbers.
const char* const kVersion1[] = {
    "CREATE TABLE IF NOT EXISTS station ("
    " id {key},"
    " main12nc TEXT NOT NULL DEFAULT '', mainserial TEXT NOT NULL DEFAULT '',"
    " maincaldate TEXT NOT NULL DEFAULT '', jig12nc TEXT NOT NULL DEFAULT '',"
    " version TEXT NOT NULL DEFAULT '',"
    " UNIQUE (main12nc, mainserial, maincaldate, jig12nc, version))",
    "CREATE TABLE IF NOT EXISTS program ("
    " id {key},"
    " project TEXT NOT NULL DEFAULT '', nc9 TEXT NOT NULL DEFAULT '',"
    " program TEXT NOT NULL DEFAULT '', author TEXT NOT NULL DEFAULT '',"
    " lib TEXT NOT NULL DEFAULT '', date TEXT NOT NULL DEFAULT '',"
    " UNIQUE (project, nc9, program, author, lib, date))",
    "CREATE TABLE IF NOT EXISTS run ("
    " id TEXT PRIMARY KEY,"
    " session TEXT NOT NULL DEFAULT '', host TEXT NOT NULL DEFAULT '',"
    " station_id BIGINT REFERENCES station (id), program_id BIGINT REFERENCES program (id),"
    " dut_id TEXT NOT NULL DEFAULT '',"
    " started_ms BIGINT NOT NULL, ended_ms BIGINT,"
    " verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail', 'incomplete')),"
    " line_count INTEGER, complete {bool} NOT NULL)",
    "CREATE TABLE IF NOT EXISTS measurement ("
    " run_id TEXT NOT NULL REFERENCES run (id), seq INTEGER NOT NULL,"
    " label TEXT NOT NULL, value TEXT NOT NULL, number {real}, unit TEXT NOT NULL,"
    " low {real}, high {real}, verdict TEXT NOT NULL, aborted {bool} NOT NULL,"
    " text TEXT NOT NULL,"
    " PRIMARY KEY (run_id, seq))",
    "CREATE TABLE IF NOT EXISTS raw_record ("
    " session TEXT NOT NULL, seq BIGINT NOT NULL, run_id TEXT,"
    " received_ms BIGINT NOT NULL, text TEXT NOT NULL,"
    " PRIMARY KEY (session, seq))",
    "CREATE INDEX IF NOT EXISTS run_started ON run (started_ms)",
    "CREATE INDEX IF NOT EXISTS run_station ON run (station_id)",
    "CREATE INDEX IF NOT EXISTS run_program ON run (program_id)",
    "CREATE INDEX IF NOT EXISTS run_dut ON run (dut_id)",
    "CREATE INDEX IF NOT EXISTS measurement_label ON measurement (label)",
};

// The search resumes behind the inserted text, so a replacement that contained the placeholder
// itself could not loop for ever. With "{bool}" at 20 and "BOOLEAN" put in, the next search starts
// at 27.
void replace_all(std::string& s, const std::string& what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

// Works on its own copy, so the shared templates stay as they are. Both forms of {key} let the
// database hand out the number when an insert leaves out id: PostgreSQL from a sequence, SQLite
// because INTEGER PRIMARY KEY is the row number.
std::string in_dialect(std::string statement, Dialect dialect) {
    const bool pg = dialect == Dialect::Postgres;
    replace_all(statement, "{key}", pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY");
    replace_all(statement, "{bool}", pg ? "BOOLEAN" : "INTEGER");
    replace_all(statement, "{real}", pg ? "DOUBLE PRECISION" : "REAL");
    return statement;
}

}  // namespace

// A new database counts as version 0 and gets all ten statements; from = 1 gives an empty list.
std::vector<std::string> migration_statements(Dialect dialect, int from) {
    std::vector<std::string> out;
    if (from < 1)
        for (const char* s : kVersion1) out.push_back(in_dialect(s, dialect));
    // Later versions append their steps here, each guarded by `from < N`.
    return out;
}

// The text starts with `where`, so a caller can put words before it. "DB" and 2 give "DB holds
// results schema version 2; this stationctl knows versions up to 1: use a newer stationctl".
std::string newer_schema_message(const std::string& where, int found) {
    return where + " holds results schema version " + std::to_string(found) +
           "; this stationctl knows versions up to " + std::to_string(kSchemaVersion) +
           ": use a newer stationctl";
}

}  // namespace results
