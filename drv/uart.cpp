// The serial line /dev/ttyS1: 115200 baud, 8N1, raw, software flow control.
#include <fcntl.h>
#include <termios.h>

#include "drv/drv.h"
#include "drv/state.h"
#include "hw/device_nodes.h"
#include "platform/platform.h"

using drv::g;

// Opens the serial line non-blocking and edits its current settings, so flags not named here keep
// their values. Send and receive are single calls that may move fewer bytes than asked.
int drvUARTInit(void) {
    g.uart_fd = plat::open(hw::kSerialNode, O_RDWR | O_NONBLOCK | O_SYNC);
    if (g.uart_fd == -1) return -1;
    struct termios t {};
    if (plat::tcgetattr(g.uart_fd, &t) != 0) return -1;
    plat::cfsetispeed(&t, B115200);
    plat::cfsetospeed(&t, B115200);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB);
    t.c_cflag |= CS8;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // With flow control on, the line consumes the start and stop characters, so they do not reach
    // drvUARTRecv.
    t.c_iflag |= IXON | IXOFF;
    return plat::tcsetattr(g.uart_fd, TCSANOW, &t) == 0 ? 0 : -1;
}

void drvUARTDeinit(void) {
    if (g.uart_fd == -1) return;
    plat::fsync(g.uart_fd);
    plat::close(g.uart_fd);
    g.uart_fd = -1;
}

int drvUARTSend(const void* bytes, int count) {
    // A negative count would become a huge size_t in the cast below.
    if (count < 0) count = 0;
    return static_cast<int>(plat::write(g.uart_fd, bytes, static_cast<size_t>(count)));
}

int drvUARTRecv(void* buffer, int maximum) {
    if (maximum < 0) maximum = 0;
    return static_cast<int>(plat::read(g.uart_fd, buffer, static_cast<size_t>(maximum)));
}
