// What a command costs from the host's frame to the station's answer.
//   UsbFrameRoundTrip        scripted host, virtual time: the poll step, reception,
//                            executor and response frame, in host CPU time
//   TerminalLineRoundTrip    the same for a terminal line on the serial line
//   SocketFrameRoundTrip     stationctl's session over the Unix socket bridge to a station
//                            polling in real time: the latency an outside host sees; with
//                            an argument, each command comes after that many ms of quiet
//                            (the bridge polls less often while nothing moves), plus a
//                            varying fraction of a ms so it lands at every phase of the
//                            bridge's polls; worst_us is the slowest round trip
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/quiet_console.h"
#include "command/executor.h"
#include "drv/drv.h"
#include "sim/station_board.h"
#include "sim/terminal_peer.h"
#include "sim/usb_host.h"
#include "sim/usb_socket_bridge.h"
#include "test_api.h"
#include "testapi/station_state.h"
#include "testapi/waits.h"
#include "tools/stationctl/session.h"

namespace {

using benchsupport::QuietConsole;

void UsbFrameRoundTrip(benchmark::State& state) {
    const std::string line = state.range(0) == 0 ? "version" : "version" + std::string(1000, ' ');
    QuietConsole quiet;
    Station_State_Reset();
    Install_Command_Service(&Command_Executors);
    sim::StationBoard hw;
    if (drvAllInit() != 0) state.SkipWithError("bring-up failed");
    sim::UsbHostPeer host(hw.usb0, hw.usb1);
    size_t frames = 0;
    const uint64_t start_ns = hw.board.clock().now_ns();
    for (auto _ : state) {
        host.send(line);
        Poll_Step();
        if (host.frames().size() != ++frames) state.SkipWithError("no answer");
    }
    // Simulated station time per round trip (system calls and bus cycles as the board counts them).
    state.counters["station_us"] = static_cast<double>(hw.board.clock().now_ns() - start_ns) / 1e3 /
                                   static_cast<double>(std::max<size_t>(frames, 1));
    drvAllDeinit();
    state.SetLabel(std::to_string(line.size()) + " characters in");
}
BENCHMARK(UsbFrameRoundTrip)->Arg(0)->Arg(1);

void TerminalLineRoundTrip(benchmark::State& state) {
    QuietConsole quiet;
    Station_State_Reset();
    Install_Command_Service(&Command_Executors);
    Terminal_Accumulator_Reset();
    sim::StationBoard hw;
    if (drvAllInit() != 0) state.SkipWithError("bring-up failed");
    sim::TerminalPeer terminal(hw.serial);
    size_t lines = 0;
    for (auto _ : state) {
        terminal.type("version\n");
        Poll_Step();
        if (terminal.lines().size() != ++lines) state.SkipWithError("no answer");
    }
    drvAllDeinit();
}
BENCHMARK(TerminalLineRoundTrip);

void SocketFrameRoundTrip(benchmark::State& state) {
    QuietConsole quiet;
    Station_State_Reset();
    Install_Command_Service(&Command_Executors);
    char dir[] = "/tmp/station-bench-XXXXXX";
    if (!mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
    const std::string socket0 = std::string(dir) + "/usb0.sock";
    const std::string socket1 = std::string(dir) + "/usb1.sock";
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::thread station([&] {
        sim::StationBoard hw;
        hw.board.clock().set_real_time(true);
        drvAllInit();
        sim::UsbSocketBridge bridge(hw.usb0, hw.usb1, socket0, socket1);
        ready = true;
        while (!stop) Wait(0);  // polling back to back, as Slave_Function does
        drvAllDeinit();
    });
    while (!ready) std::this_thread::yield();
    std::string error;
    auto transport = stationctl::connect_socket_transport(socket0, socket1, error);
    if (!transport) {
        state.SkipWithError(error.c_str());
    } else {
        stationctl::Session session(*transport);
        const auto quiet = std::chrono::microseconds(state.range(0) * 1000);
        std::chrono::nanoseconds worst{0};
        int64_t round = 0;
        for (auto _ : state) {
            if (quiet.count() > 0) {
                state.PauseTiming();
                std::this_thread::sleep_for(quiet +
                                            std::chrono::microseconds(round++ * 373 % 10000));
                state.ResumeTiming();
            }
            const auto sent = std::chrono::steady_clock::now();
            session.send_line("version");
            if (!session.next_frame(5000)) {
                state.SkipWithError("no answer");
                break;
            }
            worst =
                std::max<std::chrono::nanoseconds>(worst, std::chrono::steady_clock::now() - sent);
        }
        state.counters["worst_us"] = static_cast<double>(worst.count()) / 1e3;
    }
    transport.reset();
    stop = true;
    station.join();
    rmdir(dir);
}
BENCHMARK(SocketFrameRoundTrip)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SocketFrameRoundTrip)
    ->Arg(100)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
