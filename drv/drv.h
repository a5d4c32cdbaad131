// The device access layer: the SoC register window with GPIO, PWM, IIC and ADC, and the
// station's character devices, with their bring-up and tear-down. Plain functions on
// process-wide state; 0 (or a count or value) for success, -1 for failure.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// ---- Register window and SoC peripherals ----

constexpr uint32_t kRegWindowBase = 0x48000000;
constexpr uint32_t kRegWindowLength = 0x13000000;

int drvMemMapInit(void);
void drvMemMapDeinit(void);
void drvRegWrite(uint32_t address, uint32_t value);
uint32_t drvRegRead(uint32_t address);
uint32_t drvRegSwap(uint32_t address, uint32_t value);  // 0xFFFFFFFF when refused
uint32_t drvRegPeek(uint32_t address);                  // 0xFFFFFFFF when refused

int drvGPIOInit(void);
void drvGPIODeinit(void);
void drvGPIOSet(uint32_t index, uint32_t level);
uint32_t drvGPIOGet(uint32_t index);  // 0xFFFFFFFF for an index above 9
void drvGPIOIdle(void);

int drvPWMInit(void);
void drvPWMDeinit(void);
uint32_t drvPWMSet(uint32_t channel, uint32_t frequency, uint32_t duty);

int drvIICInit(void);
void drvIICDeinit(void);
int drvIICWrite(uint8_t device, const uint8_t* bytes, int count);
int drvIICRead(uint8_t device, uint8_t* buffer, int count);
int drvEEPROMWrite(uint32_t address, const uint8_t* bytes, int count);
int drvEEPROMRead(uint32_t address, uint8_t* buffer, int count);

int drvADCInit(void);
void drvADCDeinit(void);
int drvADCRead(uint32_t channel);

// ---- Character devices ----

int drvUARTInit(void);
void drvUARTDeinit(void);
int drvUARTSend(const void* bytes, int count);
int drvUARTRecv(void* buffer, int maximum);

int drvUSBInit(void);
void drvUSBDeinit(void);
int drvUSBSend(uint32_t endpoint, const void* bytes, int count);
int drvUSBRecv(uint32_t endpoint, void* buffer, int maximum);

// Colour words are 0xBBGGRR; the display takes one RRRGGGBB byte per colour.
constexpr uint32_t kColourWhite = 0xFFFFFF;
constexpr uint32_t kColourDarkBlue = 0x8F0000;
constexpr uint32_t kColourGreen = 0x00FF00;
constexpr uint32_t kColourRed = 0x0000FF;
uint8_t drvColourByte(uint32_t colour);

// Colour slots of drvLCDSetColour.
constexpr uint32_t kLcdSlotBackground = 0;
constexpr uint32_t kLcdSlotText = 1;

int drvLCDInit(void);
void drvLCDDeinit(void);
int drvLCDApplyColours(void);
uint32_t drvLCDSetColour(uint32_t slot, uint32_t colour);  // previous colour, or 0xFFFFFFFF
int drvLCDClear(void);
int drvLCDSetCursor(uint32_t row, uint32_t column);
int drvLCDPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void drvLCDPutPixels(uint32_t first, const uint32_t* colours, uint32_t count);

// Keys read with drvKeyGet and lamps set with drvLEDSet.
constexpr uint32_t kKeyStart = 0;
constexpr uint32_t kKeyContinue = 1;  // the continue switch
constexpr uint32_t kKeyHalt = 2;
constexpr uint32_t kKeyOpt0 = 3;
constexpr uint32_t kKey4 = 4;
constexpr uint32_t kLampRed = 0;
constexpr uint32_t kLamp1 = 1;
constexpr uint32_t kLampGreen = 2;
constexpr uint32_t kLamp3 = 3;

int drvKeyLEDInit(void);
void drvKeyLEDDeinit(void);
int drvKeyGet(uint32_t key);
int drvLEDSet(uint32_t lamp, uint32_t state);

int drvEncoderInit(void);
void drvEncoderDeinit(void);
int32_t drvEncoderGet(void);
int drvEncoderSetRange(int32_t minimum, int32_t maximum, int32_t value);
int drvEncoderGetRange(int32_t* minimum, int32_t* maximum, int32_t* value);

int drvFPGAInit(void);
void drvFPGADeinit(void);
void drvFPGAWrite(uint32_t index, uint32_t value);
uint32_t drvFPGARead(uint32_t index);
int drvFPGABusy(void);
int drvFPGAWriteBlock(uint32_t command, const uint32_t* words, uint32_t count);
int drvFPGAReadBlock(uint32_t a, uint32_t b, uint32_t c);

int drvAllInit(void);
void drvAllDeinit(void);

// Forgets every descriptor and mapping and restores the colour slots, as at program start
// (for tests, which run many stations in one process; close devices with drvAllDeinit first).
void drvStateReset(void);

// The station's clock: a counted busy loop of `steps` iterations (25344 are one wait unit).
void drvBusyLoop(uint32_t steps);

// The time of day, for the console's timing lines (station time on the simulated board).
void drvTimeOfDay(struct timeval* now);
