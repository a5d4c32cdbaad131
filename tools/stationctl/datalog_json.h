// Datalog records as JSON lines: one object per record and line.
//
//   {"run":1,"kind":"limit","label":"Vcc","unit":"V","value":"3.300000E+00","number":3.3,
//    "verdict":"pass","aborted":false,"text":"Vcc (V)%3.300000E+00,"}
//
// Every record has "run", "kind" and "text" (the frame as sent). Limit records add
// "label", "unit", "value", "number" (null when the value is no number), "verdict" (null
// when aborted) and "aborted", and "min" and "max" for the integer tests; data records
// "label", "value", "number" and "verdict"; status records "verdict" and "count".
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
    bool write(const DatalogRecord& record) override;

    // One record's line, without the line feed.
    static std::string line_of(const DatalogRecord& record);
};

}  // namespace stationctl
