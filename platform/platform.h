// The platform seam: everything the station asks of the operating system about its
// hardware and its files. Two backends implement it, selected at build time:
//   linux - the real system calls on the target board,
//   sim   - the simulated board (sim/), on which every test runs.
// Only drv/ and storage/ (the path mapping and the durable file writes) include this header.
// The 32-bit register accesses inside a mapped window are each backend's own header,
// "platform/registers.h", which only drv/ includes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Device nodes and files. Results and errno as the system calls give them.
int open(const char* path, int flags);
int close(int fd);
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);
// `arg` is the ioctl's argument: a plain value or a pointer cast to an integer.
int ioctl(int fd, unsigned long request, uintptr_t arg);

// Maps `length` bytes of a device at `offset`. Returns nullptr on failure (errno set).
void* map(int fd, size_t length, off_t offset);
int unmap(void* base, size_t length);

// Serial line settings.
int tcgetattr(int fd, struct termios* settings);
int tcsetattr(int fd, int when, const struct termios* settings);
int cfsetispeed(struct termios* settings, speed_t speed);
int cfsetospeed(struct termios* settings, speed_t speed);
int tcflush(int fd, int queue);

// Durability of file rewrites.
int fsync(int fd);
int rename(const char* from, const char* to);
void sync();

// Files below a directory descriptor, for resolving station paths one component at a time
// without following symbolic links (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW). Results and errno as
// the system calls give them.
int openat(int dirfd, const char* path, int flags, mode_t mode = 0);
int fstatat(int dirfd, const char* path, struct stat* st, int flags);
int mkdirat(int dirfd, const char* path, mode_t mode);
int unlinkat(int dirfd, const char* path, int flags);
int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to);
int fchmod(int fd, mode_t mode);

// Directory listings. fdopendir takes over the descriptor (closedir closes it); readdir
// gives nullptr at the end, and also on failure with errno set (so a caller that needs to
// tell the two apart clears errno first). closedir releases the stream even when it fails.
DIR* fdopendir(int fd);
dirent* readdir(DIR* dir);
int closedir(DIR* dir);

// The time of day (the simulated board gives its station time).
int gettimeofday(struct timeval* now);

// A counted busy loop of `steps` iterations (the station's only notion of time).
void busy_loop(uint32_t steps);

// Where a station path ("/usr/vqs/...", "/usr/projects/...") lives on this system.
std::string station_path(const std::string& path);

}  // namespace plat
