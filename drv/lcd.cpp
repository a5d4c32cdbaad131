// The text display /dev/vqs_lcd: colours, cursor, text at the cursor, and the mapped
// frame buffer of 256 lines of 512 bytes.
#include <fcntl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "drv/drv.h"
#include "drv/state.h"
#include "hw/device_nodes.h"
#include "hw/ioctl_abi.h"
#include "platform/platform.h"

using drv::g;

namespace {
// Reaches the display by two routes: colours, cursor and text go through the descriptor, pixels as
// bytes straight into the mapped frame buffer. drvLCDInit sets up both and sends the stored
// colours, so it comes first.
constexpr size_t kPrintfBuffer = 1024;
}

// Packs the top three bits of the low byte, three of the middle and two of the high: 0xFF8040
// gives 0x40 | 0x10 | 0x03 = 0x53.
uint8_t drvColourByte(uint32_t c) {
    return static_cast<uint8_t>((c & 0xE0) | ((c >> 11) & 0x1C) | ((c >> 22) & 0x03));
}

int drvLCDInit(void) {
    g.lcd_fd = plat::open(hw::kLcdNode, O_RDWR | O_SYNC);
    if (g.lcd_fd == -1) return -1;
    g.lcd_base = static_cast<uint8_t*>(plat::map(g.lcd_fd, ioabi::kLcdMapLength, 0));
    if (!g.lcd_base) return -1;
    drvLCDApplyColours();
    return 0;
}

// Tests mapping and descriptor separately, so it also cleans up after an init that opened the node
// but could not map it.
void drvLCDDeinit(void) {
    if (g.lcd_base) plat::unmap(g.lcd_base, ioabi::kLcdMapLength);
    g.lcd_base = nullptr;
    if (g.lcd_fd != -1) plat::close(g.lcd_fd);
    g.lcd_fd = -1;
}

int drvLCDApplyColours(void) {
    const uint32_t arg =
        (static_cast<uint32_t>(drvColourByte(g.colour[1])) << 8) | drvColourByte(g.colour[0]);
    return plat::ioctl(g.lcd_fd, ioabi::kLcdColours, arg);
}

uint32_t drvLCDSetColour(uint32_t slot, uint32_t colour) {
    if (slot > kLcdSlotText) return 0xFFFFFFFFu;
    const uint32_t previous = g.colour[slot];
    g.colour[slot] = colour;
    drvLCDApplyColours();
    return previous;
}

int drvLCDClear(void) { return plat::ioctl(g.lcd_fd, ioabi::kLcdClear, 0); }

int drvLCDSetCursor(uint32_t row, uint32_t column) {
    // Row 2, column 5 sends 0x0205.
    return plat::ioctl(g.lcd_fd, ioabi::kLcdCursor, ((row & 0xFF) << 8) | (column & 0xFF));
}

int drvLCDPrintf(const char* format, ...) {
    char text[kPrintfBuffer];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return -1;
    // Text that does not fit is cut at the end of the buffer.
    const size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
    return static_cast<int>(plat::write(g.lcd_fd, text, length));
}

void drvLCDPutPixels(uint32_t first, const uint32_t* colours, uint32_t count) {
    if (!g.lcd_base) return;
    const uint32_t pixels = ioabi::kLcdWidth * ioabi::kLcdHeight;
    volatile uint8_t* fb = g.lcd_base;
    // Testing first < pixels beforehand keeps the subtraction from wrapping; comparing i with the
    // remainder keeps first + i in range.
    for (uint32_t i = 0; i < count && first < pixels && i < pixels - first; ++i) {
        const uint32_t p = first + i;
        const uint32_t y = p / ioabi::kLcdWidth;
        const uint32_t x = p % ioabi::kLcdWidth;
        // x ^ 3 reverses the bytes within each group of four: column 0 lands at byte 3, column 5
        // at byte 6.
        fb[y * ioabi::kLcdLineBytes + (x ^ 3u)] = drvColourByte(colours[i]);
    }
}
