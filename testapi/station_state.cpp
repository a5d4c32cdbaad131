#include "testapi/station_state.h"

#include "test_api.h"

namespace {
constexpr const char* kLibraryVersion = "1.1.2";
}

Station_State Station = {0, 0, 0, 0, 0, 0, kLibraryVersion};

// The test program's read-only view of the abort flag.
const uint8_t& Program_Aborted = Station.Program_Aborted;

void Station_State_Reset() { Station = Station_State{0, 0, 0, 0, 0, 0, kLibraryVersion}; }
