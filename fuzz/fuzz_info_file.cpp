// The information-file reader and writer: any file content, its first keys read, then one
// key rewritten through drvInfSet. What is written must read back the same: the set key has
// its new value and the other keys keep the values they had. Values before and after are
// read from the content the way the station reads a file (255-character pieces through
// InfParseLine, the first entry of a key winning), as far as the keys checked. The check
// takes the first kKeysChecked keys (the fuzzer moves any line there); the rewrite itself
// covers every line.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_station.h"
#include "storage/info_file.h"

namespace {

constexpr size_t kKeysChecked = 3;

// Inputs up to this length unless the command line sets -max_len: room for a file that
// fills the table (1025 lines) and for lines read in 255-character pieces. Longer files
// only repeat those cases, each parse costing its length.
constexpr const char* kMaxLenFlag = "-max_len=1280";

std::set<std::string> bracketed(const std::vector<std::string>& keys) {
    std::set<std::string> out;
    for (const std::string& key : keys) out.insert("[" + key + "]");
    return out;
}

bool well_formed(std::string_view line, std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.find('=', equals + 1) != std::string_view::npos)
        return false;
    for (size_t i = key.size() + 2; i < equals; ++i)
        if (line[i] != ' ' && line[i] != '\t') return false;
    return line.find('\0') == std::string_view::npos && line.find('\r') == std::string_view::npos;
}

// A file's content read into a table as the station reads the file, up to the piece by
// which every one of `wanted` (bracketed keys) has its first entry: the entries after it
// cannot change what those keys read.
class Table {
public:
    Table(std::string content, const std::set<std::string>& wanted) : content_(std::move(content)) {
        InfTableClear(&table_);
        FILE* f = fmemopen(content_.data(), content_.size(), "r");
        if (!f) return;
        std::set<std::string> missing = wanted;
        char line[kInfLineSize];
        int entries = 0;
        while (!missing.empty() && std::fgets(line, sizeof line, f)) {
            if (InfParseLine(&table_, line) != 0) continue;
            missing.erase(table_.slot[entries++]->key);
        }
        std::fclose(f);
    }
    ~Table() { InfTableFree(&table_); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    bool get(const std::string& key, char (&value)[kInfFieldSize]) const {
        return InfTableGet(&table_, key.c_str(), value) == 0;
    }

private:
    std::string content_;
    InfTable table_;
};

// The keys of the file as the reader sees them: every well-formed line's bracketed key.
std::map<std::string, std::string> read_keys(const std::string& content) {
    std::vector<std::string> keys;
    std::string_view rest = content;
    for (int lines = 0; !rest.empty() && lines < kInfMaxEntries && keys.size() < kKeysChecked;
         ++lines) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const size_t open = line.find('[');
        const size_t close = line.find(']');
        if (open != 0 || close == std::string_view::npos || close > 64) continue;
        const std::string key(line.substr(1, close - 1));
        // The property is for well-formed lines: a plain key and one "=" behind it. Lines
        // outside the format are rewritten from what the parser made of them, or dropped,
        // as the file format has it.
        if (!well_formed(line, key) || std::find(keys.begin(), keys.end(), key) != keys.end())
            continue;
        keys.push_back(key);
    }
    std::map<std::string, std::string> values;
    if (keys.empty()) return values;
    const Table table(content, bracketed(keys));
    for (const std::string& key : keys) {
        char value[kInfFieldSize];
        if (table.get(key, value)) values[key] = value;
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
    static std::vector<char*> with_limit;
    with_limit.assign(*argv, *argv + *argc);
    with_limit.push_back(const_cast<char*>(kMaxLenFlag));
    with_limit.push_back(nullptr);
    *argc += 1;
    *argv = with_limit.data();
    return 0;
}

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
    std::vector<std::string> keys;
    for (const auto& [k, v] : before) keys.push_back(k);
    const Table after(after_content, bracketed(keys));
    for (const auto& [k, v] : before) {
        char value[kInfFieldSize];
        if (!after.get(k, value)) {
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
