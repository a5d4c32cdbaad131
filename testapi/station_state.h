// The station state record: process-wide, zero at start, reached without locking (one
// thread; host commands change it only inside the waits).
//
// Invariant: Program_Aborted is only set together with or after Test_Failed, so whenever
// Program_Aborted is 1, Test_Failed is 1.
#pragma once

#include <cstdint>

struct Station_State {
    uint8_t Program_Aborted;     // a failed run is being abandoned
    uint8_t Test_Failed;         // RedLed recorded a failure in this run
    uint8_t Datalog_Enabled;     // host command "datalogging"
    uint8_t Datalog_Host_Ready;  // host command "startlogging"
    uint8_t Slave_Mode;          // host command "slavefunction"
    uint32_t Datalog_Count;      // datalog lines of this run
    const char* Library_Version;
};

extern Station_State Station;

// Back to the state at program start (tests run many stations in one process).
void Station_State_Reset();
