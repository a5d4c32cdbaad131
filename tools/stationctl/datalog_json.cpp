/*
 * Turns one record and its context into a single line of JSON. The record's kind decides the first
 * fields; the run, the measurement and the raw record then add theirs when the context has them,
 * so a record without context still gives a valid, shorter line. Keys keep the order in which they
 * are first assigned, which makes the order of the statements the order of the output.
 */
#include "tools/stationctl/datalog_json.h"

#include <nlohmann/json.hpp>

namespace stationctl {

std::string JsonLinesSink::line_of(const DatalogRecord& r, const RecordContext& c) {
    using Kind = DatalogRecord::Kind;
    using Verdict = DatalogRecord::Verdict;
    nlohmann::ordered_json j;
    j["run"] = r.run;
    j["kind"] = kind_name(r.kind);
    // The return type is spelled out because the two returns differ in type; nullptr becomes a
    // JSON null.
    const auto verdict = [&]() -> nlohmann::ordered_json {
        if (r.verdict == Verdict::None) return nullptr;
        return verdict_name(r.verdict);
    };
    const auto number = [&]() -> nlohmann::ordered_json {
        if (!r.number) return nullptr;
        return *r.number;
    };
    switch (r.kind) {
        case Kind::Limit:
            // The measurement's label and unit win over the record's own when there is a
            // measurement.
            j["label"] = c.measurement ? c.measurement->label : r.label;
            j["unit"] = c.measurement ? c.measurement->unit : r.unit;
            if (r.min) j["min"] = *r.min;
            if (r.max) j["max"] = *r.max;
            j["value"] = r.value;
            j["number"] = number();
            j["verdict"] = verdict();
            j["aborted"] = r.aborted;
            break;
        case Kind::Data:
            j["label"] = c.measurement ? c.measurement->label : r.label;
            j["value"] = r.value;
            j["number"] = number();
            j["verdict"] = verdict();
            break;
        case Kind::Status:
            j["verdict"] = verdict();
            j["count"] = r.count.value_or(0);
            break;
        case Kind::Raw:
            break;
    }
    j["text"] = r.text;
    if (const results::Run* run = c.run) {
        j["run_id"] = run->id;
        j["session"] = run->session;
        j["host"] = run->host;
        // Zero counts as no receive time and leaves the key out, which lets the raw record supply
        // it further down.
        if (c.received_ms) j["received"] = results::iso8601(c.received_ms);
        j["started"] = results::iso8601(run->started_ms);
        j["dut_id"] = run->dut_id;
        j["main12nc"] = run->station.main12nc;
        j["mainserial"] = run->station.mainserial;
        j["maincaldate"] = run->station.maincaldate;
        j["jig12nc"] = run->station.jig12nc;
        j["version"] = run->station.version;
        j["project"] = run->program.project;
        j["nc9"] = run->program.nc9;
        j["program"] = run->program.program;
        j["author"] = run->program.author;
        j["lib"] = run->program.lib;
        j["date"] = run->program.date;
        if (r.kind == Kind::Status && run->ended_ms) {
            j["ended"] = results::iso8601(*run->ended_ms);
            // Milliseconds: a run started at 1000 and ended at 3500 gives 2500.
            j["duration_ms"] = *run->ended_ms - run->started_ms;
            j["complete"] = run->complete;
        }
    }
    if (const results::Measurement* m = c.measurement) {
        j["seq"] = m->seq;
        j["low"] = m->low ? nlohmann::ordered_json(*m->low) : nlohmann::ordered_json(nullptr);
        j["high"] = m->high ? nlohmann::ordered_json(*m->high) : nlohmann::ordered_json(nullptr);
    }
    if (const results::RawRecord* raw = c.raw) {
        // Assigning a key that the run has already set replaces its value but keeps its place, so
        // the raw record's session and run_id win.
        j["session"] = raw->session;
        j["seq"] = raw->seq;
        j["run_id"] = raw->run_id;
        if (!j.contains("received")) j["received"] = results::iso8601(raw->received_ms);
    }
    // Indent -1 keeps the object on one line, and line feeds inside strings are escaped. The
    // replace handler matters because the default one throws on invalid UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool JsonLinesSink::write(const DatalogRecord& record, const RecordContext& context) {
    return put(line_of(record, context) + "\n");
}

}  // namespace stationctl
