// The simulated board: one thread, a virtual clock, a trace of what the hardware saw,
// fault injection, and one model per device. The sim backend of the platform seam
// (platform/sim) forwards every station access to the board that is current.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hw/timing.h"
#include "sim/clock.h"
#include "sim/paced_ticker.h"
#include "sim/trace.h"

namespace sim {

class Board;

// A device node as the kernel driver presents it. Results follow the system calls:
// -1 with errno set on failure.
class Device {
public:
    explicit Device(std::string path) : path_(std::move(path)) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& path() const { return path_; }
    Board& board() const { return *board_; }

    virtual int open(int flags);
    virtual int close();
    virtual ssize_t read(void* buf, size_t count);
    virtual ssize_t write(const void* buf, size_t count);
    virtual int ioctl(unsigned long request, uintptr_t arg);
    // Returns the base the station uses for `length` bytes at `offset`, or nullptr.
    virtual void* map(size_t length, off_t offset);
    virtual void unmap();
    // Register accesses inside this device's mapping; `offset` is in bytes.
    virtual uint32_t load32(uint32_t offset);
    virtual void store32(uint32_t offset, uint32_t value);

    // What the station did with this node, for tests.
    int open_count() const { return open_count_; }
    int last_open_flags() const { return last_flags_; }
    bool is_open() const { return open_fds_ > 0; }
    int open_fds() const { return open_fds_; }

protected:
    // The open flags of the descriptor of the call in progress (read, write, ioctl), so a
    // node can tell a non-blocking descriptor from a blocking one.
    int call_flags() const { return call_flags_; }

protected:
    // Plain memory behind a mapping, for devices whose mapping is memory (frame buffer).
    std::vector<uint8_t> memory_;

private:
    friend class Board;
    std::string path_;
    Board* board_ = nullptr;
    int open_count_ = 0;
    int open_fds_ = 0;
    int last_flags_ = 0;
    int call_flags_ = 0;
};

// Failures a test can inject into the seam.
struct Faults {
    std::map<std::string, int> open_errno;  // path -> errno of a failing open
    std::map<std::string, int> map_errno;   // path -> errno of a failing mmap
    // Device nodes whose calls fail after a successful open: path -> errno.
    std::map<std::string, int> ioctl_errno;
    std::map<std::string, int> read_errno;
    std::map<std::string, int> device_write_errno;
    // Regular-file durability steps (storage rewrites); 0 = succeed.
    int fsync_errno = 0;
    int rename_errno = 0;
    // Station files reached through a directory descriptor (openat, fstatat, mkdirat,
    // unlinkat), by their full path on this machine: path -> errno of the failing call.
    std::map<std::string, int> file_errno;
    int write_errno = 0;  // writes to regular files
    // A power cut at the station's cut_at_call-th system call of the seam from now on:
    // every file and device call counts (open, openat, read, write, ioctl, mmap, munmap,
    // fsync, fchmod, close, rename, renameat, unlinkat, mkdirat, fstatat, the directory
    // listing calls, sync); register accesses and busy loops do not. That call and every
    // later one fail with EIO as if the station had died there (sync does nothing, close
    // only lets the descriptor go); what reached the files stays as it is. The number runs
    // down as calls are made; 0 = no cut pending. Board::power_cut() tells whether it came;
    // the trace holds it as seam/power-cut with the call's number since the board began.
    uint64_t cut_at_call = 0;
};

class Board {
public:
    Board();
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The board the seam talks to. Exactly one is current at a time.
    static Board* current() { return current_; }
    void make_current();

    VirtualClock& clock() { return clock_; }
    Trace& trace() { return trace_; }
    Faults& faults() { return faults_; }

    // The bound on every model's record of the past (0 = keep everything, as tests do);
    // see sim/history.h.
    void set_history_limit(size_t items) { history_limit_ = items; }
    size_t history_limit() const { return history_limit_; }

    // Station files: "/usr/vqs/..." and "/usr/projects/..." live below this directory.
    void set_root(std::string root) { root_ = std::move(root); }
    const std::string& root() const { return root_; }
    std::string station_path(const std::string& path) const;

    // Models. A device is found by its node path or by type.
    template <class T, class... Args>
    T& add(Args&&... args) {
        auto model = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *model;
        attach(std::move(model));
        return ref;
    }
    Device* find(std::string_view path) const;
    template <class T>
    T* get() const {
        for (const auto& d : devices_)
            if (auto* p = dynamic_cast<T*>(d.get())) return p;
        return nullptr;
    }
    template <class T>
    T& model() const {
        T* p = get<T>();
        if (!p) std::abort();
        return *p;
    }

    // Time the station spends: every register access costs one bus cycle, busy loops
    // their steps. Peers scheduled on the clock act when it passes their time.
    // Inline: a station loop spends time in many small steps (a busy wait's rounds, the
    // system call of every poll), most of them with nothing due.
    [[gnu::always_inline]] void spend_ns(uint64_t ns) {
        clock_.advance(ns);
        for (auto& tick : tickers_) tick();
    }
    // Inline as well: the station's busy waits come in runs of thousands of short loops.
    [[gnu::always_inline]] void spend_steps(uint32_t steps) {
        // A wait unit of steps is one millisecond; the remainder is carried so long loops
        // stay exact.
        step_carry_ += static_cast<uint64_t>(steps) * 1000000ull;
        const uint64_t ns = step_carry_ / hw::kStepsPerWaitUnit;
        step_carry_ %= hw::kStepsPerWaitUnit;
        spend_ns(ns);
    }
    static constexpr uint64_t kBusCycleNs = 60;
    static constexpr uint64_t kSyscallNs = 2000;

    // Things that run whenever station time passes (bridges to the outside in real time).
    void add_ticker(std::function<void()> fn) { tickers_.push_back(std::move(fn)); }
    // A ticker whose pump polls the outside world at a pace (sim/paced_ticker.h). The
    // board keeps it; the reference stays valid while the board lives.
    PacedTicker& add_ticker(PacedTicker::Pacing pacing, PacedTicker::Pump pump,
                            PacedTicker::Watch watch = {});
    // The real-time sleep of a step ahead of the wall clock: one ppoll over the
    // descriptors of every watched ticker, ending after `gap_ns` of wall time. A ticker
    // whose descriptor becomes ready is pumped at once (once per sleep); one that stayed
    // quiet all the way counts as pumped.
    void sleep_real_time(uint64_t gap_ns);

    // --- used by the sim backend of the seam ---
    int sys_open(const char* path, int flags);
    int sys_close(int fd);
    ssize_t sys_read(int fd, void* buf, size_t count);
    ssize_t sys_write(int fd, const void* buf, size_t count);
    int sys_ioctl(int fd, unsigned long request, uintptr_t arg);
    void* sys_map(int fd, size_t length, off_t offset);
    int sys_unmap(void* base, size_t length);
    uint32_t sys_load32(void* base, uint32_t offset);
    void sys_store32(void* base, uint32_t offset, uint32_t value);
    int sys_fsync(int fd);
    int sys_rename(const char* from, const char* to);
    void sys_sync();
    int sys_openat(int dirfd, const char* path, int flags, mode_t mode);
    int sys_fstatat(int dirfd, const char* path, struct stat* st, int flags);
    int sys_mkdirat(int dirfd, const char* path, mode_t mode);
    int sys_unlinkat(int dirfd, const char* path, int flags);
    int sys_renameat(int from_dirfd, const char* from, int to_dirfd, const char* to);
    int sys_fchmod(int fd, mode_t mode);
    DIR* sys_fdopendir(int fd);
    dirent* sys_readdir(DIR* dir);
    int sys_closedir(DIR* dir);
    Device* device_of_fd(int fd) const;
    int sync_count() const { return sync_count_; }

    // System calls of the seam the station made (the calls Faults::cut_at_call counts).
    uint64_t seam_calls() const { return seam_calls_; }
    // The station's calls that may change files (an open for writing or creating, a
    // directory made, a removal, a rename, a mode change), counted whether they succeed.
    uint64_t file_changes() const { return file_changes_; }
    // The paths those calls named (full paths on this machine; a rename gives both), kept
    // while tracking is on, at most kChangedPathsKept of them: beyond that
    // changed_paths_overflowed() tells that some were not kept. Off by default.
    void track_changed_paths(bool on) { tracking_changes_ = on; }
    const std::vector<std::string>& changed_paths() const { return changed_paths_; }
    bool changed_paths_overflowed() const { return changed_paths_overflowed_; }
    void forget_changed_paths() {
        changed_paths_.clear();
        changed_paths_overflowed_ = false;
    }
    static constexpr size_t kChangedPathsKept = 256;
    // Whether the power has been cut (Faults::cut_at_call): the station is dead.
    bool power_cut() const { return power_cut_; }

    // Descriptors of simulated nodes start here so they never collide with real files.
    static constexpr int kFirstFd = 1000;

private:
    void attach(std::unique_ptr<Device> model);
    Device* mapping_device(void* base, uint32_t offset);
    struct Mapping {
        void* base;
        Device* device;
        size_t length;
    };
    // The mapping at `base`, or nullptr; a station maps three windows.
    Mapping* mapping_at(void* base) {
        for (Mapping& mapping : mappings_)
            if (mapping.base == base) return &mapping;
        return nullptr;
    }

    VirtualClock clock_;
    Trace trace_;
    Faults faults_;
    size_t history_limit_ = 0;
    std::string root_ = ".";
    std::vector<std::unique_ptr<Device>> devices_;
    struct OpenFile {
        Device* device;
        int flags;
    };
    // The errno of an injected failure of a file call on dirfd/path, or 0.
    int file_fault(int dirfd, const char* path) const;
    [[gnu::always_inline]] int fault(const std::map<std::string, int>& faults, const Device& dev,
                                     const char* what) {
        return faults.empty() ? 0 : injected_fault(faults, dev, what);
    }
    int injected_fault(const std::map<std::string, int>& faults, const Device& dev,
                       const char* what);
    // The device of `fd` with the descriptor's flags set for the call, or nullptr.
    [[gnu::always_inline]] Device* enter(int fd) {
        // A station loop polls one descriptor many times in a row; keep its entry at hand.
        if (!entered_ || fd != entered_fd_) return enter_new(fd);
        entered_->device->call_flags_ = entered_->flags;
        return entered_->device;
    }
    Device* enter_new(int fd);
    void forget_fd(int fd);
    // Counts a call that may change a file (an open: when its flags may write) and keeps
    // its path when tracking is on.
    void note_file_change(int dirfd, const char* path, int flags = O_WRONLY);
    void note_fd_change(int fd);
    void keep_changed_path(int dirfd, const char* path);
    // `path` taken from `dirfd` as a full path; false when the directory is unknown.
    bool full_path(int dirfd, const char* path, std::string& full) const;
    // The path of a descriptor of a file the station opened through the board, or nullptr.
    // Kept for directories and for files opened for writing (the ones later calls name by
    // descriptor) when the path they were opened by is plain: no "." or ".." and no empty
    // component, so it is the path the system would report. Other descriptors are asked of
    // the system (/proc/self/fd).
    const std::string* path_of_fd(int fd) const {
        return fd >= 0 && static_cast<size_t>(fd) < fd_paths_.size() && fd_paths_[fd].known
                   ? &fd_paths_[fd].path
                   : nullptr;
    }
    void remember_fd_path(int fd, int dirfd, const char* path, int flags);
    void forget_fd_path(int fd) {
        if (fd >= 0 && static_cast<size_t>(fd) < fd_paths_.size()) fd_paths_[fd].known = false;
    }
    // A rename or removal of dirfd/path: the paths of the descriptors at or below it are no
    // longer theirs (all of them, when it cannot be told where it is).
    void forget_fd_paths_named(int dirfd, const char* path);
    // Counts one system call; true (errno EIO) when the power is off by now.
    [[gnu::always_inline]] bool powerless() {
        ++seam_calls_;
        if (power_cut_ || faults_.cut_at_call > 0) return power_runs_down();
        return false;
    }
    bool power_runs_down();
    static inline Board* current_ = nullptr;
    using OpenFiles = std::map<int, OpenFile>;
    OpenFiles fds_;  // the open descriptors of simulated nodes
    // Entries of closed descriptors, kept for the next opens: a fuzz input brings every
    // node up and down, and its opens then allocate nothing.
    static constexpr size_t kSpareOpenFiles = 32;
    std::vector<OpenFiles::node_type> spare_fds_;
    struct FdPath {
        bool known = false;
        std::string path;
    };
    std::vector<FdPath> fd_paths_;  // by descriptor
    int entered_fd_ = 0;  // the descriptor enter() found last, and its entry (or none)
    OpenFile* entered_ = nullptr;
    std::vector<Mapping> mappings_;
    void* mapped_base_ = nullptr;  // the window mapping_device() found last (or none)
    const Mapping* mapped_ = nullptr;
    std::vector<std::function<void()>> tickers_;
    std::vector<std::unique_ptr<PacedTicker>> paced_tickers_;
    struct Watched {
        PacedTicker* ticker;
        size_t first, end;  // its descriptors in sleep_fds_
        bool idle;
        bool pumped;
    };
    std::vector<pollfd> sleep_fds_;  // reused by every sleep
    std::vector<Watched> sleep_watched_;
    bool sleeping_ = false;
    int next_fd_ = kFirstFd;
    int sync_count_ = 0;
    uint64_t file_changes_ = 0;
    bool tracking_changes_ = false;
    std::vector<std::string> changed_paths_;
    bool changed_paths_overflowed_ = false;
    uint64_t seam_calls_ = 0;
    bool power_cut_ = false;
    uint64_t step_carry_ = 0;
    Board* previous_ = nullptr;
};

}  // namespace sim
