// Where run records go. A store writes each piece as it arrives (a run opened, each
// measurement, the run closed, each raw record), so that a killed host, a pulled cable or a
// dead station loses nothing received: a run whose end never came stays "incomplete".
// Every call returns false with `error()` naming the cause when the write did not happen.
#pragma once

#include <span>
#include <string>

#include "tools/results/run_record.h"

namespace results {

class Store {
public:
    virtual ~Store() = default;
    // A run begins: its id, session, host, start, identities and dut id; verdict "incomplete".
    virtual bool begin_run(const Run& run) = 0;
    // One measurement of the run with id `run_id` (its seq unique within the run).
    virtual bool add_measurement(const std::string& run_id, const Measurement& m) = 0;
    // The run ends: verdict, count, end time, complete.
    virtual bool end_run(const Run& run) = 0;
    virtual bool add_raw(const RawRecord& raw) = 0;
    virtual const std::string& error() const = 0;

    // After a failed call: true when the database refused that piece and would refuse it
    // again (a constraint, a value it cannot take), false when it could not be reached or
    // was busy, so that the same piece may succeed later.
    virtual bool refused() const { return false; }

    // Complete runs with their measurements, and raw records, for loading files written
    // before; a database store writes each batch in one transaction.
    virtual bool write_batch(std::span<const Run> runs, std::span<const RawRecord> raws) {
        for (const RawRecord& raw : raws)
            if (!add_raw(raw)) return false;
        for (const Run& run : runs) {
            if (!begin_run(run)) return false;
            for (const Measurement& m : run.measurements)
                if (!add_measurement(run.id, m)) return false;
            if (!end_run(run)) return false;
        }
        return true;
    }
};

}  // namespace results
