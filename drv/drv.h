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
// Reads until `count` bytes are in `buffer`. Empty reads are repeated after a pause of an
// eighth of a wait unit; when the endpoint stays empty for `stall_units` wait units in a
// row the fill is given up. 0 when the buffer is full; -1 when a read failed (errno as the
// read left it) or the sender stalled (errno ETIMEDOUT).
int drvUSBRecvFull(uint32_t endpoint, void* buffer, int count, uint32_t stall_units);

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
// Writes `count` words to the FPGA with the block-write command of the device.
int drvFPGAWriteBlock(const uint32_t* words, uint32_t count);
int drvFPGAReadBlock(uint32_t a, uint32_t b, uint32_t c);

// Polls register `index` until (value AND mask) equals `expected`: 4096 back-to-back reads
// first, then `slow_polls` reads one sixteenth of a wait unit apart, so that a dead FPGA
// cannot hang the station. Each bound is what its hardware needs with a wide margin.
// Returns false, after one console line, when it gave up.
bool Fpga_Poll_Register(uint32_t index, uint32_t mask, uint32_t expected, uint32_t slow_polls);
// A conversion takes microseconds: about 1 ms more after the back-to-back reads.
constexpr uint32_t kFpgaPollConversion = 16;
// Sequencer transfers (panel bus, picture output, DAC writes) and the paced panel-frame
// wait take up to a few frames: about two seconds.
constexpr uint32_t kFpgaPollSequencer = 32768;

// Polls register 0x51 until bit 0 reads 0: the wait for the sequencer (picture output and
// single panel-bus transfers), shared by every function that starts a sequencer action. A
// normal action ends within microseconds (a transfer) or a few tens of milliseconds (a
// picture). Returns false when the poll gave up; the caller then carries on as if the
// action had ended (a read returns whatever the read-back register holds).
bool Fpga_Wait_Sequencer(void);

int drvAllInit(void);
void drvAllDeinit(void);

// Forgets every descriptor and mapping and restores the colour slots, as at program start
// (for tests, which run many stations in one process; close devices with drvAllDeinit first).
void drvStateReset(void);

// The station's clock: a counted busy loop of `steps` iterations (hw::kStepsPerWaitUnit
// are one wait unit).
void drvBusyLoop(uint32_t steps);

// The time of day, for the console's timing lines (station time on the simulated board).
void drvTimeOfDay(struct timeval* now);
