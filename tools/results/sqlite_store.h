// Run records in an SQLite file: WAL, so that readers never wait and several hosts can write
// into one file, each waiting its turn (busy timeout) instead of failing.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tools/results/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace results {

class SqliteStore final : public Store {
public:
    // Opens (creating when absent) the database at `path` and brings its schema to the
    // current version. nullptr with `error` naming the cause: a missing folder, a read-only
    // file or folder, a file that is no database, a database of a newer schema version.
    // `busy` (when given) tells whether another writer held the file past the busy timeout.
    static std::unique_ptr<SqliteStore> open(const std::string& path, std::string& error,
                                             int busy_timeout_ms = 30000, bool* busy = nullptr);
    ~SqliteStore() override;

    bool begin_run(const Run& run) override;
    bool add_measurement(const std::string& run_id, const Measurement& m) override;
    bool end_run(const Run& run) override;
    bool add_raw(const RawRecord& raw) override;
    bool write_batch(std::span<const Run> runs, std::span<const RawRecord> raws) override;
    const std::string& error() const override { return error_; }
    bool refused() const override { return refused_; }

private:
    enum Statement { kStation, kStationId, kProgram, kProgramId, kRun, kEndRun, kMeasurement,
                     kRaw, kStatements };
    explicit SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    bool prepare(std::string& error);
    bool fail(const char* what);
    bool insert_run(const Run& run, Statement which);
    bool insert_measurement(const std::string& run_id, const Measurement& m);
    bool insert_raw(const RawRecord& raw);
    bool station_id(const StationIdentity& s, long long& id);
    bool program_id(const ProgramIdentity& p, long long& id);
    bool step(Statement which);

    sqlite3* db_;
    std::string path_;
    sqlite3_stmt* statements_[kStatements] = {};
    std::map<std::string, long long> stations_;  // by identity_key()
    std::map<std::string, long long> programs_;
    std::string error_;
    bool refused_ = false;
};

}  // namespace results
