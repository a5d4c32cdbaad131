/*
 * Plays the operating system for code running on a simulated board: a call on an attached device's
 * path or descriptor goes to that device's model, and file calls go on to the host. A device is
 * attached first, then opened by path, and its descriptor leads through fds_ to the model; mapping
 * adds an entry to mappings_, which register loads and stores look up by base address. Calls other
 * than register accesses ask powerless() before anything else, so a power cut stops them. Injected
 * errors are looked up before the real work, and device calls charge time to the simulated clock.
 * Changes to host files are counted and, when tracking is on, kept by path.
 */
#include "sim/board.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

// ---- Device defaults: a node that opens, reads nothing, takes every write ----

int Device::open(int) { return 0; }
int Device::close() { return 0; }
ssize_t Device::read(void*, size_t) { return 0; }
ssize_t Device::write(const void*, size_t count) { return static_cast<ssize_t>(count); }
// A model that defines no requests answers as a node that does not know the request.
int Device::ioctl(unsigned long, uintptr_t) {
    errno = ENOTTY;
    return -1;
}
// Only offset 0 can be mapped. The backing memory grows to the longest length asked for and never
// shrinks here: mapping 4096 bytes and then 1024 leaves 4096, with the earlier contents kept and
// new bytes zero.
void* Device::map(size_t length, off_t offset) {
    if (offset != 0 || length == 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (memory_.size() < length) memory_.resize(length, 0);
    return memory_.data();
}
void Device::unmap() {}
// A read that does not fit wholly inside the memory gives 0. The offset is widened before 4 is
// added, so that with a 64-bit size_t an offset such as 0xFFFFFFFC cannot wrap round and pass the
// check.
uint32_t Device::load32(uint32_t offset) {
    uint32_t v = 0;
    if (static_cast<size_t>(offset) + 4 <= memory_.size()) std::memcpy(&v, &memory_[offset], 4);
    return v;
}
// Same bound as load32; a write that does not fit is dropped whole, never in part.
void Device::store32(uint32_t offset, uint32_t value) {
    if (static_cast<size_t>(offset) + 4 <= memory_.size()) std::memcpy(&memory_[offset], &value, 4);
}

// ---- Board ----

namespace {
// Host time, not station time: sleep_real_time measures its deadline with it, and a monotonic
// clock is not moved by changes to the time of day.
uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

// The new board takes over as the current one at once. The sleeper keeps this pointer, so the
// clock must not call it after the board is gone.
Board::Board() {
    make_current();
    clock_.set_sleeper([this](uint64_t gap_ns) { sleep_real_time(gap_ns); });
}

// Boards nest: destroying the current one brings back the one it replaced, and destroying another
// leaves the current one alone.
Board::~Board() {
    if (current_ == this) current_ = previous_;
}

// Without the early return a second call would make previous_ point at this board itself, and the
// board before it would be lost.
void Board::make_current() {
    if (current_ == this) return;
    previous_ = current_;
    current_ = this;
}

// The board owns the model from here on. The back pointer is set before the move, while model
// still holds the device.
void Board::attach(std::unique_ptr<Device> model) {
    model->board_ = this;
    devices_.push_back(std::move(model));
}

// The path must match exactly, and with two devices on one path the one attached first wins.
Device* Board::find(std::string_view path) const {
    for (const auto& d : devices_)
        if (d->path() == path) return d.get();
    return nullptr;
}

std::string Board::station_path(const std::string& path) const {
    // Only the station's own trees move; every other path stays as it is.
    for (const char* prefix : {"/usr/vqs", "/usr/projects"}) {
        const size_t n = std::strlen(prefix);
        // The prefix must end at a component boundary: "/usr/vqs" and "/usr/vqs/a" move below
        // root_, while "/usr/vqs2" stays.
        if (path.compare(0, n, prefix) == 0 && (path.size() == n || path[n] == '/'))
            return root_ + path;
    }
    return path;
}

PacedTicker& Board::add_ticker(PacedTicker::Pacing pacing, PacedTicker::Pump pump,
                               PacedTicker::Watch watch) {
    paced_tickers_.push_back(
        std::make_unique<PacedTicker>(clock_, pacing, std::move(pump), std::move(watch)));
    // The lambda and the returned reference use the ticker's own heap address, which stays put
    // when paced_tickers_ grows.
    PacedTicker* ticker = paced_tickers_.back().get();
    add_ticker([ticker] { ticker->tick(); });
    return *ticker;
}

// Sleeps for gap_ns of host time but wakes early to pump a watched ticker whose descriptors become
// ready, then sleeps on for the rest.
void Board::sleep_real_time(uint64_t gap_ns) {
    // Fixed once, so that wake-ups in between do not lengthen the sleep.
    const uint64_t deadline = monotonic_ns() + gap_ns;
    if (sleeping_) {
        // A pump that spent station time: its own sleep listens to nobody.
        const timespec ts{static_cast<time_t>(gap_ns / 1000000000ull),
                          static_cast<long>(gap_ns % 1000000000ull)};
        nanosleep(&ts, nullptr);
        return;
    }
    // Set while tickers may be pumped, so that a sleep started from a pump takes the plain branch
    // above. The guard clears it on each way out, including the early return on a signal.
    sleeping_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{sleeping_};
    // The member vector is reused to save allocations. A nested sleep returns before this point,
    // so it cannot disturb the list while the loop walks it.
    std::vector<Watched>& watched = sleep_watched_;
    watched.clear();
    for (const auto& t : paced_tickers_)
        if (t->watched()) watched.push_back({t.get(), 0, 0, false, false});
    for (;;) {
        const uint64_t now = monotonic_ns();
        if (now >= deadline) break;
        // The descriptor list is rebuilt each round, and each ticker owns the range first to end
        // in it. If two tickers add 2 and 1 descriptors, their ranges are 0 to 2 and 2 to 3; one
        // already pumped gets an empty range and is not polled again.
        sleep_fds_.clear();
        for (Watched& w : watched) {
            w.first = sleep_fds_.size();
            if (!w.pumped) w.idle = w.ticker->watch(sleep_fds_);
            w.end = sleep_fds_.size();
        }
        // Cannot wrap, since now is below the deadline here. 1500000000 ns left becomes 1 s and
        // 500000000 ns.
        const uint64_t left = deadline - now;
        const timespec timeout{static_cast<time_t>(left / 1000000000ull),
                               static_cast<long>(left % 1000000000ull)};
        const int ready = ::ppoll(sleep_fds_.data(), sleep_fds_.size(), &timeout, nullptr);
        if (ready < 0) return;  // a signal: its handler's ticker looks at once
        if (ready == 0) break;
        for (Watched& w : watched) {
            bool any = false;
            for (size_t i = w.first; i < w.end; ++i) any = any || sleep_fds_[i].revents != 0;
            if (!any) continue;
            // Pumped once: a descriptor it leaves ready (input it has no room for) waits
            // for its next tick rather than ending every sleep.
            w.pumped = true;
            w.ticker->pump_now();
        }
    }
    // Reached when the time ran out, not after a signal. Tickers that were never pumped and whose
    // last watch() returned true are told the sleep covered them; a gap of 0 ends before any
    // watch(), so idle is still false and none is told.
    for (const Watched& w : watched)
        if (!w.pumped && w.idle) w.ticker->covered();
}

// A nullptr means the descriptor is not a device's; callers then use the host or fail with their
// own errno.
Device* Board::device_of_fd(int fd) const {
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : it->second.device;
}

void Board::forget_fd(int fd) {
    auto it = fds_.find(fd);
    if (it != fds_.end()) {
        // The map node is taken out whole and kept, up to kSpareOpenFiles of them, so that
        // sys_open can reuse it without an allocation.
        OpenFiles::node_type node = fds_.extract(it);
        if (spare_fds_.size() < kSpareOpenFiles) spare_fds_.push_back(std::move(node));
    }
    // entered_ points into the node just removed and must not outlive it.
    if (entered_ && fd == entered_fd_) entered_ = nullptr;
}

// Remembers the entry of the descriptor in use and gives the device the flags that descriptor was
// opened with, as one device may be open several times with different flags. An unknown descriptor
// leaves the remembered entry as it was.
Device* Board::enter_new(int fd) {
    auto it = fds_.find(fd);
    if (it == fds_.end()) return nullptr;
    entered_fd_ = fd;
    entered_ = &it->second;
    entered_->device->call_flags_ = entered_->flags;
    return entered_->device;
}

bool Board::power_runs_down() {
    // Counts down to the cut: with cut_at_call at 3 the first two calls return false and the third
    // cuts. 0 means no cut is planned. Testing power_cut_ first stops the countdown and keeps the
    // cut from being recorded twice.
    if (!power_cut_ && faults_.cut_at_call > 0 && --faults_.cut_at_call == 0) {
        power_cut_ = true;
        trace_.record(clock_.now_ns(), "seam", "power-cut", seam_calls_);
    }
    if (power_cut_) errno = EIO;
    return power_cut_;
}

// Returns the errno planned for this device, or 0 for none. The entry stays in the map, so the
// fault repeats on later calls; only a hit is traced.
int Board::injected_fault(const std::map<std::string, int>& faults, const Device& dev,
                          const char* what) {
    auto it = faults.find(dev.path());
    if (it == faults.end()) return 0;
    trace_.record(clock_.now_ns(), dev.path(), what, 0, static_cast<uint64_t>(it->second));
    return it->second;
}

int Board::sys_open(const char* path, int flags) {
    if (powerless()) return -1;
    Device* dev = find(path);
    if (!dev) {
        // Noted before the open, so an open for writing counts as a change even if the host then
        // refuses it.
        note_file_change(AT_FDCWD, path, flags);
        const int fd = ::open(path, flags, 0644);
        remember_fd_path(fd, AT_FDCWD, path, flags);
        return fd;
    }
    auto fault = faults_.open_errno.find(path);
    if (fault != faults_.open_errno.end()) {
        trace_.record(clock_.now_ns(), path, "open-fail", static_cast<uint64_t>(flags),
                      static_cast<uint64_t>(fault->second));
        errno = fault->second;
        return -1;
    }
    // Counts attempts that reach the model, even those it refuses; open_fds_ below counts only the
    // ones that succeed. An injected failure above reaches neither.
    dev->open_count_++;
    dev->last_flags_ = flags;
    if (dev->open(flags) != 0) return -1;
    dev->open_fds_++;
    // Numbers only go up here, so a closed device descriptor is not handed out again for another
    // open.
    const int fd = next_fd_++;
    if (spare_fds_.empty()) {
        fds_.emplace(fd, OpenFile{dev, flags});
    } else {
        OpenFiles::node_type node = std::move(spare_fds_.back());
        spare_fds_.pop_back();
        node.key() = fd;
        node.mapped() = OpenFile{dev, flags};
        fds_.insert(std::move(node));
    }
    trace_.record(clock_.now_ns(), path, "open", static_cast<uint64_t>(flags),
                  static_cast<uint64_t>(fd));
    return fd;
}

int Board::sys_close(int fd) {
    const bool dead = powerless();
    Device* dev = device_of_fd(fd);
    if (dead) {
        // The descriptor goes (it is this process's own); nothing else happens.
        if (dev) {
            forget_fd(fd);
            dev->open_fds_--;
        } else {
            forget_fd_path(fd);
            ::close(fd);
        }
        // Set last, because the host's close may have changed errno.
        errno = EIO;
        return -1;
    }
    if (!dev) {
        forget_fd_path(fd);
        return ::close(fd);
    }
    // The descriptor is dropped before the model's close, so it is gone even when that reports a
    // failure.
    forget_fd(fd);
    dev->open_fds_--;
    trace_.record(clock_.now_ns(), dev->path(), "close", static_cast<uint64_t>(fd));
    return dev->close();
}

ssize_t Board::sys_read(int fd, void* buf, size_t count) {
    if (powerless()) return -1;
    Device* dev = enter(fd);
    if (!dev) return ::read(fd, buf, count);
    // Time is charged before the fault check, so a failing call costs as much as a successful one.
    spend_ns(kSyscallNs);
    if (int e = fault(faults_.read_errno, *dev, "read-fail")) {
        errno = e;
        return -1;
    }
    return dev->read(buf, count);
}

ssize_t Board::sys_write(int fd, const void* buf, size_t count) {
    if (powerless()) return -1;
    Device* dev = enter(fd);
    if (!dev) {
        // One errno for writes to host files as a whole; device faults below are looked up by
        // device path.
        if (faults_.write_errno) {
            errno = faults_.write_errno;
            return -1;
        }
        return ::write(fd, buf, count);
    }
    spend_ns(kSyscallNs);
    if (int e = fault(faults_.device_write_errno, *dev, "write-fail")) {
        errno = e;
        return -1;
    }
    return dev->write(buf, count);
}

int Board::sys_ioctl(int fd, unsigned long request, uintptr_t arg) {
    if (powerless()) return -1;
    Device* dev = enter(fd);
    if (!dev) {
        errno = EBADF;
        return -1;
    }
    spend_ns(kSyscallNs);
    if (int e = fault(faults_.ioctl_errno, *dev, "ioctl-fail")) {
        errno = e;
        return -1;
    }
    return dev->ioctl(request, arg);
}

void* Board::sys_map(int fd, size_t length, off_t offset) {
    if (powerless()) return nullptr;
    Device* dev = device_of_fd(fd);
    if (!dev) {
        errno = EBADF;
        return nullptr;
    }
    auto fault = faults_.map_errno.find(dev->path());
    if (fault != faults_.map_errno.end()) {
        trace_.record(clock_.now_ns(), dev->path(), "mmap-fail", length,
                      static_cast<uint64_t>(offset));
        errno = fault->second;
        return nullptr;
    }
    void* base = dev->map(length, offset);
    if (!base) return nullptr;
    // mapped_ points into mappings_, and adding an entry may move them all. A base already listed
    // has its entry replaced, so mapping one device twice at the same address leaves a single
    // mapping.
    mapped_ = nullptr;  // entries may move
    if (Mapping* known = mapping_at(base)) {
        *known = Mapping{base, dev, length};
    } else {
        mappings_.push_back(Mapping{base, dev, length});
    }
    trace_.record(clock_.now_ns(), dev->path(), "mmap", length, static_cast<uint64_t>(offset));
    return base;
}

// base must be the exact address sys_map returned. The whole mapping goes whatever length says;
// length is only traced.
int Board::sys_unmap(void* base, size_t length) {
    if (powerless()) return -1;
    Mapping* mapping = mapping_at(base);
    if (!mapping) {
        errno = EINVAL;
        return -1;
    }
    // Copied out first, since erasing the entry leaves mapping pointing at something else.
    Device* dev = mapping->device;
    mapped_ = nullptr;  // entries may move
    mappings_.erase(mappings_.begin() + (mapping - mappings_.data()));
    trace_.record(clock_.now_ns(), dev->path(), "munmap", length);
    dev->unmap();
    return 0;
}

Device* Board::mapping_device(void* base, uint32_t offset) {
    // Register loops stay in one window; keep the last one found at hand.
    if (!mapped_ || base != mapped_base_) {
        // If base is unknown, mapped_ may still hold the previous window, which is why the check
        // below compares base again.
        if (const Mapping* mapping = mapping_at(base)) {
            mapped_base_ = base;
            mapped_ = mapping;
        }
    }
    // All four bytes must lie inside the window at a multiple of 4: for a length of 0x1000 the
    // last good offset is 0xFFC.
    if (!mapped_ || base != mapped_base_ || static_cast<size_t>(offset) + 4 > mapped_->length ||
        (offset & 3u) != 0) {
        // An access outside every mapping would be a crash on the target; make it loud.
        trace_.record(clock_.now_ns(), "seam", "bad-access", offset);
        std::fprintf(stderr, "sim: register access outside a mapping (offset 0x%x)\n", offset);
        std::abort();
    }
    return mapped_->device;
}

uint32_t Board::sys_load32(void* base, uint32_t offset) {
    Device* dev = mapping_device(base, offset);
    // The bus cycle is charged before the model is asked, so the model answers at the later time.
    spend_ns(kBusCycleNs);
    return dev->load32(offset);
}

void Board::sys_store32(void* base, uint32_t offset, uint32_t value) {
    Device* dev = mapping_device(base, offset);
    spend_ns(kBusCycleNs);
    dev->store32(offset, value);
}

int Board::sys_fsync(int fd) {
    if (powerless()) return -1;
    // Devices have nothing to flush, so this succeeds and the planned fsync fault applies to host
    // files only.
    if (device_of_fd(fd)) return 0;
    if (faults_.fsync_errno) {
        errno = faults_.fsync_errno;
        return -1;
    }
    return ::fsync(fd);
}

int Board::sys_rename(const char* from, const char* to) {
    if (powerless()) return -1;
    if (faults_.rename_errno) {
        errno = faults_.rename_errno;
        return -1;
    }
    note_file_change(AT_FDCWD, from);
    // Only the old name goes through note_file_change, so one rename raises the count by one while
    // both paths are kept.
    keep_changed_path(AT_FDCWD, to);
    // Descriptors opened at or below the old name would otherwise go on reporting a path that has
    // moved.
    forget_fd_paths_named(AT_FDCWD, from);
    return std::rename(from, to);
}

void Board::note_file_change(int dirfd, const char* path, int flags) {
    // An open that neither writes, creates nor truncates is no change; O_RDONLY with O_CREAT is
    // one.
    if ((flags & (O_ACCMODE | O_CREAT | O_TRUNC)) == O_RDONLY) return;
    ++file_changes_;
    keep_changed_path(dirfd, path);
}

void Board::keep_changed_path(int dirfd, const char* path) {
    if (!tracking_changes_) return;
    std::string full;
    // The list is bounded. Once it is full, or a path cannot be worked out, the overflow flag
    // tells that the list is incomplete.
    if (changed_paths_.size() >= kChangedPathsKept || !full_path(dirfd, path, full)) {
        changed_paths_overflowed_ = true;
        return;
    }
    changed_paths_.push_back(std::move(full));
}

void Board::note_fd_change(int fd) {
    if (const std::string* known = tracking_changes_ ? path_of_fd(fd) : nullptr) {
        note_file_change(AT_FDCWD, known->c_str());
        return;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink adds no terminator, so one byte is left for it. Without tracking the link is not
    // read, and the change is still counted with an empty path; with tracking, a failed read ends
    // in the overflow flag.
    const ssize_t n = tracking_changes_ ? ::readlink(link, target, sizeof target - 1) : 0;
    target[n > 0 ? n : 0] = '\0';
    note_file_change(AT_FDCWD, n > 0 ? target : "");
}

// Joins text only and resolves no "." or "..": directory "/a" and path "b" give "/a/b". A path
// relative to the working directory comes back unchanged, and an empty one fails.
bool Board::full_path(int dirfd, const char* path, std::string& full) const {
    if (path[0] == '/' || dirfd == AT_FDCWD) {
        full = path;
        return !full.empty();
    }
    if (const std::string* known = path_of_fd(dirfd)) {
        full = *known;
    } else {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        char dir[4096];
        const ssize_t n = ::readlink(link, dir, sizeof dir - 1);
        if (n <= 0) return false;
        full.assign(dir, static_cast<size_t>(n));
    }
    full += "/";
    full += path;
    return true;
}

void Board::remember_fd_path(int fd, int dirfd, const char* path, int flags) {
    if (fd < 0) return;
    if (static_cast<size_t>(fd) >= fd_paths_.size()) fd_paths_.resize(static_cast<size_t>(fd) + 1);
    FdPath& entry = fd_paths_[fd];
    // The host reuses descriptor numbers, so what was known of the last holder is dropped before
    // any early return.
    entry.known = false;
    // Only paths that are asked for: changes are tracked or file calls may fail.
    if (!tracking_changes_ && faults_.file_errno.empty()) return;
    // Directories are kept because later calls name files relative to them; plain files opened
    // only for reading are not.
    if (!(flags & O_DIRECTORY) && (flags & (O_ACCMODE | O_CREAT | O_TRUNC)) == O_RDONLY) return;
    std::string& full = entry.path;
    if (path[0] == '/') {
        full.clear();
    } else if (const std::string* dir = path_of_fd(dirfd); dir && dirfd != fd) {
        full = *dir;
    } else {
        return;  // relative to the working directory, or to a directory not known
    }
    // Component by component: an empty one or "." changes nothing, ".." may leave through
    // a link and is left to the system.
    for (const char* p = path; *p;) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end && *end != '/') ++end;
        const size_t n = static_cast<size_t>(end - p);
        // Leaves known false, so the half-built path is not used.
        if (n == 2 && p[0] == '.' && p[1] == '.') return;
        // For directory "/a" and path "b//./c/" the result is "/a/b/c".
        if (n > 0 && !(n == 1 && p[0] == '.')) {
            if (full != "/") full += '/';
            full.append(p, n);
        }
        p = end;
    }
    // Only an absolute path without real components, such as "/", gets here empty.
    if (full.empty()) full = "/";
    entry.known = true;
}

void Board::forget_fd_paths_named(int dirfd, const char* path) {
    bool any = false;
    for (const FdPath& entry : fd_paths_) any = any || entry.known;
    if (!any) return;
    std::string full;
    // Without an absolute name there is nothing to compare with, so all known paths are forgotten
    // rather than risk keeping a stale one.
    const bool named = full_path(dirfd, path, full) && full[0] == '/';
    for (FdPath& entry : fd_paths_) {
        if (!entry.known) continue;
        // Removing "/a/b" forgets "/a/b" and "/a/b/c" but keeps "/a/bc".
        if (!named || (entry.path.compare(0, full.size(), full) == 0 &&
                       (entry.path.size() == full.size() || entry.path[full.size()] == '/')))
            entry.known = false;
    }
}

// The planned path must be spelled exactly as full_path builds it; a path that cannot be built has
// no fault.
int Board::file_fault(int dirfd, const char* path) const {
    if (faults_.file_errno.empty()) return 0;
    std::string full;
    if (!full_path(dirfd, path, full)) return 0;
    const auto it = faults_.file_errno.find(full);
    return it == faults_.file_errno.end() ? 0 : it->second;
}

int Board::sys_openat(int dirfd, const char* path, int flags, mode_t mode) {
    if (powerless()) return -1;
    // Checked before the change is noted, so an injected failure counts as no change.
    if (const int e = file_fault(dirfd, path)) {
        errno = e;
        return -1;
    }
    note_file_change(dirfd, path, flags);
    const int fd = ::openat(dirfd, path, flags, mode);
    remember_fd_path(fd, dirfd, path, flags);
    return fd;
}

int Board::sys_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    if (powerless()) return -1;
    if (const int e = file_fault(dirfd, path)) {
        errno = e;
        return -1;
    }
    return ::fstatat(dirfd, path, st, flags);
}

int Board::sys_mkdirat(int dirfd, const char* path, mode_t mode) {
    if (powerless()) return -1;
    if (const int e = file_fault(dirfd, path)) {
        errno = e;
        return -1;
    }
    note_file_change(dirfd, path);
    return ::mkdirat(dirfd, path, mode);
}

int Board::sys_unlinkat(int dirfd, const char* path, int flags) {
    if (powerless()) return -1;
    if (const int e = file_fault(dirfd, path)) {
        errno = e;
        return -1;
    }
    note_file_change(dirfd, path);
    forget_fd_paths_named(dirfd, path);
    return ::unlinkat(dirfd, path, flags);
}

int Board::sys_renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
    if (powerless()) return -1;
    // Shares its planned errno with sys_rename; the faults by path are not consulted here.
    if (faults_.rename_errno) {
        errno = faults_.rename_errno;
        return -1;
    }
    note_file_change(from_dirfd, from);
    keep_changed_path(to_dirfd, to);
    forget_fd_paths_named(from_dirfd, from);
    return ::renameat(from_dirfd, from, to_dirfd, to);
}

int Board::sys_fchmod(int fd, mode_t mode) {
    if (powerless()) return -1;
    if (device_of_fd(fd)) {
        errno = EPERM;
        return -1;
    }
    // Only a descriptor is at hand, so the path is worked out from it.
    note_fd_change(fd);
    return ::fchmod(fd, mode);
}

DIR* Board::sys_fdopendir(int fd) {
    if (powerless()) return nullptr;
    if (device_of_fd(fd)) {
        errno = ENOTDIR;
        return nullptr;
    }
    return ::fdopendir(fd);
}

dirent* Board::sys_readdir(DIR* dir) {
    if (powerless()) return nullptr;
    return ::readdir(dir);
}

int Board::sys_closedir(DIR* dir) {
    if (powerless()) {
        forget_fd_path(::dirfd(dir));
        ::closedir(dir);  // the stream and its descriptor are this process's own
        errno = EIO;
        return -1;
    }
    // Done before closedir, which frees the stream that dirfd needs and releases the number for
    // reuse.
    forget_fd_path(::dirfd(dir));
    return ::closedir(dir);
}

// The host's own sync is not called; the call is only counted and traced.
void Board::sys_sync() {
    if (powerless()) return;
    sync_count_++;
    trace_.record(clock_.now_ns(), "seam", "sync");
}

}  // namespace sim
