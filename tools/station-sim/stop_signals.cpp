/*
 * Turns the first stop signal into a press of Key_Opt0 and, if the station does not end in time,
 * into a call of stop_. block() must run before the constructor starts the watcher, as sigwait
 * needs the signals blocked. The watcher only raises key_opt0_, and the board's ticker presses the
 * key. ended_, under mutex_, settles whether the station's end or the forced stop came first.
 */
#include "tools/station-sim/stop_signals.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace stationsim {
namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void StopSignals::block() {
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(sim::StationBoard& hw, std::function<void(int)> stop)
    : stop_(std::move(stop)) {
    sim::KeyLedModel& keys = hw.keyled;
    hw.board.add_ticker([this, &keys] {
        // The plain load keeps the ticker cheap; the exchange makes one press of one request.
        if (key_opt0_.load(std::memory_order_relaxed) && key_opt0_.exchange(false))
            keys.set_key(3, true);
    });
    thread_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() { station_ended(); }

void StopSignals::watch() {
    const sigset_t set = stop_set();
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        std::fprintf(stderr, "station-sim: Key_Opt0 on (Ctrl-C again to stop at once)\n");
        key_opt0_ = true;
    }
    const long grace_ns = std::chrono::nanoseconds(kGrace).count();
    // 500 ms becomes 0 s and 500000000 ns, as the nanoseconds must stay below one second.
    timespec grace{grace_ns / 1000000000L, grace_ns % 1000000000L};
    int again;
    do {
        again = sigtimedwait(&set, nullptr, &grace);
    } while (again < 0 && errno == EINTR);
    // Held through stop_, so station_ended() cannot return while a stop is under way.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    std::fprintf(stderr, again > 0 ? "station-sim: stopped at once\n"
                                   : "station-sim: the station did not end within 0.5 s of "
                                     "the signal: stopped\n");
    stop_(again > 0 ? again : signal);
}

void StopSignals::station_ended() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        ended_ = true;
    }
    // Wakes the watcher wherever it waits; it finds the station ended and returns.
    if (thread_.joinable()) {
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
}

}  // namespace stationsim
