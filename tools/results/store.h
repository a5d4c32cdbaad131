// Where run records go. A store writes each piece as it arrives (a run opened, each
// measurement, the run closed, each raw record), so that a killed host, a pulled cable or a
// dead station loses nothing received: a run whose end never came stays "incomplete".
// Every call returns false with `error()` naming the cause when the write did not happen.
#pragma once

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
};

}  // namespace results
