// The requests and argument records of the station's kernel devices. Shared by the device
// access layer and by the simulated board, which plays the drivers' side of each contract.
#pragma once

#include <cstdint>

namespace ioabi {

// Text display /dev/vqs_lcd
constexpr unsigned long kLcdClear = 0x6C00;        // no argument
constexpr unsigned long kLcdColours = 0x40046C01;  // (text byte << 8) | background byte
constexpr unsigned long kLcdCursor = 0x40046C02;   // ((row & 0xFF) << 8) | (column & 0xFF)
constexpr uint32_t kLcdMapLength = 0x20000;
constexpr uint32_t kLcdLineBytes = 512;
constexpr uint32_t kLcdLines = 256;
constexpr uint32_t kLcdWidth = 320;
constexpr uint32_t kLcdHeight = 240;
constexpr int kLcdColumns = 40;

// Keys and lamps /dev/vqs_keyled
constexpr unsigned long kKeyGet = 0x40046B00;  // key number by value; result = state
constexpr unsigned long kLedSet = 0x40046B02;  // ((lamp & 0xF) << 4) | (state & 0xF)

// Rotary encoder /dev/vqs_encoder
constexpr unsigned long kEncoderGet = 0x80046500;       // int32_t* filled by the driver
constexpr unsigned long kEncoderSetRange = 0x40046501;  // EncoderRange*
constexpr unsigned long kEncoderGetRange = 0x80046502;  // EncoderRange*
struct EncoderRange {
    int32_t minimum;
    int32_t maximum;
    int32_t value;
};

// FPGA /dev/vqs_fpga
constexpr unsigned long kFpgaBusy = 0x6600;            // no argument; non-zero while busy
constexpr unsigned long kFpgaWriteBlock = 0x40046601;  // FpgaBlock*
constexpr unsigned long kFpgaReadBlock = 0x80046602;   // FpgaBlock*
constexpr uint32_t kFpgaMapLength = 1024;
constexpr uint32_t kFpgaBlockCommand = 0x80;
// Three 32-bit fields on the target: command word, address of the first word, word count.
// The address field is pointer-wide so that the same record works on a 64-bit host.
struct FpgaBlock {
    uint32_t command;
    uintptr_t address;
    uint32_t count;
};
static_assert(sizeof(void*) != 4 || sizeof(FpgaBlock) == 12, "target record is 3 words");

}  // namespace ioabi
