/*
 * Station calls through ioctl and operator turns work on the same value and range, so a get
 * returns whatever the last turn left.
 */
#include "sim/encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "hw/ioctl_abi.h"

namespace sim {

void EncoderModel::turn(int32_t steps) {
    // Summed in 64 bits so a large turn meets the clamp instead of overflowing.
    const int64_t v = static_cast<int64_t>(value_) + steps;
    // std::clamp requires ordered bounds; a range of 5 to 2 acts as 5 to 5.
    value_ = static_cast<int32_t>(std::clamp<int64_t>(v, minimum_, std::max(minimum_, maximum_)));
}

int EncoderModel::ioctl(unsigned long request, uintptr_t arg) {
    switch (request) {
        case ioabi::kEncoderGet:
            std::memcpy(reinterpret_cast<void*>(arg), &value_, sizeof value_);
            return 0;
        case ioabi::kEncoderSetRange: {
            ioabi::EncoderRange r;
            std::memcpy(&r, reinterpret_cast<const void*>(arg), sizeof r);
            minimum_ = r.minimum;
            maximum_ = r.maximum;
            // Taken as given, not clamped: with range 0 to 10 and value 20, a later turn of -1
            // yields 10.
            value_ = r.value;
            ++range_sets_;
            if (board().trace().wanted())
                board().trace().record(board().clock().now_ns(), path(), "ioctl", request, arg,
                                       std::to_string(r.minimum) + " " +
                                           std::to_string(r.maximum) + " " +
                                           std::to_string(r.value));
            return 0;
        }
        case ioabi::kEncoderGetRange: {
            const ioabi::EncoderRange r{minimum_, maximum_, value_};
            std::memcpy(reinterpret_cast<void*>(arg), &r, sizeof r);
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

}  // namespace sim
