// Watches the process's error stream: everything written to it still goes out at once,
// and the lines the station wrote (those not starting with "station-sim:") are kept, so
// that station-sim can name the cause of a failed start-up.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stationsim {

class ErrorStreamTee {
public:
    ErrorStreamTee();  // starts watching; without a pipe it does nothing
    ~ErrorStreamTee();
    ErrorStreamTee(const ErrorStreamTee&) = delete;
    ErrorStreamTee& operator=(const ErrorStreamTee&) = delete;

    // Puts the error stream back as it was; returns the station's lines seen so far.
    std::vector<std::string> stop();

private:
    void pump();
    int read_end_ = -1;
    int saved_ = -1;  // the original error stream
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string partial_;
};

}  // namespace stationsim
