// A harness for counting the station's instructions per command with callgrind: it serves
// N "version" frames from a scripted host on the simulated board, or N idle poll steps.
//   version_round_trip version|idle N
// Counted with the board's side of every seam call left out (that is the kernel's and the
// chips' work on the target), e.g.
//   valgrind --tool=callgrind '--toggle-collect=serve_round_trips*'
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command/executor.h"
#include "drv/drv.h"
#include "sim/station_board.h"
#include "sim/usb_host.h"
#include "testapi/station_state.h"
#include "testapi/waits.h"

// The counted part: the host's sends are the peer's work and the seam calls the board's;
// the report takes both out.
[[gnu::noinline]] void serve_round_trips(sim::UsbHostPeer& host, bool serve, long n) {
    for (long i = 0; i < n; ++i) {
        if (serve) host.send("version");
        Poll_Step();
    }
}

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "version") != 0 && std::strcmp(argv[1], "idle") != 0)) {
        std::fprintf(stderr, "usage: %s version|idle N\n", argv[0]);
        return 2;
    }
    const bool serve = std::strcmp(argv[1], "version") == 0;
    const long n = std::strtol(argv[2], nullptr, 10);
    // The console trace goes nowhere, as it would on a station without a console reader.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    Station_State_Reset();
    sim::StationBoard hw;
    if (drvAllInit() != 0) return 1;
    sim::UsbHostPeer host(hw.usb0, hw.usb1);
    Install_Command_Service(&Command_Executors);
    serve_round_trips(host, serve, n);
    const bool answered = !serve || host.frames().size() == static_cast<size_t>(n);
    drvAllDeinit();
    if (!answered) {
        std::fprintf(stderr, "a command went unanswered\n");
        return 1;
    }
    return 0;
}
