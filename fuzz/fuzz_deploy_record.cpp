// stationctl's deploy record read from any file: what it read and saves reads back
// alike (every size and digest it answers stays), and a saved record saves again byte for byte.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_station.h"
#include "tests/support/temp_dir.h"
#include "tools/stationctl/projects.h"

namespace {

using fuzzsupport::Fail;
using Sent = stationctl::DeployRecord::Sent;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

struct Query {
    std::string station, project, listed;
};

// A query for every line that names a station, a project and a file: the first two
// tabs part them, the last tab comes before the size (or before the digest that may
// follow it).
std::vector<Query> queries_of(std::string_view content) {
    std::vector<Query> queries;
    for (std::string line : fuzzsupport::Split(content, '\n', 64)) {
        const size_t digest = line.rfind('\t');
        if (digest != std::string::npos && line.compare(digest + 1, 7, "sha256:") == 0)
            line.resize(digest);
        const size_t last = line.rfind('\t');
        const size_t first = line.find('\t');
        if (last == std::string::npos || first == last) continue;
        const size_t second = line.find('\t', first + 1);
        if (second == last) continue;
        queries.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                           line.substr(second + 1, last - second - 1)});
    }
    return queries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return -1;
    static const testsupport::TempDir dir;  // removed at the fuzzer's end
    const std::string path = dir / "deployed";
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    write_file(path, content);

    stationctl::DeployRecord record(path);
    record.load();
    const std::vector<Query> queries = queries_of(content);
    std::vector<std::optional<Sent>> sent;
    for (const Query& q : queries) sent.push_back(record.sent(q.station, q.project, q.listed));
    if (!record.save()) Fail("a record read could not be saved");
    const std::string saved = read_file(path);

    stationctl::DeployRecord again(path);
    again.load();
    for (size_t i = 0; i < queries.size(); ++i) {
        const Query& q = queries[i];
        const std::optional<Sent> s = again.sent(q.station, q.project, q.listed);
        if (s.has_value() != sent[i].has_value() ||
            (s && (s->size != sent[i]->size || s->digest != sent[i]->digest)))
            Fail("a saved record answers another size or digest");
    }
    if (!again.save() || read_file(path) != saved) Fail("a saved record saves differently");
    return 0;
}
