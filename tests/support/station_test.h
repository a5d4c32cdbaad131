// The fixture of the suite: a fresh simulated station board with its files below a fresh
// temporary root, every process-wide state of the runtime reset, and the devices brought
// up with drvAllInit. Tear-down closes the devices (drvAllDeinit) before the board goes.
//
//   class MyTest : public testsupport::StationTest {};
//   TEST_F(MyTest, Something) { ...; EXPECT_EQ(hw().lcd.row(0), "..."); }
//
// A test that wants to bring the devices up itself (or see bring-up fail) uses
// StationBoardTest, which does everything but drvAllInit.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/station_board.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// Resets every process-wide state of the runtime to its start-of-program value.
// A module with state adds its reset call here.
void ResetRuntimeState();

class StationBoardTest : public ::testing::Test {
protected:
    explicit StationBoardTest(bool bring_up = false) : bring_up_(bring_up) {}
    void SetUp() override;
    void TearDown() override;

    sim::StationBoard& hw() { return *hw_; }
    sim::Board& board() { return hw_->board; }
    sim::Trace& trace() { return hw_->board.trace(); }
    TempDir& root() { return root_; }
    // Station time, in nanoseconds.
    uint64_t now_ns() { return hw_->board.clock().now_ns(); }

private:
    bool bring_up_;
    TempDir root_;
    std::unique_ptr<sim::StationBoard> hw_;
};

class StationTest : public StationBoardTest {
protected:
    StationTest() : StationBoardTest(true) {}
};

// Captures what is written to stdout or stderr (both the C stream and the descriptor)
// while it lives; text() returns it so far.
class CaptureOutput {
public:
    explicit CaptureOutput(FILE* stream);
    ~CaptureOutput();
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;
    std::string text();

private:
    void restore();
    FILE* stream_;
    int fd_;
    int saved_ = -1;
    std::string path_;
    bool active_ = false;
};

}  // namespace testsupport
