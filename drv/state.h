// Process-wide state of the device layer: one descriptor per device node and the bases of
// the three mappings. -1 (nullptr for a base) means closed or not mapped. Internal to drv/.
#pragma once

#include <cstdint>

namespace drv {

struct State {
    int mem_fd = -1;
    void* mem_base = nullptr;
    int uart_fd = -1;
    int usb_fd[2] = {-1, -1};
    int lcd_fd = -1;
    uint8_t* lcd_base = nullptr;
    int keyled_fd = -1;
    int encoder_fd = -1;
    int fpga_fd = -1;
    void* fpga_base = nullptr;
    // Display colour slots: 0 background, 1 text. They survive the display's tear-down.
    uint32_t colour[2] = {0x000000, 0xFFFFFF};
};

extern State g;

}  // namespace drv
