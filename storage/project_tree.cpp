// 64-bit inode numbers, directory offsets and sizes on 32-bit targets too: without them
// readdir and lstat fail with EOVERFLOW on large file systems.
#define _FILE_OFFSET_BITS 64

#include "storage/project_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "storage/info_file.h"
#include "storage/tree_fd.h"

namespace {

enum class Kind { directory, regular };

int list(const char* relative, Kind kind, char* names, int capacity) {
    if (relative && !IsContainedRelativePath(relative)) return -1;
    const UniqueFd dir = OpenProjectDirectory(relative);
    if (!dir) return -1;
    int count = 0;
    const bool read = ForEachEntry(dir.get(), [&](int, const char* name, const struct stat& st) {
        const bool wanted = kind == Kind::directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
        if (!wanted) return true;
        if (names) {
            // The directory may have grown since the caller counted it.
            if (count >= capacity) return true;
            char* cell = names + static_cast<size_t>(count) * kNameCellSize;
            const size_t n = std::min(std::strlen(name), kNameCellSize - 1);
            std::memcpy(cell, name, n);
            cell[n] = '\0';
        }
        ++count;
        return true;
    });
    return read ? count : -1;
}

// Resolves a host-given path to an entry below the projects directory: never the
// projects directory itself, never through "." or "..", never through a link.
bool resolve_entry(const char* relative, ResolvedPath& out) {
    if (!relative || !IsContainedRelativePath(relative)) {
        errno = EINVAL;
        return false;
    }
    if (!ResolveProjectPath(relative, out)) return false;
    if (out.name.empty()) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Adds the 512-byte blocks of the entry and everything below it.
bool add_blocks(int dir, const char* name, const struct stat& st, uint64_t& blocks) {
    blocks += static_cast<uint64_t>(st.st_blocks);
    if (!S_ISDIR(st.st_mode)) return true;
    const UniqueFd sub = OpenSubdirectory(dir, name);
    if (!sub) return false;
    return ForEachEntry(sub.get(), [&](int d, const char* entry, const struct stat& s) {
        return add_blocks(d, entry, s, blocks);
    });
}

}  // namespace

int drvMakeProjectDir(const char* path) {
    ResolvedPath target;
    if (!resolve_entry(path, target)) return -1;
    return plat::mkdirat(target.parent.get(), target.name.c_str(), 0755) == 0 ? 0 : -1;
}

int RemoveTree(const char* path) {
    if (!path || !path[0]) return -1;
    std::string p = path;
    // A trailing "/" would make the last component's status look through a link.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash + 1 >= p.size()) return -1;
    const std::string name = p.substr(slash + 1);
    if (name == "." || name == "..") return -1;
    const UniqueFd parent = OpenStationDirectory(slash == 0 ? "/" : p.substr(0, slash));
    return parent ? RemoveEntry(parent.get(), name.c_str()) : -1;
}

int drvRemoveProjectPath(const char* path) {
    ResolvedPath target;
    if (!resolve_entry(path, target)) return -1;
    return RemoveEntry(target.parent.get(), target.name.c_str());
}

int drvListDirectories(const char* path, char* names, int capacity) {
    return list(path, Kind::directory, names, capacity);
}

int drvListFiles(const char* path, char* names, int capacity) {
    return list(path, Kind::regular, names, capacity);
}

int drvProjectDiskUsage(const char* path, uint64_t* kilobytes) {
    ResolvedPath target;
    if (!resolve_entry(path, target)) return -1;
    struct stat st;
    if (plat::fstatat(target.parent.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    uint64_t blocks = 0;
    if (!add_blocks(target.parent.get(), target.name.c_str(), st, blocks)) {
        if (errno == ENOENT || errno == ENOTDIR) errno = EIO;  // the project itself exists
        return -1;
    }
    // 512-byte blocks to kilobytes, a part counting whole.
    *kilobytes = (blocks + 1) / 2;
    return 0;
}

bool ListNames(int (*lister)(const char*, char*, int), const char* path,
               std::vector<std::string>& names) {
    names.clear();
    const int n = lister(path, nullptr, 0);
    if (n < 0) return false;
    if (n == 0) return true;
    std::vector<char> cells(static_cast<size_t>(n) * kNameCellSize);
    const int filled = lister(path, cells.data(), n);
    if (filled < 0) return false;
    names.reserve(static_cast<size_t>(filled));
    for (int i = 0; i < filled; ++i)
        names.emplace_back(&cells[static_cast<size_t>(i) * kNameCellSize]);
    return true;
}
