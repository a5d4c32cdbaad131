#include "sim/unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sim {
namespace {
// The address of `path`; false with `error` set when the path does not fit.
bool address_of(const std::string& path, sockaddr_un& address, std::string& error) {
    address = sockaddr_un{};
    // The terminating zero must fit too, so a path as long as sun_path is already refused.
    if (path.size() >= sizeof address.sun_path) {
        error = path + ": path too long for a socket";
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int open_socket(int flags, std::string& error) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) error = std::string("socket: ") + std::strerror(errno);
    return fd;
}

// Whether a program answers on the socket at `address` (one is listening there); `pid` is
// the listener's process, 0 when it cannot be told. A socket file nobody answers on is one
// an earlier run left.
bool answered(const sockaddr_un& address, pid_t& pid) {
    pid = 0;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // EAGAIN: its backlog is full, so it is listening.
    const bool live = r == 0 || errno == EAGAIN;
    if (r == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) pid = peer.pid;
    }
    ::close(fd);
    return live;
}
}  // namespace

int listen_unix(const std::string& path, int backlog, std::string& error) {
    sockaddr_un address;
    if (!address_of(path, address, error)) return -1;
    const int fd = open_socket(SOCK_NONBLOCK, error);
    if (fd < 0) return -1;
    // A socket left by an earlier run is replaced; anything else at the path is not ours,
    // nor is a socket another program still answers on.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is not a socket; not replaced";
            ::close(fd);
            return -1;
        }
        pid_t pid = 0;
        if (answered(address, pid)) {
            error = path + ": a live program answers on this socket (process " +
                    (pid > 0 ? std::to_string(pid) : std::string("unknown")) + "); not replaced";
            ::close(fd);
            return -1;
        }
        ::unlink(path.c_str());
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int accept_unix(int listen_fd) {
    // On Linux an accepted socket does not inherit non-blocking mode from the listener, so both
    // flags are given again.
    return ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int connect_unix(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!address_of(path, address, error)) return -1;
    const int fd = open_socket(0, error);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace sim
