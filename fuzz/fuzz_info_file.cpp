// The information-file reader and writer: any file content, read key by key, then one key
// rewritten. What is written must read back the same: the set key has its new value and
// the other keys keep the values they had. Each read parses the whole file, so the check
// takes the first kKeysChecked keys (the fuzzer moves any line there); the rewrite itself
// covers every line.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_station.h"
#include "storage/info_file.h"

namespace {

constexpr size_t kKeysChecked = 3;

bool well_formed(const std::string& line, const std::string& key) {
    if (key.empty()) return false;
    for (const char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || line.find('=', equals + 1) != std::string::npos)
        return false;
    for (size_t i = key.size() + 2; i < equals; ++i)
        if (line[i] != ' ' && line[i] != '\t') return false;
    return line.find('\0') == std::string::npos && line.find('\r') == std::string::npos;
}

// The keys of the file as the reader sees them: every well-formed line's bracketed key.
std::map<std::string, std::string> read_keys(std::string_view content) {
    std::map<std::string, std::string> values;
    for (const std::string& line : fuzzsupport::Split(content, '\n', kInfMaxEntries)) {
        if (values.size() == kKeysChecked) break;
        const size_t open = line.find('[');
        const size_t close = line.find(']');
        if (open != 0 || close == std::string::npos || close > 64) continue;
        const std::string key = line.substr(1, close - 1);
        // The property is for well-formed lines: a plain key and one "=" behind it. Lines
        // outside the format are rewritten from what the parser made of them, or dropped,
        // as the file format has it.
        if (!well_formed(line, key) || values.count(key)) continue;
        char value[kInfFieldSize];
        if (drvInfGet(key.c_str(), value) == 0) values[key] = value;
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return -1;
    fuzzsupport::FuzzStation& station = fuzzsupport::FuzzStation::Next(
        {.devices_up = false, .tree = fuzzsupport::FuzzStation::Tree::kOwnFile});
    const std::string content(reinterpret_cast<const char*>(data), size);
    station.put("usr/vqs/vqs.inf", content);
    const std::map<std::string, std::string> before = read_keys(content);
    if (before.empty()) return 0;

    const std::string& key = before.begin()->first;
    if (drvInfSet(key.c_str(), "rewritten") != 0) return 0;
    const std::string after_content = station.root().read("usr/vqs/vqs.inf");
    for (const auto& [k, v] : before) {
        char value[kInfFieldSize];
        if (drvInfGet(k.c_str(), value) != 0) {
            std::fprintf(stderr, "key [%s] lost after setting [%s]\n", k.c_str(), key.c_str());
            std::fwrite(after_content.data(), 1, after_content.size(), stderr);
            fuzzsupport::Fail("a key was lost by a rewrite");
        }
        if (k == key ? std::strcmp(value, "rewritten") != 0 : v != value) {
            std::fprintf(stderr, "key [%s] set [%s]: before [%s] after [%s]\n", k.c_str(),
                         key.c_str(), v.c_str(), value);
            fuzzsupport::Fail("a rewrite changed what a key reads");
        }
    }
    return 0;
}
