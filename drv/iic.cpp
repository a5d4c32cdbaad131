// The SoC's IIC controller as bus master, and the 24C16-class serial EEPROM on its bus.
#include <algorithm>

#include "drv/drv.h"
#include "drv/soc_regs.h"

using namespace drv::soc;

namespace {
constexpr uint32_t kResume = 0xAF;       // ack on, clock /16 /16, interrupt on, pending cleared
constexpr uint32_t kResumeNoAck = 0x2F;  // the same without acknowledge (last byte received)
constexpr uint32_t kPending = 0x10;
constexpr uint32_t kBusBusy = 0x20;
constexpr uint32_t kTxStart = 0xF0;
constexpr uint32_t kTxStop = 0xD0;
constexpr uint32_t kRxStart = 0xB0;
constexpr uint32_t kRxStop = 0x90;
constexpr int kPageBytes = 16;
constexpr uint32_t kWriteCycleSteps = 32768;

bool wait_pending() { return poll(kIICCON, kPending, kPending); }
bool wait_bus_free() { return poll(kIICSTAT, kBusBusy, 0); }
void resume(uint32_t con = kResume) { drvRegWrite(kIICCON, con); }

// Ends a transfer: the stop condition, then the bus released.
bool stop(uint32_t stop_state) {
    drvRegWrite(kIICSTAT, stop_state);
    resume();
    return wait_bus_free();
}

// A poll that gave up: release the bus as well as a dead controller allows.
int abandon(uint32_t stop_state) {
    drvRegWrite(kIICSTAT, stop_state);
    resume();
    return -1;
}
bool give_up(uint32_t stop_state) {
    abandon(stop_state);
    return false;
}

// Start condition and address byte of a transfer in the given mode.
bool start(uint8_t address_byte, uint32_t start_state) {
    drvRegWrite(kIICDS, address_byte);
    drvRegWrite(kIICSTAT, start_state);
    return wait_pending();
}

bool send(uint8_t byte) {
    drvRegWrite(kIICDS, byte);
    resume();
    return wait_pending();
}

uint8_t device_select(uint32_t address) {
    return static_cast<uint8_t>(0xA0 | ((address >> 7) & 0x0E));
}

// One page write of at most 16 bytes inside one page, with the device's write cycle.
bool page_write(uint32_t address, const uint8_t* bytes, int count) {
    if (!start(device_select(address), kTxStart) || !send(static_cast<uint8_t>(address & 0xFF)))
        return give_up(kTxStop);
    for (int i = 0; i < count; ++i)
        if (!send(bytes[i])) return give_up(kTxStop);
    drvRegWrite(kIICSTAT, kTxStop);
    resume();
    drvBusyLoop(kWriteCycleSteps);
    return true;
}

// Random-address read of `count` bytes from `address` on.
bool block_read(uint32_t address, uint8_t* buffer, int count) {
    const uint8_t select = device_select(address);
    if (!start(select, kTxStart) || !send(static_cast<uint8_t>(address & 0xFF)))
        return give_up(kTxStop);
    drvRegWrite(kIICDS, select);
    drvRegWrite(kIICSTAT, kRxStart);  // repeated start, master receive
    resume();
    if (!wait_pending()) return give_up(kRxStop);
    (void)drvRegRead(kIICDS);  // still the address byte
    for (int i = 0; i < count; ++i) {
        resume(i == count - 1 ? kResumeNoAck : kResume);
        if (!wait_pending()) return give_up(kRxStop);
        buffer[i] = static_cast<uint8_t>(drvRegRead(kIICDS));
    }
    return stop(kRxStop);
}

// Cuts a transfer into page pieces: up to the end of the first page, then whole pages.
template <class Piece>
int in_pages(uint32_t address, int count, Piece piece) {
    int done = 0;
    while (done < count) {
        const int room = kPageBytes - static_cast<int>(address & (kPageBytes - 1));
        const int n = std::min(room, count - done);
        if (!piece(address, done, n)) return -1;
        done += n;
        address = (address + static_cast<uint32_t>(n)) & 0xFFFF;
    }
    return done;
}
}  // namespace

int drvIICInit(void) {
    drvRegWrite(kGPEUP, drvRegRead(kGPEUP) | 0xC000);  // pull-ups of GPE14/15 off
    drvRegWrite(kGPECON, (drvRegRead(kGPECON) & 0x0FFFFFFF) | 0xA0000000);  // IICSCL, IICSDA
    drvRegWrite(kIICSTAT, 0);
    drvRegWrite(kIICADD, 0x10);
    drvRegWrite(kIICCON, kResume);
    drvRegWrite(kIICSTAT, 0x10);  // serial output on
    return 0;
}

void drvIICDeinit(void) {}

int drvIICWrite(uint8_t device, const uint8_t* bytes, int count) {
    if (!start(static_cast<uint8_t>((device << 1) & 0xFE), kTxStart)) return abandon(kTxStop);
    for (int i = 0; i < count; ++i)
        if (!send(bytes[i])) return abandon(kTxStop);
    if (!stop(kTxStop)) return -1;
    return std::max(count, 0);
}

int drvIICRead(uint8_t device, uint8_t* buffer, int count) {
    // After the address byte the data register still holds that byte; each data byte is
    // there only once its own transfer has ended, so the byte is clocked in before it is
    // stored. The last one is not acknowledged, which tells the device to let go of the bus.
    if (!start(static_cast<uint8_t>((device << 1) & 0xFE), kRxStart)) return abandon(kRxStop);
    for (int i = 0; i < count; ++i) {
        resume(i == count - 1 ? kResumeNoAck : kResume);
        if (!wait_pending()) return abandon(kRxStop);
        buffer[i] = static_cast<uint8_t>(drvRegRead(kIICDS));
    }
    if (!stop(kRxStop)) return -1;
    return std::max(count, 0);
}

int drvEEPROMWrite(uint32_t address, const uint8_t* bytes, int count) {
    return in_pages(address, count, [&](uint32_t at, int offset, int n) {
        return page_write(at, bytes + offset, n);
    });
}

int drvEEPROMRead(uint32_t address, uint8_t* buffer, int count) {
    return in_pages(address, count, [&](uint32_t at, int offset, int n) {
        return block_read(at, buffer + offset, n);
    });
}
