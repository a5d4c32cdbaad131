// Watches one of the process's output streams (the console or the error stream): all that
// is written to it still goes out at once, and the last lines the station wrote (those
// not starting with "station-sim:") are kept, so that station-sim can name the cause when
// the station fails.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stationsim {

class StreamTee {
public:
    explicit StreamTee(FILE* stream);  // starts watching; without a pipe it does nothing
    ~StreamTee();
    StreamTee(const StreamTee&) = delete;
    StreamTee& operator=(const StreamTee&) = delete;

    // Puts the stream back as it was, after passing on everything written to it; returns
    // the station's lines seen (the last 32). Safe to call again.
    std::vector<std::string> stop();

private:
    void pump();
    FILE* stream_;
    int fd_;
    int read_end_ = -1;
    int saved_ = -1;  // the original stream
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string partial_;
};

}  // namespace stationsim
