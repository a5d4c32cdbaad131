// 64-bit inode numbers, directory offsets and sizes on 32-bit targets too: without them
// readdir and lstat fail with EOVERFLOW on large file systems.
#define _FILE_OFFSET_BITS 64

#include "storage/project_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "storage/info_file.h"
#include "storage/paths.h"

namespace {

constexpr const char* kProjectsDir = "/usr/projects";

// The station path of a path relative to /usr/projects (a null path is ""), or "" for a
// path that would leave the projects directory.
std::string project_path(const char* relative) {
    if (relative && !IsContainedRelativePath(relative)) return std::string();
    std::unique_ptr<char, decltype(&std::free)> joined(PathJoin(kProjectsDir, relative),
                                                       &std::free);
    return joined ? std::string(joined.get()) : std::string();
}

enum class Kind { directory, regular };

int list(const char* relative, Kind kind, char* names, int capacity) {
    const std::string logical = project_path(relative);
    if (logical.empty()) return -1;
    const std::string dir = StationPath(logical);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return -1;
    int count = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (::lstat((dir + "/" + e->d_name).c_str(), &st) != 0) {
            ::closedir(d);
            return -1;
        }
        const bool wanted = kind == Kind::directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
        if (!wanted) continue;
        if (names) {
            // The directory may have grown since the caller counted it.
            if (count >= capacity) break;
            char* cell = names + static_cast<size_t>(count) * kNameCellSize;
            const size_t n = std::min(std::strlen(e->d_name), kNameCellSize - 1);
            std::memcpy(cell, e->d_name, n);
            cell[n] = '\0';
        }
        ++count;
    }
    if (::closedir(d) != 0) return -1;
    return count;
}

int remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : -1;
    DIR* d = ::opendir(path.c_str());
    if (!d) return -1;
    bool failed = false;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (remove_tree(path + "/" + e->d_name) != 0) {
            failed = true;
            break;
        }
    }
    if (::closedir(d) != 0) return -1;
    if (::rmdir(path.c_str()) != 0) return -1;
    return failed ? -1 : 0;
}

}  // namespace

int drvMakeProjectDir(const char* path) {
    const std::string logical = project_path(path);
    if (logical.empty()) return -1;
    return ::mkdir(StationPath(logical).c_str(), 0755) == 0 ? 0 : -1;
}

int RemoveTree(const char* path) {
    if (!path || !path[0]) return -1;
    std::string p = StationPath(path);
    // A trailing "/" would make lstat look through a symbolic link to its target.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return remove_tree(p);
}

int drvRemoveProjectPath(const char* path) {
    const std::string logical = project_path(path);
    return logical.empty() ? -1 : RemoveTree(logical.c_str());
}

int drvListDirectories(const char* path, char* names, int capacity) {
    return list(path, Kind::directory, names, capacity);
}

int drvListFiles(const char* path, char* names, int capacity) {
    return list(path, Kind::regular, names, capacity);
}
