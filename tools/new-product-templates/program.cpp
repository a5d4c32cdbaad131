// The @NAME@ test program: its project record, its names and one run. The station calls the
// hooks of test_api.h; every other hook is in @NAME@_hooks.cpp.
#include "@NAME@_limits.h"
#include "test_api.h"

char Project[] = "@NAME@";
char Program_9nc[] = "0000000000";
char Program[] = "@NAME@ test program";
char Author[] = "@AUTHOR@";
char Update_date[] = "@DATE@";

void Initialise_Names(void) {}

// One run: the supply voltage on its ADC input, judged against its limits. A failed test
// lights the red lamp, which makes the run's verdict FAIL.
void TestProgram(void) {
    const float supply = In_Adc(kSupplyInput, 4);
    if (Test_Float(kSupply.name, supply, kSupply.min, kSupply.max) != 0) RedLed(1);
}
