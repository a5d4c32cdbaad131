// The SoC's register space as /dev/mem presents it: the station maps physical addresses
// 0x48000000..0x5AFFFFFF and makes aligned 32-bit accesses. Each peripheral is its own model
// (GPIO, PWM timers, IIC with the EEPROM on its bus, ADC); an access no model claims reads 0,
// is dropped, and is recorded (trace source "soc", kinds "unmodelled-read"/"unmodelled-write").
//
// Trace: every register store is recorded by its peripheral's name ("gpio", "pwm", "iic",
// "adc") as kind "write" with a = physical address, b = value; loads as "read" only when
// the trace keeps reads. Models add their own events (pin levels, PWM outputs, bus events).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hw/device_nodes.h"
#include "sim/board.h"

namespace sim {

class SocModel;
class SocGpio;
class SocPwm;
class SocIic;
class SocAdc;
class Eeprom24c16;

// One peripheral's registers. Addresses are physical.
class SocBlock {
public:
    SocBlock(SocModel& soc, std::string name) : soc_(soc), name_(std::move(name)) {}
    virtual ~SocBlock() = default;
    SocBlock(const SocBlock&) = delete;
    SocBlock& operator=(const SocBlock&) = delete;

    const std::string& name() const { return name_; }
    // Both return false when `address` is no register of this block.
    virtual bool load(uint32_t address, uint32_t& value) = 0;
    virtual bool store(uint32_t address, uint32_t value) = 0;

protected:
    Board& board() const;
    uint64_t now() const;
    void trace(std::string_view what, uint64_t a = 0, uint64_t b = 0,
               std::string_view data = {}) const;
    SocModel& soc_;

private:
    std::string name_;
};

class SocModel : public Device {
public:
    static constexpr const char* kPath = hw::kMemNode;
    static constexpr uint32_t kWindowBase = 0x48000000;
    static constexpr uint32_t kWindowLength = 0x13000000;
    // The peripheral clock (PCLK) every SoC timing derives from.
    static constexpr double kPclkHz = 50.7e6;

    SocModel();
    ~SocModel() override;

    SocGpio& gpio() { return *gpio_; }
    SocPwm& pwm() { return *pwm_; }
    SocIic& iic() { return *iic_; }
    SocAdc& adc() { return *adc_; }
    Eeprom24c16& eeprom() { return *eeprom_; }

    // A register as a load would see it, without station time and without trace.
    uint32_t peek(uint32_t address);

    struct Access {
        uint64_t t_ns;
        bool write;
        uint32_t address;
        uint32_t value;
    };
    // Accesses no peripheral model claims, in order.
    const std::vector<Access>& unmodelled() const { return unmodelled_; }

    void* map(size_t length, off_t offset) override;
    uint32_t load32(uint32_t offset) override;
    void store32(uint32_t offset, uint32_t value) override;

private:
    SocBlock* block_of(uint32_t address) const;
    std::unique_ptr<SocGpio> gpio_;
    std::unique_ptr<SocPwm> pwm_;
    std::unique_ptr<SocIic> iic_;
    std::unique_ptr<SocAdc> adc_;
    std::unique_ptr<Eeprom24c16> eeprom_;
    std::vector<Access> unmodelled_;
    char anchor_ = 0;  // the base handed out for the window
};

}  // namespace sim
