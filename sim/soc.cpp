/*
 * Routes the station's 32-bit register accesses to the peripheral models. load32() and store32()
 * add the window base to the offset, pick a block by the top address byte and let that block
 * confirm the register; what no block claims goes to the unmodelled list and the trace. A store to
 * the GPIO or PWM block ends by re-evaluating the PWM outputs, which depend on both.
 */
#include "sim/soc.h"

#include <cerrno>

#include "sim/eeprom.h"
#include "sim/soc_adc.h"
#include "sim/soc_gpio.h"
#include "sim/soc_iic.h"
#include "sim/soc_pwm.h"

namespace sim {

Board& SocBlock::board() const { return soc_.board(); }
uint64_t SocBlock::now() const { return soc_.board().clock().now_ns(); }
void SocBlock::trace(std::string_view what, uint64_t a, uint64_t b, std::string_view data) const {
    board().trace().record(now(), name_, what, a, b, data);
}

SocModel::SocModel()
    : Device(kPath),
      gpio_(std::make_unique<SocGpio>(*this)),
      pwm_(std::make_unique<SocPwm>(*this)),
      iic_(std::make_unique<SocIic>(*this)),
      adc_(std::make_unique<SocAdc>(*this)),
      eeprom_(std::make_unique<Eeprom24c16>(*this)) {
    // The bus keeps a bare pointer, so the EEPROM has to exist for as long as the bus is used.
    iic_->attach(*eeprom_);
}

SocModel::~SocModel() = default;

void* SocModel::map(size_t length, off_t offset) {
    // Only the whole window at its exact base maps. The result points to a single byte, so
    // registers are reached by offset through load32() and store32().
    if (length != kWindowLength || static_cast<uint64_t>(offset) != kWindowBase) {
        errno = EINVAL;
        return nullptr;
    }
    return &anchor_;
}

SocBlock* SocModel::block_of(uint32_t address) const {
    switch (address >> 24) {
        case 0x51:
            return pwm_.get();
        case 0x54:
            return iic_.get();
        case 0x56:
            return gpio_.get();
        case 0x58:
            return adc_.get();
        default:
            return nullptr;
    }
}

uint32_t SocModel::peek(uint32_t address) {
    uint32_t value = 0;
    if (SocBlock* b = block_of(address)) b->load(address, value);
    return value;
}

uint32_t SocModel::load32(uint32_t offset) {
    // Offset 0x0E000014 gives 0x56000014, whose top byte 0x56 selects the GPIO block.
    const uint32_t address = kWindowBase + offset;
    uint32_t value = 0;
    SocBlock* b = block_of(address);
    if (!b || !b->load(address, value)) {
        unmodelled_.push_back(Access{board().clock().now_ns(), false, address, 0});
        board().trace().record(board().clock().now_ns(), "soc", "unmodelled-read", address, 0);
        return 0;
    }
    if (board().trace().record_reads())
        board().trace().record(board().clock().now_ns(), b->name(), "read", address, value);
    return value;
}

void SocModel::store32(uint32_t offset, uint32_t value) {
    const uint32_t address = kWindowBase + offset;
    SocBlock* b = block_of(address);
    uint32_t ignored = 0;
    // A store counts as claimed only when the same address can be loaded; the loaded value is
    // dropped.
    if (!b || !b->load(address, ignored)) {
        unmodelled_.push_back(Access{board().clock().now_ns(), true, address, value});
        board().trace().record(board().clock().now_ns(), "soc", "unmodelled-write", address, value);
        return;
    }
    // Recorded before the store runs, so the pin and PWM events it causes follow their write in
    // the trace.
    board().trace().record(board().clock().now_ns(), b->name(), "write", address, value);
    b->store(address, value);
    // The PWM outputs depend on the timers and on port B's pin functions.
    if (b == pwm_.get() || b == gpio_.get()) pwm_->update();
}

}  // namespace sim
