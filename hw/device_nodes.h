// The station's device nodes: the character devices its drivers open and the simulated
// board's models claim, by their paths in the station's file system.
#pragma once

namespace hw {

constexpr const char* kMemNode = "/dev/mem";               // SoC registers, mapped
constexpr const char* kSerialNode = "/dev/ttyS1";          // serial line: terminal or meter
constexpr const char* kUsbNodes[2] = {"/dev/vqs_usbd/0",   // endpoint 0: command frames
                                      "/dev/vqs_usbd/1"};  // endpoint 1: upload data
constexpr const char* kLcdNode = "/dev/vqs_lcd";           // text display and frame buffer
constexpr const char* kKeyLedNode = "/dev/vqs_keyled";     // keys and lamps
constexpr const char* kEncoderNode = "/dev/vqs_encoder";
constexpr const char* kFpgaNode = "/dev/vqs_fpga";  // register file and picture memory

}  // namespace hw
