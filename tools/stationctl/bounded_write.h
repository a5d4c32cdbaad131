// Writing to a station that may stop taking bytes: every transport's sends end once the
// station has taken nothing for a while, rather than holding stationctl forever.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace stationctl {

// Puts all of `bytes` through `write_some(data, count)` (a write that does not block:
// bytes taken, or -1 with errno), waiting in poll for `fd` to take more. False with errno
// ETIMEDOUT once nothing was taken for `stall_ms` (no bound when 0 or less), EIO when the
// far end hung up or failed, or the write's or poll's own errno.
template <typename WriteSome>
bool write_all_bounded(int fd, std::span<const uint8_t> bytes, int stall_ms,
                       WriteSome write_some) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write_some(bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, stall_ms > 0 ? stall_ms : -1);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return false;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (p.revents & (POLLHUP | POLLERR)) {
            errno = EIO;
            return false;
        }
    }
    return true;
}

}  // namespace stationctl
