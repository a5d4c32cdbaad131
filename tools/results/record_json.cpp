/*
 * Turns run records into JSON lines and back, and plays a piece that was read back into a store.
 * piece_line picks by kind which part of a Piece is written, and piece_of_line picks the same part
 * by the "piece" string, so the two must change together. Reading insists on a few keys and fills
 * in the rest. What goes wrong in the reading helpers surfaces as a json exception and ends in
 * piece_of_line as nullopt.
 */
#include "tools/results/record_json.h"

namespace results {
namespace {

using nlohmann::json;

template <class T>
json optional_json(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

// A missing key and a null both give an empty optional. A value of another type, say a string
// where a number belongs, makes get throw, which refuses the whole line.
template <class T>
std::optional<T> optional_of(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

json run_json(const Run& r) {
    return json{
        {"id", r.id},
        {"session", r.session},
        {"host", r.host},
        {"started_ms", r.started_ms},
        {"ended_ms", optional_json(r.ended_ms)},
        {"station",
         {{"main12nc", r.station.main12nc},
          {"mainserial", r.station.mainserial},
          {"maincaldate", r.station.maincaldate},
          {"jig12nc", r.station.jig12nc},
          {"version", r.station.version}}},
        {"program",
         {{"project", r.program.project},
          {"nc9", r.program.nc9},
          {"program", r.program.program},
          {"author", r.program.author},
          {"lib", r.program.lib},
          {"date", r.program.date}}},
        {"dut_id", r.dut_id},
        {"verdict", r.verdict},
        {"count", optional_json(r.count)},
        {"complete", r.complete},
    };
}

// Only id, started_ms, station and program must be present: at throws without them. The plain
// strings and the bool get a default when their key is missing, but a null under such a key still
// throws.
Run run_of(const json& j) {
    Run r;
    r.id = j.at("id").get<std::string>();
    r.session = j.value("session", "");
    r.host = j.value("host", "");
    r.started_ms = j.at("started_ms").get<int64_t>();
    r.ended_ms = optional_of<int64_t>(j, "ended_ms");
    const json& s = j.at("station");
    // Filled by position, so the order here must follow the member order of the struct; two
    // swapped strings would still compile.
    r.station = {s.value("main12nc", ""), s.value("mainserial", ""), s.value("maincaldate", ""),
                 s.value("jig12nc", ""), s.value("version", "")};
    const json& p = j.at("program");
    r.program = {p.value("project", ""), p.value("nc9", ""),  p.value("program", ""),
                 p.value("author", ""),  p.value("lib", ""),  p.value("date", "")};
    r.dut_id = j.value("dut_id", "");
    r.verdict = j.value("verdict", "");
    r.count = optional_of<uint32_t>(j, "count");
    r.complete = j.value("complete", false);
    return r;
}

// A number that is NaN or infinite is dumped as null, as JSON has no such numbers, and so comes
// back as an absent one.
json measurement_json(const Measurement& m) {
    return json{{"seq", m.seq},          {"label", m.label},
                {"value", m.value},      {"number", optional_json(m.number)},
                {"unit", m.unit},        {"low", optional_json(m.low)},
                {"high", optional_json(m.high)}, {"verdict", m.verdict},
                {"aborted", m.aborted},  {"text", m.text}};
}

Measurement measurement_of(const json& j) {
    Measurement m;
    m.seq = j.at("seq").get<uint32_t>();
    m.label = j.value("label", "");
    m.value = j.value("value", "");
    m.number = optional_of<double>(j, "number");
    m.unit = j.value("unit", "");
    m.low = optional_of<double>(j, "low");
    m.high = optional_of<double>(j, "high");
    m.verdict = j.value("verdict", "");
    m.aborted = j.value("aborted", false);
    m.text = j.value("text", "");
    return m;
}

}  // namespace

std::string piece_line(const Piece& p) {
    json j;
    switch (p.kind) {
        case Piece::Kind::BeginRun:
            j = {{"piece", "begin_run"}, {"run", run_json(p.run)}};
            break;
        case Piece::Kind::EndRun:
            j = {{"piece", "end_run"}, {"run", run_json(p.run)}};
            break;
        case Piece::Kind::Measurement:
            j = {{"piece", "measurement"},
                 {"run_id", p.run_id},
                 {"measurement", measurement_json(p.measurement)}};
            break;
        case Piece::Kind::Raw:
            j = {{"piece", "raw"},
                 {"raw",
                  {{"session", p.raw.session},
                   {"seq", p.raw.seq},
                   {"run_id", p.raw.run_id},
                   {"received_ms", p.raw.received_ms},
                   {"text", p.raw.text}}}};
            break;
    }
    // Without an indent the dump has no line breaks, and a line feed inside a text is escaped, so
    // a piece stays on one line. The replace handler writes U+FFFD for bytes that are not valid
    // UTF-8, where the default handler would throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Piece> piece_of_line(const std::string& line) {
    // With exceptions off, a torn line gives a discarded value rather than a throw. Arrays and
    // bare numbers parse, but are no pieces.
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    try {
        Piece p;
        const std::string kind = j.at("piece").get<std::string>();
        if (kind == "begin_run" || kind == "end_run") {
            p.kind = kind == "begin_run" ? Piece::Kind::BeginRun : Piece::Kind::EndRun;
            p.run = run_of(j.at("run"));
        } else if (kind == "measurement") {
            p.kind = Piece::Kind::Measurement;
            p.run_id = j.at("run_id").get<std::string>();
            p.measurement = measurement_of(j.at("measurement"));
        } else if (kind == "raw") {
            p.kind = Piece::Kind::Raw;
            const json& r = j.at("raw");
            p.raw = {r.value("session", ""), r.at("seq").get<uint64_t>(), r.value("run_id", ""),
                     r.at("received_ms").get<int64_t>(), r.value("text", "")};
        } else {
            return std::nullopt;
        }
        return p;
    } catch (const json::exception&) {
        // Reached by a missing required key or a wrong type; the line is refused as a whole and no
        // half-filled piece gets out.
        return std::nullopt;
    }
}

bool write_piece(Store& store, const Piece& p) {
    switch (p.kind) {
        case Piece::Kind::BeginRun:
            return store.begin_run(p.run);
        case Piece::Kind::Measurement:
            return store.add_measurement(p.run_id, p.measurement);
        case Piece::Kind::EndRun:
            return store.end_run(p.run);
        case Piece::Kind::Raw:
            break;
    }
    return store.add_raw(p.raw);
}

}  // namespace results
