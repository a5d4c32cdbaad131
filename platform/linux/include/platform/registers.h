// 32-bit register accesses inside a mapped window on the board: one aligned volatile load
// or store through the mapped pointer, inlined, no system call.
#pragma once

#include <cstdint>

namespace plat {

inline uint32_t load32(void* base, uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(base) + offset);
}
inline void store32(void* base, uint32_t offset, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(base) + offset) = value;
}

}  // namespace plat
