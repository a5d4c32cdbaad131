// stationctl's deploy record read from any file: what it read and saves reads back
// alike (every size and digest it answers stays), and a saved record saves again byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_station.h"
#include "tests/support/temp_dir.h"
#include "tools/stationctl/projects.h"

namespace {

using fuzzsupport::Fail;
using Sent = stationctl::DeployRecord::Sent;

// The file's bytes, read with plain system calls.
std::string read_file(const std::string& path) {
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return content;
    // A saved record is at most about twice its input: one read takes it whole.
    static char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        content.append(buffer, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buffer) break;  // a regular file's end
    }
    ::close(fd);
    return content;
}

void write_file(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, content.data(), content.size()) !=
                      static_cast<ssize_t>(content.size()))
        Fail("the input could not be written");
    ::close(fd);
}

struct Query {
    std::string station, project, listed;
};

// A query for every line that names a station, a project and a file: the first two
// tabs part them, the last tab comes before the size (or before the digest that may
// follow it).
std::vector<Query> queries_of(std::string_view content) {
    std::vector<Query> queries;
    // The first 64 lines.
    for (size_t lines = 0; !content.empty() && lines < 64; ++lines) {
        const size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        const size_t digest = line.rfind('\t');
        if (digest != std::string_view::npos && line.compare(digest + 1, 7, "sha256:") == 0)
            line = line.substr(0, digest);
        const size_t last = line.rfind('\t');
        const size_t first = line.find('\t');
        if (last == std::string_view::npos || first == last) continue;
        const size_t second = line.find('\t', first + 1);
        if (second == last) continue;
        queries.push_back({std::string(line.substr(0, first)),
                           std::string(line.substr(first + 1, second - first - 1)),
                           std::string(line.substr(second + 1, last - second - 1))});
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

    // Read from the file and saved to it.
    stationctl::DeployRecord record(path);
    record.load();
    const std::vector<Query> queries = queries_of(content);
    std::vector<std::optional<Sent>> sent;
    sent.reserve(queries.size());
    for (const Query& q : queries) sent.push_back(record.sent(q.station, q.project, q.listed));
    if (!record.save()) Fail("a record read could not be saved");
    const std::string saved = read_file(path);
    if (saved != record.text()) Fail("a record saves other bytes than its text");

    // What was saved, read again: the same answers, and the same bytes once more. Save
    // writes its text whole, as checked above, so the text stands for a second save.
    stationctl::DeployRecord again(path);
    again.parse(saved);
    for (size_t i = 0; i < queries.size(); ++i) {
        const Query& q = queries[i];
        const std::optional<Sent> s = again.sent(q.station, q.project, q.listed);
        if (s.has_value() != sent[i].has_value() ||
            (s && (s->size != sent[i]->size || s->digest != sent[i]->digest)))
            Fail("a saved record answers another size or digest");
    }
    if (again.text() != saved) Fail("a saved record saves differently");
    return 0;
}
