// stationctl's datalog host: switches the station's datalog on, confirms readiness at the
// start of every run, and turns the frames of each run into records (their forms and
// reading: tools/formats/datalog.h).
#pragma once

#include <atomic>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/formats/datalog.h"
#include "tools/results/run_builder.h"
#include "tools/results/store.h"
#include "tools/stationctl/session.h"

namespace stationctl {

// The records and their reading are the station formats library's.
using formats::DatalogRecord;
using formats::kind_name;
using formats::parse_datalog_frame;
using formats::verdict_name;

// What the host knows of a record beyond its frame: the run it belongs to as built so far
// (for the closing line, the closed run), the measurement a limit or data line made, the
// raw record of a frame that belongs to no run or follows no known form, and when it came
// (host clock, UTC ms).
struct RecordContext {
    const results::Run* run = nullptr;
    const results::Measurement* measurement = nullptr;
    const results::RawRecord* raw = nullptr;
    int64_t received_ms = 0;
};

// Where records go. Each sink writes a record as soon as it has it and flushes, so an
// interrupted session loses nothing that was received; every write and flush is checked.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // False when the record could not be written whole: the output has failed.
    virtual bool write(const DatalogRecord& record, const RecordContext& context) = 0;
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

// Comma-separated values with a header line; fields quoted where they need it. The first
// twelve columns are those of files written before run records were kept (`label` is now
// clean, `unit` also a float test's unit from the limits file; `min` and `max` stay the
// integer tests' limits as sent); the rest follow:
//   run,kind,label,unit,min,max,value,number,verdict,aborted,count,text,
//   run_id,session,host,received,started,ended,duration_ms,complete,dut_id,
//   main12nc,mainserial,maincaldate,jig12nc,version,project,nc9,program,author,lib,date,
//   seq,low,high
// Times are ISO-8601 UTC; `seq` is a measurement's place in its run, or a raw record's in
// the session; `low` and `high` are every test's limits (from its line or the limits file);
// `ended`, `duration_ms` and `complete` are filled on the run's closing line.
class CsvSink : public StreamSink {
public:
    explicit CsvSink(FILE* out, std::string name = "the CSV output");
    bool write(const DatalogRecord& record, const RecordContext& context) override;
};

// A readable table for the terminal, one line per record; a run's closing line gives its
// verdict with the reason of a failure ("FAIL WY 299.8 cd/m² below 450").
class TableSink : public StreamSink {
public:
    explicit TableSink(FILE* out, std::string name = "standard output");
    bool write(const DatalogRecord& record, const RecordContext& context) override;
};

// How a session of the datalog host goes beyond its frames.
struct DatalogOptions {
    unsigned runs = 0;  // stop after this many runs (0: no limit)
    Millis timeout_ms = 5000;
    // Read the station's and program's identity at the start, and again after a run once
    // `identity_refresh_ms` have passed since the last read (another host's setvqsinfo,
    // a new calibration date), so that the reads never hold up a line's next runs.
    bool identify = true;
    Millis identity_refresh_ms = 30000;
    // Float tests' limits and units; none: they have none.
    const results::LimitsFile* limits = nullptr;
    std::string dut_id;   // the module's serial for every run, unless one is typed
    int dut_fd = -1;      // lines typed or scanned here name the next run's module
    results::Store* store = nullptr;  // each piece written as it arrives
    FILE* messages = stderr;          // warnings and notes for the operator
};

// The station's identity, as it answers "getvqsinfo", "version" and "getprojectinfo".
// Frames of the datalog that come meanwhile are kept in `pending` for the frame loop
// (a handshake answered at once); an item the station refuses stays empty. False when the
// station stopped answering (the rest stays empty).
struct PendingFrame {
    std::string text;
    bool confirmed = false;  // a handshake already answered with "startlogging"
};
bool read_identity(Session& session, Millis timeout_ms, results::StationIdentity& station,
                   results::ProgramIdentity& program, std::vector<PendingFrame>& pending,
                   unsigned& awaited);

// The datalog host: sends "datalogging", answers every "datalogready%," with
// "startlogging", and writes each other frame to every sink as a record (the "done" that
// answers one of its own commands excepted). Ends when `stop` is set, after `runs` runs
// (0: no limit), or when the station goes away; switches the datalog off
// ("endofdatalogging") on the way out while the station is still there. kExitNoAnswer
// when the station did not confirm "datalogging" within timeout_ms; kExitOutput when a
// sink failed, which ends the session at once (named on the error stream).
//
// Each run becomes a results::Run (results/run_builder.h); with a store, each piece of it
// is written there as it arrives, and a store that refuses a write ends the session with
// kExitOutput as a failed sink does.
int run_datalog_host(Session& session, const std::atomic<bool>& stop,
                     const DatalogOptions& options, std::span<RecordSink* const> sinks);
int run_datalog_host(Session& session, const std::atomic<bool>& stop, unsigned runs,
                     Millis timeout_ms, std::span<RecordSink* const> sinks);

}  // namespace stationctl
