// FPGA registers of picture loading and output.
#pragma once

#include <cstdint>

namespace fpga_reg {
constexpr uint32_t kShowAddress = 0x02;    // picture-memory byte address of the picture to show
constexpr uint32_t kLoadAddress = 0x04;    // picture-memory byte address of a load
constexpr uint32_t kShowLength = 0x07;     // length to show, 16-bit units
constexpr uint32_t kLoadLength = 0x08;     // length of a load, 16-bit units
constexpr uint32_t kDirection = 0x0C;      // 2 before a load, 0 before output
constexpr uint32_t kInterface = 0x50;      // panel interface type
constexpr uint32_t kPanelBytes = 0x54;     // data bytes sent to the panel per picture
}  // namespace fpga_reg

namespace fpga_value {
constexpr uint32_t kDirectionLoad = 2;
constexpr uint32_t kDirectionShow = 0;
constexpr uint32_t kBlockCommand = 0x80;
}  // namespace fpga_value

// The wait for a block transfer gives up after this many busy requests (about two seconds
// of driver calls, far beyond a picture's transfer time), so a dead FPGA cannot hang the
// station at start.
constexpr uint32_t kMaxBusyPolls = 1u << 20;
