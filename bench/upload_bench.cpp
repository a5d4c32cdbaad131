// The station's upload path: a file arriving on USB endpoint 1 in 8192-byte blocks and
// stored on the simulated board, 1 MB to 64 MB. Reported in station (virtual) time and in
// wall time, each beside the USB 1.1 full-speed bulk ceiling of about 1.2 MB/s, which is
// what a real host can deliver: the station must keep far ahead of it. In station time the
// figure is bound by the simulated endpoint driver, which hands out one 64-byte packet per
// read at the board's 2 us per system call (32 MB/s at most); wall time shows what the
// station's code and the simulation cost the PC.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "drv/drv.h"
#include "sim/station_board.h"
#include "sim/usb_host.h"
#include "storage/project_tree.h"
#include "storage/upload.h"

namespace {

constexpr double kUsbFullSpeedBulkBytesPerS = 1.2e6;

// The board's storage lives in memory where the PC offers it (/dev/shm): the final fsync
// then costs what the board's flash costs the station, not what the PC's disk costs.
struct Root {
    std::string path;
    Root() {
        std::string pattern = std::filesystem::is_directory("/dev/shm")
                                  ? "/dev/shm/station-upload-bench-XXXXXX"
                                  : "/tmp/station-upload-bench-XXXXXX";
        path = mkdtemp(pattern.data());
        std::filesystem::create_directories(path + "/usr/projects/P1/pattern");
        std::filesystem::create_directories(path + "/usr/vqs");
    }
    ~Root() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void BM_UploadIntoAFile(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    std::string contents(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) contents[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    const std::string stream = sim::UsbHostPeer::upload_blocks(contents);

    Root root;
    sim::StationBoard hw;
    hw.board.set_root(root.path);
    hw.board.trace().set_keep(false);  // the trace would hold a copy of every byte
    if (drvAllInit() != 0) {
        state.SkipWithError("bring-up failed");
        return;
    }
    double wall_s = 0, virtual_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        hw.usb1.host_send(stream);  // the host's side: already there, as fast as it comes
        const uint64_t virtual_start = hw.board.clock().now_ns();
        state.ResumeTiming();
        const auto wall_start = std::chrono::steady_clock::now();
        const int result = drvAddProjectFile("P1/pattern/upload.bin");
        const auto wall_end = std::chrono::steady_clock::now();
        state.PauseTiming();
        if (result != 0) {
            state.SkipWithError("upload failed");
            break;
        }
        wall_s += std::chrono::duration<double>(wall_end - wall_start).count();
        virtual_s += static_cast<double>(hw.board.clock().now_ns() - virtual_start) / 1e9;
        state.ResumeTiming();
    }
    drvAllDeinit();
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(total));
    if (wall_s > 0 && virtual_s > 0) {
        const double wall_rate = total / wall_s, virtual_rate = total / virtual_s;
        state.counters["wall_MB/s"] = wall_rate / 1e6;
        state.counters["virtual_MB/s"] = virtual_rate / 1e6;
        state.counters["usb11_MB/s"] = kUsbFullSpeedBulkBytesPerS / 1e6;
        state.counters["wall_x_usb11"] = wall_rate / kUsbFullSpeedBulkBytesPerS;
        state.counters["virtual_x_usb11"] = virtual_rate / kUsbFullSpeedBulkBytesPerS;
    }
}
BENCHMARK(BM_UploadIntoAFile)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->ArgName("MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
