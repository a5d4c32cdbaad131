// Turns the datalog frames of a session into run records: the run's id, times, the station's
// and program's identity and the module's serial, each limit test with a clean label, its
// limits and unit (the integer tests' from the line, the float tests' from the product's
// limits file), and raw records for what belongs to no run or follows no known form.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/formats/datalog.h"
#include "tools/results/run_record.h"
#include "tools/results/store.h"

namespace results {

// A datalog label as records keep it: trimmed, without a trailing "=" or ":" ("WY = " is
// "WY").
std::string clean_label(std::string_view label);

// A random (version 4) UUID from the system's random source: "xxxxxxxx-xxxx-4xxx-yxxx-...".
std::string new_uuid();
// The host clock, UTC milliseconds since the epoch, and its ISO-8601 text
// ("2027-01-01T17:27:38.123Z").
int64_t utc_now_ms();
std::string iso8601(int64_t epoch_ms);
// This PC's host name ("" when it has none).
std::string host_name();

// A product's limits file: a header line "label,low,high,unit", then one limit per line.
// Labels are compared clean; blank lines and lines starting with "#" are skipped.
struct Limit {
    std::string label;
    double low = 0;
    double high = 0;
    std::string unit;
};
class LimitsFile {
public:
    // False with `error` naming the line and its fault; nothing is kept then.
    bool parse(std::string_view text, const std::string& name, std::string& error);
    bool load(const std::string& path, std::string& error);
    const Limit* find(std::string_view label) const;
    const std::vector<Limit>& limits() const { return limits_; }
    const std::string& name() const { return name_; }

private:
    std::vector<Limit> limits_;
    std::string name_;
};

// Why a run failed, for the operator: "FAIL WY 299.8 cd/m² below 450"; "PASS" for a pass.
std::string verdict_line(const Run& run);

class RunBuilder {
public:
    RunBuilder(std::string session, std::string host);

    void set_station(const StationIdentity& s) { station_ = s; }
    void set_program(const ProgramIdentity& p) { program_ = p; }
    const StationIdentity& station() const { return station_; }
    const ProgramIdentity& program() const { return program_; }
    // The limits file float tests take their limits from; none: they have none.
    void set_limits(const LimitsFile* limits) { limits_ = limits; }
    // The module's serial for the next run that begins (and the runs after it, unless
    // another is given); "" for none.
    void set_dut_id(std::string id) { dut_id_ = std::move(id); }

    // What one frame did to the records.
    struct Step {
        bool run_begun = false;    // current() is a new run (begin_run)
        std::optional<Run> ended;  // a run closed by the station: complete
        std::optional<Run> abandoned;  // a run whose end never came: incomplete
        std::optional<Measurement> measurement;  // of current()
        std::optional<RawRecord> raw;
        std::vector<std::string> warnings;  // each at most once per session
    };

    // The handshake that opens a run.
    Step begin_run(int64_t now_ms);
    // Any other frame, as read by parse_datalog_frame. A limit, data or status line outside
    // a run opens one first (its handshake went to another host or before this session).
    Step add(const formats::DatalogRecord& record, int64_t now_ms);
    // The session ends: a run still open is abandoned.
    Step finish(int64_t now_ms);

    const Run* current() const { return open_ ? &run_ : nullptr; }

private:
    void open(int64_t now_ms, Step& step);
    void abandon(Step& step);
    RawRecord raw(const std::string& text, int64_t now_ms);

    std::string session_;
    std::string host_;
    StationIdentity station_;
    ProgramIdentity program_;
    const LimitsFile* limits_ = nullptr;
    std::string dut_id_;
    Run run_;
    bool open_ = false;
    bool from_handshake_ = false;  // the run was seen from its start
    uint64_t raw_seq_ = 0;
    std::set<std::string> sent_labels_;     // float labels seen this session
    std::set<std::string> warned_;          // warnings given this session
    bool checked_file_ = false;             // labels of the file never sent: told once
};

// Writes what one step of `builder` made into `store`, in order: the run begun, its
// measurement, its end, a raw record (a run whose end never came is left as begun:
// incomplete). Null when all went in, else what did not ("a run's end").
const char* write_step(Store& store, const RunBuilder& builder, const RunBuilder::Step& step);

}  // namespace results
