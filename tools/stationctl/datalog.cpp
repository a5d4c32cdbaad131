/*
 * Runs one datalog session with a station and writes what it sends as CSV or table lines and, when
 * a store is given, to the results database. Frames come from the session one at a time: a
 * handshake opens a run and is answered, the "done" of one of the host's own commands is counted
 * off, and other frames are parsed, added to the run builder and handed on with what the builder
 * made of them. The identity reads share the same connection, so datalog frames that arrive during
 * them are queued and replayed before new ones are read. The count of awaited answers is shared by
 * the identity reads, the frame loop and the switching off at the end.
 */
#include "tools/stationctl/datalog.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace stationctl {
namespace {

using Kind = DatalogRecord::Kind;
using Verdict = DatalogRecord::Verdict;

// The handshake is compared as a whole frame, and so is "done" below, which counts as an answer to
// one of the host's commands only while such an answer is awaited.
constexpr std::string_view kReady = formats::kDatalogReady;
constexpr std::string_view kDone = "done";
constexpr int kSliceMs = 100;  // how often the loop looks at its stop flag

// Milliseconds for timeouts and intervals, from the monotonic clock so that setting the wall clock
// neither stretches nor cuts a wait; 12 s and 345678901 ns give 12345. The value is no date: the
// times in records come from results::utc_now_ms.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A field of a CSV line, quoted when it holds a separator, a quote or a line break.
std::string csv_field(std::string_view s) {
    // A quote inside a quoted field is doubled, so the text a,"b becomes "a,""b", while a field
    // without special characters is written as it is.
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// A missing value becomes an empty cell, which a reader can tell from a real 0.
template <class T>
std::string optional_text(const std::optional<T>& v) {
    return v ? std::to_string(*v) : std::string();
}

// The shortest text that reads back as the same double.
std::string number_text(const std::optional<double>& v) {
    if (!v) return {};
    // The shortest form of a double takes at most 24 characters, so 64 leave room to spare.
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, *v);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string();
}

// The length of the UTF-8 sequence at `s[i]` (a character such as "²"), 0 when the bytes
// there are no whole, valid sequence.
size_t utf8_length(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: "²" is C2 B2, so C2 gives 2 and B2 passes the continuation
    // test below. Continuation bytes and C0 or C1 in the lead place give 0. Bytes from F5 up fall
    // into the three-byte arm here, which is why the next line turns them away by name; it also
    // refuses a sequence cut off by the end of the text.
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || c >= 0xF5 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// A frame's text for the terminal: control characters and bytes that are no UTF-8 text
// escaped.
std::string printable(std::string_view s) {
    // The result holds no raw control character, so a frame can neither break a table line nor
    // send the terminal an escape sequence. The backslash is doubled to keep a literal \n in a
    // frame distinct from an escaped line feed.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (const size_t n = c > 0x7F ? utf8_length(s, i) : 0; n > 0) {
            out.append(s.substr(i, n));
            // The loop's own increment takes the last byte of the sequence.
            i += n - 1;
        } else if (c < 0x20 || c > 0x7E) {
            // Four characters, such as \x1B, and the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

bool StreamSink::put(std::string_view text) {
    if (!ok()) return false;
    // Cleared first, so that a failure which sets no errno is reported as "write failed" and not
    // with the text of some earlier error.
    errno = 0;
    // The flush is part of the test because stdio may accept text into its buffer and meet the
    // full disk only when the buffer is written out.
    if (std::fwrite(text.data(), 1, text.size(), out_) == text.size() && std::fflush(out_) == 0)
        return true;
    failure_ = name_ + ": " + (errno ? std::strerror(errno) : "write failed");
    return false;
}

namespace {

// The columns every record has once run records are kept, after the old ones.
std::string run_columns(const DatalogRecord& r, const RecordContext& c) {
    const results::Run* run = c.run;
    const results::Measurement* m = c.measurement;
    std::string seq;
    if (m)
        seq = std::to_string(m->seq);
    else if (c.raw)
        seq = std::to_string(c.raw->seq);
    // The end, the duration and the complete flag go on the closing line alone; the lines before
    // it were written while the run's end was still unknown.
    const bool closing = r.kind == Kind::Status && run && run->ended_ms;
    std::string started, ended, duration;
    if (run) started = results::iso8601(run->started_ms);
    if (closing) {
        ended = results::iso8601(*run->ended_ms);
        duration = std::to_string(*run->ended_ms - run->started_ms);
    }
    const std::string fields[] = {
        run ? run->id : std::string(),
        csv_field(run ? run->session : c.raw ? c.raw->session : std::string()),
        csv_field(run ? run->host : std::string()),
        c.received_ms ? results::iso8601(c.received_ms) : std::string(),
        started,
        ended,
        duration,
        closing ? (run->complete ? "1" : "0") : "",
        csv_field(run ? run->dut_id : std::string()),
        csv_field(run ? run->station.main12nc : std::string()),
        csv_field(run ? run->station.mainserial : std::string()),
        csv_field(run ? run->station.maincaldate : std::string()),
        csv_field(run ? run->station.jig12nc : std::string()),
        csv_field(run ? run->station.version : std::string()),
        csv_field(run ? run->program.project : std::string()),
        csv_field(run ? run->program.nc9 : std::string()),
        csv_field(run ? run->program.program : std::string()),
        csv_field(run ? run->program.author : std::string()),
        csv_field(run ? run->program.lib : std::string()),
        csv_field(run ? run->program.date : std::string()),
        seq,
        number_text(m ? m->low : std::nullopt),
        number_text(m ? m->high : std::nullopt),
    };
    std::string line;
    for (const std::string& f : fields) line += "," + f;
    return line;
}

}  // namespace

// A header that cannot be written leaves its failure noted in the sink, so the first write returns
// false and the session ends there.
CsvSink::CsvSink(FILE* out, std::string name) : StreamSink(out, std::move(name)) {
    put("run,kind,label,unit,min,max,value,number,verdict,aborted,count,text,"
        "run_id,session,host,received,started,ended,duration_ms,complete,dut_id,"
        "main12nc,mainserial,maincaldate,jig12nc,version,project,nc9,program,author,lib,date,"
        "seq,low,high\n");
}

// Label and unit come from the measurement when the frame made one, otherwise from the frame
// itself; min and max stay as the frame gave them. The line goes out in a single put, line feed
// included.
bool CsvSink::write(const DatalogRecord& r, const RecordContext& c) {
    const std::string fields[] = {
        std::to_string(r.run),
        kind_name(r.kind),
        csv_field(c.measurement ? c.measurement->label : r.label),
        csv_field(c.measurement ? c.measurement->unit : r.unit),
        optional_text(r.min),
        optional_text(r.max),
        csv_field(r.value),
        number_text(r.number),
        verdict_name(r.verdict),
        r.aborted ? "1" : "0",
        optional_text(r.count),
        csv_field(r.text),
    };
    std::string line;
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) line += ',';
        line += fields[i];
    }
    line += run_columns(r, c);
    line += '\n';
    return put(line);
}

namespace {

// Formats twice: the first call only measures, the second fills a string of that size. The
// terminating null lands on the string's own terminator, hence size() + 1. Pointer arguments must
// stay valid through both calls, which the callers' temporary strings do, as they live to the end
// of the full expression. A format error gives an empty text.
template <class... Args>
std::string formatted(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace

TableSink::TableSink(FILE* out, std::string name) : StreamSink(out, std::move(name)) {
    put(formatted("%4s  %-24s %-6s %-24s %-16s %s\n", "run", "label", "unit", "limits", "value",
                  "verdict"));
}

namespace {

// `text` padded with blanks to `width` characters (a UTF-8 character such as "²" counts
// once, as the terminal shows it).
std::string padded(const std::string& text, size_t width) {
    // Continuation bytes have the form 10xxxxxx and are not counted. "cd/m²" has 6 bytes but 5
    // characters, so at width 6 it gets one blank, where printf's %-6s would count bytes and add
    // none.
    size_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

}  // namespace

bool TableSink::write(const DatalogRecord& r, const RecordContext& c) {
    const results::Measurement* m = c.measurement;
    switch (r.kind) {
        case Kind::Limit: {
            std::string limits;
            // A measurement's own limits win and may be one-sided: a low of 450 with no high shows
            // as "450 .. ". The frame's integer limits are used only when there is no measurement,
            // so a measurement without limits leaves the column blank.
            if (m && (m->low || m->high))
                limits = number_text(m->low) + " .. " + number_text(m->high);
            else if (!m && r.min && r.max)
                limits = std::to_string(*r.min) + " .. " + std::to_string(*r.max);
            // An aborted test is shown as such whatever its verdict says.
            return put(formatted("%4u  %-24s %s %-24s %-16s %s\n", r.run,
                                 printable(m ? m->label : r.label).c_str(),
                                 padded(printable(m ? m->unit : r.unit), 6).c_str(), limits.c_str(),
                                 printable(r.value).c_str(),
                                 r.aborted                    ? "aborted"
                                 : r.verdict == Verdict::Fail ? "FAIL"
                                                              : "pass"));
        }
        case Kind::Data:
            return put(formatted(
                "%4u  %-24s %-6s %-24s %-16s %s\n", r.run, printable(r.label).c_str(), "",
                "(data)", printable(r.value).c_str(), r.verdict == Verdict::Fail ? "FAIL" : ""));
        case Kind::Status: {
            // The run's verdict line is preferred since it is built from the whole run; the
            // frame's bare verdict serves when the record came without one.
            const std::string verdict =
                c.run ? results::verdict_line(*c.run)
                      : std::string(r.verdict == Verdict::Fail ? "FAIL" : "PASS");
            std::string dut;
            if (c.run && !c.run->dut_id.empty()) dut = ", module " + c.run->dut_id;
            return put(formatted("%4u  end of run: %s (%lu limit-test lines%s)\n", r.run,
                                 printable(verdict).c_str(), r.count.value_or(0), dut.c_str()));
        }
        case Kind::Raw:
            break;
    }
    return put(formatted("%4u  (raw) %s\n", r.run, printable(r.text).c_str()));
}

namespace {

// Whether `frame` is one of the datalog's own (handshake, limit, data or closing line),
// which can come at any time and never answers a command.
bool is_datalog_frame(const std::string& frame) {
    // Only the kind of the parsed frame matters here, so the run number passed is a mere filler.
    return frame == kReady || parse_datalog_frame(frame, 0).kind != Kind::Raw;
}

}  // namespace

// Asks one question at a time and takes the first frame that is neither the datalog's nor an
// awaited "done" as its answer. These answers are values, not "done", so they are not counted in
// `awaited`; the "startlogging" sent from here is. The timeout holds for each question, so the
// whole read can take longer than one timeout, but it ends at the first question left unanswered.
bool read_identity(Session& session, Millis timeout_ms, results::StationIdentity& station,
                   results::ProgramIdentity& program, std::vector<PendingFrame>& pending,
                   unsigned& awaited) {
    const std::pair<const char*, std::string*> items[] = {
        {"getvqsinfo main12nc", &station.main12nc},
        {"getvqsinfo mainserial", &station.mainserial},
        {"getvqsinfo maincaldate", &station.maincaldate},
        {"getvqsinfo jig12nc", &station.jig12nc},
        {"version", &station.version},
        {"getprojectinfo project", &program.project},
        {"getprojectinfo 9nc", &program.nc9},
        {"getprojectinfo program", &program.program},
        {"getprojectinfo author", &program.author},
        {"getprojectinfo lib", &program.lib},
        {"getprojectinfo date", &program.date},
    };
    for (const auto& [line, field] : items) {
        // Emptied before asking, so that a refusal or a timeout leaves no value from an earlier
        // read.
        field->clear();
        if (!session.send_line(line)) return false;
        const int64_t give_up = now_ms() + timeout_ms;
        std::optional<std::string> answer;
        while (!answer && now_ms() < give_up) {
            std::optional<std::string> frame = session.next_frame(kSliceMs);
            if (!frame) {
                if (session.closed()) return false;
                continue;
            }
            if (*frame == kReady) {
                // A run begins meanwhile: confirmed at once, its records kept for the loop.
                if (!session.send_line("startlogging")) return false;
                ++awaited;
                pending.push_back({*frame, true});
            } else if (*frame == kDone && awaited > 0) {
                --awaited;
            } else if (is_datalog_frame(*frame)) {
                // Queued in order of arrival, behind any handshake kept above, so the frame loop
                // sees the run as the station sent it.
                pending.push_back({*frame, false});
            } else {
                answer = std::move(frame);
            }
        }
        if (!answer) return false;
        if (!is_refusal(*answer)) *field = *answer;
    }
    return true;
}

int run_datalog_host(Session& session, const std::atomic<bool>& stop, unsigned runs,
                     Millis timeout_ms, std::span<RecordSink* const> sinks) {
    // The short form leaves out the identity reads, the limits file, the store and the typed
    // serials; the rest runs as in the full form.
    DatalogOptions options;
    options.runs = runs;
    options.timeout_ms = timeout_ms;
    options.identify = false;
    return run_datalog_host(session, stop, options, sinks);
}

int run_datalog_host(Session& session, const std::atomic<bool>& stop,
                     const DatalogOptions& options, std::span<RecordSink* const> sinks) {
    const Millis timeout_ms = options.timeout_ms;
    FILE* messages = options.messages ? options.messages : stderr;
    results::RunBuilder builder(results::new_uuid(), results::host_name());
    builder.set_limits(options.limits);
    builder.set_dut_id(options.dut_id);
    // The answers to our own commands still to come; a "done" beyond them is recorded.
    unsigned awaited = 0;
    std::vector<PendingFrame> pending;  // datalog frames that came during the identity reads
    bool identity_told = false;
    int64_t identified_at = 0;
    // False only when the session is closed. A station that merely fails to answer is noted once
    // per session, and the builder gets whatever was read. The time is taken before the read and
    // also stands for a failed one, so a silent station is asked again only after the refresh
    // interval.
    const auto identify = [&] {
        if (!options.identify) return true;
        identified_at = now_ms();
        results::StationIdentity station;
        results::ProgramIdentity program;
        const bool answered =
            read_identity(session, timeout_ms, station, program, pending, awaited);
        if (!answered && !identity_told) {
            std::fprintf(messages,
                         "stationctl: the station did not answer for its identity; runs are "
                         "recorded without it\n");
            identity_told = true;
        }
        builder.set_station(station);
        builder.set_program(program);
        return !session.closed();
    };
    if (!identify()) return kExitConnection;
    if (!session.send_line("datalogging")) return kExitConnection;
    ++awaited;
    bool confirmed = false;
    const int64_t confirm_by = now_ms() + timeout_ms;
    // The number of the run being received, always one more than `finished`. Both move on at a
    // closing line, so a run that never gets one does not count towards options.runs.
    unsigned run = 1;
    unsigned finished = 0;
    int status = kExitOk;
    std::string typed;  // what is being typed on the module input, up to its line feed
    bool typing = options.dut_fd >= 0;

    // Every output and the store get the pieces of one frame.
    const auto store_failed = [&](const char* what) {
        std::fprintf(stderr, "stationctl: cannot write %s to the results database: %s; the "
                             "datalog host stops\n",
                     what, options.store->error().c_str());
        return false;
    };
    // Passes on one step of the builder: messages first, then the store, then the sinks. A store
    // failure returns before any sink is called, while a failing sink does not keep the record
    // from the others. A null record means that the step came from opening or finishing a run
    // without a frame to show, so it reaches the store but no sink.
    const auto deliver = [&](const DatalogRecord* record, const results::RunBuilder::Step& step,
                             int64_t received) {
        for (const std::string& w : step.warnings) std::fprintf(messages, "stationctl: %s\n", w.c_str());
        if (step.abandoned)
            std::fprintf(messages, "stationctl: a run ended without its closing line: kept as "
                                   "incomplete\n");
        if (options.store) {
            if (const char* lost = results::write_step(*options.store, builder, step))
                return store_failed(lost);
        }
        if (!record) return true;
        RecordContext context;
        // A closing line has already moved its run into step.ended, so the run is looked for there
        // first. The context's pointers lead into the step and the builder and hold only for the
        // length of the write.
        context.run = step.ended ? &*step.ended : builder.current();
        context.measurement = step.measurement ? &*step.measurement : nullptr;
        context.raw = step.raw ? &*step.raw : nullptr;
        context.received_ms = received;
        bool written = true;
        for (RecordSink* sink : sinks) {
            if (sink->write(*record, context)) continue;
            std::fprintf(stderr, "stationctl: cannot write %s; the datalog host stops\n",
                         sink->failure().c_str());
            written = false;
        }
        return written;
    };
    // A module's serial typed or scanned (a keyboard-wedge scanner types it and a line
    // feed): it names the next run's module.
    const auto read_typed = [&] {
        pollfd p{options.dut_fd, POLLIN, 0};
        // A poll of zero never waits, so typing cannot hold up the station's frames. At end of
        // input or on an error reading stops for good: poll would go on reporting a closed input
        // as ready, and this loop would not end.
        while (typing && poll(&p, 1, 0) > 0) {
            char buffer[256];
            const ssize_t n = read(options.dut_fd, buffer, sizeof buffer);
            if (n <= 0) {
                typing = false;
                break;
            }
            typed.append(buffer, static_cast<size_t>(n));
            // One read may bring several lines or part of one. From "A1", a line feed and "B", the
            // first line is taken and "B" waits in `typed` for the rest. An empty line is skipped,
            // so a stray Enter does not clear a serial already given.
            for (size_t end; (end = typed.find('\n')) != std::string::npos;) {
                const std::string id = results::clean_label(typed.substr(0, end));
                typed.erase(0, end + 1);
                if (id.empty()) continue;
                builder.set_dut_id(id);
                std::fprintf(messages, "stationctl: module %s for the next run\n", id.c_str());
            }
        }
    };

    while (!stop.load() && (options.runs == 0 || finished < options.runs)) {
        read_typed();
        std::optional<std::string> frame;
        bool confirmed_already = false;
        // Queued frames are older than anything the session still has to deliver, so they go
        // first.
        if (!pending.empty()) {
            frame = std::move(pending.front().text);
            confirmed_already = pending.front().confirmed;
            pending.erase(pending.begin());
        } else {
            frame = session.next_frame(kSliceMs);
        }
        if (!frame) {
            if (session.closed()) {
                std::fprintf(stderr, "stationctl: the station went away\n");
                // The run still open is finished and stored before leaving. There is no station
                // left to send "endofdatalogging" to, so the closing steps below are passed by.
                deliver(nullptr, builder.finish(results::utc_now_ms()), 0);
                return kExitConnection;
            }
            // Looked at only when a slice brought no frame, so frames still coming in put off
            // giving up.
            if (!confirmed && now_ms() >= confirm_by) {
                std::fprintf(stderr, "stationctl: the station did not confirm \"datalogging\"\n");
                status = kExitNoAnswer;
                break;
            }
            continue;
        }
        const int64_t received = results::utc_now_ms();
        if (*frame == kReady) {
            // A handshake counts as repeated while the open run has no measurements. Once it has
            // some, the next handshake begins a new run even if the closing line of the last never
            // came.
            if (!builder.current() || !builder.current()->measurements.empty()) {
                // The first handshake of a run opens it; a repeated one (the station asks
                // until it hears the answer) does not.
                const results::RunBuilder::Step step = builder.begin_run(received);
                // The new run has taken the serial by now; going back to the configured one keeps
                // a typed serial from naming the run after it as well.
                builder.set_dut_id(options.dut_id);
                if (!deliver(nullptr, step, received)) {
                    status = kExitOutput;
                    break;
                }
            }
            // A handshake answered during the identity read must not be answered twice, as that
            // would raise `awaited` a second time.
            if (!confirmed_already) {
                if (!session.send_line("startlogging")) return kExitConnection;
                ++awaited;
            }
            continue;
        }
        if (*frame == kDone && awaited > 0) {
            --awaited;
            confirmed = true;
            continue;
        }
        const DatalogRecord record = parse_datalog_frame(*frame, run);
        // A limit or closing line can open a run without a handshake, and the serial is then reset
        // as above. This is worked out before add(), which may change what current() returns.
        const bool opens = !builder.current() && record.kind != DatalogRecord::Kind::Raw &&
                           record.kind != DatalogRecord::Kind::Data;
        const results::RunBuilder::Step step = builder.add(record, received);
        if (opens) builder.set_dut_id(options.dut_id);
        if (!deliver(&record, step, received)) {
            status = kExitOutput;
            break;
        }
        if (record.kind == DatalogRecord::Kind::Status) {
            ++finished;
            ++run;
            // The identity may have changed since it was read: read again once it is old.
            if ((options.runs == 0 || finished < options.runs) && !stop.load() &&
                now_ms() - identified_at >= options.identity_refresh_ms && !identify())
                return kExitConnection;
        }
    }
    // Closes a run left open by the stop flag or an error.
    const results::RunBuilder::Step last = builder.finish(results::utc_now_ms());
    // deliver stands first in the condition so that the last step is stored even after an earlier
    // failure, whose exit status is then kept.
    if (!deliver(nullptr, last, 0) && status == kExitOk) status = kExitOutput;

    // The datalog off again; its answer is awaited briefly, frames meanwhile not recorded.
    if (!session.send_line("endofdatalogging")) return kExitConnection;
    ++awaited;
    const int64_t give_up = now_ms() + timeout_ms;
    // Waits for every answer still owed, those to earlier "startlogging" lines included. Running
    // out of time here does not change the exit status.
    while (awaited > 0 && now_ms() < give_up) {
        const std::optional<std::string> frame = session.next_frame(kSliceMs);
        if (!frame) {
            if (session.closed()) break;
            continue;
        }
        if (*frame == kDone) --awaited;
    }
    return status;
}

}  // namespace stationctl
