#include "tools/results/pg_store.h"

#include <libpq-fe.h>

#include <charconv>
#include <optional>
#include <vector>

#include "tools/results/identity_key.h"
#include "tools/results/schema.h"
#include "tools/results/utf8.h"

namespace results {
namespace {

using Param = std::optional<std::string>;

std::string trimmed(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& c : s)
        if (c == '\n' || c == '\t') c = ' ';
    return s;
}

template <class T>
Param number_param(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *v);
    return std::string(buffer, end);
}

Param text_or_null(const std::string& s) { return s.empty() ? Param() : Param(s); }

void ignore_notice(void*, const char*) {}

constexpr const char* kInsertRun =
    "INSERT INTO run (id, session, host, station_id, program_id, dut_id, started_ms, ended_ms,"
    " verdict, line_count, complete) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)";

}  // namespace

std::string without_password(const std::string& uri) {
    // postgresql://user:password@host...
    const size_t scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    const size_t at = uri.find('@', scheme + 3);
    const size_t slash = uri.find('/', scheme + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return uri;
    const size_t colon = uri.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return uri;
    return uri.substr(0, colon + 1) + "***" + uri.substr(at);
}

PgStore::PgStore(std::string uri) : uri_(std::move(uri)), shown_(without_password(uri_)) {}

PgStore::~PgStore() {
    if (conn_) PQfinish(conn_);
}

bool PgStore::connect(std::string& error, bool& unreachable) {
    if (conn_) PQfinish(conn_);
    // The URI's own parameters come after the default timeout and so override it.
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"5", uri_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (PQstatus(conn_) == CONNECTION_OK) {
        PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
        return true;
    }
    error = "the PostgreSQL server at " + shown_ + " does not answer: " +
            trimmed(PQerrorMessage(conn_));
    // An answer that refuses us (a wrong password, no such database) is no outage.
    const std::string message = PQerrorMessage(conn_);
    unreachable = message.find("authentication") == std::string::npos &&
                  message.find("does not exist") == std::string::npos &&
                  message.find("invalid") == std::string::npos;
    if (!unreachable)
        error = "the PostgreSQL server at " + shown_ + " refuses the connection: " +
                trimmed(PQerrorMessage(conn_));
    return false;
}

std::unique_ptr<PgStore> PgStore::open(const std::string& uri, std::string& error,
                                       bool* unreachable) {
    std::unique_ptr<PgStore> store(new PgStore(uri));
    bool down = false;
    if (unreachable) *unreachable = false;
    if (!store->connect(error, down)) {
        if (unreachable) *unreachable = down;
        return nullptr;
    }
    const std::string where = "the results database at " + store->shown_;
    pg_conn* c = store->conn_;
    const auto run = [&](const std::string& sql) -> PGresult* {
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return r;
        error = "cannot use " + where + ": " + trimmed(PQresultErrorMessage(r));
        PQclear(r);
        PQclear(PQexec(c, "ROLLBACK"));
        return nullptr;
    };
    // The schema, brought up to date under a lock so that hosts starting at once migrate once.
    PGresult* r = run("BEGIN");
    if (!r) return nullptr;
    PQclear(r);
    if (!(r = run("SELECT pg_advisory_xact_lock(20270101)"))) return nullptr;
    PQclear(r);
    if (!(r = run("SELECT to_regclass('schema_version') IS NOT NULL"))) return nullptr;
    const bool has_table = PQntuples(r) == 1 && std::string(PQgetvalue(r, 0, 0)) == "t";
    PQclear(r);
    int version = 0;
    if (has_table) {
        if (!(r = run("SELECT coalesce(max(version), 0) FROM schema_version"))) return nullptr;
        version = std::atoi(PQgetvalue(r, 0, 0));
        PQclear(r);
    }
    if (version > kSchemaVersion) {
        PQclear(PQexec(c, "ROLLBACK"));
        error = "cannot use " + newer_schema_message(where, version);
        return nullptr;
    }
    if (version < kSchemaVersion) {
        std::vector<std::string> steps = migration_statements(Dialect::Postgres, version);
        steps.push_back("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        steps.push_back("DELETE FROM schema_version");
        steps.push_back("INSERT INTO schema_version (version) VALUES (" +
                        std::to_string(kSchemaVersion) + ")");
        for (const std::string& s : steps) {
            if (!(r = run(s))) return nullptr;
            PQclear(r);
        }
    }
    if (!(r = run("COMMIT"))) return nullptr;
    PQclear(r);
    return store;
}

bool PgStore::usable() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return true;
    bool unreachable = true;
    std::string error;
    if (connect(error, unreachable)) return true;
    error_ = error;
    refused_ = false;
    return false;
}

bool PgStore::fail(PGresult* result, const char* what) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string cls = state ? std::string(state, 2) : "";
    const bool connection_lost = PQstatus(conn_) != CONNECTION_OK;
    refused_ = !connection_lost && !cls.empty() && cls != "08" && cls != "53" && cls != "57" &&
               cls != "40" && cls != "58";
    error_ = "the results database at " + shown_ + " did not take " + what + ": " +
             trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    PQclear(result);
    return false;
}

bool PgStore::exec(const char* statement, std::initializer_list<const std::string*> params,
                   const char* what, long long* id) {
    std::vector<std::string> fixed;  // texts that were not UTF-8, made so
    fixed.reserve(params.size());
    std::vector<const char*> values;
    for (const std::string* p : params) {
        if (p && !is_utf8(*p)) p = &fixed.emplace_back(as_utf8(*p));
        values.push_back(p ? p->c_str() : nullptr);
    }
    PGresult* r = PQexecParams(conn_, statement, static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return fail(r, what);
    if (id) {
        if (PQntuples(r) != 1) {
            PQclear(r);
            error_ = std::string("the results database at ") + shown_ + " lost " + what;
            refused_ = false;
            return false;
        }
        *id = std::atoll(PQgetvalue(r, 0, 0));
    }
    PQclear(r);
    return true;
}

bool PgStore::station_id(const StationIdentity& s, long long& id) {
    const std::string key = identity_key(s);
    if (const auto found = stations_.find(key); found != stations_.end()) {
        id = found->second;
        return true;
    }
    const auto params = {&s.main12nc, &s.mainserial, &s.maincaldate, &s.jig12nc, &s.version};
    if (!exec("INSERT INTO station (main12nc, mainserial, maincaldate, jig12nc, version)"
              " VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
              params, "the station") ||
        !exec("SELECT id FROM station WHERE main12nc = $1 AND mainserial = $2 AND"
              " maincaldate = $3 AND jig12nc = $4 AND version = $5",
              params, "the station", &id))
        return false;
    stations_[key] = id;
    return true;
}

bool PgStore::program_id(const ProgramIdentity& p, long long& id) {
    const std::string key = identity_key(p);
    if (const auto found = programs_.find(key); found != programs_.end()) {
        id = found->second;
        return true;
    }
    const auto params = {&p.project, &p.nc9, &p.program, &p.author, &p.lib, &p.date};
    if (!exec("INSERT INTO program (project, nc9, program, author, lib, date)"
              " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
              params, "the program") ||
        !exec("SELECT id FROM program WHERE project = $1 AND nc9 = $2 AND program = $3 AND"
              " author = $4 AND lib = $5 AND date = $6",
              params, "the program", &id))
        return false;
    programs_[key] = id;
    return true;
}

bool PgStore::insert_run(const Run& run, bool opening) {
    long long station = 0, program = 0;
    if (!station_id(run.station, station) || !program_id(run.program, program)) return false;
    const std::string station_text = std::to_string(station);
    const std::string program_text = std::to_string(program);
    const std::string started = std::to_string(run.started_ms);
    const Param ended = opening ? Param() : number_param(run.ended_ms);
    const std::string verdict = opening ? "incomplete" : run.verdict;
    const Param count = opening ? Param() : number_param(run.count);
    const std::string complete = !opening && run.complete ? "true" : "false";
    const std::string statement =
        std::string(kInsertRun) +
        (opening ? " ON CONFLICT (id) DO NOTHING"
                 : " ON CONFLICT (id) DO UPDATE SET ended_ms = excluded.ended_ms,"
                   " verdict = excluded.verdict, line_count = excluded.line_count,"
                   " complete = excluded.complete");
    return exec(statement.c_str(),
                {&run.id, &run.session, &run.host, &station_text, &program_text, &run.dut_id,
                 &started, ended ? &*ended : nullptr, &verdict, count ? &*count : nullptr,
                 &complete},
                opening ? "the opening of a run" : "the end of a run");
}

bool PgStore::insert_measurement(const std::string& run_id, const Measurement& m) {
    const std::string seq = std::to_string(m.seq);
    const Param number = number_param(m.number), low = number_param(m.low),
                high = number_param(m.high);
    const std::string aborted = m.aborted ? "true" : "false";
    return exec(
        "INSERT INTO measurement (run_id, seq, label, value, number, unit, low, high, verdict,"
        " aborted, text) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)"
        " ON CONFLICT DO NOTHING",
        {&run_id, &seq, &m.label, &m.value, number ? &*number : nullptr, &m.unit,
         low ? &*low : nullptr, high ? &*high : nullptr, &m.verdict, &aborted, &m.text},
        "a measurement");
}

bool PgStore::insert_raw(const RawRecord& raw) {
    const std::string seq = std::to_string(raw.seq);
    const std::string received = std::to_string(raw.received_ms);
    const Param run_id = text_or_null(raw.run_id);
    return exec("INSERT INTO raw_record (session, seq, run_id, received_ms, text)"
                " VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                {&raw.session, &seq, run_id ? &*run_id : nullptr, &received, &raw.text},
                "a raw record");
}

bool PgStore::begin_run(const Run& run) {
    refused_ = false;
    return usable() && insert_run(run, true);
}

bool PgStore::add_measurement(const std::string& run_id, const Measurement& m) {
    refused_ = false;
    return usable() && insert_measurement(run_id, m);
}

bool PgStore::end_run(const Run& run) {
    refused_ = false;
    return usable() && insert_run(run, false);
}

bool PgStore::add_raw(const RawRecord& raw) {
    refused_ = false;
    return usable() && insert_raw(raw);
}

bool PgStore::write_batch(std::span<const Run> runs, std::span<const RawRecord> raws) {
    refused_ = false;
    if (!usable() || !exec("BEGIN", {}, "a batch")) return false;
    bool ok = true;
    for (const RawRecord& raw : raws) ok = ok && insert_raw(raw);
    for (const Run& run : runs) {
        ok = ok && insert_run(run, true);
        for (const Measurement& m : run.measurements) ok = ok && insert_measurement(run.id, m);
        ok = ok && insert_run(run, false);
        if (!ok) break;
    }
    if (ok && exec("COMMIT", {}, "a batch")) return true;
    const std::string cause = error_;
    const bool refused = refused_;
    if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
    stations_.clear();
    programs_.clear();
    error_ = cause;
    refused_ = refused;
    return false;
}

}  // namespace results
