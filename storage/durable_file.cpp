// 64-bit inode numbers, directory offsets and sizes on 32-bit targets too: without them
// readdir and lstat fail with EOVERFLOW on large file systems.
#define _FILE_OFFSET_BITS 64

#include "storage/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/platform.h"

namespace {
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kShortTempName = ".station-rewrite.tmp";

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
}  // namespace

std::string DurableTempPath(const std::string& target) {
    // A hidden sibling of the target, so the rename stays inside one directory.
    const size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() + 1 + std::char_traits<char>::length(kTempSuffix) > NAME_MAX)
        return dir + kShortTempName;
    return dir + "." + base + kTempSuffix;
}

bool DurableFile::open(const std::string& target) {
    discard();
    failed_ = Step::none;
    target_ = target;
    // A directory cannot be replaced by a file: refused at once, as opening it for
    // writing would be, before anything is created.
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    temp_ = DurableTempPath(target);
    // A temporary file left by an interrupted rewrite is replaced, never written through.
    if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) return false;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    if (exists && !set_mode(st.st_mode & 07777)) {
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
    return ::fchmod(fd_, mode) == 0;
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
    if (::close(fd) != 0) {
        failed_ = Step::close;
        ErrnoGuard keep;
        discard();
        return false;
    }
    if (plat::rename(temp_.c_str(), target_.c_str()) != 0) {
        failed_ = Step::rename;
        ErrnoGuard keep;
        discard();
        return false;
    }
    temp_.clear();
    // The rename itself reaches the storage with the directory; the system-wide sync
    // takes it there before the caller answers.
    plat::sync();
    return true;
}

void DurableFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}
