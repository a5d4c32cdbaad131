// The sim backend of the platform seam: every call goes to the current simulated board.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/registers.h"
#include "sim/board.h"

namespace plat {
namespace {
// Looked up anew on each call, so a test can switch boards between calls. Having no board ends the
// process with a message, which lets the callers use the reference without a check.
sim::Board& board() {
    sim::Board* b = sim::Board::current();
    if (!b) {
        std::fprintf(stderr, "sim: the station touched the hardware with no board present\n");
        std::abort();
    }
    return *b;
}
}  // namespace

int open(const char* path, int flags) { return board().sys_open(path, flags); }
int close(int fd) { return board().sys_close(fd); }
ssize_t read(int fd, void* buf, size_t count) { return board().sys_read(fd, buf, count); }
ssize_t write(int fd, const void* buf, size_t count) { return board().sys_write(fd, buf, count); }
int ioctl(int fd, unsigned long request, uintptr_t arg) {
    return board().sys_ioctl(fd, request, arg);
}
void* map(int fd, size_t length, off_t offset) { return board().sys_map(fd, length, offset); }
int unmap(void* base, size_t length) { return board().sys_unmap(base, length); }

// Line settings travel as the terminal ioctls that stand behind these calls, so a serial model
// handles them in its ioctl method. They also take part in that path's power cut, time cost and
// injected faults.
int tcgetattr(int fd, struct termios* settings) {
    return board().sys_ioctl(fd, TCGETS, reinterpret_cast<uintptr_t>(settings));
}
// TCSANOW becomes TCSETS and TCSADRAIN becomes TCSETSW; whatever else is passed is treated as
// TCSAFLUSH and becomes TCSETSF.
int tcsetattr(int fd, int when, const struct termios* settings) {
    const unsigned long request = when == TCSANOW ? TCSETS : when == TCSADRAIN ? TCSETSW : TCSETSF;
    return board().sys_ioctl(fd, request, reinterpret_cast<uintptr_t>(settings));
}
// The speed setters only edit the caller's structure, so the host's library does the work and no
// board is needed. The device sees the speed at the next tcsetattr.
int cfsetispeed(struct termios* settings, speed_t speed) { return ::cfsetispeed(settings, speed); }
int cfsetospeed(struct termios* settings, speed_t speed) { return ::cfsetospeed(settings, speed); }
// TCFLSH takes the queue selector as a plain value, not as a pointer to it.
int tcflush(int fd, int queue) {
    return board().sys_ioctl(fd, TCFLSH, static_cast<uintptr_t>(queue));
}

int fsync(int fd) { return board().sys_fsync(fd); }
int rename(const char* from, const char* to) { return board().sys_rename(from, to); }
void sync() { board().sys_sync(); }

int openat(int dirfd, const char* path, int flags, mode_t mode) {
    return board().sys_openat(dirfd, path, flags, mode);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    return board().sys_fstatat(dirfd, path, st, flags);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    return board().sys_mkdirat(dirfd, path, mode);
}
int unlinkat(int dirfd, const char* path, int flags) {
    return board().sys_unlinkat(dirfd, path, flags);
}
int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
    return board().sys_renameat(from_dirfd, from, to_dirfd, to);
}

int fchmod(int fd, mode_t mode) { return board().sys_fchmod(fd, mode); }

DIR* fdopendir(int fd) { return board().sys_fdopendir(fd); }
dirent* readdir(DIR* dir) { return board().sys_readdir(dir); }
int closedir(DIR* dir) { return board().sys_closedir(dir); }

// Splits the simulated nanoseconds, dropping what is below a microsecond: 1234567890 ns gives 1 s
// and 234567 us. Reading the time neither advances it nor counts as a call towards a power cut.
int gettimeofday(struct timeval* now) {
    const uint64_t ns = board().clock().now_ns();
    now->tv_sec = static_cast<time_t>(ns / 1000000000u);
    now->tv_usec = static_cast<suseconds_t>((ns % 1000000000u) / 1000u);
    return 0;
}

// Spends simulated time instead of processor time, which also runs the board's tickers.
void busy_loop(uint32_t steps) { board().spend_steps(steps); }

// The answer depends on the current board, since each one has its own root directory.
std::string station_path(const std::string& path) { return board().station_path(path); }

// Both register calls cost bus time on the simulated clock, and end the process when the access
// lies outside a mapping.
uint32_t load32(void* base, uint32_t offset) { return board().sys_load32(base, offset); }
void store32(void* base, uint32_t offset, uint32_t value) {
    board().sys_store32(base, offset, value);
}

}  // namespace plat
