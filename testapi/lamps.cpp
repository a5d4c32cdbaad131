// The lamps, with the red lamp as the failure recorder of a run, and the START wait.
#include "drv/drv.h"
#include "test_api.h"
#include "testapi/station_state.h"

int RedLed(uint8_t state) {
    if (Station.Program_Aborted) return 1;
    if (state != 0) {
        // Any non-zero state is a failure, whatever the lamp makes of it. With the
        // continue switch off the rest of the run is abandoned.
        const int8_t continue_switch = Check_Abort();
        Station.Test_Failed = 1;
        Station.Program_Aborted = continue_switch == 0 ? 1 : 0;
    }
    return drvLEDSet(kLampRed, state);
}

int GreenLed(uint8_t state) { return drvLEDSet(kLampGreen, state); }
int Led1(uint8_t state) { return drvLEDSet(kLamp1, state); }
int Led3(uint8_t state) { return drvLEDSet(kLamp3, state); }

uint8_t Get_Test_Failed(void) { return Station.Test_Failed; }

void Wait_Start(uint8_t code) {
    if (Station.Program_Aborted) return;
    if (code != 0) RedLed(code);
    // A full press and release, polled back to back; no command is served meanwhile.
    while (Start_Pressed() == 0) {
    }
    while (Start_Pressed() != 0) {
    }
}
