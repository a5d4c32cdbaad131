// The two USB device endpoints: 0 carries host commands and answers, 1 upload data.
#include <fcntl.h>

#include "drv/drv.h"
#include "drv/state.h"
#include "platform/platform.h"

using drv::g;

namespace {
constexpr const char* kPaths[2] = {"/dev/vqs_usbd/0", "/dev/vqs_usbd/1"};
constexpr int kPacket = 64;

// Reads and discards what is waiting; reads on an endpoint return at once when it is empty.
void drain(int fd) {
    unsigned char block[kPacket];
    while (plat::read(fd, block, sizeof block) > 0) {
    }
}
}  // namespace

int drvUSBInit(void) {
    for (int ep = 0; ep < 2; ++ep) {
        g.usb_fd[ep] = plat::open(kPaths[ep], O_RDWR | O_TRUNC | O_SYNC);
        if (g.usb_fd[ep] == -1) return -1;
    }
    drain(g.usb_fd[0]);
    drain(g.usb_fd[1]);
    return 0;
}

void drvUSBDeinit(void) {
    for (int ep = 1; ep >= 0; --ep) {
        if (g.usb_fd[ep] == -1) continue;
        plat::close(g.usb_fd[ep]);
        g.usb_fd[ep] = -1;
    }
}

int drvUSBSend(uint32_t endpoint, const void* bytes, int count) {
    if (endpoint > 1) return -1;
    if (count < 0) count = 0;
    return static_cast<int>(plat::write(g.usb_fd[endpoint], bytes, static_cast<size_t>(count)));
}

int drvUSBRecv(uint32_t endpoint, void* buffer, int maximum) {
    if (endpoint > 1) return -1;
    if (maximum < 0) maximum = 0;
    return static_cast<int>(plat::read(g.usb_fd[endpoint], buffer, static_cast<size_t>(maximum)));
}
