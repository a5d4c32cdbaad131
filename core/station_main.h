// The station's entry and outer loop, and the run framing that the command handlers reuse.
//
// Station_Main brings the station up (calibration, the test program's names, the devices,
// the current project and its pictures), shows the project information screen and then
// idles in Wait, serving host and terminal commands, until the operator presses START
// (one run of TestProgram) or switches Key_Opt0 on (the end). The program's entry calls it
// and returns its status; tests call it on the simulated board.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 after the operator switched Key_Opt0 on; -1 when start-up failed.
int Station_Main(void);

// All station outputs into their start-of-run state: every digital line driven high under
// software control, the current outputs off, the display cleared, lamps 0, 1 and 2 off.
void Begin_Of_Test(void);
// Reset_Outputs, then Program_Aborted and Test_Failed cleared.
void End_Of_Test(void);
// The DAC channels and the current outputs to their idle values.
void Reset_Outputs(void);
// The project information screen with the verdict of the last run; run_count 0 shows no
// verdict (the screen after start-up).
void Show_Project_Info(int32_t run_count);

// The key "currentproject" of the station information file into `name`
// (kProjectNameSize bytes; a longer name is cut to 31 characters). 0, or -1 with `name`
// empty when the key or the file is missing.
constexpr size_t kProjectNameSize = 32;
int Read_Current_Project(char* name);

// START presses since the program started.
int32_t Station_Run_Count(void);

// Back to the state at program start (tests run many stations in one process).
void Station_Main_Reset(void);
