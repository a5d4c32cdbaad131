// The terminal channel on a serial port: raw 8N1, no flow control, the port held
// exclusively while stationctl runs and its settings put back afterwards.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/stationctl/bounded_write.h"
#include "tools/stationctl/transport.h"

namespace stationctl {
namespace {

// termios sets a rate through a B constant and not through its number, so each rate is paired with
// its code.
struct Speed {
    unsigned baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000}};

// Only an exact rate matches: 115200 gives B115200, while 115201 gives false and leaves `code` as
// it was.
bool speed_code(unsigned baud, speed_t& code) {
    for (const Speed& s : kSpeeds)
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    return false;
}

// Owns the descriptor that open_serial_transport has already locked and set to raw mode; the
// destructor undoes those steps.
class SerialTransport : public Transport {
public:
    SerialTransport(int fd, std::string port, const termios& saved, int write_timeout_ms)
        : fd_(fd), port_(std::move(port)), saved_(saved), write_timeout_ms_(write_timeout_ms) {}
    // The settings go back while the lock is still held, so the next program to get the lock does
    // not find the port in raw mode.
    ~SerialTransport() override {
        // Settings back as they were, the exclusive hold and the lock released; on a port
        // that went away these fail harmlessly.
        ::tcsetattr(fd_, TCSANOW, &saved_);
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }

    Channel channel() const override { return Channel::Terminal; }

    bool send_frame(std::span<const uint8_t> bytes) override {
        const int fd = fd_;
        // The descriptor is non-blocking, so a full output queue makes write return at once, and
        // the time limit handed to write_all_bounded can take effect.
        const auto write_some = [fd](const uint8_t* data, size_t count) {
            return ::write(fd, data, count);
        };
        if (write_all_bounded(fd, bytes, write_timeout_ms_, write_some)) return true;
        // ETIMEDOUT means the port is there but took nothing; another error counts as a lost port.
        // Both record kExitLost, with different messages.
        if (errno != ETIMEDOUT) return gone(errno);
        fail(kExitLost, port_ + ": the port took no bytes for " +
                            std::to_string(write_timeout_ms_) + " ms");
        return false;
    }

    // Returns the number of bytes read, 0 when nothing came in time, or -1 once the port is lost
    // and the failure recorded.
    int receive(std::span<uint8_t> buffer, int timeout_ms) override {
        pollfd p{fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            gone(errno);
            return -1;
        }
        if (ready == 0) return 0;
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) return static_cast<int>(n);
        // Readiness can be gone again by the time of the read. That counts as nothing received,
        // and Session::next_frame waits again if it has time left.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        // A read of 0 after poll said ready, or EIO: the other side hung up.
        gone(n == 0 ? EIO : errno);
        return -1;
    }

    bool send_data(std::span<const uint8_t>) override {
        fail(2, "file upload needs the USB path (--usb): the serial port has no endpoint 1");
        return false;
    }

    int wait_handle() const override { return fd_; }
    std::string name() const override { return port_; }

private:
    // Returns false so that send_frame can pass the result straight on; receive ignores it and
    // returns -1.
    bool gone(int error) {
        fail(kExitLost, port_ + ": the port went away (unplugged or closed at the other end): " +
                            std::strerror(error));
        return false;
    }

    int fd_;
    std::string port_;
    // Read before raw mode was set, so the destructor can restore it.
    termios saved_;
    int write_timeout_ms_;
};

}  // namespace

// The rate is looked up before the port is opened, so an unknown one never touches the device. On
// failure the result is null, with `error` and `status` set; on success the transport takes over
// the descriptor.
std::unique_ptr<Transport> open_serial_transport(const std::string& port, unsigned baud,
                                                 int write_timeout_ms, std::string& error,
                                                 int& status) {
    speed_t code{};
    if (!speed_code(baud, code)) {
        error = std::to_string(baud) + " baud is no rate a serial port takes";
        status = kExitNotStation;
        return nullptr;
    }
    // Non-blocking, so that a port waiting for its carrier does not hold the open.
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Kept in a copy, because building the message can change errno before the tests below
        // read it.
        const int e = errno;
        error = port + ": " + std::strerror(e);
        if (e == EACCES) error += " (the port's group, often dialout, must include you)";
        // EBUSY is what open reports when another program has claimed the terminal with TIOCEXCL.
        status = e == EBUSY ? kExitBusy : 2;
        return nullptr;
    }
    // Failures after the open leave through here, so the descriptor is closed and its lock goes
    // with it.
    auto refuse = [&](int why, std::string text) -> std::unique_ptr<Transport> {
        error = port + ": " + std::move(text);
        status = why;
        ::close(fd);
        return nullptr;
    };
    if (!::isatty(fd)) return refuse(kExitNotStation, "not a terminal (a serial port is one)");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(kExitBusy, "in use by another program (it holds a lock on the port)");
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0)
        return refuse(kExitNotStation,
                      std::string("cannot read its settings: ") + std::strerror(errno));
    // Other openers are refused from here on (root excepted, as the kernel has it).
    ::ioctl(fd, TIOCEXCL);
    termios raw = saved;
    ::cfmakeraw(&raw);
    // CSIZE is a mask of several bits, so it has to be cleared before CS8 is set.
    raw.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD turns
    // the receiver on.
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once, even with no bytes. receive therefore polls first and
    // takes a read of 0 after that as a hang-up.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::cfsetispeed(&raw, code);
    ::cfsetospeed(&raw, code);
    // tcsetattr reports success when it could make even one of the changes, so the rates are read
    // back and compared.
    termios taken{};
    if (::tcsetattr(fd, TCSANOW, &raw) != 0 || ::tcgetattr(fd, &taken) != 0 ||
        ::cfgetospeed(&taken) != code || ::cfgetispeed(&taken) != code) {
        ::tcsetattr(fd, TCSANOW, &saved);
        ::ioctl(fd, TIOCNXCL);
        return refuse(kExitNotStation, "the port refuses " + std::to_string(baud) + " baud");
    }
    // Whatever waited from before is not an answer to anything we send.
    ::tcflush(fd, TCIFLUSH);
    return std::make_unique<SerialTransport>(fd, port, saved, write_timeout_ms);
}

}  // namespace stationctl
