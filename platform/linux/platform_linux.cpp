// The linux backend of the platform seam: the real system calls on the target board.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

namespace plat {

// The leading :: in these wrappers picks the system's function; without it the name would resolve
// to the wrapper itself and recurse. No mode is passed here, so creating a file belongs to openat.
int open(const char* path, int flags) { return ::open(path, flags); }
int close(int fd) { return ::close(fd); }
ssize_t read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
// An integer as wide as a pointer carries either kind of argument unchanged to the driver.
int ioctl(int fd, unsigned long request, uintptr_t arg) { return ::ioctl(fd, request, arg); }

// MAP_SHARED makes stores reach the device instead of a private copy. mmap reports failure as
// MAP_FAILED, which is not null, so it is turned into nullptr here; errno stays as mmap set it.
void* map(int fd, size_t length, off_t offset) {
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return base == MAP_FAILED ? nullptr : base;
}
int unmap(void* base, size_t length) { return ::munmap(base, length); }

int tcgetattr(int fd, struct termios* settings) { return ::tcgetattr(fd, settings); }
int tcsetattr(int fd, int when, const struct termios* settings) {
    return ::tcsetattr(fd, when, settings);
}
int cfsetispeed(struct termios* settings, speed_t speed) { return ::cfsetispeed(settings, speed); }
int cfsetospeed(struct termios* settings, speed_t speed) { return ::cfsetospeed(settings, speed); }
int tcflush(int fd, int queue) { return ::tcflush(fd, queue); }

int fsync(int fd) { return ::fsync(fd); }
int rename(const char* from, const char* to) { return std::rename(from, to); }
void sync() { ::sync(); }

// The mode matters only when the flags create a file, and the process umask still trims it.
int openat(int dirfd, const char* path, int flags, mode_t mode) {
    return ::openat(dirfd, path, flags, mode);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    return ::fstatat(dirfd, path, st, flags);
}
int mkdirat(int dirfd, const char* path, mode_t mode) { return ::mkdirat(dirfd, path, mode); }
int unlinkat(int dirfd, const char* path, int flags) { return ::unlinkat(dirfd, path, flags); }
int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
    return ::renameat(from_dirfd, from, to_dirfd, to);
}

int fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

DIR* fdopendir(int fd) { return ::fdopendir(fd); }
dirent* readdir(DIR* dir) { return ::readdir(dir); }
int closedir(DIR* dir) { return ::closedir(dir); }

int gettimeofday(struct timeval* now) { return ::gettimeofday(now, nullptr); }

// The duration depends on the processor's speed and on the volatile accesses of each pass, so
// changing the loop body changes every wait built on it. Zero steps return at once.
void busy_loop(uint32_t steps) {
    // The empty loop body is kept by the volatile counter; this is the station's clock.
    volatile uint32_t remaining = steps;
    while (remaining != 0) {
        const uint32_t left = remaining;
        remaining = left - 1;
    }
}

// On the target the station's paths are the real ones, so nothing is mapped.
std::string station_path(const std::string& path) { return path; }

}  // namespace plat
