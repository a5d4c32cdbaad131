// What a datalog record must hold, field by field, for the tests that read frames into
// records (the decoder's own and the datalog host's).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/formats/datalog.h"

namespace formatstest {

struct Expected {
    unsigned run;
    formats::DatalogRecord::Kind kind;
    std::string label;
    std::string unit;
    std::optional<long long> min, max;
    std::string value;
    std::optional<double> number;
    formats::DatalogRecord::Verdict verdict;
    bool aborted = false;
    std::optional<unsigned long> count = std::nullopt;
};

inline void expect_record(const formats::DatalogRecord& r, const Expected& e) {
    EXPECT_EQ(r.run, e.run);
    EXPECT_EQ(r.kind, e.kind);
    EXPECT_EQ(r.label, e.label);
    EXPECT_EQ(r.unit, e.unit);
    EXPECT_EQ(r.min, e.min);
    EXPECT_EQ(r.max, e.max);
    EXPECT_EQ(r.value, e.value);
    EXPECT_EQ(r.number, e.number);
    EXPECT_EQ(r.verdict, e.verdict);
    EXPECT_EQ(r.aborted, e.aborted);
    EXPECT_EQ(r.count, e.count);
}

}  // namespace formatstest
