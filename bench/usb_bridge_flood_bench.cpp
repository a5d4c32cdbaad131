// A host that declares a frame of 2^31 characters and streams into it, through the USB
// socket bridge to a station reading in real time.
//   HugeFrameThroughBridge   MB/s through bridge and station; held_max_kb is the most input
//                            the endpoint's queue held; rss_growth_kb what the process's
//                            peak resident size grew by while the frame came (the bridge
//                            holds a bounded share however much a frame declares)
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "drv/drv.h"
#include "sim/station_board.h"
#include "sim/usb_host.h"
#include "sim/usb_socket_bridge.h"
#include "test_api.h"
#include "testapi/station_state.h"

namespace {

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void HugeFrameThroughBridge(benchmark::State& state) {
    const size_t streamed = static_cast<size_t>(state.range(0)) << 20;
    // The station's console lines would dominate; they go nowhere meanwhile.
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    (void)!std::freopen("/dev/null", "w", stdout);
    Station_State_Reset();
    char dir[] = "/tmp/station-bench-XXXXXX";
    if (!mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
    const std::string socket0 = std::string(dir) + "/usb0.sock";
    const std::string socket1 = std::string(dir) + "/usb1.sock";
    sim::StationBoard hw;
    // As station-sim runs: real time (a host thread cannot keep up with virtual time, whose
    // 3 s without a byte pass in moments), no trace kept.
    hw.board.clock().set_real_time(true);
    hw.board.trace().set_keep(false);
    drvAllInit();
    sim::UsbSocketBridge bridge(hw.usb0, hw.usb1, socket0, socket1);
    size_t drops = 0;
    bridge.on_note([&](const std::string&) { ++drops; });
    size_t held_max = 0;
    hw.board.add_ticker([&] { held_max = std::max(held_max, hw.usb0.pending()); });
    long rss_growth = 0;
    for (auto _ : state) {
        const long rss_before = peak_rss_kb();
        const int fd = connect_to(socket0);
        if (fd < 0) {
            state.SkipWithError("cannot connect");
            break;
        }
        std::thread host([fd, streamed] {
            std::string first = std::string(1, sim::UsbHostPeer::kAnnounce) +
                                std::string("\x80\0\0\0", 4) + std::string(60, 'x');
            (void)!::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
            const std::string block(1 << 20, 'y');
            for (size_t sent = 0; sent < streamed; sent += block.size())
                if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
        });
        // The station polls until the bridge gives the unfinished frame up.
        const size_t drops_before = drops;
        while (drops == drops_before) Wait(1);
        ::shutdown(fd, SHUT_RDWR);  // a host still sending gives up too
        host.join();
        ::close(fd);
        rss_growth = std::max(rss_growth, peak_rss_kb() - rss_before);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamed));
    state.counters["held_max_kb"] = static_cast<double>(held_max) / 1024.0;
    state.counters["rss_growth_kb"] = static_cast<double>(rss_growth);
    drvAllDeinit();
    unlink(socket0.c_str());
    unlink(socket1.c_str());
    rmdir(dir);
    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);
}
BENCHMARK(HugeFrameThroughBridge)
    ->Arg(256)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
