/*
 * Keeps at most one run open and turns each frame into a Step that says what changed. begin_run or
 * add opens a run, add appends measurements until a status line closes it, and a new handshake or
 * finish abandons a run still open. Station, program and serial are copied at opening, so setting
 * them later affects only later runs. write_step reads builder.current() besides the Step, so it
 * must run before the builder takes another frame. The limits parser and the clock, UUID and label
 * helpers serve this path.
 */
#include "tools/results/run_builder.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace results {
namespace {

using Kind = formats::DatalogRecord::Kind;
using Verdict = formats::DatalogRecord::Verdict;

// Returns a view into the caller's text, which must outlive it. Dropping "\r" lets files with CRLF
// line ends parse.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The whole field must be a number: "4.5V" fails because parsing stops before the V. from_chars
// ignores the locale but accepts "inf" and "nan", hence the isfinite test. `out` may have changed
// even when this returns false.
bool parse_double(std::string_view s, double& out) {
    s = trimmed(s);
    if (s.empty()) return false;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(out);
}

// Empty fields are kept, so "WY,450,," gives four, the last two empty. There is no quoting: a
// comma always separates.
std::vector<std::string_view> split(std::string_view line, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t at = line.find(sep, start);
        out.push_back(line.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// Six significant digits without trailing zeros: 450.0 gives "450", 1234567 gives "1.23457e+06".
std::string number_text(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

const char* verdict_word(Verdict v) {
    return v == Verdict::Pass ? "pass" : v == Verdict::Fail ? "fail" : "";
}

}  // namespace

// Removes one trailing mark only: "WY = " becomes "WY", but "WY==" becomes "WY=". The limits file
// and the frames both pass through here, which is what makes their labels match.
std::string clean_label(std::string_view label) {
    std::string_view s = trimmed(label);
    if (!s.empty() && (s.back() == '=' || s.back() == ':')) s = trimmed(s.substr(0, s.size() - 1));
    return std::string(s);
}

std::string new_uuid() {
    uint8_t b[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 16 are there or a real failure ends it.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof b) {
        // No random source: the clock and the process make the id still unique here.
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t mix = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
        mix ^= static_cast<uint64_t>(getpid()) << 40;
        // Fills only the bytes still missing, taking the top byte of each step because the high
        // bits of such a generator are the best mixed.
        for (size_t i = got; i < sizeof b; ++i) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            b[i] = static_cast<uint8_t>(mix >> 56);
        }
    }
    // The masks replace only the marker bits: 0xAB becomes 0x4B here, and byte 8 lands in 0x80 to
    // 0xBF, so its first digit is 8, 9, a or b.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof b; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

int64_t utc_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string iso8601(int64_t epoch_ms) {
    int64_t seconds = epoch_ms / 1000;
    int64_t ms = epoch_ms % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 gives 0 s and -1 ms,
    // which becomes -1 s and 999 ms, or 23:59:59.999 on 1969-12-31.
    if (ms < 0) ms += 1000, --seconds;
    const time_t t = static_cast<time_t>(seconds);
    tm utc{};
    gmtime_r(&t, &utc);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    return buffer;
}

std::string host_name() {
    char name[256] = {};
    // The last byte is held back and stays zero, so a truncated name is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// Collects into a local list and replaces the members only at the end, so a failed parse leaves
// the limits loaded before as they were.
bool LimitsFile::parse(std::string_view text, const std::string& name, std::string& error) {
    std::vector<Limit> limits;
    size_t number = 0;
    bool header = false;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        std::string_view line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Blank and comment lines count too, so the number in a message matches the line in an
        // editor.
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const std::string where = name + ", line " + std::to_string(number) + ": ";
        const std::vector<std::string_view> f = split(line, ',');
        if (!header) {
            if (f.size() != 4 || trimmed(f[0]) != "label" || trimmed(f[1]) != "low" ||
                trimmed(f[2]) != "high" || trimmed(f[3]) != "unit") {
                error = where + "the header \"label,low,high,unit\" is missing";
                return false;
            }
            header = true;
            continue;
        }
        if (f.size() != 4) {
            error = where + "4 fields expected (label,low,high,unit), " +
                    std::to_string(f.size()) + " found";
            return false;
        }
        Limit l;
        l.label = clean_label(f[0]);
        l.unit = std::string(trimmed(f[3]));
        if (l.label.empty()) {
            error = where + "the label is empty";
            return false;
        }
        if (!parse_double(f[1], l.low) || !parse_double(f[2], l.high)) {
            error = where + "the limits of \"" + l.label + "\" are not numbers";
            return false;
        }
        // Equal limits are allowed and admit a single value.
        if (l.low > l.high) {
            error = where + "the low limit of \"" + l.label + "\" is above its high limit";
            return false;
        }
        // Labels are compared after cleaning, so "WY" and "WY =" clash. find() returns the first
        // match and would never reach a second.
        for (const Limit& other : limits) {
            if (other.label == l.label) {
                error = where + "\"" + l.label + "\" is given twice";
                return false;
            }
        }
        limits.push_back(std::move(l));
    }
    // Reached when the text is empty or holds only blank and comment lines.
    if (!header) {
        error = name + ": the header \"label,low,high,unit\" is missing";
        return false;
    }
    limits_ = std::move(limits);
    name_ = name;
    return true;
}

bool LimitsFile::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path, error);
}

// Matches exactly, so the caller passes a cleaned label. The pointer goes into limits_ and dies
// with the next successful parse.
const Limit* LimitsFile::find(std::string_view label) const {
    for (const Limit& l : limits_)
        if (l.label == label) return &l;
    return nullptr;
}

// Reports the first failed measurement in run order. The station's verdict decides, and the limits
// only explain it: with limits 1 to 3, a failed 5 reads "above 3". A failed run without a failed
// measurement gives plain "FAIL".
std::string verdict_line(const Run& run) {
    if (!run.complete) return "INCOMPLETE";
    if (run.verdict == "pass") return "PASS";
    for (const Measurement& m : run.measurements) {
        if (m.verdict != "fail") continue;
        std::string line = "FAIL " + m.label + " " + m.value;
        if (m.number) line = "FAIL " + m.label + " " + number_text(*m.number);
        if (!m.unit.empty()) line += " " + m.unit;
        if (m.number && m.low && *m.number < *m.low) return line + " below " + number_text(*m.low);
        if (m.number && m.high && *m.number > *m.high)
            return line + " above " + number_text(*m.high);
        // Reached when the value has no number, or when the station failed a number that lies
        // within the limits shown.
        if (m.low && m.high)
            return line + " outside " + number_text(*m.low) + " .. " + number_text(*m.high);
        return line;
    }
    return "FAIL";
}

RunBuilder::RunBuilder(std::string session, std::string host)
    : session_(std::move(session)), host_(std::move(host)) {}

void RunBuilder::open(int64_t now_ms, Step& step) {
    // The old run must be copied into the step before run_ is overwritten.
    if (open_) abandon(step);
    run_ = Run{};
    run_.id = new_uuid();
    run_.session = session_;
    run_.host = host_;
    run_.started_ms = now_ms;
    run_.station = station_;
    run_.program = program_;
    run_.dut_id = dut_id_;
    run_.verdict = "incomplete";
    open_ = true;
    from_handshake_ = false;
    step.run_begun = true;
}

// The copy keeps the verdict "incomplete" and no end time, as set at opening.
void RunBuilder::abandon(Step& step) {
    if (!open_) return;
    step.abandoned = run_;
    open_ = false;
}

RawRecord RunBuilder::raw(const std::string& text, int64_t now_ms) {
    RawRecord r;
    r.session = session_;
    // Numbers run through the whole session from 1, across runs, and are not reset by open().
    r.seq = ++raw_seq_;
    r.run_id = open_ ? run_.id : std::string();
    r.received_ms = now_ms;
    r.text = text;
    return r;
}

RunBuilder::Step RunBuilder::begin_run(int64_t now_ms) {
    Step step;
    open(now_ms, step);
    // Set after open(), which clears it.
    from_handshake_ = true;
    return step;
}

// A raw frame, or a data frame with no run open, becomes a raw record and leaves the run state
// alone. A limit or status frame outside a run opens one first; a status frame then closes it in
// the same step.
RunBuilder::Step RunBuilder::add(const formats::DatalogRecord& r, int64_t now_ms) {
    Step step;
    if (r.kind == Kind::Raw || (r.kind == Kind::Data && !open_)) {
        step.raw = raw(r.text, now_ms);
        return step;
    }
    if (!open_) open(now_ms, step);
    if (r.kind == Kind::Status) {
        run_.verdict = verdict_word(r.verdict);
        run_.count = r.count ? std::optional<uint32_t>(static_cast<uint32_t>(*r.count))
                             : std::nullopt;
        run_.ended_ms = now_ms;
        run_.complete = true;
        // From here current() is null, so the step carries its own copy of the finished run.
        open_ = false;
        // After a passing run seen from its start every test the program sends has been
        // seen once: the limits file's other labels are named once.
        if (!checked_file_ && limits_ && run_.verdict == "pass" && from_handshake_) {
            // An aborted measurement postpones the check: checked_file_ stays false and a later
            // passing run tries again.
            bool whole = true;
            for (const Measurement& m : run_.measurements) whole = whole && !m.aborted;
            if (whole) {
                checked_file_ = true;
                for (const Limit& l : limits_->limits()) {
                    if (sent_labels_.count(l.label)) continue;
                    step.warnings.push_back(limits_->name() + ": \"" + l.label +
                                            "\" is no test the program sends");
                }
            }
        }
        step.ended = run_;
        return step;
    }
    Measurement m;
    // Taken before the push_back below, so the first measurement gets 1.
    m.seq = static_cast<uint32_t>(run_.measurements.size() + 1);
    m.label = clean_label(r.label);
    m.value = r.value;
    m.number = r.number;
    m.unit = r.unit;
    m.verdict = verdict_word(r.verdict);
    m.aborted = r.aborted;
    m.text = r.text;
    if (r.kind == Kind::Limit) {
        // One limit in the frame is enough to bypass the limits file; the other side then stays
        // unset.
        if (r.min || r.max) {
            if (r.min) m.low = static_cast<double>(*r.min);
            if (r.max) m.high = static_cast<double>(*r.max);
        } else {
            sent_labels_.insert(m.label);
            const Limit* l = limits_ ? limits_->find(m.label) : nullptr;
            if (l) {
                m.low = l->low;
                m.high = l->high;
                // The frame's own unit wins; the file's only fills a gap.
                if (m.unit.empty()) m.unit = l->unit;
            } else if (limits_) {
                const std::string warning =
                    limits_->name() + " has no limits for \"" + m.label + "\"";
                // insert() reports true only for a text not yet in the set, so a label missing
                // from the file warns once, not on each run.
                if (warned_.insert(warning).second) step.warnings.push_back(warning);
            }
        }
    }
    run_.measurements.push_back(m);
    step.measurement = std::move(m);
    return step;
}

RunBuilder::Step RunBuilder::finish(int64_t) {
    Step step;
    abandon(step);
    return step;
}

// Stops at the first write that fails; what went in before it stays. A step with a measurement
// always leaves its run open, so current() is not null where its id is read.
const char* write_step(Store& store, const RunBuilder& builder, const RunBuilder::Step& step) {
    // A closing line that came without the run's other lines begins and ends it at once.
    const Run* begun = step.ended ? &*step.ended : builder.current();
    if (step.run_begun && !store.begin_run(*begun)) return "a run";
    if (step.measurement && !store.add_measurement(builder.current()->id, *step.measurement))
        return "a measurement";
    if (step.ended && !store.end_run(*step.ended)) return "a run's end";
    if (step.raw && !store.add_raw(*step.raw)) return "a raw record";
    return nullptr;
}

}  // namespace results
