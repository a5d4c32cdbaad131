// What stationctl does with a connected station, independent of how it was started.
#pragma once

#include <atomic>
#include <cstdio>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "tools/stationctl/frame.h"
#include "tools/stationctl/transport.h"

namespace stationctl {

// Exit statuses of the modes.
constexpr int kExitOk = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitConnection = 2;
constexpr int kExitUsage = 3;

class Session {
public:
    explicit Session(Transport& transport) : transport_(transport) {}

    bool send_line(std::string_view line);
    // The next frame the station sends, waiting up to timeout_ms in all. Sets `closed`
    // when the connection ended.
    std::optional<std::string> next_frame(int timeout_ms);
    bool closed() const { return closed_; }
    Transport& transport() { return transport_; }

private:
    Transport& transport_;
    ResponseDecoder decoder_;
    bool closed_ = false;
};

// `stationctl send`: one line, its answer printed. kExitNoAnswer without an answer in time.
int run_send(Session& session, std::string_view line, int timeout_ms, FILE* out);

// Scripted input: each non-empty line that is not a "#" comment is sent and its answer
// awaited and printed. kExitNoAnswer when any line went unanswered.
int run_script(Session& session, std::istream& in, int timeout_ms, FILE* out);

// Monitor: prints every frame until `stop` is set, `count` frames were printed (0: no
// limit) or the station went away.
int run_monitor(Session& session, const std::atomic<bool>& stop, unsigned count, FILE* out);

// Interactive: lines typed on `in_fd` are sent; every frame is printed as it arrives.
// Ends at end of input, on "quit" or when the station goes away.
int run_interactive(Session& session, int in_fd, bool prompt, const std::atomic<bool>& stop,
                    FILE* out);

// `stationctl addfile`: sends "addfile project display name" and then the file on
// endpoint 1 in 8192-byte blocks, the first starting with its length; prints the answer.
int run_addfile(Session& session, const std::string& project, const std::string& display,
                const std::string& name, const std::string& contents, int timeout_ms, FILE* out);

// The upload blocks for a file's contents.
std::string upload_blocks(const std::string& contents);

}  // namespace stationctl
