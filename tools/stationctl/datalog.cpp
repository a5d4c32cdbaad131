#include "tools/stationctl/datalog.h"

#include <time.h>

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

constexpr std::string_view kReady = formats::kDatalogReady;
constexpr std::string_view kDone = "done";
constexpr int kSliceMs = 100;  // how often the loop looks at its stop flag

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A field of a CSV line, quoted when it holds a separator, a quote or a line break.
std::string csv_field(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

template <class T>
std::string optional_text(const std::optional<T>& v) {
    return v ? std::to_string(*v) : std::string();
}

// The shortest text that reads back as the same double.
std::string number_text(const std::optional<double>& v) {
    if (!v) return {};
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, *v);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string();
}

// A frame's text for the terminal: control characters and bytes above 0x7E escaped.
std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7E) {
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
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out_) == text.size() && std::fflush(out_) == 0)
        return true;
    failure_ = name_ + ": " + (errno ? std::strerror(errno) : "write failed");
    return false;
}

CsvSink::CsvSink(FILE* out, std::string name) : StreamSink(out, std::move(name)) {
    put("run,kind,label,unit,min,max,value,number,verdict,aborted,count,text\n");
}

bool CsvSink::write(const DatalogRecord& r) {
    const std::string fields[] = {
        std::to_string(r.run), kind_name(r.kind),      csv_field(r.label),
        csv_field(r.unit),     optional_text(r.min),   optional_text(r.max),
        csv_field(r.value),    number_text(r.number),  verdict_name(r.verdict),
        r.aborted ? "1" : "0", optional_text(r.count), csv_field(r.text),
    };
    std::string line;
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) line += ',';
        line += fields[i];
    }
    line += '\n';
    return put(line);
}

namespace {

template <class... Args>
std::string formatted(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace

TableSink::TableSink(FILE* out, std::string name) : StreamSink(out, std::move(name)) {
    put(formatted("%4s  %-24s %-4s %-24s %-16s %s\n", "run", "label", "unit", "limits", "value",
                  "verdict"));
}

bool TableSink::write(const DatalogRecord& r) {
    switch (r.kind) {
        case Kind::Limit: {
            std::string limits;
            if (r.min && r.max) limits = std::to_string(*r.min) + " .. " + std::to_string(*r.max);
            return put(formatted("%4u  %-24s %-4s %-24s %-16s %s\n", r.run,
                                 printable(r.label).c_str(), r.unit.c_str(), limits.c_str(),
                                 printable(r.value).c_str(),
                                 r.aborted                    ? "aborted"
                                 : r.verdict == Verdict::Fail ? "FAIL"
                                                              : "pass"));
        }
        case Kind::Data:
            return put(formatted(
                "%4u  %-24s %-4s %-24s %-16s %s\n", r.run, printable(r.label).c_str(), "", "(data)",
                printable(r.value).c_str(), r.verdict == Verdict::Fail ? "FAIL" : ""));
        case Kind::Status:
            return put(formatted("%4u  end of run: %s, %lu limit-test lines\n", r.run,
                                 r.verdict == Verdict::Fail ? "FAIL" : "PASS",
                                 r.count.value_or(0)));
        case Kind::Raw:
            break;
    }
    return put(formatted("%4u  (raw) %s\n", r.run, printable(r.text).c_str()));
}

int run_datalog_host(Session& session, const std::atomic<bool>& stop, unsigned runs,
                     Millis timeout_ms, std::span<RecordSink* const> sinks) {
    if (!session.send_line("datalogging")) return kExitConnection;
    // The answers to our own commands still to come; a "done" beyond them is recorded.
    unsigned awaited = 1;
    bool confirmed = false;
    const int64_t confirm_by = now_ms() + timeout_ms;
    unsigned run = 1;
    unsigned finished = 0;
    int status = kExitOk;

    while (!stop.load() && (runs == 0 || finished < runs)) {
        const std::optional<std::string> frame = session.next_frame(kSliceMs);
        if (!frame) {
            if (session.closed()) {
                std::fprintf(stderr, "stationctl: the station went away\n");
                return kExitConnection;
            }
            if (!confirmed && now_ms() >= confirm_by) {
                std::fprintf(stderr, "stationctl: the station did not confirm \"datalogging\"\n");
                status = kExitNoAnswer;
                break;
            }
            continue;
        }
        if (*frame == kReady) {
            if (!session.send_line("startlogging")) return kExitConnection;
            ++awaited;
            continue;
        }
        if (*frame == kDone && awaited > 0) {
            --awaited;
            confirmed = true;
            continue;
        }
        const DatalogRecord record = parse_datalog_frame(*frame, run);
        bool written = true;
        for (RecordSink* sink : sinks) {
            if (sink->write(record)) continue;
            std::fprintf(stderr, "stationctl: cannot write %s; the datalog host stops\n",
                         sink->failure().c_str());
            written = false;
        }
        if (!written) {
            status = kExitOutput;
            break;
        }
        if (record.kind == DatalogRecord::Kind::Status) {
            ++finished;
            ++run;
        }
    }

    // The datalog off again; its answer is awaited briefly, frames meanwhile not recorded.
    if (!session.send_line("endofdatalogging")) return kExitConnection;
    ++awaited;
    const int64_t give_up = now_ms() + timeout_ms;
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
