/*
 * Loads a datalog file, as CSV or as one JSON object per line, or a file of spooled records into a
 * Store. import_file reads the text and the file's modification time, and import_text does the
 * rest: parse_rows fills one reused Row at a time and hands it to an Assembler, which gathers
 * consecutive rows into runs and raw records. Spooled lines bypass the Assembler and are written
 * piece by piece. The whole text is parsed before the first write, so a malformed line stores
 * nothing. Ids that the rows lack are derived from the rows' own text, and missing start or
 * receive times fall back to the modification time.
 */
#include "tools/results/import.h"

#include "tools/results/run_builder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <charconv>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "tools/results/record_json.h"
#include "tools/results/uuid.h"

namespace results {
namespace {

using nlohmann::json;

// The fields a row may carry, by their names in the files.
enum Field {
    // The values index Row::f, and kFields, kept last, is that array's size. A new field goes
    // before it and needs its name in field_names() to be filled.
    kRun, kRunId, kSession, kHost, kStarted, kStartedMs, kEnded, kEndedMs, kMain12nc,
    kMainserial, kMaincaldate, kJig12nc, kVersion, kProject, kNc9, kProgram, kAuthor, kLib,
    kDate, kDutId, kKind, kSeq, kLabel, kUnit, kMin, kMax, kLow, kHigh, kValue, kNumber,
    kVerdict, kAborted, kCount, kText, kReceived, kReceivedMs, kFields
};

// Serves both CSV headers and JSON keys; parse_rows ignores a name not listed here. "nc9" and
// "9nc" fill the same field.
const std::map<std::string, Field, std::less<>>& field_names() {
    static const std::map<std::string, Field, std::less<>> names = {
        {"run", kRun}, {"run_id", kRunId}, {"session", kSession}, {"host", kHost},
        {"started", kStarted}, {"started_ms", kStartedMs}, {"ended", kEnded},
        {"ended_ms", kEndedMs}, {"main12nc", kMain12nc}, {"mainserial", kMainserial},
        {"maincaldate", kMaincaldate}, {"jig12nc", kJig12nc}, {"version", kVersion},
        {"project", kProject}, {"nc9", kNc9}, {"9nc", kNc9}, {"program", kProgram},
        {"author", kAuthor}, {"lib", kLib}, {"date", kDate}, {"dut_id", kDutId},
        {"kind", kKind}, {"seq", kSeq}, {"label", kLabel}, {"unit", kUnit}, {"min", kMin},
        {"max", kMax}, {"low", kLow}, {"high", kHigh}, {"value", kValue},
        {"number", kNumber}, {"verdict", kVerdict}, {"aborted", kAborted},
        {"count", kCount}, {"text", kText}, {"received", kReceived},
        {"received_ms", kReceivedMs},
    };
    return names;
}

// One datalog row, whichever form it was read from. has() treats a field that is present but empty
// like an absent one, and get() gives an empty string for both, so callers need has() only to
// choose a fallback.
struct Row {
    size_t line = 0;
    std::string source;  // the row as it stands in the file
    std::array<std::optional<std::string>, kFields> f;
    const std::string& get(Field k) const {
        static const std::string empty;
        return f[k] ? *f[k] : empty;
    }
    bool has(Field k) const { return f[k] && !f[k]->empty(); }
};

// True only if the whole text is a number that fits T: "12a", " 12", "+12" and an empty text all
// fail. After a false result `out` may have changed, as "12a" leaves 12 in it.
template <class T>
bool whole_number(const std::string& s, T& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Nothing for a text that is not wholly a number, so "3.3V" gives no value rather than 3.3. The
// decimal point is a dot whatever the locale.
std::optional<double> number_of(const std::string& s) {
    if (s.empty()) return std::nullopt;
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return d;
}

// One CSV record from `at` (quoted fields may span lines); false at the end of the text.
bool csv_record(const std::string& text, size_t& at, size_t& line, std::vector<std::string>& out,
                std::string& error) {
    out.clear();
    // The error is left alone here, which is how the caller tells the end of the text from a
    // broken record.
    if (at >= text.size()) return false;
    std::string field;
    bool quoted = false, was_quoted = false;
    const size_t start_line = line;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a""b" in the file gives a"b. The
            // second is skipped so that it does not close the field.
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                field += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                // Line feeds inside quotes count too, so later messages still name the line as an
                // editor shows it.
                if (c == '\n') ++line;
                field += c;
            }
        } else if (c == '"' && field.empty() && !was_quoted) {
            // A quote opens a quoted field only at the field's start; in 5" pipe it is ordinary
            // text.
            quoted = was_quoted = true;
        } else if (c == ',') {
            out.push_back(std::move(field));
            field.clear();
            was_quoted = false;
        } else if (c == '\n') {
            ++at;
            ++line;
            break;
        } else if (c != '\r' || (at + 1 < text.size() && text[at + 1] != '\n')) {
            // A carriage return gets here only when something other than a line feed follows it;
            // before a line feed or at the end of the text it is dropped.
            field += c;
        }
    }
    if (quoted) {
        error = "line " + std::to_string(start_line) + ": a quoted field does not end";
        return false;
    }
    // The last field has no comma after it, so it is added here: "a,b," gives three fields, and a
    // blank line gives one empty field.
    out.push_back(std::move(field));
    return true;
}

// Brings a JSON value to the text a CSV cell would hold, so the Assembler sees one form: true
// becomes "1", null becomes empty, and a number becomes its JSON text.
std::string json_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    if (v.is_null()) return {};
    return v.dump();
}

// Hands each row to `take` in file order (one Row reused); spool lines go to `pieces`.
template <class Take>
bool parse_rows(const std::string& text, Take&& take, bool& spool, std::vector<Piece>& pieces,
                std::string& error) {
    Row row;
    // Needed before each row is filled: otherwise a field the new row lacks would keep the value
    // of the row before.
    const auto reset = [&row] {
        for (auto& field : row.f) field.reset();
    };
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return true;  // an empty file
    // The first character that is not blank settles the form for the whole file: a brace means one
    // JSON object per line, anything else means CSV with a header.
    if (text[first] == '{') {
        size_t line = 0;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            ++line;
            if (l.find_first_not_of(" \t\r") == std::string::npos) continue;
            // With exceptions turned off, a line that does not parse comes back as a discarded
            // value, which is reported with its line number.
            const json j = json::parse(l, nullptr, false);
            if (j.is_discarded() || !j.is_object()) {
                error = "line " + std::to_string(line) + ": not a JSON object";
                return false;
            }
            if (j.contains("piece")) {
                const std::optional<Piece> p = piece_of_line(l);
                if (!p) {
                    error = "line " + std::to_string(line) + ": not a spooled record";
                    return false;
                }
                spool = true;
                pieces.push_back(*p);
                continue;
            }
            reset();
            row.line = line;
            row.source = l;
            for (const auto& [key, value] : j.items()) {
                // A nested station or program object is flattened into the same fields as a CSV
                // row. "program" with a plain string is not an object and falls through to the
                // field of that name.
                if ((key == "station" || key == "program") && value.is_object()) {
                    for (const auto& [k, v] : value.items())
                        if (const auto it = field_names().find(k); it != field_names().end())
                            row.f[it->second] = json_text(v);
                    continue;
                }
                if (const auto it = field_names().find(key); it != field_names().end())
                    row.f[it->second] = json_text(value);
            }
            if (!take(row, error)) return false;
        }
        return true;
    }
    size_t at = 0, line = 1;
    std::vector<std::string> header;
    if (!csv_record(text, at, line, header, error)) return false;
    // Maps each column to its Field; -1 marks a column whose name is unknown and whose values are
    // skipped.
    std::vector<int> column(header.size(), -1);
    bool has_kind = false;
    for (size_t i = 0; i < header.size(); ++i)
        if (const auto it = field_names().find(header[i]); it != field_names().end()) {
            column[i] = it->second;
            has_kind = has_kind || it->second == kKind;
        }
    if (!has_kind) {
        error = "line 1: no datalog header (it names no \"kind\" column)";
        return false;
    }
    std::vector<std::string> values;
    for (;;) {
        // Both are noted first because csv_record moves them past the record, which may span
        // several lines.
        const size_t row_line = line, row_start = at;
        if (!csv_record(text, at, line, values, error)) {
            // An empty error means the text has ended, so the caller must pass `error` in empty.
            if (!error.empty()) return false;
            break;
        }
        if (values.size() == 1 && values[0].empty()) continue;  // a blank line
        if (values.size() != header.size()) {
            error = "line " + std::to_string(row_line) + ": " + std::to_string(values.size()) +
                    " fields where the header names " + std::to_string(header.size());
            return false;
        }
        reset();
        row.line = row_line;
        // The slice includes the record's line ending, so ids derived from it depend on that
        // ending too.
        row.source.assign(text, row_start, at - row_start);
        for (size_t i = 0; i < values.size(); ++i)
            if (column[i] >= 0) row.f[static_cast<size_t>(column[i])] = std::move(values[i]);
        if (!take(row, error)) return false;
    }
    return true;
}

// Milliseconds win over the ISO text, which is then not even checked. With neither present the
// result is true and `out` is empty, leaving the fallback to the caller; false means a time that
// cannot be read.
bool time_field(const Row& row, Field iso, Field ms, std::optional<int64_t>& out,
                std::string& error) {
    out.reset();
    int64_t t = 0;
    if (row.has(ms)) {
        if (!whole_number(row.get(ms), t)) {
            error = "line " + std::to_string(row.line) + ": \"" + row.get(ms) + "\" is no time";
            return false;
        }
        out = t;
    } else if (row.has(iso)) {
        if (!parse_iso_time(row.get(iso), t)) {
            error = "line " + std::to_string(row.line) + ": \"" + row.get(iso) +
                    "\" is no ISO-8601 time";
            return false;
        }
        out = t;
    }
    return true;
}

// Runs and raw records of the rows, in file order.
class Assembler {
public:
    // Keeps references, so both vectors must outlive the Assembler.
    Assembler(int64_t mtime_ms, std::vector<Run>& runs, std::vector<RawRecord>& raws)
        : mtime_ms_(mtime_ms), runs_(runs), raws_(raws) {}

    // Takes the row's texts (the row is refilled for the next one).
    bool add(Row& row, std::string& error) {
        // Each link takes in the link before it, so two rows of equal text still give name_uuid
        // different input. This has to come first, for raw rows as well, because open() derives a
        // run's id from the link that includes its opening row.
        chain_ = name_uuid(chain_ + "\n" + row.source);
        if (session_.empty()) session_ = name_uuid("session\n" + chain_);
        const std::string& kind = row.get(kKind);
        // The "#" keeps a run number from matching a run_id of the same text. Rows that carry
        // neither share the key "#".
        const std::string key = row.has(kRunId) ? row.get(kRunId) : "#" + row.get(kRun);
        if (kind == "raw") return raw(row, key, error);
        if (kind != "limit" && kind != "data" && kind != "status") {
            error = "line " + std::to_string(row.line) + ": unknown kind \"" + kind + "\"";
            return false;
        }
        // Only one run is open at a time, so its rows must stand together: rows with keys A, B, A
        // make three runs.
        if (open_ && key != open_key_) open_ = false;  // its closing line never came
        // A status row with no run open also passes through here and makes a complete run without
        // measurements.
        if (!open_ && !open(row, key, error)) return false;
        Run& run = runs_[current_];
        if (kind == "status") {
            const std::string& v = row.get(kVerdict);
            if (v != "pass" && v != "fail") {
                error = "line " + std::to_string(row.line) + ": a status without a verdict";
                return false;
            }
            run.verdict = v;
            uint32_t count = 0;
            // An unreadable count is passed over, whereas an unreadable seq or time stops the
            // import.
            if (row.has(kCount) && whole_number(row.get(kCount), count)) run.count = count;
            std::optional<int64_t> ended;
            if (!time_field(row, kEnded, kEndedMs, ended, error)) return false;
            run.ended_ms = ended;
            run.complete = true;
            open_ = false;
            return true;
        }
        Measurement m;
        // Position in the run, from 1, unless the row states its own seq.
        m.seq = static_cast<uint32_t>(run.measurements.size() + 1);
        if (row.has(kSeq) && !whole_number(row.get(kSeq), m.seq)) {
            error = "line " + std::to_string(row.line) + ": \"" + row.get(kSeq) + "\" is no seq";
            return false;
        }
        // Moves the text out of the row, so a field must not be read from the row again after it
        // was taken.
        const auto take = [&row](Field k) {
            return row.f[k] ? std::move(*row.f[k]) : std::string();
        };
        m.label = clean_label(row.get(kLabel));
        m.number = number_of(row.get(kNumber));
        m.value = take(kValue);
        // A row without a usable number gets it from its value text: "3.300" gives 3.3, while
        // "3.300V" leaves the number empty.
        if (!m.number && !m.value.empty()) m.number = number_of(m.value);
        m.unit = take(kUnit);
        // "low" and "high" take precedence over "min" and "max". The fallback is for an absent or
        // empty field; one that holds text but no number gives no limit.
        m.low = number_of(row.has(kLow) ? row.get(kLow) : row.get(kMin));
        m.high = number_of(row.has(kHigh) ? row.get(kHigh) : row.get(kMax));
        m.verdict = take(kVerdict);
        m.aborted = row.get(kAborted) == "1" || row.get(kAborted) == "true";
        m.text = take(kText);
        run.measurements.push_back(std::move(m));
        return true;
    }

    // A run still open at the end of the file stays incomplete.
    void finish() { open_ = false; }

private:
    // Builds a run from its first row alone; identity fields on later rows are not read. A bad
    // start time returns before anything is added to runs_, and the verdict set here stands until
    // a status row replaces it.
    bool open(const Row& row, const std::string& key, std::string& error) {
        Run run;
        run.id = row.has(kRunId) ? row.get(kRunId) : name_uuid("run\n" + chain_);
        run.session = row.has(kSession) ? row.get(kSession) : session_;
        run.host = row.get(kHost);
        std::optional<int64_t> started;
        if (!time_field(row, kStarted, kStartedMs, started, error)) return false;
        run.started_ms = started.value_or(mtime_ms_);
        run.station = {row.get(kMain12nc), row.get(kMainserial), row.get(kMaincaldate),
                       row.get(kJig12nc), row.get(kVersion)};
        run.program = {row.get(kProject), row.get(kNc9), row.get(kProgram),
                       row.get(kAuthor),  row.get(kLib), row.get(kDate)};
        run.dut_id = row.get(kDutId);
        run.verdict = "incomplete";
        // An index and not a pointer, since runs_ may move its elements when it grows.
        current_ = runs_.size();
        runs_.push_back(std::move(run));
        open_ = true;
        open_key_ = key;
        return true;
    }
    // Neither opens nor closes a run, so raw rows may stand between the measurements of one.
    bool raw(const Row& row, const std::string& key, std::string& error) {
        RawRecord r;
        r.session = row.has(kSession) ? row.get(kSession) : session_;
        r.seq = ++raw_seq_;
        if (row.has(kSeq) && !whole_number(row.get(kSeq), r.seq)) {
            error = "line " + std::to_string(row.line) + ": \"" + row.get(kSeq) + "\" is no seq";
            return false;
        }
        // A row that gives only a run number gets the open run's id through the matching key. With
        // no run open, the row's own run_id is used.
        if (open_ && key == open_key_) r.run_id = runs_[current_].id;
        if (row.has(kRunId) && !open_) r.run_id = row.get(kRunId);
        std::optional<int64_t> received;
        if (!time_field(row, kReceived, kReceivedMs, received, error)) return false;
        r.received_ms = received.value_or(mtime_ms_);
        r.text = row.get(kText);
        raws_.push_back(std::move(r));
        return true;
    }

    int64_t mtime_ms_;
    std::vector<Run>& runs_;
    std::vector<RawRecord>& raws_;
    std::string chain_, session_, open_key_;
    // Means something only while open_ is set.
    size_t current_ = 0;
    bool open_ = false;
    uint64_t raw_seq_ = 0;
};

}  // namespace

// Takes UTC times such as "2024-01-02T03:04:05.25Z"; `ms` is written only on success. The check
// for 19 characters read turns away shortened parts like "2024-1-02" and makes the substr below
// valid.
bool parse_iso_time(std::string_view text, int64_t& ms) {
    const std::string s(text);
    int year, month, day, hour, minute, second, used = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &used) != 6 || used != 19)
        return false;
    std::string_view rest = text.substr(19);
    int millis = 0;
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        int digits = 0;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            // Digits after the third are cut, not rounded: ".1239" gives 123. The loop after this
            // one pads short fractions, so ".25" gives 25 and then 250.
            if (digits < 3) millis = millis * 10 + (rest.front() - '0');
            ++digits;
            rest.remove_prefix(1);
        }
        if (digits == 0) return false;
        for (; digits < 3; ++digits) millis *= 10;
    }
    if (rest != "Z" && rest != "+00:00") return false;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the host's time zone.
    ms = static_cast<int64_t>(timegm(&tm)) * 1000 + millis;
    return true;
}

// Nothing is written until the text has parsed and proved to be of one kind. A store failure after
// that ends the import with the earlier pieces or batches already handed over, and the summary
// then counts only those.
bool import_text(const std::string& name, const std::string& text, int64_t mtime_ms,
                 Store& store, ImportSummary& summary, std::string& error, size_t batch_rows) {
    summary = {};
    std::vector<Piece> pieces;
    std::vector<Run> runs;
    std::vector<RawRecord> raws;
    Assembler assembler(mtime_ms, runs, raws);
    bool spool = false;
    size_t rows = 0;
    std::string cause;
    const auto take = [&](Row& row, std::string& e) {
        // Counts datalog rows only; spooled lines do not reach this function, which lets the check
        // below detect a mixed file.
        ++rows;
        return assembler.add(row, e);
    };
    if (!parse_rows(text, take, spool, pieces, cause)) {
        error = name + " " + cause;
        return false;
    }
    assembler.finish();
    if (spool && rows > 0) {
        error = name + " mixes spooled records and datalog records";
        return false;
    }
    for (const Piece& p : pieces) {
        if (!write_piece(store, p)) {
            error = "cannot load " + name + ": " + store.error();
            return false;
        }
        ++summary.pieces;
    }

    // Batches of whole runs; the raw records go with the first batch.
    size_t begin = 0;
    bool raws_written = false;
    // Runs at least once, so that raw records are written even when the file holds no run.
    while (begin < runs.size() || !raws_written) {
        size_t end = begin, batch = 0;
        // A run costs its measurements plus one for itself, and an empty batch takes its first run
        // whatever the size. With batch_rows 10, runs of 4, 4 and 12 measurements cost 5, 5 and
        // 13: the first two fill one batch and the third goes alone.
        while (end < runs.size() && (batch == 0 || batch + runs[end].measurements.size() + 1 <=
                                                       batch_rows)) {
            batch += runs[end].measurements.size() + 1;
            ++end;
        }
        const std::span<const RawRecord> batch_raws =
            raws_written ? std::span<const RawRecord>() : std::span<const RawRecord>(raws);
        if (!store.write_batch(std::span<const Run>(runs).subspan(begin, end - begin),
                               batch_raws)) {
            error = "cannot load " + name + ": " + store.error();
            return false;
        }
        raws_written = true;
        for (size_t i = begin; i < end; ++i) summary.measurements += runs[i].measurements.size();
        summary.runs += end - begin;
        begin = end;
    }
    summary.raw_records = raws.size();
    return true;
}

bool import_file(const std::string& path, Store& store, ImportSummary& summary,
                 std::string& error, size_t batch_rows) {
    // Binary mode keeps the bytes as they are, since row texts go into derived ids.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    struct stat st {};
    // Stays 0 if stat fails. Otherwise seconds and nanoseconds are joined: 100 s and 250000000 ns
    // give 100250.
    int64_t mtime_ms = 0;
    if (::stat(path.c_str(), &st) == 0)
        mtime_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return import_text(path, content.str(), mtime_ms, store, summary, error, batch_rows);
}

}  // namespace results
