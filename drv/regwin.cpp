// The SoC register window: /dev/mem mapped once, one aligned 32-bit access per register.
#include <fcntl.h>

#include "drv/drv.h"
#include "drv/state.h"
#include "hw/device_nodes.h"
#include "platform/platform.h"
#include "platform/registers.h"

namespace drv {
// Holds the device layer's shared state and maps the register window, where a physical address
// becomes an offset by subtracting the window base. drvMemMapInit must succeed before registers
// are touched. Swap and peek check the address first; plain read and write do not.
State g;
}

using drv::g;

namespace {
bool in_window(uint32_t address) {
    // The lower bound comes first, so the unsigned subtraction cannot wrap.
    return address >= kRegWindowBase && address - kRegWindowBase < kRegWindowLength &&
           (address & 3u) == 0;
}
}  // namespace

int drvMemMapInit(void) {
    g.mem_fd = plat::open(hw::kMemNode, O_RDWR | O_SYNC);
    if (g.mem_fd == -1) return -1;
    g.mem_base = plat::map(g.mem_fd, kRegWindowLength, kRegWindowBase);
    return g.mem_base ? 0 : -1;
}

void drvMemMapDeinit(void) {
    if (g.mem_fd == -1) return;
    if (g.mem_base) plat::unmap(g.mem_base, kRegWindowLength);
    g.mem_base = nullptr;
    plat::close(g.mem_fd);
    g.mem_fd = -1;
}

void drvRegWrite(uint32_t address, uint32_t value) {
    plat::store32(g.mem_base, address - kRegWindowBase, value);
}

uint32_t drvRegRead(uint32_t address) { return plat::load32(g.mem_base, address - kRegWindowBase); }

uint32_t drvRegSwap(uint32_t address, uint32_t value) {
    if (!in_window(address)) return 0xFFFFFFFFu;
    const uint32_t old = drvRegRead(address);
    drvRegWrite(address, value);
    return old;
}

uint32_t drvRegPeek(uint32_t address) {
    if (!in_window(address)) return 0xFFFFFFFFu;
    return drvRegRead(address);
}

// Closes and unmaps nothing, so the tear-downs must run before it; the colour slots return to
// their defaults too.
void drvStateReset(void) { g = drv::State{}; }
