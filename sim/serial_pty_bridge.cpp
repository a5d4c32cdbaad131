#include "sim/serial_pty_bridge.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace sim {

struct SerialPtyBridge::State {
    SerialLineModel* line = nullptr;
    int master = -1;
    int terminal_side = -1;
    std::string device;
    std::string link;
    std::string error;
    std::string out;  // station bytes the pty did not take yet
    bool alive = false;
    PacedTicker* ticker = nullptr;

    // True when the pty took bytes.
    bool flush() {
        bool moved = false;
        while (!out.empty()) {
            const ssize_t n = ::write(master, out.data(), out.size());
            if (n <= 0) break;
            out.erase(0, static_cast<size_t>(n));
            moved = true;
        }
        return moved;
    }

    // True when bytes moved either way.
    bool pump() {
        if (!alive) return false;
        bool moved = false;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            line->send(std::string_view(buffer, static_cast<size_t>(n)));
            moved = true;
        }
        return flush() || moved;
    }

    void close_all() {
        alive = false;
        if (!link.empty()) ::unlink(link.c_str());
        if (terminal_side >= 0) ::close(terminal_side);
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
        termios raw{};
        if (::tcgetattr(terminal_side, &raw) != 0) return false;
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B115200);
        ::cfsetospeed(&raw, B115200);
        return ::tcsetattr(terminal_side, TCSANOW, &raw) == 0;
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
        ::unlink(link_path.c_str());
        if (::symlink(s.device.c_str(), link_path.c_str()) != 0) {
            s.error = link_path + ": " + std::strerror(errno);
            s.close_all();
            return;
        }
        s.link = std::move(link_path);
    }
    s.alive = true;
    std::shared_ptr<State> state = state_;
    s.ticker = &line.board().add_ticker(PacedTicker::kBridge, [state] { return state->pump(); });
    line.on_tx([state](std::string_view bytes) {
        if (!state->alive) return;
        state->out.append(bytes);
        state->flush();
        state->ticker->wake();  // the terminal's answer may follow soon
    });
}

SerialPtyBridge::~SerialPtyBridge() { state_->close_all(); }

bool SerialPtyBridge::ok() const { return state_->alive; }
const std::string& SerialPtyBridge::error() const { return state_->error; }
const std::string& SerialPtyBridge::device() const { return state_->device; }
void SerialPtyBridge::pump() { state_->pump(); }

}  // namespace sim
