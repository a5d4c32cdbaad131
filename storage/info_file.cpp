// 64-bit inode numbers, directory offsets and sizes on 32-bit targets too: without them
// readdir and lstat fail with EOVERFLOW on large file systems.
#define _FILE_OFFSET_BITS 64

#include "storage/info_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "storage/durable_file.h"
#include "storage/paths.h"

namespace {

constexpr const char* kStationDir = "/usr/vqs";
constexpr const char* kStationFile = "vqs.inf";
constexpr const char* kProjectsDir = "/usr/projects";
constexpr const char* kInfExtension = ".inf";

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using JoinedPath = std::unique_ptr<char, FreeDeleter>;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Copies at most size-1 characters and always terminates.
void copy_field(char* dst, size_t size, const char* src) {
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lookup key in its bracketed form, or false when it does not fit 256 bytes.
bool bracketed_key(const char* key, char (&out)[kInfFieldSize]) {
    const size_t n = std::strlen(key);
    if (std::strchr(key, '[')) {
        if (n >= kInfFieldSize) return false;
        std::memcpy(out, key, n + 1);
        return true;
    }
    if (n + 2 >= kInfFieldSize) return false;
    out[0] = '[';
    std::memcpy(out + 1, key, n);
    out[n + 1] = ']';
    out[n + 2] = '\0';
    return true;
}

// The table's used slots are a run from slot 0 with no gaps, so the first free one is
// found by halving rather than by a walk over every used slot.
int first_free_slot(const InfTable* table) {
    int low = 0;
    int high = kInfMaxEntries;  // slots from `high` on are free, those below `low` used
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (table->slot[mid]) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

InfEntry* find_entry(const InfTable* table, const char* key) {
    char wanted[kInfFieldSize];
    if (!key || !bracketed_key(key, wanted)) return nullptr;
    for (int i = 0; i < kInfMaxEntries && table->slot[i]; ++i)
        if (std::strcmp(table->slot[i]->key, wanted) == 0) return table->slot[i];
    return nullptr;
}

// The table of one get or set. Its entries come from blocks it holds and frees at its end
// (a file of n lines costs a handful of allocations rather than n), so its slots are
// cleared, not freed, when it goes.
class ScopedTable {
public:
    InfTable table;
    ScopedTable() { InfTableClear(&table); }
    ~ScopedTable() { InfTableClear(&table); }
    ScopedTable(const ScopedTable&) = delete;
    ScopedTable& operator=(const ScopedTable&) = delete;

    // A new entry for this table, or null when memory runs out.
    InfEntry* new_entry() {
        if (used_ == size_) {
            const size_t size = size_ == 0 ? 16 : std::min<size_t>(size_ * 2, 64);
            std::unique_ptr<InfEntry[]> block(new (std::nothrow) InfEntry[size]);
            if (!block) return nullptr;
            blocks_.push_back(std::move(block));
            size_ = size;
            used_ = 0;
        }
        return &blocks_.back()[used_++];
    }

private:
    std::vector<std::unique_ptr<InfEntry[]>> blocks_;
    size_t size_ = 0;  // entries of the newest block
    size_t used_ = 0;  // of them handed out
};

// InfParseLine with the table's first free slot already known (`free_slot`) and its
// entry made by `new_entry` (null when memory runs out).
template <typename NewEntry>
int parse_line_at(InfTable* table, int free_slot, const char* line, NewEntry new_entry) {
    char work[kInfLineSize];
    copy_field(work, sizeof work, line);
    if (char* hash = std::strchr(work, '#')) *hash = '\0';
    // Two or more "=" outside the comment: the line cannot be read.
    if (std::strchr(work, '=') != std::strrchr(work, '=')) return -1;

    copy_field(work, sizeof work, line);
    if (char* cr = std::strrchr(work, '\r')) *cr = '\0';
    if (char* lf = std::strrchr(work, '\n')) *lf = '\0';

    if (free_slot >= kInfMaxEntries) return -1;
    InfEntry* entry = new_entry();
    if (!entry) return -1;
    // Only each field's first byte need be cleared for it to start empty.
    entry->key[0] = entry->value[0] = entry->comment[0] = '\0';
    table->slot[free_slot] = entry;

    if (char* hash = std::strchr(work, '#')) {
        copy_field(entry->comment, sizeof entry->comment, hash);
        *hash = '\0';
    }
    char* eq = std::strchr(work, '=');
    if (!eq) return 0;
    *eq = '\0';
    const char* v = eq + 1;
    while (is_blank(*v)) ++v;
    copy_field(entry->value, sizeof entry->value, v);
    for (size_t n = std::strlen(entry->value); n > 0 && is_blank(entry->value[n - 1]); --n)
        entry->value[n - 1] = '\0';
    if (const char* open = std::strchr(work, '[')) {
        copy_field(entry->key, sizeof entry->key, open);
        if (char* close = std::strrchr(entry->key, ']')) close[1] = '\0';
    }
    return 0;
}

// Reads a whole information file into the table, in 255-character pieces.
bool read_table(const std::string& system_path, ScopedTable& t) {
    File f(std::fopen(system_path.c_str(), "r"));
    if (!f) return false;
    char line[kInfLineSize];
    int free_slot = first_free_slot(&t.table);
    const auto new_entry = [&t] { return t.new_entry(); };
    while (std::fgets(line, sizeof line, f.get()))
        if (parse_line_at(&t.table, free_slot, line, new_entry) == 0) ++free_slot;
    return true;
}

// The file's lines as the station writes them, or false when one would not fit its
// 256-byte line buffer (it would come back as two pieces on the next read).
bool format_table(const InfTable* table, std::string& out) {
    char line[kInfLineSize];
    for (int i = 0; i < kInfMaxEntries && table->slot[i]; ++i) {
        const InfEntry* e = table->slot[i];
        int n = e->key[0] ? std::snprintf(line, sizeof line, "%s\t=\t%s\t%s\n", e->key, e->value,
                                          e->comment)
                          : std::snprintf(line, sizeof line, "%s\n", e->comment);
        if (n < 0 || static_cast<size_t>(n) >= sizeof line) return false;
        // A read cuts a line at its last carriage return. A line that holds one of its own
        // ends in carriage return and line feed, so that cut takes the added one and the
        // entry reads back as it was.
        if (std::memchr(line, '\r', static_cast<size_t>(n))) {
            if (static_cast<size_t>(n) + 1 >= sizeof line) return false;
            line[n - 1] = '\r';
            line[n] = '\n';
            line[++n] = '\0';
        }
        out.append(line, static_cast<size_t>(n));
    }
    return true;
}

// A value that reads back as itself: no comment start, no second "=", no line break.
bool value_survives_rewrite(const char* value) {
    return std::strlen(value) < kInfFieldSize && !std::strpbrk(value, "=#\r\n");
}

int get_from(const char* path, const char* key, char* value) {
    ScopedTable t;
    if (!read_table(StationPath(path), t)) return -1;
    return InfTableGet(&t.table, key, value);
}

int set_in(const char* path, const char* key, const char* value) {
    if (!key || !value || !value_survives_rewrite(value)) return -1;
    const std::string system_path = StationPath(path);
    ScopedTable t;
    if (!read_table(system_path, t)) return -1;
    if (InfTableSet(&t.table, key, value) != 0) return -1;
    std::string content;
    if (!format_table(&t.table, content)) return -1;
    DurableFile out;
    if (!out.open(system_path) || !out.write(content) || !out.commit()) return -1;
    return 0;
}

// The path of a project's information file, or null.
JoinedPath project_inf_path(const char* project) {
    if (!project || !IsSinglePathComponent(project)) return nullptr;
    JoinedPath dir(PathJoin(kProjectsDir, project));
    if (!dir) return nullptr;
    char name[kInfFieldSize];
    if (FindFileByExtension(dir.get(), kInfExtension, name) != 0) return nullptr;
    return JoinedPath(PathJoin(dir.get(), name));
}

}  // namespace

char* PathJoin(const char* directory, const char* name) {
    if (!directory) directory = "";
    if (!name) name = "";
    while (*name == '/') ++name;
    const size_t d = std::strlen(directory);
    const size_t n = std::strlen(name);
    const bool slash = d == 0 || directory[d - 1] != '/';
    char* out = static_cast<char*>(std::malloc(d + (slash ? 1 : 0) + n + 1));
    if (!out) return nullptr;
    std::memcpy(out, directory, d);
    size_t at = d;
    if (slash) out[at++] = '/';
    std::memcpy(out + at, name, n);
    out[at + n] = '\0';
    return out;
}

int FindFileByExtension(const char* directory, const char* extension, char* name) {
    if (!directory || !extension || !name || extension[0] != '.') return -1;
    const std::string dir = StationPath(directory);
    // The directory itself, never a symbolic link to one.
    const int fd =
        plat::openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* d = plat::fdopendir(fd);
    if (!d) {
        plat::close(fd);
        return -1;
    }
    int result = -1;
    while (const dirent* e = plat::readdir(d)) {
        const char* dot = std::strrchr(e->d_name, '.');
        if (dot && std::strcmp(dot, extension) == 0) {
            copy_field(name, kInfFieldSize, e->d_name);
            result = 0;
            break;
        }
    }
    if (plat::closedir(d) != 0) return -1;
    return result;
}

void InfTableClear(InfTable* table) {
    for (auto& s : table->slot) s = nullptr;
}

void InfTableFree(InfTable* table) {
    for (auto& s : table->slot) {
        delete s;
        s = nullptr;
    }
}

int InfParseLine(InfTable* table, const char* line) {
    return parse_line_at(table, first_free_slot(table), line,
                         [] { return new (std::nothrow) InfEntry; });
}

int InfTableGet(const InfTable* table, const char* key, char* value) {
    const InfEntry* e = find_entry(table, key);
    if (!e) return -1;
    std::memcpy(value, e->value, std::strlen(e->value) + 1);
    return 0;
}

int InfTableSet(InfTable* table, const char* key, const char* value) {
    InfEntry* e = find_entry(table, key);
    if (!e || !value) return -1;
    copy_field(e->value, sizeof e->value, value);
    return 0;
}

int drvInfGet(const char* key, char* value) {
    JoinedPath path(PathJoin(kStationDir, kStationFile));
    return path ? get_from(path.get(), key, value) : -1;
}

int drvInfSet(const char* key, const char* value) {
    JoinedPath path(PathJoin(kStationDir, kStationFile));
    return path ? set_in(path.get(), key, value) : -1;
}

int drvProjectInfGet(const char* project, const char* key, char* value) {
    JoinedPath path = project_inf_path(project);
    return path ? get_from(path.get(), key, value) : -1;
}

int drvProjectInfSet(const char* project, const char* key, const char* value) {
    JoinedPath path = project_inf_path(project);
    return path ? set_in(path.get(), key, value) : -1;
}

bool IsContainedRelativePath(const char* path) {
    if (!path || path[0] == '/') return false;
    for (const char* part = path; *part;) {
        const char* end = std::strchr(part, '/');
        const size_t n = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (n == 2 && part[0] == '.' && part[1] == '.') return false;
        if (!end) break;
        part = end + 1;
    }
    return true;
}

bool IsSinglePathComponent(const char* name) {
    return name && name[0] && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}
