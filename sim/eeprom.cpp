/*
 * Turns the calls of a bus transfer into memory accesses: start() picks the 256-byte block,
 * write() sets the pointer and then collects data, and the memory changes only in stop().
 */
#include "sim/eeprom.h"

namespace sim {

bool Eeprom24c16::in_write_cycle() const { return soc_.board().clock().now_ns() < busy_until_ns_; }

bool Eeprom24c16::start(uint8_t address7, bool read) {
    if (in_write_cycle()) {
        ++refused_;
        return false;
    }
    block_ = address7 & 7u;
    writing_ = !read;
    have_word_address_ = false;
    buffer_.clear();
    return true;
}

bool Eeprom24c16::write(uint8_t byte) {
    if (!writing_) return false;
    if (!have_word_address_) {
        // Block 3 and byte 0x2E give 0x32E. A read start leaves the pointer alone, so a following
        // read begins here.
        pointer_ = (block_ << 8) | byte;
        write_start_ = pointer_;
        have_word_address_ = true;
        return true;
    }
    buffer_.push_back(byte);
    return true;
}

uint8_t Eeprom24c16::read() {
    const uint8_t byte = memory_[pointer_];
    pointer_ = (pointer_ + 1) % kSize;
    return byte;
}

void Eeprom24c16::stop() {
    // A transfer that only set the pointer commits nothing and starts no write cycle.
    if (!writing_ || buffer_.empty()) {
        writing_ = false;
        return;
    }
    // The page buffer rolls over inside the page; a longer transfer overwrites its start.
    const uint32_t page = write_start_ & ~(kPage - 1);
    // Four bytes from 0x32E land at 0x32E, 0x32F, 0x320 and 0x321; the pointer then ends at 0x322.
    for (size_t i = 0; i < buffer_.size(); ++i)
        memory_[page | ((write_start_ + i) & (kPage - 1))] = buffer_[i];
    const uint64_t now = soc_.board().clock().now_ns();
    page_writes_.push_back(PageWrite{now, write_start_, buffer_});
    pointer_ = page | ((write_start_ + buffer_.size()) & (kPage - 1));
    busy_until_ns_ = now + write_cycle_ns;
    writing_ = false;
    buffer_.clear();
}

}  // namespace sim
