// State of the analogue Test API beyond test_api.h: the remembered DAC set points.
#pragma once

#include <cstdint>

#include "hw/fpga_map.h"

constexpr uint8_t kDacChannels = fpga_map::kDacChannels;

// The last (clamped) value Out_Dac stored for DAC channel `channel`; 0.0 for a channel
// above 12.
float Dac_Set_Point(uint8_t channel);

// Set points and the value Open_Test_Lines keeps back to 0.0, as at program start (tests
// run many stations in one process).
void Analog_State_Reset(void);
