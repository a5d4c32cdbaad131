// Serial-line operations on a caller's own descriptor.
#include "drv/tty.h"

#include <fcntl.h>

#include "platform/platform.h"

// Passes serial-line calls to the platform on a descriptor the caller owns, keeping no state here.
// A new speed takes two steps: drvTTYSetSpeed changes the settings structure, then drvTTYSetAttr
// applies it to the line.
int drvTTYOpen(const char* path) { return plat::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK); }

int drvTTYClose(int fd) { return plat::close(fd); }

int drvTTYRead(int fd, void* buffer, int maximum) {
    // Clamped first, since a negative count cast to size_t would become a huge length.
    if (maximum < 0) maximum = 0;
    return static_cast<int>(plat::read(fd, buffer, static_cast<size_t>(maximum)));
}

int drvTTYWrite(int fd, const void* bytes, int count) {
    if (count < 0) count = 0;
    return static_cast<int>(plat::write(fd, bytes, static_cast<size_t>(count)));
}

int drvTTYGetAttr(int fd, struct termios* settings) { return plat::tcgetattr(fd, settings); }

int drvTTYSetAttr(int fd, int when, const struct termios* settings) {
    return plat::tcsetattr(fd, when, settings);
}

int drvTTYFlush(int fd, int queue) { return plat::tcflush(fd, queue); }

int drvTTYSetSpeed(struct termios* settings, speed_t speed) {
    const int in = plat::cfsetispeed(settings, speed);
    const int out = plat::cfsetospeed(settings, speed);
    return in == 0 && out == 0 ? 0 : -1;
}
