// Datalog records into a results database outside a station session: a writer that builds
// the runs of a stream of records with the datalog host's own run builder and writes each
// piece as it comes (for loads and measurements that have records but no station), and
// the end of a `stationctl datalog --db` session: what still waits in the spool is named.
#pragma once

#include <string>

#include "tools/results/run_builder.h"
#include "tools/results/run_record.h"
#include "tools/results/spooling_store.h"
#include "tools/results/store.h"
#include "tools/stationctl/datalog.h"

namespace stationctl {

class StoreSink {
public:
    // `session` holds what every run shares: session id, host, station and program
    // identity, dut id.
    StoreSink(results::Store& store, const results::Run& session);
    ~StoreSink() { finish(); }
    StoreSink(const StoreSink&) = delete;
    StoreSink& operator=(const StoreSink&) = delete;
    // A run opens at its first record and closes at the station's closing line. False once
    // a piece could be put neither in the database nor in its spool.
    bool write(const DatalogRecord& record);
    // A run still open (its closing line never came) stays incomplete.
    void finish();
    bool ok() const { return ok_; }

private:
    void put(const results::RunBuilder::Step& step);

    results::Store& store_;
    results::RunBuilder builder_;
    bool ok_ = true;
};

// The end of a session with a results database: the spool written into it where it can
// be. False, with a message, when records still wait in the spool or were refused.
bool finish_store(results::SpoolingStore& store);

}  // namespace stationctl
