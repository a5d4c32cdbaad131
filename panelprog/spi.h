// The serial register bus of the panel's driver IC, bit-banged on four control lines one
// edge at a time (clock, data in, data out, chip select). All bits go most significant
// first; the data-out bit is read while the clock is low, after the data-in line is set and
// before the rising edge. There is no bit timing of its own: one line call is one step.
#pragma once

#include <cstdint>

// Pin words: one control line each. A received bit is the input word masked with SPI_MISO
// and shifted right by 6, so the data-out line must be line 6.
extern uint16_t SPI_CLK;   // 0x0010, clock, output
extern uint16_t SPI_MOSI;  // 0x0020, data towards the driver IC, output
extern uint16_t SPI_MISO;  // 0x0040, data from the driver IC, input
extern uint16_t SPI_CS;    // 0x0100, chip select, output

// Transfer block: callers fill every field before each burst and pass cmd, addr, &DataIn,
// DataOut and Length.
constexpr uint32_t kBurstBytes = 154;
extern uint32_t cmd;                  // command, low 3 bits sent (0 write, 4 read)
extern uint32_t addr;                 // register address, low 5 bits sent
extern uint32_t Input[kBurstBytes];   // bytes to send, one per word, low 8 bits used
extern uint32_t* DataIn;              // points at Input
extern uint32_t Output[kBurstBytes];  // bytes received, one per word
extern uint32_t* DataOut;             // points at Output
extern uint32_t length;               // data bytes in the burst
extern uint32_t* Length;              // points at length

// Burst: chip select active low, 3-bit command, 5-bit address, then `*count` bytes sent
// from (*data_in)[i] and received into data_out[i] at once. A count above kBurstBytes is
// cut to kBurstBytes (the arrays hold no more). Returns 0; nothing is acknowledged.
int SPI_RW_Burst(uint32_t command, uint32_t address, uint32_t** data_in, uint32_t* data_out,
                 uint32_t* count);
// Word transfers, chip select active high: 2-bit operation, 8-bit address and a 16-bit
// word written, or read into *result (cleared first). Return 0.
int SPI_Write(uint32_t operation, uint32_t address, uint32_t data);
int SPI_Read(uint32_t operation, uint32_t address, uint32_t* result);
