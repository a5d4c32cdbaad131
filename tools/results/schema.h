// The results database's tables, the same in SQLite and PostgreSQL, and their migrations.
//
//   schema_version(version)
//   station(id, main12nc, mainserial, maincaldate, jig12nc, version)     one row per identity
//   program(id, project, nc9, program, author, lib, date)                 one row per identity
//   run(id UUID text, session, host, station_id, program_id, dut_id, started_ms, ended_ms,
//       verdict 'pass'|'fail'|'incomplete', line_count, complete)
//   measurement(run_id, seq, label, value, number, unit, low, high, verdict, aborted, text)
//   raw_record(session, seq, run_id, received_ms, text)
//
// Times are UTC milliseconds since the epoch. Every row has a natural key (run id, run id and
// seq, session and seq, the whole identity), so writing a piece again changes nothing.
#pragma once

#include <string>
#include <vector>

namespace results {

// The version this build writes. A database of a later version is refused.
constexpr int kSchemaVersion = 1;

enum class Dialect { Sqlite, Postgres };

// The statements that take a database from version `from` to kSchemaVersion, in order.
std::vector<std::string> migration_statements(Dialect dialect, int from);

// The message for a database whose version this build does not know.
std::string newer_schema_message(const std::string& where, int found);

}  // namespace results
