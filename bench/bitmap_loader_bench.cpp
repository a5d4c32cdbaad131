// Loading a project's pictures at start, beside a plain read of the same files into
// memory in the same run: 38 pictures of 800 x 480 pixels (1 536 000 bytes each).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_console.h"
#include "drv/drv.h"
#include "pattern/loader.h"
#include "sim/station_board.h"

namespace {

constexpr int kPictures = 38;
constexpr size_t kPictureBytes = 800 * 480 * 4;

// The station root with project P1, display "pattern", 38 picture files; made once.
struct Project {
    std::string root;
    std::vector<std::string> files;  // system paths
    Project() {
        char pattern[] = "/tmp/station-bench-XXXXXX";
        root = mkdtemp(pattern);
        const std::string dir = root + "/usr/projects/P1/pattern";
        std::filesystem::create_directories(dir);
        std::string bytes(kPictureBytes, '\0');
        for (int i = 0; i < kPictures; ++i) {
            for (size_t b = 0; b < bytes.size(); ++b)
                bytes[b] = static_cast<char>((b * 31 + i) & 0xFF);
            files.push_back(dir + "/800x480_" + std::to_string(i) + ".bmp");
            std::ofstream(files.back(), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~Project() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

Project& project() {
    static Project p;
    return p;
}

using benchsupport::QuietConsole;

void report(benchmark::State& state) {
    const double bytes = static_cast<double>(state.iterations()) * kPictures * kPictureBytes;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// The loader as the station runs it. With `store` off the simulated FPGA records each
// block and its busy time but does not copy the words into its picture memory: on the board
// the FPGA driver moves them, so that copy is no work of the station's.
void load_project(benchmark::State& state, bool store) {
    Project& p = project();
    sim::StationBoard hw;
    hw.board.set_root(p.root);
    hw.fpga.store_block_data = store;
    if (drvAllInit() != 0) {
        state.SkipWithError("bring-up failed");
        return;
    }
    {
        QuietConsole quiet;
        for (auto _ : state) {
            Bitmap_Directory_Reset();
            const int loaded = Load_Project_Bitmaps("P1");
            if (loaded != kPictures) {
                state.SkipWithError("not every picture loaded");
                break;
            }
            benchmark::DoNotOptimize(BitmapDirectory);
        }
    }
    drvAllDeinit();
    report(state);
}

void BM_LoadProjectBitmaps(benchmark::State& state) { load_project(state, false); }
BENCHMARK(BM_LoadProjectBitmaps)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same files read whole into a fresh buffer each, as a program reads files.
void BM_PlainReadOfTheSameFiles(benchmark::State& state) {
    Project& p = project();
    for (auto _ : state) {
        for (const auto& path : p.files) {
            FILE* f = std::fopen(path.c_str(), "rb");
            if (!f) {
                state.SkipWithError("open failed");
                return;
            }
            std::unique_ptr<char, decltype(&std::free)> buf(
                static_cast<char*>(std::malloc(kPictureBytes)), &std::free);
            const size_t got = std::fread(buf.get(), 1, kPictureBytes, f);
            std::fclose(f);
            if (got != kPictureBytes) {
                state.SkipWithError("short read");
                return;
            }
            benchmark::DoNotOptimize(buf.get());
            benchmark::ClobberMemory();
        }
    }
    report(state);
}
BENCHMARK(BM_PlainReadOfTheSameFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The loader with the simulated FPGA copying every block into its picture memory, as the
// tests run it: the difference to BM_LoadProjectBitmaps is the simulated hardware's share.
void BM_LoadProjectBitmapsWithSimulatedFpgaCopy(benchmark::State& state) {
    load_project(state, true);
}
BENCHMARK(BM_LoadProjectBitmapsWithSimulatedFpgaCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
