// The datalog host's records as run records in a results database: a sink that turns the
// records of each run into the store's pieces as they arrive (the run opened at its first
// record, each measurement, the run closed at the station's closing line), and frames
// outside the known forms into raw records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/results/run_record.h"
#include "tools/results/spooling_store.h"
#include "tools/results/store.h"
#include "tools/stationctl/datalog.h"
#include "tools/stationctl/session.h"

namespace stationctl {

class StoreSink : public RecordSink {
public:
    // `session` holds what every run of the session shares: session id, host, station and
    // program identity, dut id.
    StoreSink(results::Store& store, const results::Run& session);
    ~StoreSink() override { finish(); }
    bool write(const DatalogRecord& record) override;
    std::string failure() const override {
        return ok_ ? std::string() : "the results database: a record could be kept neither there nor in its spool";
    }
    // A run still open (its closing line never came) is written as incomplete.
    void finish();
    // False once a piece could be put neither in the database nor in its spool.
    bool ok() const { return ok_; }

private:
    void open_run();
    void check(bool written);

    results::Store& store_;
    results::Run session_;
    results::Run run_;
    bool open_ = false;
    uint32_t seq_ = 0;  // the open run's measurements so far
    uint64_t raw_seq_ = 0;
    bool ok_ = true;
};

// `stationctl datalog --db`: the database behind its spool, and the sink that writes into it.
class DatabaseOutput {
public:
    DatabaseOutput(std::unique_ptr<results::SpoolingStore> store, const results::Run& session)
        : store_(std::move(store)), sink_(*store_, session) {}
    RecordSink* sink() { return &sink_; }
    // Closes a run left open and writes what waits in the spool. False, with a message,
    // when records still wait there or could not be kept.
    bool close();

private:
    std::unique_ptr<results::SpoolingStore> store_;
    StoreSink sink_;
};

// Opens the database (a message and nullptr when it refuses to be used) and reads the
// station's identity for the session's runs.
std::unique_ptr<DatabaseOutput> open_database_output(Session& session, const std::string& target,
                                                     int timeout_ms);

// The station's identity as it answers "getvqsinfo", "getprojectinfo" and "version"; an item
// it does not have stays empty. False when the station did not answer.
bool read_identity(Session& session, int timeout_ms, results::StationIdentity& station,
                   results::ProgramIdentity& program);

// UTC milliseconds since the epoch.
int64_t utc_now_ms();

}  // namespace stationctl
