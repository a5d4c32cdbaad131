#include "fuzz/fuzz_station.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "drv/drv.h"
#include "tests/support/station_test.h"

namespace fuzzsupport {

namespace {

void console_to_null() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        std::fflush(stdout);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

// Long enough for anything a peer scheduled: meter answers, conversions, frames.
constexpr uint64_t kDrainStepNs = 100ull * 1000000000ull;
constexpr int kDrainSteps = 64;

}  // namespace

FuzzStation::FuzzStation() {
    hw_.board.set_root(root_.path());
    // Nothing reads the records; they would only grow with long commands.
    hw_.board.trace().set_keep(false);
    hw_.board.set_history_limit(1024);
    // The display folders here hold small pictures; a full reserve would only be poisoned
    // and cleared again by the address sanitizer.
    hw_.fpga.picture_memory_reserve_words = 1u << 16;
    // A quick converter: a host may ask for thousands of samples, each polled until it is
    // done; the station's polling is the same at any conversion time.
    hw_.analog.conversion_ns = 600;
}

FuzzStation& FuzzStation::Next(Setup setup) {
    static FuzzStation* station = nullptr;
    if (!station) {
        console_to_null();
        testsupport::ResetRuntimeState();
        station = new FuzzStation();
        // At the fuzzer's normal end the devices go down and the tree is removed.
        std::atexit([] {
            delete station;
            station = nullptr;
        });
    }
    station->renew(setup);
    return *station;
}

FuzzStation::~FuzzStation() {
    if (up_) drvAllDeinit();
}

void FuzzStation::renew(Setup setup) {
    if (up_) drvAllDeinit();
    up_ = false;
    // What the last input left on its way in: scheduled arrivals and completions run
    // now, into queues that are then emptied.
    for (int i = 0; i < kDrainSteps && hw_.clock().pending() > 0; ++i)
        hw_.clock().advance(kDrainStepNs);
    if (hw_.clock().pending() > 0) Fail("the board keeps scheduling actions");
    for (sim::UsbEndpointModel* endpoint : {&hw_.usb0, &hw_.usb1}) {
        endpoint->drop_queued();
        endpoint->set_host_connected(true);
        (void)endpoint->take_output();
    }
    hw_.serial.drop_received();
    (void)hw_.serial.take_tx();
    hw_.faults() = sim::Faults{};
    hw_.fpga.picture_memory().clear();
    testsupport::ResetRuntimeState();
    // Made at the first input and whenever the last one left it changed.
    if (tree_dirty_ ||
        (setup.tree != Tree::kOwnFile && hw_.board.file_changes() != file_changes_)) {
        restore_tree();
        file_changes_ = hw_.board.file_changes();
    }
    tree_dirty_ = setup.tree == Tree::kHarness;
    if (setup.devices_up) {
        if (drvAllInit() != 0) Fail("bring-up on the simulated board failed");
        up_ = true;
    }
}

void FuzzStation::restore_tree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_ / "usr", ignored);
    root_.write("usr/vqs/vqs.inf", "[currentproject] = P1\n[main12nc] = 9322 000 00001\n");
    root_.write("usr/projects/P1/p1.inf", "[remark] = fuzz\n");
    root_.write("usr/projects/P1/pattern/a.bmp", std::string(64, '\x11'));
}

std::vector<std::string> Split(std::string_view data, char separator, size_t limit) {
    std::vector<std::string> pieces;
    while (!data.empty() && pieces.size() < limit) {
        const size_t end = data.find(separator);
        pieces.emplace_back(data.substr(0, end));
        if (end == std::string_view::npos) break;
        data.remove_prefix(end + 1);
    }
    return pieces;
}

size_t CapDigitRuns(std::string& bytes, size_t run) {
    for (char& c : bytes) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 4) c = ' ';
    }
    return run;
}

void Fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

}  // namespace fuzzsupport
