/*
 * Gives each test a reset runtime and a fresh simulated board, and captures what is written to
 * stdout or stderr. SetUp resets the state, ties the board to the temporary root and, if asked,
 * brings up the devices; TearDown closes them while the board still exists.
 */
#include "tests/support/station_test.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "command/executor.h"
#include "core/station_main.h"
#include "drv/drv.h"
#include "lightprobe/lightprobe_state.h"
#include "pattern/loader.h"
#include "storage/calibration.h"
#include "testapi/analog.h"
#include "testapi/station_state.h"
#include "testapi/waits.h"

namespace testsupport {

void ResetRuntimeState() {
    Station_State_Reset();
    Station_Main_Reset();
    drvStateReset();
    Terminal_Accumulator_Reset();
    Install_Command_Service(&Command_Executors);
    Bitmap_Directory_Reset();
    Calibration_Reset();
    Analog_State_Reset();
    Lightprobe_Reset();
}

void StationBoardTest::SetUp() {
    ResetRuntimeState();
    hw_ = std::make_unique<sim::StationBoard>();
    hw_->board.set_root(root_.path());
    if (bring_up_) {
        ASSERT_EQ(drvAllInit(), 0) << "bring-up on the simulated board failed";
    }
}

void StationBoardTest::TearDown() {
    if (hw_) drvAllDeinit();
    hw_.reset();
    ResetRuntimeState();
}

CaptureOutput::CaptureOutput(FILE* stream) : stream_(stream), fd_(fileno(stream)) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "station-capture-XXXXXX").string();
    const int tmp = mkstemp(pattern.data());
    // Without a temporary file the stream stays as it is, and active_ remains false, so restore
    // does nothing.
    if (tmp < 0) return;
    path_ = pattern;
    // Text buffered before the capture must go to the old destination, so it is flushed before the
    // descriptor is switched.
    std::fflush(stream_);
    saved_ = dup(fd_);
    dup2(tmp, fd_);
    ::close(tmp);
    active_ = true;
}

CaptureOutput::~CaptureOutput() {
    restore();
    if (!path_.empty()) std::remove(path_.c_str());
}

void CaptureOutput::restore() {
    if (!active_) return;
    // The last captured text has to reach the temporary file before the old descriptor returns.
    std::fflush(stream_);
    dup2(saved_, fd_);
    ::close(saved_);
    active_ = false;
}

std::string CaptureOutput::text() {
    std::fflush(stream_);
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
