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
