// The FPGA's identification words: register 0x7F holds the first, 0x7E the second. Both
// are read only: what a test sets is what the station reads, whatever it stores there.
#pragma once

#include <cstdint>

#include "sim/fpga.h"

namespace sim {

class FpgaIdent {
public:
    explicit FpgaIdent(FpgaModel& fpga);
    FpgaIdent(const FpgaIdent&) = delete;
    FpgaIdent& operator=(const FpgaIdent&) = delete;

    void set(uint32_t first, uint32_t second) {
        first_ = first;
        second_ = second;
    }
    uint32_t first() const { return first_; }
    uint32_t second() const { return second_; }

private:
    uint32_t first_ = 0;
    uint32_t second_ = 0;
};

}  // namespace sim
