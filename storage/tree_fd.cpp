// 64-bit inode numbers, directory offsets and sizes on 32-bit targets too: without them
// readdir and lstat fail with EOVERFLOW on large file systems.
#define _FILE_OFFSET_BITS 64

#include "storage/tree_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "storage/paths.h"

namespace {

// Reaches entries below a directory through open descriptors and lists or deletes what is there.
// ResolveBeneath turns a relative path into an open parent plus a last name, and
// OpenDirectoryBeneath then opens that name; the two project functions run the same steps from the
// projects directory. RemoveEntry deletes a tree by calling itself from the visitor it gives
// ForEachEntry.
constexpr const char* kProjectsDir = "/usr/projects";
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool is_dot_name(const std::string& part) { return part == "." || part == ".."; }

}  // namespace

// Takes ownership of `fd`; the descriptor held before is closed first, and -1 leaves the object
// empty.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) plat::close(fd_);
    fd_ = fd;
}

UniqueFd OpenStationDirectory(const std::string& station_path) {
    // No O_NOFOLLOW here: links in the station's own path are followed.
    return UniqueFd(plat::openat(AT_FDCWD, StationPath(station_path).c_str(), kDirectoryFlags));
}

UniqueFd OpenSubdirectory(int dir, const char* name) {
    // O_NOFOLLOW guards only the last component, so `name` must be a single one.
    return UniqueFd(plat::openat(dir, name, kDirectoryFlags | O_NOFOLLOW));
}

// Entering lags one component behind reading. For "a//b/c", reading b enters a, reading c enters
// b, and the result is a/b open with the name "c". The last component is never opened, so it need
// not exist, which creating a directory relies on.
bool ResolveBeneath(int base, const char* relative, ResolvedPath& out) {
    out.parent.reset();
    out.name.clear();
    // The first step works on a descriptor of our own, so `base` stays with the caller.
    UniqueFd dir(plat::openat(base, ".", kDirectoryFlags));
    if (!dir) return false;
    const char* p = relative ? relative : "";
    if (*p == '/') {
        errno = EINVAL;  // relative paths only
        return false;
    }
    std::string pending;  // the component read last, not yet entered
    for (;;) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char* end = std::strchr(p, '/');
        std::string part = end ? std::string(p, end) : std::string(p);
        p = end ? end : p + part.size();
        if (is_dot_name(part)) {
            errno = EINVAL;
            return false;
        }
        if (!pending.empty()) {
            UniqueFd next = OpenSubdirectory(dir.get(), pending.c_str());
            if (!next) {
                // A link where a directory should be cannot be entered.
                if (errno == ELOOP) errno = ENOTDIR;
                return false;
            }
            // The move closes the directory just left, so a deep path holds no more descriptors
            // than a short one.
            dir = std::move(next);
        }
        pending = std::move(part);
    }
    out.parent = std::move(dir);
    out.name = std::move(pending);
    return true;
}

UniqueFd OpenDirectoryBeneath(int base, const char* relative) {
    ResolvedPath path;
    if (!ResolveBeneath(base, relative, path)) return UniqueFd();
    // A member is not moved implicitly on return, and UniqueFd cannot be copied.
    if (path.name.empty()) return std::move(path.parent);
    UniqueFd dir = OpenSubdirectory(path.parent.get(), path.name.c_str());
    if (!dir && errno == ELOOP) errno = ENOTDIR;
    return dir;
}

bool ResolveProjectPath(const char* relative, ResolvedPath& out) {
    const UniqueFd projects = OpenStationDirectory(kProjectsDir);
    // `out.parent` outlives `projects` because ResolveBeneath opens its own descriptor for the
    // base.
    return projects && ResolveBeneath(projects.get(), relative, out);
}

UniqueFd OpenProjectDirectory(const char* relative) {
    const UniqueFd projects = OpenStationDirectory(kProjectsDir);
    if (!projects) return UniqueFd();
    return OpenDirectoryBeneath(projects.get(), relative);
}

int RemoveEntry(int dir, const char* name) {
    struct stat st;
    if (plat::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    // The status is the link's own, so a link to a directory is unlinked here and its target
    // stays.
    if (!S_ISDIR(st.st_mode)) return plat::unlinkat(dir, name, 0) == 0 ? 0 : -1;
    const UniqueFd sub = OpenSubdirectory(dir, name);
    if (!sub) return -1;
    bool failed = false;
    // Each nesting level keeps two descriptors open, `sub` and the listing's own, until its
    // entries are done.
    const bool listed = ForEachEntry(sub.get(), [&](int d, const char* entry, const struct stat&) {
        if (RemoveEntry(d, entry) != 0) failed = true;
        return !failed;
    });
    // A broken listing gives up here; after a failed entry the directory's removal is still tried,
    // but the result stays -1.
    if (!listed && !failed) return -1;
    if (plat::unlinkat(dir, name, AT_REMOVEDIR) != 0) return -1;
    return failed ? -1 : 0;
}

bool ForEachEntry(
    int dir,
    const std::function<bool(int dir, const char* name, const struct stat& status)>& visit) {
    // The null filter becomes an empty function, which accepts every name.
    return ForEachEntry(dir, nullptr, visit);
}

bool ForEachEntry(
    int dir, const std::function<bool(const char* name)>& wanted,
    const std::function<bool(int dir, const char* name, const struct stat& status)>& visit) {
    // The listing reads through its own descriptor, so `dir` stays usable.
    const int copy = plat::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return false;
    DIR* d = plat::fdopendir(copy);
    if (!d) {
        // Once fdopendir succeeds the stream owns `copy` and closedir closes it; only this path
        // closes it by hand.
        plat::close(copy);
        return false;
    }
    bool ok = true;
    for (;;) {
        // The end of the listing and a failed read both give no entry; errno tells.
        errno = 0;
        const dirent* e = plat::readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (wanted && !wanted(e->d_name)) continue;
        struct stat st;
        // An entry that vanishes after being read fails here and ends the whole walk with false.
        if (plat::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !visit(dir, e->d_name, st)) {
            ok = false;
            break;
        }
    }
    if (plat::closedir(d) != 0) return false;
    return ok;
}
