// Datalog records as JSON lines: one object per record and line.
//
//   {"run":1,"kind":"limit","label":"Vcc","unit":"V","value":"3.300000E+00","number":3.3,
//    "verdict":"pass","aborted":false,"text":"Vcc (V)%3.300000E+00,"}
//
// Every record has "run", "kind" and "text" (the frame as sent). Limit records add
// "label" (clean: "WY", not "WY = "), "unit" (a float test's from the limits file),
// "value", "number" (null when the value is no number), "verdict" (null when aborted) and
// "aborted", and "min" and "max" for the integer tests; data records "label", "value",
// "number" and "verdict"; status records "verdict" and "count". After these, every record
// carries its run: "run_id", "session", "host", "received", "started" (ISO-8601 UTC),
// "dut_id", "main12nc", "mainserial", "maincaldate", "jig12nc", "version", "project",
// "nc9", "program", "author", "lib", "date"; limit and data records "seq", "low" and "high"
// (null when the test has none); status records "ended", "duration_ms" and "complete"; raw
// records "seq" (their place in the session) and "run_id" ("" outside a run).
// Bytes that are not UTF-8 are replaced by U+FFFD.
#pragma once

#include <cstdio>
#include <string>

#include "tools/stationctl/datalog.h"

namespace stationctl {

class JsonLinesSink : public StreamSink {
public:
    explicit JsonLinesSink(FILE* out, std::string name = "the JSON output")
        : StreamSink(out, std::move(name)) {}
    bool write(const DatalogRecord& record, const RecordContext& context) override;

    // One record's line, without the line feed.
    static std::string line_of(const DatalogRecord& record, const RecordContext& context = {});
};

}  // namespace stationctl
