// Paths below the station's directories resolved one component at a time through
// directory descriptors, never through a symbolic link: a link that sits inside the tree
// cannot lead an operation outside it. Results follow the system calls (errno set).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>

// An owned descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A path split into the directory that holds its last component (open) and that name.
struct ResolvedPath {
    UniqueFd parent;
    std::string name;  // empty when the path names the base directory itself
};

// Opens the directory at a station path (a path of the station's own, trusted).
UniqueFd OpenStationDirectory(const std::string& station_path);

// Resolves `relative` (components separated by "/", empty components ignored) beneath the
// directory `base`: each component before the last must be a real directory (not a
// symbolic link). "." and ".." components are refused with EINVAL. A null or empty
// `relative` resolves to `base` itself with an empty name.
bool ResolveBeneath(int base, const char* relative, ResolvedPath& out);

// Opens the directory `relative` names beneath `base` (itself when empty), never through a
// symbolic link, the last component included.
UniqueFd OpenDirectoryBeneath(int base, const char* relative);

// Opens a directory entry `name` of `dir` as a directory, refusing a symbolic link.
UniqueFd OpenSubdirectory(int dir, const char* name);

// The same under /usr/projects.
bool ResolveProjectPath(const char* relative, ResolvedPath& out);
UniqueFd OpenProjectDirectory(const char* relative);

// Removes the entry `name` of `dir`: a file or link is unlinked, a directory removed with
// everything below it; links are never followed. 0, or -1 when anything failed (what
// could not be removed stays).
int RemoveEntry(int dir, const char* name);

// Calls `visit(dir, name, status)` for every entry of the open directory `dir` except "."
// and ".." (status from fstatat without following links). Stops and returns false when the
// directory cannot be read, a status cannot be had, or `visit` returns false.
bool ForEachEntry(
    int dir,
    const std::function<bool(int dir, const char* name, const struct stat& status)>& visit);
// The same for only the entries whose name `wanted` accepts: the others are not looked at,
// which spares a status per entry where few names are of interest.
bool ForEachEntry(
    int dir, const std::function<bool(const char* name)>& wanted,
    const std::function<bool(int dir, const char* name, const struct stat& status)>& visit);
