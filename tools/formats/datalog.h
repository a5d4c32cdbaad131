// The datalog frames the station sends to the host, one per response frame, and the
// records made from them. While a run goes on, one frame per limit test:
//
//   Vcc (V)%3.300000E+00,              label, unit tag " (A)%", " (V)%" or "%", value,
//   Icc (A)%2.500000E-01_E,            "," on pass, "_E," on fail
//   Lines (Max=16,Min=16)%16,          integer tests: the limits instead of a unit tag
//   Vcc (V)%,   Lines (Max=16,Min=16)%,<space>    a test of an abandoned run: no value
//
// and the run closes with "Error Status % Pass!N" or "Error Status % Fail!N", N being the
// number of limit-test lines of that run. "data_NAME=VALUE" frames (with "_E" and a line
// feed when failed) come from the test program's own datalog calls. The run opens with the
// handshake "datalogready%," when the host has switched the datalog on. Any other frame,
// or one that does not follow these forms, is a raw record, kept whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/formats/record.h"

namespace formats {

// The frame that asks the host to confirm it is ready for a run's datalog.
inline constexpr std::string_view kDatalogReady = "datalogready%,";

struct DatalogRecord : Record {
    enum class Kind { Limit, Data, Status, Raw };
    enum class Verdict { None, Pass, Fail };

    Kind kind = Kind::Raw;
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

}  // namespace formats
