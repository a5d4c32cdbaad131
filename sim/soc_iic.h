// The SoC's IIC controller as bus master, with devices on its bus.
//   IICCON  bit 7 acknowledge enable, bit 6 clock source (PCLK/16 or /512), bit 5 interrupt
//           enable, bit 4 pending (set by the controller when a byte has gone; writing 0
//           "resumes": the next action runs), bits 3..0 transmit clock prescaler.
//   IICSTAT bits 7..6 mode (3 master transmit, 2 master receive), bit 5: write 1 = start,
//           0 = stop; reads 1 while the bus is busy. Bit 4 output enable, bit 0 reads 1 when
//           the last byte was not acknowledged.
//   IICDS   the data byte; after the address phase it still holds the address byte.
// A start while idle goes out at once; a start or stop written while a byte is pending
// (repeated start, stop) goes out when the station resumes. The direction bit of the address
// byte follows the controller's mode. One byte takes 9 clocks of the transmit clock (about
// 45 us with IICCON 0xAF); the bus is free a few microseconds after the stop.
// Trace (source "iic"): "start" a = address byte on the bus, b = 1 if acknowledged;
// "tx" b = byte, a = 1 if acknowledged; "rx" b = byte, a = 1 if the master acknowledged;
// "stop".
#pragma once

#include <cstdint>
#include <vector>

#include "sim/soc.h"

namespace sim {

// A device on the IIC bus. Results of start/write are the device's acknowledge.
class IicDevice {
public:
    virtual ~IicDevice() = default;
    virtual bool responds_to(uint8_t address7) const = 0;
    virtual bool start(uint8_t address7, bool read) = 0;
    virtual bool write(uint8_t byte) = 0;
    virtual uint8_t read() = 0;
    virtual void master_ack(bool ack) { (void)ack; }
    virtual void stop() = 0;
};

class SocIic : public SocBlock {
public:
    explicit SocIic(SocModel& soc);

    void attach(IicDevice& device) { devices_.push_back(&device); }
    // A dead controller: the pending flag never comes (or the bus never frees).
    bool dead = false;
    bool bus_stuck_busy = false;

    uint32_t iiccon() const { return con_; }
    uint32_t iicstat() const;
    uint32_t iicadd() const { return add_; }
    uint32_t iicds() const { return ds_; }
    bool bus_busy() const { return busy_ || bus_stuck_busy; }
    // Duration of one byte on the bus with the current clock settings.
    uint64_t byte_ns() const;
    static constexpr uint64_t kStopNs = 5000;

    bool load(uint32_t address, uint32_t& value) override;
    bool store(uint32_t address, uint32_t value) override;

private:
    enum class Phase { Idle, Transmit, Receive };
    void resume();
    void begin(uint8_t address_byte);
    void finish_stop();
    void set_pending_after(uint64_t ns);

    std::vector<IicDevice*> devices_;
    IicDevice* peer_ = nullptr;
    uint32_t con_ = 0;
    uint32_t mode_ = 0;  // IICSTAT bits 7..6 and 4 as written
    uint32_t add_ = 0;
    uint32_t ds_ = 0;
    bool busy_ = false;
    bool nack_ = false;
    bool start_armed_ = false;
    bool stop_armed_ = false;
    Phase phase_ = Phase::Idle;
    uint64_t generation_ = 0;
};

}  // namespace sim
