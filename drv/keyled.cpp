// Keys and lamps /dev/vqs_keyled.
#include <fcntl.h>

#include "drv/drv.h"
#include "drv/state.h"
#include "hw/device_nodes.h"
#include "hw/ioctl_abi.h"
#include "platform/platform.h"

using drv::g;

// Opens the key and lamp node into the shared state; key reads and lamp writes are then single
// ioctls on that descriptor.
int drvKeyLEDInit(void) {
    g.keyled_fd = plat::open(hw::kKeyLedNode, O_RDWR | O_SYNC);
    return g.keyled_fd == -1 ? -1 : 0;
}

void drvKeyLEDDeinit(void) {
    if (g.keyled_fd == -1) return;
    plat::close(g.keyled_fd);
    g.keyled_fd = -1;
}

int drvKeyGet(uint32_t key) { return plat::ioctl(g.keyled_fd, ioabi::kKeyGet, key); }

int drvLEDSet(uint32_t lamp, uint32_t state) {
    // Lamp in the upper nibble: lamp 3, state 1 sends 0x31.
    return plat::ioctl(g.keyled_fd, ioabi::kLedSet, ((lamp & 0xF) << 4) | (state & 0xF));
}
