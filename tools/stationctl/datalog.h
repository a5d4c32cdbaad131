// stationctl's datalog host: switches the station's datalog on, confirms readiness at the
// start of every run, and turns the frames of each run into records.
//
// The station sends one frame per limit test while a run goes on:
//
//   Vcc (V)%3.300000E+00,              label, unit tag " (A)%", " (V)%" or "%", value,
//   Icc (A)%2.500000E-01_E,            "," on pass, "_E," on fail
//   Lines (Max=16,Min=16)%16,          integer tests: the limits instead of a unit tag
//   Vcc (V)%,   Lines (Max=16,Min=16)%,<space>    a test of an abandoned run: no value
//
// and closes the run with "Error Status % Pass!N" or "Error Status % Fail!N", N being the
// number of limit-test lines of that run. "data_NAME=VALUE" frames (with "_E" and a line
// feed when failed) come from the test program's own datalog calls. Any other frame, or
// one that does not follow these forms, is kept whole as a raw record.
#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/stationctl/session.h"

namespace stationctl {

struct DatalogRecord {
    enum class Kind { Limit, Data, Status, Raw };
    enum class Verdict { None, Pass, Fail };

    unsigned run = 1;  // runs counted from 1, from where stationctl started listening
    Kind kind = Kind::Raw;
    std::string text;  // the frame as the station sent it
    std::string label;
    std::string unit;              // "A", "V" or empty
    std::optional<long long> min;  // the limits of an integer test
    std::optional<long long> max;
    std::string value;                // the value as sent, empty when the test was aborted
    std::optional<double> number;     // the value as a number, when it starts with one
    Verdict verdict = Verdict::None;  // None for an aborted test and a raw record
    bool aborted = false;
    std::optional<unsigned long> count;  // status: the run's limit-test lines
};

// One frame as a record of run `run`.
DatalogRecord parse_datalog_frame(std::string_view text, unsigned run);

// The words used for kinds and verdicts in every output.
const char* kind_name(DatalogRecord::Kind kind);
const char* verdict_name(DatalogRecord::Verdict verdict);  // "" for None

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
