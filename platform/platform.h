// The platform seam: everything the station asks of the operating system about its
// hardware and its files. Two backends implement it, selected at build time:
//   linux - the real system calls on the target board,
//   sim   - the simulated board (sim/), on which every test runs.
// Only drv/ and the station's path mapping (storage/paths) include this header.
#pragma once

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

// A counted busy loop of `steps` iterations (the station's only notion of time).
void busy_loop(uint32_t steps);

// Where a station path ("/usr/vqs/...", "/usr/projects/...") lives on this system.
std::string station_path(const std::string& path);

// 32-bit register accesses inside a mapped window: one aligned load or store.
#if defined(STATION_BACKEND_LINUX)
inline uint32_t load32(void* base, uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(base) + offset);
}
inline void store32(void* base, uint32_t offset, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(base) + offset) = value;
}
#else
uint32_t load32(void* base, uint32_t offset);
void store32(void* base, uint32_t offset, uint32_t value);
#endif

}  // namespace plat
