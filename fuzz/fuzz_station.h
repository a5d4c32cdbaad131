// A fresh simulated station for each fuzz input: the board with its files below a fresh
// temporary root (a station information file naming project P1, which has a display
// "pattern"), every process-wide state reset, the devices up. The console goes to
// /dev/null so that a run is not dominated by printing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/station_board.h"
#include "tests/support/temp_dir.h"

namespace fuzzsupport {

class FuzzStation {
public:
    explicit FuzzStation(bool bring_up = true);
    ~FuzzStation();
    FuzzStation(const FuzzStation&) = delete;
    FuzzStation& operator=(const FuzzStation&) = delete;

    sim::StationBoard& hw() { return *hw_; }
    testsupport::TempDir& root() { return root_; }

private:
    bool up_ = false;
    testsupport::TempDir root_;
    std::unique_ptr<sim::StationBoard> hw_;
};

// The input cut into pieces at `separator`, at most `limit` of them.
std::vector<std::string> Split(std::string_view data, char separator, size_t limit);

// Stops the fuzzer with a crash report when a property does not hold.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzzsupport
