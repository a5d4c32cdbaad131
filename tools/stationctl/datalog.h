// stationctl's datalog host: switches the station's datalog on, confirms readiness at the
// start of every run, and turns the frames of each run into records (their forms and
// reading: tools/formats/datalog.h).
#pragma once

#include <atomic>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "tools/formats/datalog.h"
#include "tools/stationctl/session.h"

namespace stationctl {

// The records and their reading are the station formats library's.
using formats::DatalogRecord;
using formats::kind_name;
using formats::parse_datalog_frame;
using formats::verdict_name;

// Where records go. Each sink writes a record as soon as it has it and flushes, so an
// interrupted session loses nothing that was received.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void write(const DatalogRecord& record) = 0;
};

// Comma-separated values with a header line; fields quoted where they need it.
//   run,kind,label,unit,min,max,value,number,verdict,aborted,count,text
class CsvSink : public RecordSink {
public:
    explicit CsvSink(FILE* out);
    void write(const DatalogRecord& record) override;

private:
    FILE* out_;
};

// A readable table for the terminal, one line per record.
class TableSink : public RecordSink {
public:
    explicit TableSink(FILE* out);
    void write(const DatalogRecord& record) override;

private:
    FILE* out_;
};

// The datalog host: sends "datalogging", answers every "datalogready%," with
// "startlogging", and writes each other frame to every sink as a record (the "done" that
// answers one of its own commands excepted). Ends when `stop` is set, after `runs` runs
// (0: no limit), or when the station goes away; switches the datalog off
// ("endofdatalogging") on the way out while the station is still there. kExitNoAnswer
// when the station did not confirm "datalogging" within timeout_ms.
int run_datalog_host(Session& session, const std::atomic<bool>& stop, unsigned runs, int timeout_ms,
                     std::span<RecordSink* const> sinks);

}  // namespace stationctl
