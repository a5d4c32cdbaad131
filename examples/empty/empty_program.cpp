// The empty test program: its names and a run that does nothing; every other hook is in
// empty_hooks.cpp and does nothing too. Copy both files to start a new product's test
// program.
#include "test_api.h"

char Project[] = "Empty";
char Program_9nc[] = "0000000000";
char Program[] = "Empty program";
char Author[] = "Station";
char Update_date[] = "20261218";

void Initialise_Names(void) {}
void TestProgram(void) {}
