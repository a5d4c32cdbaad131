// What stationctl does with a connected station, independent of how it was started.
#pragma once

#include <atomic>
#include <cstdint>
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
constexpr int kExitOutput = 3;  // an output that cannot be written
constexpr int kExitRefused = 4;  // the station refused a command (see is_refusal)
constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  done\n"
    "  1  no answer in time; addfile, deploy, ls, rm: the station did not do it all\n"
    "  2  the station cannot be reached, or wrong arguments\n"
    "  3  an output cannot be written (a datalog file, standard output)\n"
    "  4  send, script: the station refused a command (\"unknown command\", \"wrong\n"
    "     parameter\", not implemented); 0 with --no-check\n"
    "  5  the station went away mid-session (unplugged, the port closed)\n"
    "  6  the port or interface is held by another program\n"
    "  7  not a station's port or interface (or a baud rate the port refuses)\n"
    "  8  what came back is no station's frame\n"
    "  9  report: the results database cannot be opened or read";

// Timeouts are milliseconds, wide enough for any timeout -t accepts.
using Millis = int64_t;

// The answer timeout given in seconds (-t), as milliseconds: a finite number above 0 and at
// most kMaxTimeoutSeconds, rounded up to whole milliseconds. Returns nullopt otherwise.
constexpr double kMaxTimeoutSeconds = 1e9;
std::optional<Millis> timeout_from_seconds(double seconds);

// Whether an answer is one of the station's refusals: "unknown command", "wrong parameter"
// or one of the two not-implemented answers. The command was not carried out.
bool is_refusal(std::string_view answer);

// How the modes that send command lines judge the answers.
struct AnswerChecks {
    bool refusals = true;  // a refused command ends in kExitRefused (false: kExitOk)
    bool echo = false;     // script: each command line is printed before its answer
};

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
    std::optional<std::string> next_frame(Millis timeout_ms);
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

// `stationctl send`: one line, its answer printed. kExitNoAnswer without an answer in time,
// kExitRefused when the station refused it (unless `checks.refusals` is off), kExitOutput
// when the answer cannot be written.
int run_send(Session& session, std::string_view line, Millis timeout_ms, FILE* out,
             const AnswerChecks& checks = {});

// Scripted input: each non-empty line that is not a "#" comment is sent and its answer
// awaited and printed (after "> " and the line itself with `checks.echo`). Every line is
// sent; the status is kExitNoAnswer when any line went unanswered, otherwise kExitRefused
// when any was refused (each refusal named on the error stream with its line number).
int run_script(Session& session, std::istream& in, Millis timeout_ms, FILE* out,
               const AnswerChecks& checks = {});

// Monitor: prints every frame until `stop` is set, `count` frames were printed (0: no
// limit) or the station went away. Each frame's line starts with the local time it came
// in (hours to milliseconds) and "<", its direction (from the station):
//   14:03:27.512 < datalogready%,
int run_monitor(Session& session, const std::atomic<bool>& stop, unsigned count, FILE* out);

// A frame's line as the monitor prints it, for a time in milliseconds since the epoch.
std::string monitor_line(int64_t epoch_ms, std::string_view text);

// Interactive: lines typed on `in_fd` are sent; every frame is printed as it arrives.
// Ends at end of input, on "quit" or when the station goes away.
int run_interactive(Session& session, int in_fd, bool prompt, const std::atomic<bool>& stop,
                    FILE* out);

// `stationctl addfile`: sends "addfile project display name" and then the file on
// endpoint 1 in 8192-byte blocks, the first starting with its length; prints the answer.
int run_addfile(Session& session, const std::string& project, const std::string& display,
                const std::string& name, const std::string& contents, Millis timeout_ms, FILE* out);

}  // namespace stationctl
