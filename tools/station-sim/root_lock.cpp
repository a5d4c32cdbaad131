/*
 * Guards a station root with an exclusive flock on a file in it. take() asks for the lock without
 * waiting and, once it has it, writes its process id for a later caller to report. The open
 * descriptor in fd_ carries the lock, and closing it gives the lock up.
 */
#include "tools/station-sim/root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace stationsim {

RootLock::~RootLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool RootLock::take(const std::string& root, std::string& error) {
    const std::string path = root + "/" + kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        // Only EWOULDBLOCK means another holder; after any other failure the start goes on
        // unlocked.
        if (why != EWOULDBLOCK) return true;
        std::string pid = n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
        error = root + ": the station root is in use by another station-sim (process " +
                (pid.empty() ? "unknown" : pid) + ", lock " + path + "); not started";
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, and only under the lock: 21 written over 98765 would leave 65 on a second
    // line.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    fd_ = fd;
    return true;
}

}  // namespace stationsim
