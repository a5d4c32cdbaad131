// Soak of a running station-sim: commands over the USB socket and the pty in rounds (one
// command from each of several hosts, all outstanding at once, then one terminal line),
// with station-sim's resident memory (VmRSS) sampled as the commands go. Prints one line
// per sample, "COMMANDS RSS_KB", and at the end the growth over the second half.
//
//   station_sim_soak STATION_SIM ROOT COMMANDS [HOSTS] [SAMPLES] [--virtual-time]
//
// ROOT is a station root (tools/station-sim/demo_root.sh lays one out); the sockets and
// the pty link go into a fresh directory that is removed at the end. Exit status 0 when
// every command was answered, 1 otherwise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hw/usb_frames.h"

namespace {

// What the hosts send in turn: answers, an error answer, a listing from the files.
const char* const kUsbCommands[] = {"version", "jig", "readfpga12nc", "listproject", "nosuchcommand"};
const char* const kTerminalCommand = "version";
constexpr int kAnswerTimeoutMs = 20000;

uint64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int connect_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string announced(const std::string& line) {
    const std::vector<uint8_t> packets = usb_frames::encode_command(line);
    std::string bytes(1, '\x01');
    bytes.append(packets.begin(), packets.end());
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool virtual_time = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--virtual-time")
            virtual_time = true;
        else
            args.emplace_back(argv[i]);
    }
    if (args.size() < 3) {
        std::fprintf(stderr,
                     "usage: station_sim_soak STATION_SIM ROOT COMMANDS [HOSTS] [SAMPLES] "
                     "[--virtual-time]\n");
        return 2;
    }
    const std::string station_sim = args[0], root = args[1];
    const uint64_t commands = std::strtoull(args[2].c_str(), nullptr, 10);
    const size_t hosts = args.size() > 3 ? std::strtoul(args[3].c_str(), nullptr, 10) : 4;
    const uint64_t samples = args.size() > 4 ? std::strtoull(args[4].c_str(), nullptr, 10) : 20;

    char dir_template[] = "/tmp/station_sim_soak.XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string usb0 = dir + "/usb0.sock", usb1 = dir + "/usb1.sock", tty = dir + "/ttyS1",
                      control = dir + "/operator.sock", errors = dir + "/errors.txt";

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        const int err_fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null_fd, 1);
        ::dup2(err_fd, 2);
        std::vector<const char*> argv_child = {station_sim.c_str(), "--root", root.c_str(),
                                               "--usb-socket", usb0.c_str(), "--usb-data-socket",
                                               usb1.c_str(), "--pty-link", tty.c_str(),
                                               "--control", control.c_str()};
        if (virtual_time) argv_child.push_back("--virtual-time");
        argv_child.push_back(nullptr);
        ::execv(station_sim.c_str(), const_cast<char* const*>(argv_child.data()));
        _exit(127);
    }

    // The hosts, once the station listens.
    std::vector<int> host_fds;
    for (int tries = 0; tries < 200 && host_fds.empty(); ++tries) {
        const int fd = connect_unix(usb0);
        if (fd >= 0)
            host_fds.push_back(fd);
        else
            ::usleep(50000);
    }
    while (!host_fds.empty() && host_fds.size() < hosts) host_fds.push_back(connect_unix(usb0));
    const int terminal = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int status = 0;
    if (host_fds.empty() || terminal < 0) {
        std::fprintf(stderr, "station_sim_soak: station-sim did not come up (see %s)\n",
                     errors.c_str());
        status = 1;
    }
    if (terminal >= 0) {
        termios raw{};
        ::tcgetattr(terminal, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(terminal, TCSANOW, &raw);
    }

    uint64_t usb_sent = 0, usb_done = 0, terminal_done = 0;
    bool terminal_waiting = false;
    size_t round_usb = 0;  // host commands sent in this round
    std::vector<usb_frames::ResponseDecoder> decoders(host_fds.size());
    std::string terminal_in;
    std::string terminal_answer;  // the first answer line, which every later one must equal
    const uint64_t every = samples ? std::max<uint64_t>(1, commands / samples) : commands;
    uint64_t next_sample = 0;
    std::vector<std::pair<uint64_t, long>> curve;
    uint64_t last_progress = now_ms();
    const uint64_t started = now_ms();

    auto done = [&] { return usb_done + terminal_done; };
    while (status == 0 && done() < commands) {
        if (done() >= next_sample) {
            curve.emplace_back(done(), rss_kb(pid));
            std::printf("%llu %ld\n", static_cast<unsigned long long>(curve.back().first),
                        curve.back().second);
            std::fflush(stdout);
            next_sample += every;
        }
        // Rounds of one command from every host, all outstanding at once (the hosts take
        // turns at the station), then one terminal line once those are answered (the station
        // serves the terminal only while no USB frame waits).
        const uint64_t total_sent = usb_sent + terminal_done + (terminal_waiting ? 1 : 0);
        if (usb_sent == usb_done && !terminal_waiting && total_sent < commands) {
            if (round_usb < host_fds.size()) {
                for (size_t i = 0; i < host_fds.size() && usb_sent + terminal_done < commands; ++i) {
                    const char* line = kUsbCommands[usb_sent % std::size(kUsbCommands)];
                    if (!send_all(host_fds[i], announced(line))) status = 1;
                    ++usb_sent;
                }
                round_usb = host_fds.size();
            } else {
                if (!send_all(terminal, std::string(kTerminalCommand) + "\n")) status = 1;
                terminal_waiting = true;
                round_usb = 0;
            }
        }
        std::vector<pollfd> fds;
        for (int fd : host_fds) fds.push_back({fd, POLLIN, 0});
        fds.push_back({terminal, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) status = 1;
        uint8_t buffer[65536];
        for (size_t i = 0; i < host_fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(host_fds[i], buffer, sizeof buffer);
            if (n <= 0) {
                std::fprintf(stderr, "station_sim_soak: host %zu was disconnected\n", i);
                status = 1;
                break;
            }
            // Every host receives every frame; the first one counts the answers.
            decoders[i].feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
            while (auto frame = decoders[i].next())
                if (i == 0) ++usb_done, last_progress = now_ms();
        }
        if (fds.back().revents & POLLIN) {
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n > 0) terminal_in.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
            size_t start = 0;
            for (size_t nl; (nl = terminal_in.find('\n', start)) != std::string::npos; start = nl + 1) {
                const std::string line = terminal_in.substr(start, nl - start);
                if (terminal_answer.empty()) terminal_answer = line;
                if (line == terminal_answer && terminal_waiting) {
                    terminal_waiting = false;
                    ++terminal_done;
                    last_progress = now_ms();
                }
            }
            terminal_in.erase(0, start);
        }
        if (now_ms() - last_progress > kAnswerTimeoutMs) {
            std::fprintf(stderr, "station_sim_soak: no answer for %d s after %llu commands\n",
                         kAnswerTimeoutMs / 1000, static_cast<unsigned long long>(done()));
            status = 1;
        }
    }
    const uint64_t elapsed = now_ms() - started;
    curve.emplace_back(done(), rss_kb(pid));
    std::printf("%llu %ld\n", static_cast<unsigned long long>(curve.back().first),
                curve.back().second);
    // Growth over the second half (the first fills the models' bounded records).
    const auto& warm = curve[curve.size() / 2];
    std::printf(
        "# %llu commands (%llu USB on %zu hosts, %llu terminal) in %.1f s; RSS %ld kB half-way, "
        "%ld kB at the end (%+ld kB)\n",
        static_cast<unsigned long long>(done()), static_cast<unsigned long long>(usb_done),
        host_fds.size(), static_cast<unsigned long long>(terminal_done), elapsed / 1000.0,
        warm.second, curve.back().second, curve.back().second - warm.second);

    for (int fd : host_fds) ::close(fd);
    if (terminal >= 0) ::close(terminal);
    ::kill(pid, SIGTERM);
    ::usleep(200000);
    ::kill(pid, SIGTERM);
    int child = 0;
    ::waitpid(pid, &child, 0);
    std::ifstream err_in(errors);
    for (std::string line; std::getline(err_in, line);)
        if (line.find("disconnected") != std::string::npos ||
            line.find("dropped") != std::string::npos)
            std::fprintf(stderr, "%s\n", line.c_str()), status = 1;
    ::unlink(errors.c_str());
    ::rmdir(dir.c_str());
    return status;
}
