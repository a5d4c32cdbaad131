/*
 * Passes records through a run builder, stamped with the current UTC time, and writes each step it
 * returns to the store. A separate function ends a spooling session by flushing it and naming the
 * file that holds leftover records.
 */
#include "tools/stationctl/datalog_db.h"

#include <cstdio>

namespace stationctl {

// The store is kept by reference and must outlive the sink, because the destructor calls finish,
// which writes to it.
StoreSink::StoreSink(results::Store& store, const results::Run& session)
    : store_(store), builder_(session.session, session.host) {
    builder_.set_station(session.station);
    builder_.set_program(session.program);
    builder_.set_dut_id(session.dut_id);
}

void StoreSink::put(const results::RunBuilder::Step& step) {
    if (!results::write_step(store_, builder_, step)) return;
    if (ok_) std::fprintf(stderr, "stationctl: %s\n", store_.error().c_str());
    ok_ = false;
}

bool StoreSink::write(const DatalogRecord& record) {
    put(builder_.add(record, results::utc_now_ms()));
    return ok_;
}

void StoreSink::finish() { put(builder_.finish(results::utc_now_ms())); }

bool finish_store(results::SpoolingStore& store) {
    // Waiting records are reported first; the early return leaves refused ones unmentioned in that
    // case.
    if (!store.flush() && store.pending() > 0) {
        std::fprintf(stderr,
                     "stationctl: the results database did not take %zu records; they wait in "
                     "%s\n",
                     store.pending(), store.spool_path().c_str());
        return false;
    }
    if (store.rejected() > 0) {
        std::fprintf(stderr, "stationctl: the results database refused %zu records; see %s\n",
                     store.rejected(), store.rejected_path().c_str());
        return false;
    }
    return true;
}

}  // namespace stationctl
