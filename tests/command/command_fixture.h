// A station with its devices up, a scripted host on the USB endpoints and a scripted
// terminal on the serial line.
#pragma once

#include <optional>
#include <string>

#include "command/executor.h"
#include "sim/terminal_peer.h"
#include "sim/usb_host.h"
#include "tests/support/station_test.h"

namespace commandtest {

constexpr uint64_t kMs = 1000000;

class CommandTest : public testsupport::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        host_.emplace(hw().usb0, hw().usb1);
        terminal_.emplace(hw().serial);
    }
    void TearDown() override {
        host_.reset();
        terminal_.reset();
        StationTest::TearDown();
    }
    sim::UsbHostPeer& host() { return *host_; }
    sim::TerminalPeer& terminal() { return *terminal_; }
    static std::string announced(const std::string& line) {
        return sim::UsbHostPeer::announced_frame(line);
    }

private:
    std::optional<sim::UsbHostPeer> host_;
    std::optional<sim::TerminalPeer> terminal_;
};

}  // namespace commandtest
