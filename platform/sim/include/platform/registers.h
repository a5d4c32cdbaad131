// 32-bit register accesses inside a mapped window on the simulated board: each one goes to
// the model of the device that owns the mapping.
#pragma once

#include <cstdint>

namespace plat {

uint32_t load32(void* base, uint32_t offset);
void store32(void* base, uint32_t offset, uint32_t value);

}  // namespace plat
