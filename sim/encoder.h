// The operator knob /dev/vqs_encoder: a value held inside a range.
// ioctls: get (fills one int32_t), set-range and get-range (a record of minimum, maximum,
// value, ioabi::EncoderRange).
// Trace (source = path): "ioctl" a = request, b = the record's address, data = "minimum
// maximum value", on every set-range.
#pragma once

#include <cstdint>

#include "hw/device_nodes.h"
#include "sim/board.h"

namespace sim {

class EncoderModel : public Device {
public:
    static constexpr const char* kPath = hw::kEncoderNode;
    EncoderModel() : Device(kPath) {}

    int32_t value() const { return value_; }
    int32_t minimum() const { return minimum_; }
    int32_t maximum() const { return maximum_; }
    // The operator turns the knob by `steps`; the value stays inside the range.
    void turn(int32_t steps);
    void set_value(int32_t value) { value_ = value; }
    int range_sets() const { return range_sets_; }

    int ioctl(unsigned long request, uintptr_t arg) override;

private:
    int32_t value_ = 0;
    int32_t minimum_ = 0;
    int32_t maximum_ = 0;
    int range_sets_ = 0;
};

}  // namespace sim
