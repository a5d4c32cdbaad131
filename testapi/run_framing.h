// The run framing: the start-of-run and idle states of the station's outputs, shared by the
// main loop and the command handlers.
#pragma once

// All station outputs into their start-of-run state: every digital line driven high under
// software control, the current outputs off, the display cleared, lamps 0, 1 and 2 off.
void Begin_Of_Test(void);
// Reset_Outputs, then Program_Aborted and Test_Failed cleared.
void End_Of_Test(void);
// The DAC channels and the current outputs to their idle values.
void Reset_Outputs(void);
