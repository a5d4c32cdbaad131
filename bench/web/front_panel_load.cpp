// The front panel's server under a crowd: 200 event-stream clients and 100 slow
// connections (half silent, half sending a header line every 3 s, each reconnecting once
// the server cuts it), while a client asks for GET /api/state on a fresh connection every
// 40 ms. Prints one JSON line: how long each state request took (connect to last byte of
// the answer), and how many event clients were served or refused.
//
//   web_panel_load [SECONDS]   (default 8)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/station_board.h"
#include "tools/station-sim/web/front_panel.h"
#include "tools/station-sim/web/web_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kEventClients = 200;
constexpr int kSlowConnections = 100;

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void send_text(int fd, const std::string& text) {
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// One GET /api/state on a fresh connection: milliseconds to the whole answer, or -1.
double state_request(int port) {
    const auto t0 = Clock::now();
    const int fd = connect_to(port);
    if (fd < 0) return -1;
    send_text(fd, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string in;
    char buffer[65536];
    while (Clock::now() - t0 < 5s) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (in.rfind("HTTP/1.1 200", 0) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    sim::StationBoard hw;
    stationsim::web::FrontPanel panel(hw);
    panel.pump(true);
    stationsim::web::WebServer server(panel, {"127.0.0.1", 0});
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    const int port = server.port();
    std::atomic<bool> stop{false};
    std::thread board([&] {
        while (!stop) {
            hw.board.spend_ns(1000000);
            std::this_thread::sleep_for(500us);
        }
    });

    // The event clients: each asks once; one thread reads what every stream sends.
    std::vector<int> events;
    for (int i = 0; i < kEventClients; ++i) {
        const int fd = connect_to(port);
        if (fd < 0) continue;
        send_text(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        events.push_back(fd);
    }
    std::vector<int> first_status(events.size(), 0);
    std::thread readers([&] {
        std::vector<pollfd> fds;
        for (int fd : events) fds.push_back({fd, POLLIN, 0});
        char buffer[65536];
        while (!stop) {
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    fds[i].fd = -1;  // refused or ended: poll skips it from now on
                    continue;
                }
                if (first_status[i] == 0 && n > 12) first_status[i] = std::atoi(buffer + 9);
            }
        }
    });

    // The slow connections: cut by the server, they come back.
    std::thread slow([&] {
        std::vector<int> fds(kSlowConnections, -1);
        std::vector<Clock::time_point> next(kSlowConnections, Clock::now());
        char buffer[4096];
        while (!stop) {
            for (int i = 0; i < kSlowConnections; ++i) {
                if (fds[i] >= 0) {
                    pollfd p{fds[i], POLLIN, 0};
                    if (::poll(&p, 1, 0) > 0 && ::recv(fds[i], buffer, sizeof buffer, 0) <= 0) {
                        ::close(fds[i]);
                        fds[i] = -1;
                    }
                }
                if (fds[i] < 0) {
                    fds[i] = connect_to(port);
                    if (fds[i] >= 0 && i % 2 == 1) send_text(fds[i], "GET /api/state HTTP/1.1\r\n");
                    next[i] = Clock::now() + 3s;
                } else if (i % 2 == 1 && Clock::now() >= next[i]) {
                    send_text(fds[i], "X-Slow: 1\r\n");
                    next[i] = Clock::now() + 3s;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    });

    std::this_thread::sleep_for(500ms);  // everyone is connected
    std::vector<double> times;
    int failed = 0;
    for (auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
        const double ms = state_request(port);
        if (ms < 0)
            ++failed;
        else
            times.push_back(ms);
        std::this_thread::sleep_for(40ms);
    }
    const int streaming = static_cast<int>(std::count(first_status.begin(), first_status.end(), 200));
    const int refused = static_cast<int>(std::count(first_status.begin(), first_status.end(), 503));

    stop = true;
    slow.join();
    readers.join();
    for (int fd : events) ::close(fd);
    server.stop();
    board.join();

    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0 : times[times.size() / 2];
    const double worst = times.empty() ? 0 : times.back();
    std::printf(
        "{\"event_clients\": %d, \"streaming\": %d, \"refused\": %d, \"slow_connections\": %d, "
        "\"state_requests\": %zu, \"failed\": %d, \"median_ms\": %.2f, \"max_ms\": %.2f}\n",
        kEventClients, streaming, refused, kSlowConnections, times.size(), failed, median, worst);
    return 0;
}
