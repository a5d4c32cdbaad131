// A station with its devices up, a scripted host on the USB endpoints and a scripted
// terminal on the serial line.
#pragma once

#include <string>

#include "command/executor.h"
#include "tests/support/running_station.h"

namespace commandtest {

constexpr uint64_t kMs = 1000000;

class CommandTest : public testsupport::RunningStationTest {
protected:
    CommandTest() : RunningStationTest({.host = true, .terminal = true}) {}
    static std::string announced(const std::string& line) {
        return sim::UsbHostPeer::announced_frame(line);
    }
};

}  // namespace commandtest
