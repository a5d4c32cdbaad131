// Little-endian 32-bit numbers and single-precision floats (least significant byte first),
// as the meter's flicker answer and the product's value notifications carry them.
#pragma once

#include <bit>
#include <cstdint>

namespace hw {

inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline float get_le_float(const uint8_t* p) { return std::bit_cast<float>(get_le32(p)); }

inline void put_le_float(uint8_t* p, float v) { put_le32(p, std::bit_cast<uint32_t>(v)); }

}  // namespace hw
