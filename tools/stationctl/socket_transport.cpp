// Transport over the Unix sockets of the simulated station's USB bridge. On endpoint 0
// each command frame is preceded by one announcing byte: the station's poll reads one
// byte, and a byte read announces that a frame follows.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/usb_device.h"
#include "tools/stationctl/bounded_write.h"
#include "tools/stationctl/transport.h"

namespace stationctl {
namespace {

constexpr uint8_t kAnnounce = usb_device::kAnnounce;

// Returns a connected descriptor that the caller must close, or -1 with `error` filled in.
int connect_unix(const std::string& path, std::string& error) {
    sockaddr_un address{};
    // The comparison includes equality because the copy below takes the terminating null byte too:
    // a field of 108 bytes holds a path of at most 107.
    if (path.size() >= sizeof address.sun_path) {
        error = path + ": path too long for a socket";
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return, where SIGPIPE would end the program.
bool write_all(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Holds the command socket from the start but opens the data socket only at the first upload, so a
// session without one needs no data socket.
class SocketTransport : public Transport {
public:
    SocketTransport(int fd, std::string command_path, std::string data_path, int data_stall_ms)
        : fd_(fd),
          command_path_(std::move(command_path)),
          data_path_(std::move(data_path)),
          data_stall_ms_(data_stall_ms) {}
    ~SocketTransport() override {
        ::close(fd_);
        if (data_fd_ >= 0) ::close(data_fd_);
    }

    // The announcing byte and the packets are joined in one buffer and written in order: 64 bytes
    // of packets go out as 65.
    bool send_frame(std::span<const uint8_t> packets) override {
        std::vector<uint8_t> bytes;
        bytes.reserve(packets.size() + 1);
        bytes.push_back(kAnnounce);
        bytes.insert(bytes.end(), packets.begin(), packets.end());
        if (write_all(fd_, bytes.data(), bytes.size())) return true;
        fail(kExitLost, command_path_ + ": " + std::strerror(errno));
        return false;
    }

    int receive(std::span<uint8_t> buffer, int timeout_ms) override {
        pollfd p{fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return 0;
        // A failed poll skips the read and takes the same way out as a closed connection.
        const ssize_t n = ready < 0 ? -1 : ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0) {  // closed by the station, or broken
            fail(kExitLost, command_path_ + ": the station closed the connection");
            return -1;
        }
        return static_cast<int>(n);
    }

    // The data connection is kept for later uploads. If connecting fails, data_fd_ stays negative
    // and the next call tries again. That failure has status 2, as the data path was never
    // reached; one during the transfer is kExitLost.
    bool send_data(std::span<const uint8_t> bytes) override {
        if (data_fd_ < 0) {
            std::string error;
            data_fd_ = connect_unix(data_path_, error);
            if (data_fd_ < 0) {
                fail(2, error);
                return false;
            }
        }
        const int fd = data_fd_;
        // MSG_DONTWAIT makes just this call non-blocking, as the socket itself blocks; otherwise a
        // stalled station would hold the send and the limit in data_stall_ms_ could not take
        // effect.
        const auto send_some = [fd](const uint8_t* data, size_t count) {
            return ::send(fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        };
        if (write_all_bounded(fd, bytes, data_stall_ms_, send_some)) return true;
        if (errno == ETIMEDOUT) {
            fail(kExitLost, data_path_ + ": the station took no data for " +
                                std::to_string(data_stall_ms_) + " ms");
        } else {
            fail(kExitLost, data_path_ + ": " + std::strerror(errno));
        }
        return false;
    }

    int wait_handle() const override { return fd_; }

    // Resolves symbolic links, so different paths to one socket give the same name. If that fails,
    // the path is used as given; freeing the null pointer then does nothing.
    std::string name() const override {
        char* real = ::realpath(command_path_.c_str(), nullptr);
        std::string path = real ? real : command_path_;
        std::free(real);
        return path;
    }

private:
    int fd_;
    std::string command_path_;
    std::string data_path_;
    int data_stall_ms_;
    // Negative until the first upload connects; the destructor closes it only if it was opened.
    int data_fd_ = -1;
};

}  // namespace

// Connects the command socket only and merely remembers the data path. There is no status to set
// here, so the one open_station chose beforehand stands.
std::unique_ptr<Transport> connect_socket_transport(const std::string& command_socket,
                                                    const std::string& data_socket,
                                                    std::string& error, int data_stall_ms) {
    const int fd = connect_unix(command_socket, error);
    if (fd < 0) return nullptr;
    return std::make_unique<SocketTransport>(fd, command_socket, data_socket, data_stall_ms);
}

}  // namespace stationctl
