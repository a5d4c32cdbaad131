// The pattern loader: every picture file of the current project copied into the FPGA's
// picture memory at start, and the directory of where each one lies.
#pragma once

#include <cstdint>

constexpr int kBitmapSlots = 400;
constexpr int kBitmapNameSize = 32;  // at most 31 characters

struct DispBitmapHeader {
    char BitmapName[kBitmapNameSize];   // file name of the picture
    char DisplayName[kBitmapNameSize];  // the display directory that holds it
    int32_t NrOfBytes;                  // file size at load time
    uint8_t UsedFlag;                   // 1 when the slot holds a loaded picture
    int32_t DdrAddress;                 // picture-memory byte address of its first word
};

extern DispBitmapHeader BitmapDirectory[kBitmapSlots];
// Byte address of the next free place in picture memory (pictures start on 128 bytes).
extern int32_t NextDdrAddress;

// Loads every regular file of every display directory of the project. -1 when the project
// has no display or cannot be listed, else the number of pictures loaded modulo 400.
int Load_Project_Bitmaps(const char* project);
// Loads one file (station path) into the slot. -1 on a failure before the transfer, else
// the transfer's result.
int Load_Bitmap(const char* path, int slot);

// Picture words a file of `bytes` bytes takes in picture memory: its whole words rounded
// up to a multiple of 32.
uint32_t Padded_Words(int32_t bytes);

// An empty directory and fill address (tests run many stations in one process).
void Bitmap_Directory_Reset(void);
