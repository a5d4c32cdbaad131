// The station's entry and outer loop.
//
// Station_Main brings the station up (calibration, the test program's names, the devices,
// the current project and its pictures), shows the project information screen and then
// idles in Wait, serving host and terminal commands, until the operator presses START
// (one run of TestProgram) or switches Key_Opt0 on (the end). The program's entry calls it
// and returns its status; tests call it on the simulated board.
#pragma once

#include <cstdint>

// 0 after the operator switched Key_Opt0 on; -1 when start-up failed.
int Station_Main(void);

// START presses since the program started.
int32_t Station_Run_Count(void);

// Back to the state at program start (tests run many stations in one process).
void Station_Main_Reset(void);
