#include "fuzz/fuzz_station.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "drv/drv.h"
#include "tests/support/station_test.h"

namespace fuzzsupport {

namespace {

void console_to_null() {
    static const bool done = [] {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            std::fflush(stdout);
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
        return true;
    }();
    (void)done;
}

}  // namespace

FuzzStation::FuzzStation(bool bring_up) {
    console_to_null();
    testsupport::ResetRuntimeState();
    hw_ = std::make_unique<sim::StationBoard>();
    hw_->board.set_root(root_.path());
    // Nothing reads the records; they would only grow with long commands.
    hw_->board.trace().set_keep(false);
    hw_->board.set_history_limit(1024);
    root_.write("usr/vqs/vqs.inf", "[currentproject] = P1\n[main12nc] = 9322 000 00001\n");
    root_.write("usr/projects/P1/p1.inf", "[remark] = fuzz\n");
    root_.write("usr/projects/P1/pattern/a.bmp", std::string(64, '\x11'));
    if (bring_up) {
        if (drvAllInit() != 0) Fail("bring-up on the simulated board failed");
        up_ = true;
    }
}

FuzzStation::~FuzzStation() {
    if (up_) drvAllDeinit();
    hw_.reset();
    testsupport::ResetRuntimeState();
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

void Fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

}  // namespace fuzzsupport
