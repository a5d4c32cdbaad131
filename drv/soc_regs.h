// Physical addresses of the SoC registers the device layer drives, and access to them
// through the mapped register window. Internal to drv/.
#pragma once

#include <cstdint>

#include "drv/drv.h"

namespace drv::soc {

// PWM timers
constexpr uint32_t kTCFG0 = 0x51000000;
constexpr uint32_t kTCFG1 = 0x51000004;
constexpr uint32_t kTCON = 0x51000008;
constexpr uint32_t kTCNTB0 = 0x5100000C;
constexpr uint32_t kTCMPB0 = 0x51000010;
constexpr uint32_t kTimerStride = 12;  // TCNTB1/TCMPB1 lie 12 bytes above timer 0's

// IIC controller
constexpr uint32_t kIICCON = 0x54000000;
constexpr uint32_t kIICSTAT = 0x54000004;
constexpr uint32_t kIICADD = 0x54000008;
constexpr uint32_t kIICDS = 0x5400000C;

// GPIO
constexpr uint32_t kGPBCON = 0x56000010;
constexpr uint32_t kGPBDAT = 0x56000014;
constexpr uint32_t kGPCCON = 0x56000020;
constexpr uint32_t kGPDCON = 0x56000030;
constexpr uint32_t kGPECON = 0x56000040;
constexpr uint32_t kGPEUP = 0x56000048;

// ADC
constexpr uint32_t kADCCON = 0x58000000;
constexpr uint32_t kADCDLY = 0x58000008;
constexpr uint32_t kADCDAT0 = 0x5800000C;

// A register poll gives up after this many reads. The slowest poll the hardware needs (one
// IIC byte at about 200 kHz) ends within a few hundred reads; the bound is some hundreds of
// times that, so only a dead peripheral reaches it.
constexpr uint32_t kPollLimit = 200000;

// Polls `address` until (value & mask) == want. Returns false when the bound is reached.
inline bool poll(uint32_t address, uint32_t mask, uint32_t want) {
    for (uint32_t i = 0; i < kPollLimit; ++i)
        if ((drvRegRead(address) & mask) == want) return true;
    return false;
}

}  // namespace drv::soc
