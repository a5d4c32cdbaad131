/*
 * Turns decoded datalog records into run outcomes. The first failing limit or data record of a run
 * is held until a status record closes the run, and then gives the reason, worded with the limits
 * read from a file. A ready handshake drops whatever failure was held. Outcomes go to a bounded
 * list, newest first, beside the passed and failed counters, and a view copies all of it for
 * readers. Nothing here locks, so the caller must serialize calls on one history.
 */
#include "tools/station-sim/web/run_history.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <vector>

namespace stationsim::web {
namespace {

using Record = formats::DatalogRecord;

// Six significant digits without trailing zeros: 450.0 becomes "450" and 299.8 stays "299.8".
std::string number_text(double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%g", v);
    return t;
}

// Starts with one empty field, so "WY,450,,cd/m²" gives four fields, the third empty. There is no
// quoting: a comma always splits. Carriage returns are dropped so that files with CRLF line ends
// match too.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ',')
            out.emplace_back();
        else if (c != '\r')
            out.back() += c;
    }
    return out;
}

// Empty text succeeds and leaves `out` unset, meaning no limit. Otherwise the number must use up
// the whole text, so "450x" is refused.
bool limit_of(const std::string& text, std::optional<double>& out) {
    if (text.empty()) return true;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = v;
    return true;
}

}  // namespace

bool load_limits(const std::string& path, LimitTable& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || fields(line) != std::vector<std::string>{"label", "low", "high", "unit"}) {
        error = path + ": line 1: not the header \"label,low,high,unit\"";
        return false;
    }
    for (int n = 2; std::getline(in, line); ++n) {
        if (line.empty() || line == "\r") continue;
        const std::vector<std::string> f = fields(line);
        TestLimit limit;
        const std::string label = f.empty() ? "" : clean_label(f[0]);
        if (f.size() != 4 || label.empty() || !limit_of(f[1], limit.low) ||
            !limit_of(f[2], limit.high)) {
            error = path + ": line " + std::to_string(n) + ": not \"label,low,high,unit\": " + line;
            return false;
        }
        limit.unit = f[3];
        // A label that comes again replaces its earlier limits. Entries stored before a bad line
        // stay in `out` when false is returned.
        out[label] = limit;
    }
    return true;
}

std::string clean_label(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (blank(s.back()) || s.back() == '=' || s.back() == ':')) s.remove_suffix(1);
    return std::string(s);
}

std::string failure_reason(const Record& r, const LimitTable& limits) {
    const std::string label = clean_label(r.label);
    std::string out = "FAIL " + label;
    TestLimit limit;
    if (const auto known = limits.find(label); known != limits.end()) limit = known->second;
    // What the record carries overrides the table value by value: a record with a minimum alone
    // keeps the table's high limit and unit.
    if (r.min) limit.low = static_cast<double>(*r.min);
    if (r.max) limit.high = static_cast<double>(*r.max);
    if (!r.unit.empty()) limit.unit = r.unit;
    if (!r.number) {
        if (!r.value.empty()) out += " " + r.value;
        return out;
    }
    out += " " + number_text(*r.number);
    if (!limit.unit.empty()) out += " " + limit.unit;
    // A value equal to a limit does not break it. With a low limit of 450, 299.8 ends in " below
    // 450"; when neither limit is broken, the text ends with the value.
    if (limit.low && *r.number < *limit.low)
        out += " below " + number_text(*limit.low);
    else if (limit.high && *r.number > *limit.high)
        out += " above " + number_text(*limit.high);
    return out;
}

std::optional<double> RunHistory::yield() const {
    if (tested() == 0) return std::nullopt;
    return static_cast<double>(passed_) / static_cast<double>(tested());
}

RunsView RunHistory::view() const {
    return {tested(), passed_, failed_, yield(), {last_.begin(), last_.end()}};
}

void RunHistory::record(const Record& r, double t_ms) {
    if (r.text == formats::kDatalogReady) {  // a run begins: one that never closed is left behind
        first_failure_.reset();
        return;
    }
    switch (r.kind) {
        case Record::Kind::Limit:
        case Record::Kind::Data:
            // Later failures of the same run do not replace the first one.
            if (r.verdict == Record::Verdict::Fail && !first_failure_) first_failure_ = r;
            return;
        case Record::Kind::Status: {
            RunOutcome o;
            // Taken before the counter below moves, so the first run gets number 1.
            o.run = tested() + 1;
            o.t_ms = t_ms;
            o.passed = r.verdict == Record::Verdict::Pass;
            o.lines = r.count.value_or(0);
            o.reason = o.passed ? "PASS" : first_failure_ ? failure_reason(*first_failure_, limits_) : "FAIL";
            ++(o.passed ? passed_ : failed_);
            last_.push_front(std::move(o));
            if (last_.size() > kKeep) last_.pop_back();
            first_failure_.reset();
            return;
        }
        case Record::Kind::Raw:
            return;
    }
}

}  // namespace stationsim::web
