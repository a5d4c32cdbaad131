// A run as a factory keeps it: who tested what, when, on which station with which program,
// each measurement with its limits and unit, and the verdict. The datalog host builds these
// from the station's frames and its answers; every store (CSV, JSON lines, SQLite,
// PostgreSQL) writes the same fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace results {

// The station as it answers for itself: "getvqsinfo" items and its "version" answer.
struct StationIdentity {
    std::string main12nc;
    std::string mainserial;
    std::string maincaldate;
    std::string jig12nc;
    std::string version;
    bool operator==(const StationIdentity&) const = default;
};

// The test program as the station answers "getprojectinfo" for it.
struct ProgramIdentity {
    std::string project;
    std::string nc9;
    std::string program;
    std::string author;
    std::string lib;
    std::string date;
    bool operator==(const ProgramIdentity&) const = default;
};

// One limit test of a run. Integer tests carry their limits in the frame; a float test's
// limits and unit come from the product's limits file.
struct Measurement {
    uint32_t seq = 0;    // the run's own order, from 1
    std::string label;   // trimmed, without the trailing "=" or ":"
    std::string value;   // as sent; empty for a test of an abandoned run
    std::optional<double> number;
    std::string unit;    // "V", "A", "cd/m²", ...; empty when unknown
    std::optional<double> low;
    std::optional<double> high;
    std::string verdict;  // "pass", "fail", or "" for a test of an abandoned run
    bool aborted = false;
    std::string text;     // the frame as the station sent it
};

// Times are UTC, milliseconds since the epoch on the host's clock; text outputs write them
// as ISO-8601 ("2027-01-01T17:27:38.123Z").
struct Run {
    std::string id;       // UUID, unique across sessions and stations
    std::string session;  // UUID of the datalog host's session
    std::string host;     // the PC's host name
    int64_t started_ms = 0;
    std::optional<int64_t> ended_ms;  // none while the run goes on, or when its end never came
    StationIdentity station;
    ProgramIdentity program;
    std::string dut_id;   // the module's serial, when the operator gave one
    std::string verdict;  // "pass", "fail", or "incomplete" until the station's closing line
    std::optional<uint32_t> count;  // the station's closing count of limit-test lines
    bool complete = false;          // the closing line came
    std::vector<Measurement> measurements;
};

// A frame the station sent outside a run, or one that follows no known form: kept whole.
struct RawRecord {
    std::string session;
    uint64_t seq = 0;    // the session's own order of raw records, from 1
    std::string run_id;  // empty outside a run
    int64_t received_ms = 0;
    std::string text;
};

}  // namespace results
