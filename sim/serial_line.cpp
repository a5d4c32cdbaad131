/*
 * Joins a far end and the station through two byte stores: send() fills the receive queue that
 * read() empties, and write() appends to the transmit record and hands the bytes to the listeners.
 * Waiting is counted in station time: a blocking read advances the clock step by step until enough
 * bytes have arrived or a limit passes. The termios settings decide how much is enough, and the
 * TCSETS requests replace them as a whole.
 */
#include "sim/serial_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/history.h"

namespace sim {

namespace {
constexpr uint64_t kStepNs = 1000000;
}

SerialLineModel::SerialLineModel(std::string path) : Device(std::move(path)) {
    // What a freshly loaded serial driver reports: 9600 baud, 8N1, cooked, echoing.
    settings_.c_iflag = ICRNL | IXON;
    settings_.c_oflag = OPOST | ONLCR;
    settings_.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
    settings_.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    settings_.c_cc[VINTR] = 3;
    settings_.c_cc[VERASE] = 127;
    settings_.c_cc[VEOF] = 4;
    settings_.c_cc[VMIN] = 1;
    settings_.c_cc[VTIME] = 0;
    // Comes after the c_cflag assignment because on Linux the speed bits live in c_cflag and would
    // be overwritten by it.
    cfsetispeed(&settings_, B9600);
    cfsetospeed(&settings_, B9600);
}

// The speeds are printed as speed_t codes, which need not equal the baud rate.
std::string SerialLineModel::describe(const struct termios& t) {
    char text[160];
    std::snprintf(text, sizeof text, "iflag=%#o oflag=%#o cflag=%#o lflag=%#o ispeed=%u ospeed=%u",
                  static_cast<unsigned>(t.c_iflag), static_cast<unsigned>(t.c_oflag),
                  static_cast<unsigned>(t.c_cflag), static_cast<unsigned>(t.c_lflag),
                  static_cast<unsigned>(cfgetispeed(&t)), static_cast<unsigned>(cfgetospeed(&t)));
    return text;
}

void SerialLineModel::send(std::string_view bytes) {
    board().trace().record(board().clock().now_ns(), path(), "rx", bytes.size(), 0, bytes);
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    for (const auto& listener : rx_listeners_) listener(bytes);
}

void SerialLineModel::send_at(uint64_t t_ns, std::string bytes) {
    board().clock().at(t_ns, [this, b = std::move(bytes)] { send(b); });
}

std::string SerialLineModel::take_tx() {
    std::string out;
    out.swap(tx_);
    return out;
}

// With "ab", a line feed and "cd" queued this is 3 in canonical mode and 5 otherwise; without a
// line feed canonical mode reports 0.
size_t SerialLineModel::available_now() const {
    if (!(settings_.c_lflag & ICANON)) return rx_.size();
    // Canonical: up to and including the first line end.
    auto nl = std::find(rx_.begin(), rx_.end(), '\n');
    return nl == rx_.end() ? 0 : static_cast<size_t>(nl - rx_.begin()) + 1;
}

// A count shorter than the line leaves its remainder queued for the next read.
ssize_t SerialLineModel::take(void* buf, size_t count) {
    const size_t n = std::min(count, available_now());
    auto* out = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) {
        out[i] = rx_.front();
        rx_.pop_front();
    }
    return static_cast<ssize_t>(n);
}

ssize_t SerialLineModel::read(void* buf, size_t count) {
    if (count == 0) return 0;
    if (!(call_flags() & O_NONBLOCK)) return read_blocking(buf, count);
    // The meter link polls an empty line thousands of times per reading: this path stays
    // small.
    if (rx_.empty() || available_now() == 0) {
        errno = EAGAIN;
        return -1;
    }
    return take(buf, count);
}

ssize_t SerialLineModel::read_blocking(void* buf, size_t count) {
    const bool canonical = settings_.c_lflag & ICANON;
    const size_t vmin = settings_.c_cc[VMIN];
    // VTIME counts tenths of a second: 5 becomes 500 ms, or 500 steps of the loop below.
    const uint64_t vtime_ns = static_cast<uint64_t>(settings_.c_cc[VTIME]) * 100000000ull;
    uint64_t waited = 0;
    uint64_t since_last = 0;
    size_t seen = available_now();
    for (;;) {
        const size_t have = available_now();
        if (have != seen) {
            seen = have;
            since_last = 0;
        }
        if (canonical) {
            if (have > 0) break;
        } else if (vmin == 0) {
            if (have > 0 || waited >= vtime_ns) break;
        } else {
            // The smaller of the two, so a read with VMIN 10 and a 4-byte buffer ends at 4 bytes.
            if (have >= std::min(vmin, count)) break;
            // The gap timer needs a first byte; while the queue stays empty only kBlockLimitNs
            // ends the wait.
            if (have > 0 && vtime_ns > 0 && since_last >= vtime_ns) break;
        }
        if (waited >= kBlockLimitNs) break;
        board().spend_ns(kStepNs);
        waited += kStepNs;
        since_last += kStepNs;
    }
    return take(buf, count);
}

ssize_t SerialLineModel::write(const void* buf, size_t count) {
    const std::string_view bytes(static_cast<const char*>(buf), count);
    tx_.append(bytes);
    Bound_History(tx_, board().history_limit());
    board().trace().record(board().clock().now_ns(), path(), "tx", count, 0, bytes);
    // Runs last, so when a listener answers with send() the trace already has the question, and
    // the answer is queued before write() returns.
    for (auto& listener : listeners_) listener(bytes);
    return static_cast<ssize_t>(count);
}

int SerialLineModel::ioctl(unsigned long request, uintptr_t arg) {
    const uint64_t now = board().clock().now_ns();
    switch (request) {
        case TCGETS:
            std::memcpy(reinterpret_cast<void*>(arg), &settings_, sizeof settings_);
            return 0;
        case TCSETS:
        case TCSETSW:
        case TCSETSF:
            std::memcpy(&settings_, reinterpret_cast<const void*>(arg), sizeof settings_);
            // Only this variant discards unread input; it does not count in flushes_.
            if (request == TCSETSF) rx_.clear();
            board().trace().record(now, path(), "ioctl", request, arg, describe(settings_));
            return 0;
        case TCFLSH:
            // Any other selector leaves the queue alone but is still counted and traced.
            if (arg == TCIFLUSH || arg == TCIOFLUSH) rx_.clear();
            ++flushes_;
            board().trace().record(now, path(), "flush", arg);
            return 0;
        default:
            errno = ENOTTY;
            return -1;
    }
}

}  // namespace sim
