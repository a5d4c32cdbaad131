/*
 * Serves the key and lamp device from two small arrays: keys are changed now or at a given station
 * time, and the station reads them and sets lamps through ioctl. Scheduled changes end in set_key,
 * so the trace shows the time each one took effect.
 */
#include "sim/keyled.h"

#include <cerrno>

#include "hw/ioctl_abi.h"

namespace sim {

void KeyLedModel::set_key(int key, bool pressed) {
    // A key outside 0..4 throws std::out_of_range here, before anything is traced.
    keys_.at(key) = pressed;
    board().trace().record(board().clock().now_ns(), path(), "key", static_cast<uint64_t>(key),
                           pressed ? 1 : 0);
}

void KeyLedModel::set_key_at(uint64_t t_ns, int key, bool pressed) {
    board().clock().at(t_ns, [this, key, pressed] { set_key(key, pressed); });
}

void KeyLedModel::press(int key, uint64_t t_ns, uint64_t duration_ns) {
    set_key_at(t_ns, key, true);
    set_key_at(t_ns + duration_ns, key, false);
}

int KeyLedModel::ioctl(unsigned long request, uintptr_t arg) {
    const uint64_t now = board().clock().now_ns();
    switch (request) {
        case ioabi::kKeyGet: {
            if (arg >= kKeys) {
                errno = EINVAL;
                return -1;
            }
            ++key_reads_;
            const int state = keys_[arg] ? 1 : 0;
            if (board().trace().record_reads())
                board().trace().record(now, path(), "ioctl", request, arg);
            return state;
        }
        case ioabi::kLedSet: {
            // Four bits give 0..15, which lamps_ has room for, so no range check is needed: 0x21
            // sets lamp 2 to state 1.
            const uint32_t lamp = (arg >> 4) & 0xF;
            const int state = static_cast<int>(arg & 0xF);
            lamps_[lamp] = state;
            board().trace().record(now, path(), "ioctl", request, arg);
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

}  // namespace sim
