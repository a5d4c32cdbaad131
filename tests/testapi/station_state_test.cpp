// The station state record and the test program's read-only view of the abort flag.
#include "testapi/station_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "test_api.h"

namespace {

// Byte flags and a 32-bit counter on every target.
static_assert(sizeof(Station.Program_Aborted) == 1 && sizeof(Station.Test_Failed) == 1 &&
              sizeof(Station.Datalog_Enabled) == 1 && sizeof(Station.Datalog_Host_Ready) == 1 &&
              sizeof(Station.Slave_Mode) == 1);
static_assert(std::is_same_v<decltype(Station.Datalog_Count), uint32_t>);

// The fields first get values that differ from the start state, so one that the reset skips keeps
// its old value and fails its check.
TEST(StationState, ResetBringsBackTheStartStateWithTheLibraryVersion) {
    Station.Program_Aborted = 1;
    Station.Test_Failed = 1;
    Station.Datalog_Enabled = 1;
    Station.Datalog_Host_Ready = 1;
    Station.Slave_Mode = 1;
    Station.Datalog_Count = 0xFFFFFFFF;
    // Another string stands here, so the version found after the reset must have been put back by
    // it.
    Station.Library_Version = "x";
    Station_State_Reset();
    EXPECT_EQ(Station.Program_Aborted, 0);
    EXPECT_EQ(Station.Test_Failed, 0);
    EXPECT_EQ(Station.Datalog_Enabled, 0);
    EXPECT_EQ(Station.Datalog_Host_Ready, 0);
    EXPECT_EQ(Station.Slave_Mode, 0);
    EXPECT_EQ(Station.Datalog_Count, 0u);
    ASSERT_NE(Station.Library_Version, nullptr);
    EXPECT_STREQ(Station.Library_Version, "1.1.2");
}

TEST(StationState, TheTestProgramSeesTheAbortFlagOfTheRecordAndCannotWriteIt) {
    Station_State_Reset();
    static_assert(std::is_const_v<std::remove_reference_t<decltype(Program_Aborted)>>);
    // Equal addresses show that the name the test program uses is the record's own byte and not a
    // copy, so a write to the record is seen through it at once.
    EXPECT_EQ(&Program_Aborted, &Station.Program_Aborted);
    Station.Test_Failed = 1;
    Station.Program_Aborted = 1;
    EXPECT_EQ(Program_Aborted, 1);
    Station_State_Reset();
    EXPECT_EQ(Program_Aborted, 0);
}

}  // namespace
