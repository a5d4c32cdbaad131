// Keys and lamps /dev/vqs_keyled. Keys 0 START, 1 continue switch, 2 HALT, 3 option key 0,
// 4 spare; lamps 0 red, 1, 2 green, 3.
// ioctl key-get takes the key number as its argument value and answers the state
// (1 pressed); lamp-set takes ((lamp & 0xF) << 4) | (state & 0xF).
// Trace (source = path): "ioctl" a = request, b = argument value for every lamp-set, and
// for key reads when the trace keeps reads; "key" a = key, b = state whenever a test or
// peer changes a key.
#pragma once

#include <array>

#include "hw/device_nodes.h"
#include "sim/board.h"

namespace sim {

class KeyLedModel : public Device {
public:
    static constexpr const char* kPath = hw::kKeyLedNode;
    static constexpr int kKeys = 5;
    static constexpr int kLamps = 4;
    KeyLedModel() : Device(kPath) {}

    void set_key(int key, bool pressed);
    // The key changes when station time reaches `t_ns`.
    void set_key_at(uint64_t t_ns, int key, bool pressed);
    // Pressed at `t_ns` and released `duration_ns` later.
    void press(int key, uint64_t t_ns, uint64_t duration_ns);
    bool key(int key) const { return keys_.at(key); }
    int key_reads() const { return key_reads_; }

    int lamp(int lamp) const { return lamps_.at(lamp); }

    int ioctl(unsigned long request, uintptr_t arg) override;

private:
    std::array<bool, kKeys> keys_{};
    std::array<int, 16> lamps_{};
    int key_reads_ = 0;
};

}  // namespace sim
