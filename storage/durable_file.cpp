// 64-bit inode numbers, directory offsets and sizes on 32-bit targets too: without them
// readdir and lstat fail with EOVERFLOW on large file systems.
#define _FILE_OFFSET_BITS 64

#include "storage/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "platform/platform.h"

namespace {
constexpr const char* kTempSuffix = ".tmp";
constexpr size_t kUniqueChars = 6;
// ".," + unique + ".tmp" around the target's name.
constexpr size_t kTempExtra = 2 + kUniqueChars + 4;
// The stand-in for a target name too long to carry in the temporary name.
constexpr const char* kLongNameStandIn = "station-rewrite";
constexpr int kCreateAttempts = 100;
constexpr char kUniqueAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Keeps errno across clean-up calls that may change it.
class ErrnoGuard {
public:
    ErrnoGuard() : saved_(errno) {}
    ~ErrnoGuard() { errno = saved_; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

private:
    int saved_;
};

std::string unique_part() {
    static std::minstd_rand generator(std::random_device{}());
    std::string out(kUniqueChars, 'x');
    for (char& c : out) c = kUniqueAlphabet[generator() % (sizeof kUniqueAlphabet - 1)];
    return out;
}

std::string temp_name_for(const std::string& name) {
    const std::string& base = name.size() + kTempExtra > NAME_MAX ? kLongNameStandIn : name;
    return "." + base + "," + unique_part() + kTempSuffix;
}

bool is_unique_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether the station may write the file, from its mode bits for the class the process
// falls in (owner, group, others). The superuser passes access(2) checks whatever the
// mode, so for it a file counts as writable when anyone may write it.
bool may_write(const struct stat& st) {
    const uid_t uid = ::geteuid();
    if (uid == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
    bool in_group = st.st_gid == ::getegid();
    if (!in_group) {
        gid_t groups[256];
        const int n = ::getgroups(256, groups);
        for (int i = 0; i < n && !in_group; ++i) in_group = groups[i] == st.st_gid;
    }
    return (st.st_mode & (in_group ? S_IWGRP : S_IWOTH)) != 0;
}

}  // namespace

bool IsDurableTempName(const char* name) {
    const size_t n = std::strlen(name);
    if (n < kTempExtra + 1 || name[0] != '.') return false;
    if (std::strcmp(name + n - 4, kTempSuffix) != 0) return false;
    const char* unique = name + n - 4 - kUniqueChars;
    if (unique[-1] != ',') return false;
    for (size_t i = 0; i < kUniqueChars; ++i)
        if (!is_unique_char(unique[i])) return false;
    return true;
}

int RemoveDurableLeftovers(int dir) {
    int removed = 0;
    const bool read =
        ForEachEntry(dir, IsDurableTempName, [&](int d, const char* name, const struct stat& st) {
            if (S_ISREG(st.st_mode) && plat::unlinkat(d, name, 0) == 0) ++removed;
            return true;
        });
    return read ? removed : -1;
}

int drvRemoveStationLeftovers(void) {
    const UniqueFd dir = OpenStationDirectory("/usr/vqs");
    return dir ? RemoveDurableLeftovers(dir.get()) : -1;
}

namespace {

// Removes the leftovers in `dir` and in every directory below it; false when one of them
// cannot be read.
bool remove_leftovers_below(int dir, int& removed) {
    bool whole = true;
    const bool read = ForEachEntry(dir, [&](int d, const char* name, const struct stat& st) {
        if (S_ISREG(st.st_mode) && IsDurableTempName(name)) {
            if (plat::unlinkat(d, name, 0) == 0) ++removed;
        } else if (S_ISDIR(st.st_mode)) {
            const UniqueFd sub = OpenSubdirectory(d, name);
            whole = (sub && remove_leftovers_below(sub.get(), removed)) && whole;
        }
        return true;
    });
    return read && whole;
}

}  // namespace

int drvRemoveProjectLeftovers(void) {
    const UniqueFd dir = OpenStationDirectory("/usr/projects");
    if (!dir) return -1;
    int removed = 0;
    return remove_leftovers_below(dir.get(), removed) ? removed : -1;
}

bool DurableFile::open(const std::string& target) {
    discard();
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    UniqueFd d(plat::openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return false;
    return open_at(d.get(), name);
}

bool DurableFile::open_at(int dir, const std::string& name) {
    discard();
    failed_ = Step::none;
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    dir_.reset(plat::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) return false;
    target_ = name;
    // What cannot be replaced is refused at once, before anything is created: a directory
    // (as opening it for writing would be), a name too long for the file system.
    struct stat st;
    const bool exists = plat::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return false;
    const bool regular = exists && S_ISREG(st.st_mode);
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A file the station may not write is not the station's to replace.
    if (regular && !may_write(st)) {
        errno = EACCES;
        return false;
    }
    // Temporary files an interrupted replacement of this target left behind go now.
    const std::string leftover_prefix = "." + name + ",";
    const auto leftover = [&](const char* entry) {
        return IsDurableTempName(entry) &&
               std::strncmp(entry, leftover_prefix.c_str(), leftover_prefix.size()) == 0 &&
               std::strlen(entry) == leftover_prefix.size() + kUniqueChars + 4;
    };
    ForEachEntry(dir_.get(), leftover, [&](int d, const char* entry, const struct stat& s) {
        if (S_ISREG(s.st_mode)) plat::unlinkat(d, entry, 0);
        return true;
    });
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string temp = temp_name_for(name);
        fd_ = plat::openat(dir_.get(), temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temp_ = temp;
            break;
        }
        if (errno != EEXIST) return false;
    }
    if (fd_ < 0) return false;
    if (regular && !set_mode(st.st_mode & 07777)) {
        ErrnoGuard keep;
        discard();
        return false;
    }
    return true;
}

bool DurableFile::set_mode(mode_t mode) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    return plat::fchmod(fd_, mode) == 0;
}

bool DurableFile::write(const void* bytes, size_t count) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = plat::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool DurableFile::commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (plat::fsync(fd_) != 0) {
        failed_ = Step::fsync;
        ErrnoGuard keep;
        discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (plat::close(fd) != 0) {
        failed_ = Step::close;
        ErrnoGuard keep;
        discard();
        return false;
    }
    if (plat::renameat(dir_.get(), temp_.c_str(), dir_.get(), target_.c_str()) != 0) {
        failed_ = Step::rename;
        ErrnoGuard keep;
        discard();
        return false;
    }
    temp_.clear();
    dir_.reset();
    // The rename itself reaches the storage with the directory; the system-wide sync
    // takes it there before the caller answers.
    plat::sync();
    return true;
}

void DurableFile::discard() {
    if (fd_ >= 0) {
        plat::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && dir_) plat::unlinkat(dir_.get(), temp_.c_str(), 0);
    temp_.clear();
    dir_.reset();
}
