/*
 * Swaps an output stream's descriptor for a pipe and reads that pipe on a thread of its own. The
 * constructor keeps the original descriptor in saved_, pump() passes each block on to it before
 * splitting the block into lines, and stop() undoes the swap, joins the thread and returns the
 * kept lines. While saved_ is -1 nothing is watched, and stop() only returns lines_.
 */
#include "tools/station-sim/error_tee.h"

#include <unistd.h>

namespace stationsim {
namespace {
constexpr size_t kKeptLines = 32;
constexpr const char* kOwnPrefix = "station-sim:";
}  // namespace

StreamTee::StreamTee(FILE* stream) : stream_(stream), fd_(::fileno(stream)) {
    int fds[2];
    if (fd_ < 0 || ::pipe(fds) != 0) return;
    std::fflush(stream_);
    saved_ = ::dup(fd_);
    if (saved_ < 0 || ::dup2(fds[1], fd_) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (saved_ >= 0) ::close(saved_);
        saved_ = -1;
        return;
    }
    ::close(fds[1]);
    read_end_ = fds[0];
    thread_ = std::thread([this] { pump(); });
}

StreamTee::~StreamTee() { stop(); }

void StreamTee::pump() {
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(saved_, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        // A read may end inside a line, so the tail waits here: "sta" and then "rt\n" give the one
        // line "start".
        partial_.append(buffer, static_cast<size_t>(n));
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            std::string line = partial_.substr(0, nl);
            partial_.erase(0, nl + 1);
            if (line.empty() || line.rfind(kOwnPrefix, 0) == 0) continue;
            if (lines_.size() == kKeptLines) lines_.erase(lines_.begin());
            lines_.push_back(std::move(line));
        }
    }
}

std::vector<std::string> StreamTee::stop() {
    if (saved_ >= 0) {
        // Text still buffered in the stream must enter the pipe before the swap, or the pump would
        // miss it.
        std::fflush(stream_);
        // Back to the original stream: the pipe's last writer goes, the pump sees its end.
        ::dup2(saved_, fd_);
        if (thread_.joinable()) thread_.join();
        ::close(read_end_);
        ::close(saved_);
        saved_ = -1;
        read_end_ = -1;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

}  // namespace stationsim
