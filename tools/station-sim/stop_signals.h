// SIGINT and SIGTERM for station-sim. The first one switches Key_Opt0 on, so that the
// station ends as the operator would end it; a station that has not ended half a second
// later (a handler that runs long, a test program busy in its own loop) or a second
// signal stops station-sim from a thread of its own, whatever the station is doing. The
// station's code knows nothing of it: Key_Opt0 is set from a board ticker.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "sim/station_board.h"

namespace stationsim {

class StopSignals {
public:
    // Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts from
    // now on; call it before any other thread exists.
    static void block();

    // `stop` ends the process (it does not return); it is given the signal's number.
    StopSignals(sim::StationBoard& hw, std::function<void(int signal)> stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The station program has returned: a signal from now on changes nothing. Waits for
    // a stop that has begun (it ends the process).
    void station_ended();

    static constexpr std::chrono::milliseconds kGrace{500};

private:
    void watch();

    std::function<void(int)> stop_;
    std::atomic<bool> key_opt0_{false};  // for the board's thread
    std::mutex mutex_;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace stationsim
