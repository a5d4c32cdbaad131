/*
 * Runs the modes of a connected station: a single command, a script, a monitor, an interactive
 * prompt and a file upload. They share one Session, whose send_line writes a command in the form
 * the transport's channel takes and whose next_frame hands back one answer at a time. Received
 * bytes pass through a decoder chosen by channel, and what is left over stays there for the next
 * call. Nothing in an answer names its command, so the script pairs them by order and waits for
 * one before sending the next line. Once the session is closed it stays closed, and the modes
 * report that as kExitConnection.
 */
#include "tools/stationctl/session.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "command/executor.h"

namespace stationctl {
namespace {

// The monotonic clock keeps deadlines in place when the system's time of day is changed.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes a frame's text and a line feed; false (with a message) when the output fails.
bool print_frame(FILE* out, std::string_view text) {
    // The flush lets a reader on a pipe see each frame at once, and brings a write error out here
    // instead of at exit.
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                    std::fputc('\n', out) != EOF && std::fflush(out) == 0;
    if (!ok)
        std::fprintf(stderr, "stationctl: cannot write the output: %s\n", std::strerror(errno));
    return ok;
}

// A carriage return counts as blank, so the empty lines of a file with CRLF endings are skipped
// too.
bool is_script_line(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    return first != std::string::npos && line[first] != '#';
}

constexpr int kSliceMs = 100;  // how often the loops look at their stop flag
// The terminal answers "help" with one line per command, a wait unit apart; the answer
// has ended when no line came for this long.
constexpr int kHelpQuietMs = 300;

// Takes "help" and "  help x" but not "helper": the word must end the line or be followed by a
// space.
bool is_help(std::string_view line) {
    const size_t begin = line.find_first_not_of(' ');
    return begin != std::string_view::npos && line.substr(begin, 4) == "help" &&
           (line.size() == begin + 4 || line[begin + 4] == ' ');
}

// The lines of an answer after its first: only "help" on the terminal has more.
bool print_rest_of_answer(Session& session, std::string_view line, FILE* out) {
    // Each line received starts the quiet time anew, so a long list is read to its end. Running
    // out of lines or losing the station still returns true; false means only that the output
    // failed.
    if (session.transport().channel() != Channel::Terminal || !is_help(line)) return true;
    while (auto more = session.next_frame(kHelpQuietMs))
        if (!print_frame(out, *more)) return false;
    return true;
}
// How long the interactive mode holds its prompt back after sending a line that gets no answer.
constexpr int kPromptDelayMs = 1000;

}  // namespace

// NaN would pass both comparisons, so it is ruled out by isfinite. Rounding up keeps the smallest
// times above zero: 0.0001 s is 0.1 ms and becomes 1 ms, not 0.
std::optional<Millis> timeout_from_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeoutSeconds)
        return std::nullopt;
    return static_cast<Millis>(std::ceil(seconds * 1000.0));
}

// The whole answer must match; one that merely contains such a phrase is not a refusal.
bool is_refusal(std::string_view answer) {
    return answer == kAnswerUnknownCommand || answer == kAnswerWrongParameter ||
           answer == kAnswerNotInUsb || answer == kAnswerNotInTerminal;
}

// The time is split into whole seconds for the local clock and a remainder for the fraction: 1512
// ms is second 1 and ".512".
std::string monitor_line(int64_t epoch_ms, std::string_view text) {
    const time_t seconds = static_cast<time_t>(epoch_ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d < ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(epoch_ms % 1000));
    return stamp + std::string(text);
}

bool usb_only_command(std::string_view line) {
    static constexpr std::string_view kUsbOnly[] = {
        "addproject",  "adddisplay",  "addfile",  "deleteproject",  "deletedisplay", "deletefile",
        "listproject", "listdisplay", "listfile", "getprojectsize", "startlogging"};
    const size_t begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) return false;
    const std::string_view rest = line.substr(begin);
    // Only the first word is compared, and as a whole: "  listfile a" matches through "listfile",
    // while "listfiles" does not. Without a space, find gives npos and the word is the rest of the
    // line.
    const std::string_view word = rest.substr(0, rest.find(' '));
    return std::find(std::begin(kUsbOnly), std::end(kUsbOnly), word) != std::end(kUsbOnly);
}

// Lines already handed out are cut off here, once per feed and not once per line, which would move
// the remaining text each time.
void LineDecoder::feed(std::span<const uint8_t> bytes) {
    if (start_ > 0) {
        pending_.erase(0, start_);
        start_ = 0;
    }
    for (const uint8_t b : bytes) {
        if (b == '\n' || b == '\r' || b == '\t' || (b >= 0x20 && b < 0x7f)) {
            pending_ += static_cast<char>(b);
        } else {
            // Room for the backslash, the x, two hex digits and the terminator: the byte 0x80
            // becomes \x80.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
            pending_ += escaped;
        }
    }
}

// Hands out complete lines only; an unfinished one stays in pending_ until its line feed arrives.
// An empty line comes back as an empty string, which is not the same as nullopt.
std::optional<std::string> LineDecoder::next() {
    const size_t end = pending_.find('\n', start_);
    if (end == std::string::npos) return std::nullopt;
    std::string line = pending_.substr(start_, end - start_);
    start_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The old reason is cleared first, because callers tell the two failures apart by it: false with
// an empty refused() means that the connection failed.
bool Session::send_line(std::string_view line) {
    refused_.clear();
    if (transport_.channel() == Channel::Terminal) {
        if (usb_only_command(line)) {
            const std::string_view word = line.substr(line.find_first_not_of(' '));
            refused_ = "\"" + std::string(word.substr(0, word.find(' '))) +
                       "\" is served only on USB; the serial port's terminal channel lacks it "
                       "(reach the station with --usb)";
            return false;
        }
        if (line.find('\n') != std::string_view::npos) {
            refused_ = "a line feed inside a command line would end it on the terminal";
            return false;
        }
        std::string bytes(line);
        bytes += '\n';
        if (transport_.send_frame(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())))
            return true;
        closed_ = true;
        return false;
    }
    const std::vector<uint8_t> frame = usb_frames::encode_command(line);
    if (transport_.send_frame(frame)) return true;
    closed_ = true;
    return false;
}

// One read can bring several frames. The first is returned and the others wait in the decoder,
// where later calls find them without touching the transport.
std::optional<std::string> Session::next_frame(Millis timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    uint8_t buffer[4096];
    const bool terminal = transport_.channel() == Channel::Terminal;
    for (;;) {
        // Asked before closed_ is looked at, so frames that arrived ahead of a lost connection are
        // still delivered.
        if (auto text = terminal ? lines_.next() : decoder_.next()) return text;
        if (closed_) return std::nullopt;
        // Even without time left, what has already arrived is taken. A wait longer than
        // the transport takes at once is made of several.
        const int64_t left = std::clamp<int64_t>(deadline - now_ms(), 0, INT_MAX);
        const int n = transport_.receive(buffer, static_cast<int>(left));
        if (n < 0) {
            closed_ = true;
        } else if (n > 0) {
            const std::span<const uint8_t> bytes(buffer, static_cast<size_t>(n));
            if (terminal) {
                lines_.feed(bytes);
            } else {
                decoder_.feed(bytes);
                // The length is checked as soon as the decoder knows it, so the session does not
                // sit out its timeout waiting for an enormous frame. A declared length of exactly
                // 1048576 still passes.
                const std::optional<uint32_t> declared = decoder_.pending_declared();
                if (declared && *declared > kMaxAnswerChars) {
                    closed_ = true;
                    protocol_error_ = "the station sent a frame declaring " +
                                      std::to_string(*declared) +
                                      " characters, more than any answer: not a station's frame";
                }
            }
        } else if (now_ms() >= deadline) {
            return std::nullopt;  // nothing within the time
        }
    }
}

int run_send(Session& session, std::string_view line, Millis timeout_ms, FILE* out,
             const AnswerChecks& checks) {
    if (!session.send_line(line)) {
        // Nothing is printed for a lost connection here; finish_session does that from the
        // transport's recorded failure.
        if (session.refused().empty()) return kExitConnection;
        std::fprintf(stderr, "stationctl: %s\n", session.refused().c_str());
        return kExitUsage;
    }
    const auto answer = session.next_frame(timeout_ms);
    if (!answer) {
        if (session.closed()) return kExitConnection;
        // A string_view need not end in a null byte, so its length is passed along.
        std::fprintf(stderr, "stationctl: no answer to \"%.*s\"\n", static_cast<int>(line.size()),
                     line.data());
        return kExitNoAnswer;
    }
    if (!print_frame(out, *answer) || !print_rest_of_answer(session, line, out))
        return kExitOutput;
    // The answer has been printed either way; the check changes only the exit status.
    return checks.refusals && is_refusal(*answer) ? kExitRefused : kExitOk;
}

// Goes on after unanswered and refused lines and remembers them for the status. Only a lost
// connection or a failed output stops it early.
int run_script(Session& session, std::istream& in, Millis timeout_ms, FILE* out,
               const AnswerChecks& checks) {
    bool unanswered = false, refused = false;
    std::string line;
    // Skipped lines are counted too, so the number in a message is the line's place in the input.
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (!is_script_line(line)) continue;
        if (checks.echo && !print_frame(out, "> " + line)) return kExitOutput;
        if (!session.send_line(line)) {
            if (session.refused().empty()) return kExitConnection;
            std::fprintf(stderr, "stationctl: line %u: %s\n", number, session.refused().c_str());
            // A line this channel cannot carry counts as unanswered, so the script ends in
            // kExitNoAnswer even if the others succeed.
            unanswered = true;
            continue;
        }
        const auto answer = session.next_frame(timeout_ms);
        if (answer) {
            if (!print_frame(out, *answer) || !print_rest_of_answer(session, line, out))
                return kExitOutput;
            if (checks.refusals && is_refusal(*answer)) {
                // A long line is named by its start.
                const std::string named = line.size() > 60 ? line.substr(0, 57) + "..." : line;
                // A line of 61 characters is named by its first 57 and three dots, 60 in all; one
                // of 60 is shown whole.
                std::fprintf(stderr, "stationctl: line %u, \"%s\": refused (\"%s\")\n", number,
                             named.c_str(), answer->c_str());
                refused = true;
            }
        } else if (session.closed()) {
            return kExitConnection;
        } else {
            std::fprintf(stderr, "stationctl: no answer to \"%s\"\n", line.c_str());
            unanswered = true;
        }
    }
    return unanswered ? kExitNoAnswer : refused ? kExitRefused : kExitOk;
}

// Waits in slices of kSliceMs, so `stop` is noticed even when the station is silent. An empty
// slice is no error unless the session has closed.
int run_monitor(Session& session, const std::atomic<bool>& stop, unsigned count, FILE* out) {
    unsigned printed = 0;
    while (!stop.load() && (count == 0 || printed < count)) {
        if (auto text = session.next_frame(kSliceMs)) {
            timespec now{};
            // The printed stamp is a time of day, so it needs the real-time clock and not now_ms.
            clock_gettime(CLOCK_REALTIME, &now);
            const int64_t epoch_ms =
                static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
            if (!print_frame(out, monitor_line(epoch_ms, *text))) return kExitOutput;
            ++printed;
        } else if (session.closed()) {
            return kExitConnection;
        }
    }
    return kExitOk;
}

// Sending does not wait for an answer: typed lines go out at once, and frames are printed at the
// top of the loop whenever they come. `prompt_at` is the monotonic time at which the prompt is
// due, or -1 when none is.
int run_interactive(Session& session, int in_fd, bool prompt, const std::atomic<bool>& stop,
                    FILE* out) {
    std::string typed;
    // The prompt comes back when an answer arrived, or a while after a line was sent.
    int64_t prompt_at = prompt ? now_ms() : -1;
    auto frame_printed = [&] {
        if (prompt) prompt_at = now_ms();
    };
    while (!stop.load()) {
        // Frames already received come out before anything else.
        while (auto text = session.next_frame(0)) {
            print_frame(out, *text);
            frame_printed();
        }
        if (session.closed()) return kExitConnection;
        if (prompt_at >= 0 && now_ms() >= prompt_at) {
            std::fputs("> ", out);
            std::fflush(out);
            prompt_at = -1;
        }

        // The transport's handle is watched only to wake the loop; its bytes are read by
        // next_frame at the top.
        pollfd fds[2] = {{in_fd, POLLIN, 0}, {session.transport().wait_handle(), POLLIN, 0}};
        // Without a usable handle only the input is watched, and the station's frames are picked
        // up after each slice.
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, kSliceMs);
        if (ready < 0 && errno != EINTR) return kExitConnection;
        if (ready <= 0 || fds[0].revents == 0) continue;  // frames are taken at the top
        char chunk[512];
        const ssize_t n = ::read(in_fd, chunk, sizeof chunk);
        if (n <= 0) {
            // End of input: what the station still answers within a moment is shown.
            while (auto text = session.next_frame(kSliceMs)) print_frame(out, *text);
            return kExitOk;
        }
        typed.append(chunk, static_cast<size_t>(n));
        // Lines are taken from an offset and the buffer cut once, so a pasted burst costs
        // time linear in its size.
        size_t start = 0;
        for (size_t newline; (newline = typed.find('\n', start)) != std::string::npos;) {
            std::string line = typed.substr(start, newline - start);
            start = newline + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Handled here and not sent to the station; lines typed after it in the same chunk are
            // dropped.
            if (line == "quit" || line == "exit") return kExitOk;
            if (line.empty()) {
                if (prompt) prompt_at = now_ms();
                continue;
            }
            if (!session.send_line(line)) {
                if (session.refused().empty()) return kExitConnection;
                std::fprintf(stderr, "stationctl: %s\n", session.refused().c_str());
                if (prompt) prompt_at = now_ms();
                continue;
            }
            if (prompt) prompt_at = now_ms() + kPromptDelayMs;
        }
        // Text after the last line feed waits for the next read: "ab\ncd" sends "ab" and keeps
        // "cd".
        typed.erase(0, start);
    }
    return kExitOk;
}

// The command goes first and the contents follow on the data path; the station's one answer is
// awaited only after both. The caller gets kExitOk only when that answer is exactly "done", though
// other answers are printed as well.
int run_addfile(Session& session, const std::string& project, const std::string& display,
                const std::string& name, const std::string& contents, Millis timeout_ms,
                FILE* out) {
    if (!session.send_line("addfile " + project + " " + display + " " + name))
        return kExitConnection;
    const std::string blocks = usb_frames::upload_blocks(contents);
    if (!session.transport().send_data(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(blocks.data()), blocks.size())))
        return kExitConnection;
    const auto answer = session.next_frame(timeout_ms);
    if (!answer) return session.closed() ? kExitConnection : kExitNoAnswer;
    if (!print_frame(out, *answer)) return kExitOutput;
    return *answer == "done" ? kExitOk : kExitNoAnswer;
}

}  // namespace stationctl
