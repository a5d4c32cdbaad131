// The datalog host's frame decoding and its outputs: any frame text becomes one record,
// which keeps the frame whole and is consistent in itself, and each output writes it as
// the format promises: the CSV line reads back to the same fields, the JSON line is one
// JSON object with the frame's text, the table one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_station.h"
#include "tools/stationctl/datalog.h"
#include "tools/stationctl/datalog_json.h"

namespace {

using stationctl::DatalogRecord;
using Kind = DatalogRecord::Kind;
using Verdict = DatalogRecord::Verdict;
using fuzzsupport::Fail;

// The decoder under test, called from this one place.
DatalogRecord decode(std::string_view frame, unsigned run) {
    return stationctl::parse_datalog_frame(frame, run);
}

// What a sink wrote to a memory stream.
template <class Sink>
std::string written(const DatalogRecord& record) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    if (!out) Fail("no memory stream");
    {
        Sink sink(out);
        if (!sink.write(record, stationctl::RecordContext{}) || !sink.ok())
            Fail("a sink failed on a memory stream");
    }
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// One CSV record (quoted fields may hold commas, quotes and line ends); the rest of the
// text is left in `text`. Empty when the text does not start with a well-formed record.
std::vector<std::string> read_csv_record(std::string_view& text) {
    std::vector<std::string> fields(1);
    size_t i = 0;
    bool quoted = false, at_start = true;
    while (i < text.size()) {
        const char c = text[i++];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i < text.size() && text[i] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
                if (i < text.size() && text[i] != ',' && text[i] != '\n') return {};
            }
            continue;
        }
        if (c == '"' && at_start) {
            quoted = true;
            at_start = false;
        } else if (c == ',') {
            fields.emplace_back();
            at_start = true;
        } else if (c == '\n') {
            text.remove_prefix(i);
            return fields;
        } else {
            if (c == '"' || c == '\r') return {};  // such fields must be quoted
            fields.back() += c;
            at_start = false;
        }
    }
    return {};  // no line end
}

bool ascii(std::string_view s) {
    for (const unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    const unsigned run = size > 0 ? 1u + data[0] % 7u : 1u;
    const DatalogRecord r = decode(frame, run);

    if (r.text != frame || r.run != run) Fail("the record does not keep its frame and run");
    switch (r.kind) {
        case Kind::Raw:
            if (!r.label.empty() || !r.unit.empty() || !r.value.empty() || r.number || r.min ||
                r.max || r.count || r.verdict != Verdict::None || r.aborted)
                Fail("a raw record holds decoded fields");
            break;
        case Kind::Limit:
            if (r.unit != "" && r.unit != "A" && r.unit != "V") Fail("a unit other than A or V");
            if (r.aborted != (r.verdict == Verdict::None) || (r.aborted && !r.value.empty()))
                Fail("an aborted test is one without value and verdict");
            // An integer's format may print nothing; a float test always has its value.
            if (r.value.empty() && !r.aborted && !r.min) Fail("a float test without value");
            if (r.min.has_value() != r.max.has_value()) Fail("one limit without the other");
            if (r.number && r.value.empty()) Fail("a number without a value");
            break;
        case Kind::Data:
            if (r.aborted || r.verdict == Verdict::None) Fail("a data record without verdict");
            break;
        case Kind::Status:
            if (!r.count || r.verdict == Verdict::None) Fail("a status without verdict or count");
            break;
    }

    const std::string csv_text = written<stationctl::CsvSink>(r);
    std::string_view csv = csv_text;
    // The columns of old files first (run .. text), the run record's after them.
    const std::vector<std::string> header = read_csv_record(csv);
    if (header.size() < 12 || header[0] != "run" || header[11] != "text")
        Fail("the CSV header does not start with the twelve columns of old files");
    const std::vector<std::string> fields = read_csv_record(csv);
    if (fields.size() != header.size() || !csv.empty())
        Fail("the CSV record is not one record of the header's fields");
    if (fields[0] != std::to_string(run) || fields[1] != stationctl::kind_name(r.kind) ||
        fields[2] != r.label || fields[3] != r.unit || fields[6] != r.value ||
        fields[8] != stationctl::verdict_name(r.verdict) || fields[11] != r.text)
        Fail("the CSV record does not read back to the record");
    if (r.number && std::strtod(fields[7].c_str(), nullptr) != *r.number && *r.number == *r.number)
        Fail("the CSV number does not read back to the record's");

    const std::string line = stationctl::JsonLinesSink::line_of(r);
    if (line.find('\n') != std::string::npos) Fail("the JSON line holds a line end");
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) Fail("the JSON line is not an object");
    if (j.value("run", 0u) != run || j.value("kind", "") != stationctl::kind_name(r.kind))
        Fail("the JSON line has another run or kind");
    if (ascii(frame) && j.value("text", "") != r.text) Fail("the JSON text is not the frame");

    const std::string table = written<stationctl::TableSink>(r);
    const size_t header_end = table.find('\n');
    if (header_end == std::string::npos || table.back() != '\n' ||
        table.find('\n', header_end + 1) != table.size() - 1)
        Fail("the table's record is not one line");
    return 0;
}
