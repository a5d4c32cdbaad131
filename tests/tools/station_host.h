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

#include "test_api.h"
#include "tests/support/running_station.h"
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

class StationctlStation : public testsupport::RunningStationTest {
protected:
    StationctlStation()
        : RunningStationTest({.real_time = true, .usb_sockets = true, .serial_pty = true}) {}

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
        auto transport = stationctl::connect_socket_transport(socket0(), socket1(), error);
        EXPECT_TRUE(transport) << error;
        return transport;
    }
};

}  // namespace hosttest
