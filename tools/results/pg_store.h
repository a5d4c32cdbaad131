// Run records in a PostgreSQL database through libpq, so that every station of a line writes
// into one server. A lost connection is opened again on the next call.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tools/results/store.h"

struct pg_conn;
struct pg_result;

namespace results {

class PgStore final : public Store {
public:
    // Connects to `uri` ("postgresql://..."; a connect timeout of 5 s unless it names one)
    // and brings the schema to the current version. nullptr with `error` naming the cause;
    // `unreachable` tells whether the server did not answer (as against refusing).
    static std::unique_ptr<PgStore> open(const std::string& uri, std::string& error,
                                         bool* unreachable = nullptr);
    ~PgStore() override;

    bool begin_run(const Run& run) override;
    bool add_measurement(const std::string& run_id, const Measurement& m) override;
    bool end_run(const Run& run) override;
    bool add_raw(const RawRecord& raw) override;
    bool write_batch(std::span<const Run> runs, std::span<const RawRecord> raws) override;
    const std::string& error() const override { return error_; }
    bool refused() const override { return refused_; }

private:
    explicit PgStore(std::string uri);
    bool connect(std::string& error, bool& unreachable);
    bool usable();
    bool exec(const char* statement, std::initializer_list<const std::string*> params,
              const char* what, long long* id = nullptr);
    bool fail(pg_result* result, const char* what);
    bool insert_run(const Run& run, bool opening);
    bool insert_measurement(const std::string& run_id, const Measurement& m);
    bool insert_raw(const RawRecord& raw);
    bool station_id(const StationIdentity& s, long long& id);
    bool program_id(const ProgramIdentity& p, long long& id);

    std::string uri_;
    std::string shown_;  // the URI without its password, for messages
    pg_conn* conn_ = nullptr;
    std::map<std::string, long long> stations_;  // by identity_key()
    std::map<std::string, long long> programs_;
    std::string error_;
    bool refused_ = false;
};

// The URI with its password (if any) replaced by "***".
std::string without_password(const std::string& uri);

}  // namespace results
