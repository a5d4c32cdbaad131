// Picture selection: finding a loaded picture and the byte-count rules of picture output.
#pragma once

#include <cstdint>

// Slot of the loaded picture with these names, or -1.
int Find_Bitmap(const char* display, const char* bitmap);

// Bytes a picture of `bytes` file bytes takes in picture memory (L).
uint32_t Padded_Bytes(int32_t bytes);
// Register 0x54 for a picture of L padded bytes on panel interface `interface_type`.
uint32_t Panel_Byte_Count(uint32_t interface_type, uint32_t padded_bytes);
