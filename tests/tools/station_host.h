// A station running in this process for host tools: the station polls in its waits on a
// simulated board in real time, its USB endpoints bridged to Unix sockets and its serial
// line to a pty; the host runs in another thread (or as the stationctl program in another
// process).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/serial_pty_bridge.h"
#include "sim/usb_socket_bridge.h"
#include "test_api.h"
#include "tests/support/station_test.h"
#include "tests/tools/stationctl_program.h"
#include "tools/stationctl/session.h"
#include "tools/stationctl/transport.h"

namespace hosttest {

using namespace std::chrono_literals;

constexpr int kTimeoutMs = 5000;

// Text written to a FILE* by the host side.
class MemoryOut {
public:
    MemoryOut() : file_(open_memstream(&data_, &size_)) {}
    ~MemoryOut() {
        std::fclose(file_);
        std::free(data_);
    }
    FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

class StationctlStation : public testsupport::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        board().clock().set_real_time(true);
        usb_ = std::make_unique<sim::UsbSocketBridge>(hw().usb0, hw().usb1, socket0(),
                                                      root() / "usb1.sock");
        ASSERT_TRUE(usb_->ok()) << usb_->error();
        tty_ = std::make_unique<sim::SerialPtyBridge>(hw().serial, tty_link());
        ASSERT_TRUE(tty_->ok()) << tty_->error();
    }
    void TearDown() override {
        tty_.reset();
        usb_.reset();
        StationTest::TearDown();
    }
    std::string socket0() { return root() / "usb0.sock"; }
    std::string tty_link() { return root() / "ttyS1"; }

    // Runs `host` in a thread while the station idles in Wait(1) (and runs `station_step`
    // after each wait); ends when the host is done, or after 30 s.
    void serve_while(const std::function<void()>& host,
                     const std::function<void()>& station_step = {}) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            host();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            Wait(1);
            if (station_step) station_step();
        }
        t.join();
        ASSERT_TRUE(done) << "the host side did not finish";
    }

    // Runs `host` with a session on the station's socket while the station idles.
    void serve_session(const std::function<void(stationctl::Session&)>& host) {
        serve_while([&] {
            auto transport = connect();
            if (!transport) return;
            stationctl::Session session(*transport);
            host(session);
        });
    }

    std::unique_ptr<stationctl::Transport> connect() {
        std::string error;
        auto transport =
            stationctl::connect_socket_transport(socket0(), root() / "usb1.sock", error);
        EXPECT_TRUE(transport) << error;
        return transport;
    }

    std::unique_ptr<sim::UsbSocketBridge> usb_;
    std::unique_ptr<sim::SerialPtyBridge> tty_;
};


}  // namespace hosttest
