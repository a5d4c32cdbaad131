// The two USB device endpoints: 0 carries host commands and answers, 1 upload data.
#include <fcntl.h>

#include <cerrno>

#include "drv/drv.h"
#include "drv/state.h"
#include "hw/device_nodes.h"
#include "hw/timing.h"
#include "platform/platform.h"

using drv::g;

namespace {
constexpr int kPacket = 64;
// Between two empty reads of a fill the station spins an eighth of a wait unit.
constexpr uint32_t kFillPauseSteps = hw::kStepsPerWaitUnit / 8;
constexpr uint32_t kFillPausesPerUnit = hw::kStepsPerWaitUnit / kFillPauseSteps;

// Reads and discards what is waiting; reads on an endpoint return at once when it is empty.
void drain(int fd) {
    unsigned char block[kPacket];
    while (plat::read(fd, block, sizeof block) > 0) {
    }
}
}  // namespace

int drvUSBInit(void) {
    for (int ep = 0; ep < 2; ++ep) {
        g.usb_fd[ep] = plat::open(hw::kUsbNodes[ep], O_RDWR | O_TRUNC | O_SYNC);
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

int drvUSBRecvFull(uint32_t endpoint, void* buffer, int count, uint32_t stall_units) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint64_t max_pauses = uint64_t{stall_units} * kFillPausesPerUnit;
    uint64_t pauses = 0;
    int have = 0;
    while (have < count) {
        const int n = drvUSBRecv(endpoint, bytes + have, count - have);
        if (n < 0) return -1;
        if (n == 0) {
            if (pauses >= max_pauses) {
                errno = ETIMEDOUT;
                return -1;
            }
            drvBusyLoop(kFillPauseSteps);
            ++pauses;
            continue;
        }
        have += n < count - have ? n : count - have;
        pauses = 0;
    }
    return 0;
}
