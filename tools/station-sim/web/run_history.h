// The runs the station reported on its datalog, as an operator follows them: each run's
// verdict with the reason of a failure ("FAIL WY 299.8 cd/m² below 450"), the session's
// counters and the last runs. The frames are the formats library's datalog records, as
// stationctl's datalog host reads them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/formats/datalog.h"

namespace stationsim::web {

// A test's limits and unit where its frame carries none (float tests), by clean label.
struct TestLimit {
    std::optional<double> low;
    std::optional<double> high;
    std::string unit;
};
using LimitTable = std::map<std::string, TestLimit, std::less<>>;

// Reads a limits file: a header line "label,low,high,unit", then one test a line, a limit
// left empty where there is none ("WY,450,,cd/m²"). False with `error` naming the line.
bool load_limits(const std::string& path, LimitTable& out, std::string& error);

// A datalog label as people read it: trimmed, without a trailing "=" or ":".
std::string clean_label(std::string_view label);

// "FAIL WY 299.8 cd/m² below 450": the failed test, its value and unit, and the limit it
// broke, as far as they are known.
std::string failure_reason(const formats::DatalogRecord& failed, const LimitTable& limits);

struct RunOutcome {
    uint64_t run = 0;  // counted from 1 since the front panel started
    double t_ms = 0;   // station time of its closing line
    bool passed = false;
    std::string reason;  // "PASS", or "FAIL" and why
    unsigned long lines = 0;
};

// The counters and last runs as published to readers.
struct RunsView {
    uint64_t tested = 0, passed = 0, failed = 0;
    std::optional<double> yield;
    std::vector<RunOutcome> last;  // newest first
};

class RunHistory {
public:
    static constexpr size_t kKeep = 20;

    explicit RunHistory(LimitTable limits = {}) : limits_(std::move(limits)) {}

    // A frame from the station, decoded; datalog records move the run on.
    void record(const formats::DatalogRecord& r, double t_ms);
    // The same for a frame's text.
    void frame(std::string_view text, double t_ms) {
        record(formats::parse_datalog_frame(text, 0), t_ms);
    }

    uint64_t tested() const { return passed_ + failed_; }
    uint64_t passed() const { return passed_; }
    uint64_t failed() const { return failed_; }
    std::optional<double> yield() const;  // passed / tested, 0..1
    const std::deque<RunOutcome>& last() const { return last_; }  // newest first
    uint64_t version() const { return tested(); }
    RunsView view() const;

private:
    LimitTable limits_;
    std::optional<formats::DatalogRecord> first_failure_;
    uint64_t passed_ = 0, failed_ = 0;
    std::deque<RunOutcome> last_;
};

}  // namespace stationsim::web
