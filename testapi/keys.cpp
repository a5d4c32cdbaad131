// Operator keys and the abort check.
#include "drv/drv.h"
#include "test_api.h"
#include "testapi/station_state.h"

namespace {

// Only the low byte survives, so a driver value of 0x100 would read as not pressed.
int8_t key_state(uint32_t key) { return static_cast<int8_t>(drvKeyGet(key) & 0xFF); }
}  // namespace

int8_t Start_Pressed(void) { return key_state(kKeyStart); }
int8_t Halt_Pressed(void) { return key_state(kKeyHalt); }
int8_t Key4_Pressed(void) { return key_state(kKey4); }

int8_t Check_Abort(void) {
    const int8_t continue_switch = key_state(kKeyContinue);
    // Recomputed on each call, not latched: with a failure recorded, switching continue back on
    // clears the abort at the next check.
    if (Station.Test_Failed == 1)
        Station.Program_Aborted = continue_switch == 0 ? 1 : 0;
    else
        Station.Program_Aborted = 0;
    return continue_switch;
}
