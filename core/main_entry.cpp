// The program's entry on the station: no arguments are read, no environment.
#include "core/station_main.h"

int main() { return Station_Main(); }
