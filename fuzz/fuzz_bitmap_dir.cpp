// The bitmap loader's walk over a display directory with any names and sizes. Each record
// of the input is a name (cut at 0xFF), its first byte b giving the file's size, 8 b + b % 4
// bytes (up to 2 KB: every padding of whole words and bytes beyond them; the walk's choices
// do not depend on more), 0 making a subfolder; names with "/" or zero bytes are skipped,
// as the file system would refuse them. Sixteen entries give every choice of the walk;
// each more only costs its file's load.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_station.h"
#include "pattern/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzStation& station =
        fuzzsupport::FuzzStation::Next({.tree = fuzzsupport::FuzzStation::Tree::kHarness});
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzzsupport::FuzzStation::Files files;
    for (const std::string& record : fuzzsupport::Split(input, '\xFF', 16)) {
        if (record.size() < 2) continue;
        const size_t size_byte = static_cast<uint8_t>(record[0]);
        const size_t bytes = size_byte * 8u + size_byte % 4u;
        const std::string name = record.substr(1);
        if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos ||
            name == "." || name == ".." || name.size() > 255)
            continue;
        // As on a file system: a name made first keeps its kind, a later file replaces
        // an earlier one's content.
        auto [entry, made] = files.try_emplace("usr/projects/P1/pattern/" + name);
        if (made) entry->second.folder = bytes == 0;
        if (!entry->second.folder && bytes > 0) entry->second.content.assign(bytes, '\x5A');
    }
    station.stage(files);
    Load_Project_Bitmaps("P1");
    return 0;
}
