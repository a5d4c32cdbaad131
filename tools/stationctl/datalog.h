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
// interrupted session loses nothing that was received; every write and flush is checked.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // False when the record could not be written whole: the output has failed.
    virtual bool write(const DatalogRecord& record) = 0;
    // Why the output failed ("runs.csv: No space left on device"), or "".
    virtual std::string failure() const { return {}; }
};

// A sink on a stdio stream: `name` names the output in the failure text. Once a write
// failed, the sink writes nothing more.
class StreamSink : public RecordSink {
public:
    StreamSink(FILE* out, std::string name) : out_(out), name_(std::move(name)) {}
    std::string failure() const override { return failure_; }
    bool ok() const { return failure_.empty(); }

protected:
    // Writes `text` and flushes; false (the failure noted) when either fails.
    bool put(std::string_view text);

private:
    FILE* out_;
    std::string name_;
    std::string failure_;
};

// Comma-separated values with a header line; fields quoted where they need it.
//   run,kind,label,unit,min,max,value,number,verdict,aborted,count,text
class CsvSink : public StreamSink {
public:
    explicit CsvSink(FILE* out, std::string name = "the CSV output");
    bool write(const DatalogRecord& record) override;
};

// A readable table for the terminal, one line per record.
class TableSink : public StreamSink {
public:
    explicit TableSink(FILE* out, std::string name = "standard output");
    bool write(const DatalogRecord& record) override;
};

// The datalog host: sends "datalogging", answers every "datalogready%," with
// "startlogging", and writes each other frame to every sink as a record (the "done" that
// answers one of its own commands excepted). Ends when `stop` is set, after `runs` runs
// (0: no limit), or when the station goes away; switches the datalog off
// ("endofdatalogging") on the way out while the station is still there. kExitNoAnswer
// when the station did not confirm "datalogging" within timeout_ms; kExitOutput when a
// sink failed, which ends the session at once (named on the error stream).
int run_datalog_host(Session& session, const std::atomic<bool>& stop, unsigned runs,
                     Millis timeout_ms, std::span<RecordSink* const> sinks);

}  // namespace stationctl
