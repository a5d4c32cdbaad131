// What stationctl does with a connected station, independent of how it was started.
#pragma once

#include <atomic>
#include <cstdio>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "hw/usb_frames.h"
#include "tools/stationctl/transport.h"

namespace stationctl {

// Exit statuses of the modes.
constexpr int kExitOk = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitConnection = 2;
constexpr int kExitUsage = 2;   // wrong arguments, with a usage line
constexpr int kExitOutput = 3;  // an output file that cannot be written

// The longest answer taken from a station (its longest, a project's file list, is a few
// tens of kB); a frame declaring more is no station's answer and ends the session.
constexpr uint32_t kMaxAnswerChars = 1u << 20;

// Cuts the terminal channel's bytes into lines (line feed ends one; a carriage return
// before it is dropped). Bytes that are not printable text are shown as \xNN, so that a
// notification's binary value cannot garble the output.
class LineDecoder {
public:
    void feed(std::span<const uint8_t> bytes);
    std::optional<std::string> next();

private:
    std::string pending_;
    size_t start_ = 0;
};

class Session {
public:
    explicit Session(Transport& transport) : transport_(transport) {}

    // Sends one command line on the transport's channel. False when it was not sent:
    // refused() tells why when the channel lacks the command, closed() when the
    // connection failed.
    bool send_line(std::string_view line);
    // The next frame (or terminal line) the station sends, waiting up to timeout_ms in
    // all. Sets `closed` when the connection ended.
    std::optional<std::string> next_frame(int timeout_ms);
    bool closed() const { return closed_; }
    const std::string& refused() const { return refused_; }
    // Set when the station's bytes were no frames (the session is then closed).
    const std::string& protocol_error() const { return protocol_error_; }
    Transport& transport() { return transport_; }

private:
    Transport& transport_;
    usb_frames::ResponseDecoder decoder_;
    LineDecoder lines_;
    bool closed_ = false;
    std::string refused_;
    std::string protocol_error_;
};

// The commands the terminal executor does not serve (the project commands, "addfile"
// and the datalog's "startlogging"); sent there they would only be refused.
bool usb_only_command(std::string_view line);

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

}  // namespace stationctl
