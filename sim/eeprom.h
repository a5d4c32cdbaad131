// A 24C16-class serial EEPROM on the IIC bus: 2 KiB in 16-byte pages, answering device
// addresses 0x50..0x57 (select byte 0xA0..0xAE), whose bits 1..3 carry address bits 8..10.
// A write sets the address pointer from the word-address byte and fills the page buffer,
// rolling over inside the page; the stop commits it and starts the write cycle, during
// which the device does not acknowledge (the bytes of such a transfer are lost). Reads run
// sequentially from the pointer across the whole memory.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/soc_iic.h"

namespace sim {

class Eeprom24c16 : public IicDevice {
public:
    explicit Eeprom24c16(SocModel& soc) : soc_(soc) { memory_.fill(0xFF); }

    static constexpr uint32_t kSize = 2048;
    static constexpr uint32_t kPage = 16;
    // The device's write-cycle time (the station waits a counted loop of about 1.3 ms).
    uint64_t write_cycle_ns = 1000000;

    std::array<uint8_t, kSize>& memory() { return memory_; }
    uint8_t at(uint32_t address) const { return memory_.at(address % kSize); }

    struct PageWrite {
        uint64_t t_ns;
        uint32_t address;  // of the first byte
        std::vector<uint8_t> bytes;
    };
    // Committed page writes, in order.
    const std::vector<PageWrite>& page_writes() const { return page_writes_; }
    // Transfers refused because a write cycle was still running.
    int refused() const { return refused_; }

    bool responds_to(uint8_t address7) const override { return (address7 & 0x78) == 0x50; }
    bool start(uint8_t address7, bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

private:
    bool in_write_cycle() const;
    SocModel& soc_;
    std::array<uint8_t, kSize> memory_;
    std::vector<PageWrite> page_writes_;
    uint32_t pointer_ = 0;
    uint32_t block_ = 0;
    bool have_word_address_ = false;
    bool writing_ = false;
    uint32_t write_start_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t busy_until_ns_ = 0;
    int refused_ = 0;
};

}  // namespace sim
