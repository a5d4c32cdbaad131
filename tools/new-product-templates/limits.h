// The @NAME@ program's limit table: every limit test the program makes, with its limits.
// The program judges against these values and nothing else.
#pragma once

#include <cstdint>

struct Limit {
    const char* name;  // the limit test's name (its text before "%" is the datalog label)
    float min;
    float max;
    const char* unit;
};

constexpr uint8_t kSupplyInput = 3;  // the ADC input that reads the module's supply
constexpr Limit kSupply{"Vcc %.3fV", 3.135f, 3.465f, "V"};
