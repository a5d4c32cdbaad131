#include "tools/stationctl/session.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "command/executor.h"

namespace stationctl {
namespace {

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes a frame's text and a line feed; false (with a message) when the output fails.
bool print_frame(FILE* out, std::string_view text) {
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                    std::fputc('\n', out) != EOF && std::fflush(out) == 0;
    if (!ok)
        std::fprintf(stderr, "stationctl: cannot write the output: %s\n", std::strerror(errno));
    return ok;
}

bool is_script_line(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    return first != std::string::npos && line[first] != '#';
}

constexpr int kSliceMs = 100;  // how often the loops look at their stop flag
constexpr int kPromptDelayMs = 1000;

}  // namespace

std::optional<Millis> timeout_from_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeoutSeconds)
        return std::nullopt;
    return static_cast<Millis>(std::ceil(seconds * 1000.0));
}

bool is_refusal(std::string_view answer) {
    return answer == kAnswerUnknownCommand || answer == kAnswerWrongParameter ||
           answer == kAnswerNotInUsb || answer == kAnswerNotInTerminal;
}

std::string monitor_line(int64_t epoch_ms, std::string_view text) {
    const time_t seconds = static_cast<time_t>(epoch_ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d < ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(epoch_ms % 1000));
    return stamp + std::string(text);
}

bool Session::send_line(std::string_view line) {
    const std::vector<uint8_t> frame = usb_frames::encode_command(line);
    return transport_.send_frame(frame);
}

std::optional<std::string> Session::next_frame(Millis timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    uint8_t buffer[4096];
    for (;;) {
        if (auto text = decoder_.next()) return text;
        if (closed_) return std::nullopt;
        // Even without time left, what has already arrived is taken. A wait longer than
        // the transport takes at once is made of several.
        const int64_t left = std::clamp<int64_t>(deadline - now_ms(), 0, INT_MAX);
        const int n = transport_.receive(buffer, static_cast<int>(left));
        if (n < 0) {
            closed_ = true;
        } else if (n > 0) {
            decoder_.feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        } else if (now_ms() >= deadline) {
            return std::nullopt;  // nothing within the time
        }
    }
}

int run_send(Session& session, std::string_view line, Millis timeout_ms, FILE* out,
             const AnswerChecks& checks) {
    if (!session.send_line(line)) return kExitConnection;
    const auto answer = session.next_frame(timeout_ms);
    if (!answer) {
        if (session.closed()) return kExitConnection;
        std::fprintf(stderr, "stationctl: no answer to \"%.*s\"\n", static_cast<int>(line.size()),
                     line.data());
        return kExitNoAnswer;
    }
    if (!print_frame(out, *answer)) return kExitOutput;
    return checks.refusals && is_refusal(*answer) ? kExitRefused : kExitOk;
}

int run_script(Session& session, std::istream& in, Millis timeout_ms, FILE* out,
               const AnswerChecks& checks) {
    bool unanswered = false, refused = false;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (!is_script_line(line)) continue;
        if (checks.echo && !print_frame(out, "> " + line)) return kExitOutput;
        if (!session.send_line(line)) return kExitConnection;
        const auto answer = session.next_frame(timeout_ms);
        if (answer) {
            if (!print_frame(out, *answer)) return kExitOutput;
            if (checks.refusals && is_refusal(*answer)) {
                // A long line is named by its start.
                const std::string named = line.size() > 60 ? line.substr(0, 57) + "..." : line;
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

int run_monitor(Session& session, const std::atomic<bool>& stop, unsigned count, FILE* out) {
    unsigned printed = 0;
    while (!stop.load() && (count == 0 || printed < count)) {
        if (auto text = session.next_frame(kSliceMs)) {
            timespec now{};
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

        pollfd fds[2] = {{in_fd, POLLIN, 0}, {session.transport().wait_handle(), POLLIN, 0}};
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
            if (line == "quit" || line == "exit") return kExitOk;
            if (line.empty()) {
                if (prompt) prompt_at = now_ms();
                continue;
            }
            if (!session.send_line(line)) return kExitConnection;
            if (prompt) prompt_at = now_ms() + kPromptDelayMs;
        }
        typed.erase(0, start);
    }
    return kExitOk;
}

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
