/*
 * Clocks commands, addresses and data over the control lines in three kinds of transfer. Each
 * sends its header first, most significant bit first, with data in set while the clock is low and
 * taken over by the rising edge. The burst then sends and receives in the same clock cycles, while
 * a word transfer goes one way only.
 */
#include "panelprog/spi.h"

#include <algorithm>

#include "test_api.h"

uint16_t SPI_CLK = 0x0010;
uint16_t SPI_MOSI = 0x0020;
uint16_t SPI_MISO = 0x0040;
uint16_t SPI_CS = 0x0100;

uint32_t cmd = 0;
uint32_t addr = 0;
uint32_t Input[kBurstBytes] = {};
uint32_t* DataIn = Input;
uint32_t Output[kBurstBytes] = {};
uint32_t* DataOut = Output;
uint32_t length = 0;
uint32_t* Length = &length;

namespace {

void clock_low() { ResetDigitalControl(SPI_CLK); }
void clock_high() { SetDigitalControl(SPI_CLK); }

// The data-in line to bit `bit` of `value`.
void data_in(uint32_t value, int bit) {
    if ((value >> bit) & 1u)
        SetDigitalControl(SPI_MOSI);
    else
        ResetDigitalControl(SPI_MOSI);
}

uint32_t data_out() { return (InputDigitalControl() & SPI_MISO) >> 6; }

// `bits` bits of value, each: clock low, data in, clock high.
void send_bits(uint32_t value, int bits) {
    // Bits above the count are dropped: 5 bits of 0x25 go out as 0, 0, 1, 0, 1.
    for (int bit = bits - 1; bit >= 0; --bit) {
        clock_low();
        data_in(value, bit);
        clock_high();
    }
}

// The word transfers' start: chip select (active high), data in high, clock high.
void word_start() {
    SetDigitalControl(SPI_CS);
    SetDigitalControl(SPI_MOSI);
    clock_high();
}

}  // namespace

int SPI_RW_Burst(uint32_t command, uint32_t address, uint32_t** data_in_words,
                 uint32_t* data_out_words, uint32_t* count) {
    clock_low();
    ResetDigitalControl(SPI_MOSI);
    Wait(1);
    ResetDigitalControl(SPI_CS);
    Wait(1);
    for (int bit = 2; bit >= 0; --bit) {
        clock_low();
        data_in(command, bit);
        // Repeating the low level gives the data line one more step before the rising edge.
        clock_low();
        clock_high();
    }
    send_bits(address, 5);
    // `*count` itself is not changed when cut. A count of 0 sends just the eight header bits.
    const uint32_t n = std::min(*count, kBurstBytes);
    const uint32_t* send = *data_in_words;
    for (uint32_t i = 0; i < n; ++i) {
        // Cleared before send[i] is read, so the two arrays must not overlap.
        data_out_words[i] = 0;
        for (int bit = 7; bit >= 0; --bit) {
            clock_low();
            data_in(send[i], bit);
            data_out_words[i] <<= 1;
            data_out_words[i] |= data_out();
            clock_high();
        }
    }
    clock_low();
    Wait(10);
    SetDigitalControl(SPI_CS);
    return 0;
}

int SPI_Write(uint32_t operation, uint32_t address, uint32_t data) {
    word_start();
    for (int bit = 1; bit >= 0; --bit) {
        clock_low();
        data_in(operation, bit);
        clock_low();
        clock_high();
    }
    send_bits(address, 8);
    send_bits(data, 16);
    clock_low();
    Wait(10);
    ResetDigitalControl(SPI_CS);
    return 0;
}

int SPI_Read(uint32_t operation, uint32_t address, uint32_t* result) {
    *result = 0;
    word_start();
    send_bits(operation, 2);
    send_bits(address, 8);
    // send_bits() leaves the clock high, so it has to fall here for the first data bit to get a
    // rising edge.
    clock_low();
    for (int bit = 0; bit < 16; ++bit) {
        // Each bit is sampled after the rising edge, while the clock is high; the burst samples
        // before it.
        clock_high();
        *result <<= 1;
        *result |= data_out();
        clock_low();
    }
    Wait(1);
    ResetDigitalControl(SPI_CS);
    return 0;
}
