#include "sim/serial_pty_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/byte_queue.h"

namespace sim {
namespace {
// Station output the terminal side has not taken, beyond what the pty holds: with no
// terminal reading, the oldest goes, as on a line nobody listens to.
constexpr size_t kOutputLimit = 64 * 1024;

// The ptys of this process's live bridges, by device number: a record lock is not seen by
// the process that holds it.
std::vector<dev_t>& own_ptys() {
    static std::vector<dev_t> devices;
    return devices;
}

// Whether the link at `path` leads to the pty of another live bridge, which keeps a write
// record lock on its terminal side (a record lock, so that a program on the terminal side
// may still take the flock a serial program takes on its port); `pid` is its process. A
// link to a pty that is gone, to someone else's terminal, or to the new pty `own` (which
// took the number of the one an earlier run had) is one an earlier run left.
bool live_bridge_behind(const std::string& path, int own, pid_t& pid) {
    pid = 0;
    struct stat st {
    }, mine{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || ::fstat(own, &mine) != 0 ||
        st.st_rdev == mine.st_rdev)
        return false;
    const auto& ours = own_ptys();
    if (std::find(ours.begin(), ours.end(), st.st_rdev) != ours.end()) {
        pid = ::getpid();
        return true;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool live = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    if (live) pid = lock.l_pid;
    ::close(fd);
    return live;
}
}  // namespace

struct SerialPtyBridge::State {
    SerialLineModel* line = nullptr;
    int master = -1;
    int terminal_side = -1;
    std::string device;
    std::string link;
    std::string error;
    ByteQueue out;  // station bytes the pty did not take yet
    bool alive = false;
    PacedTicker* ticker = nullptr;

    // True when the pty took bytes.
    bool flush() {
        bool moved = false;
        while (!out.empty()) {
            const ssize_t n = ::write(master, out.data(), out.size());
            if (n <= 0) break;
            out.consume(static_cast<size_t>(n));
            moved = true;
        }
        return moved;
    }

    // True when bytes moved either way. The terminal's bytes come only as far as the
    // line's receive queue has room; the rest waits in the pty, which holds up the
    // terminal program as a full line would.
    bool pump() {
        if (!alive) return false;
        bool moved = false;
        char buffer[256];
        for (size_t room; (room = line->receive_room()) > 0;) {
            const ssize_t n = ::read(master, buffer, std::min(room, sizeof buffer));
            if (n <= 0) break;
            line->send(std::string_view(buffer, static_cast<size_t>(n)));
            moved = true;
        }
        return flush() || moved;
    }

    // The master, for reading while the line has room and for writing while output waits;
    // idle unless the line is full.
    bool watch(std::vector<pollfd>& fds) const {
        if (!alive) return true;
        const bool room = line->receive_room() > 0;
        const short events = static_cast<short>((room ? POLLIN : 0) | (out.empty() ? 0 : POLLOUT));
        if (events != 0) fds.push_back({master, events, 0});
        return room;
    }

    void station_wrote(std::string_view bytes) {
        out.append(bytes);
        flush();
        if (out.size() > kOutputLimit) out.consume(out.size() - kOutputLimit);
    }

    void close_all() {
        alive = false;
        if (!link.empty()) ::unlink(link.c_str());
        if (terminal_side >= 0) {
            struct stat st {};
            if (::fstat(terminal_side, &st) == 0) std::erase(own_ptys(), st.st_rdev);
            ::close(terminal_side);
        }
        if (master >= 0) ::close(master);
        terminal_side = master = -1;
    }

    bool open_pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
        char name[128];
        if (::ptsname_r(master, name, sizeof name) != 0) return false;
        device = name;
        terminal_side = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_side < 0) return false;
        // Marks the pty as a live bridge's, for another bridge that finds a link to it.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ::fcntl(terminal_side, F_SETLK, &lock);
        struct stat st {};
        if (::fstat(terminal_side, &st) == 0) own_ptys().push_back(st.st_rdev);
        termios raw{};
        if (::tcgetattr(terminal_side, &raw) != 0) return false;
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B115200);
        ::cfsetospeed(&raw, B115200);
        return ::tcsetattr(terminal_side, TCSANOW, &raw) == 0;
    }

    // Makes the link, replacing only a symbolic link that is there and does not lead to
    // the pty of a live bridge.
    bool make_link(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                error = path + ": exists and is not a symbolic link; not replaced";
                return false;
            }
            pid_t pid = 0;
            if (live_bridge_behind(path, terminal_side, pid)) {
                error = path + ": links to the pty of a live station (process " +
                        (pid > 0 ? std::to_string(pid) : std::string("unknown")) +
                        "); not replaced";
                return false;
            }
            ::unlink(path.c_str());
        }
        if (::symlink(device.c_str(), path.c_str()) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
};

SerialPtyBridge::SerialPtyBridge(SerialLineModel& line, std::string link_path)
    : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.line = &line;
    if (!s.open_pty()) {
        s.error = std::string("pty: ") + std::strerror(errno);
        s.close_all();
        return;
    }
    if (!link_path.empty()) {
        if (!s.make_link(link_path)) {
            s.close_all();
            return;
        }
        s.link = std::move(link_path);
    }
    s.alive = true;
    std::shared_ptr<State> state = state_;
    s.ticker = &line.board().add_ticker(
        PacedTicker::kBridge, [state] { return state->pump(); },
        [state](std::vector<pollfd>& fds) { return state->watch(fds); });
    line.on_tx([state](std::string_view bytes) {
        if (!state->alive) return;
        state->station_wrote(bytes);
        state->ticker->wake();  // the terminal's answer may follow soon
    });
}

SerialPtyBridge::~SerialPtyBridge() { state_->close_all(); }

bool SerialPtyBridge::ok() const { return state_->alive; }
const std::string& SerialPtyBridge::error() const { return state_->error; }
const std::string& SerialPtyBridge::device() const { return state_->device; }
void SerialPtyBridge::pump() { state_->pump(); }

}  // namespace sim
