// The operator knob: a rotary encoder with a range.
#include "drv/drv.h"
#include "test_api.h"

int Init_Panel_Pot(int8_t min, int8_t max, int8_t start) {
    // The upper bound is tested first, so a range with min above max loads max.
    if (start >= max)
        start = max;
    else if (start <= min)
        start = min;
    return drvEncoderSetRange(min, max, start);
}

int8_t Read_Panel_Pot(void) { return static_cast<int8_t>(drvEncoderGet() & 0xFF); }
