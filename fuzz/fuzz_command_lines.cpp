// Command lines through both executors, with the whole command table and every handler, on
// a simulated station. Each line of the input is one command. Lines with numbers of five
// digits or more are left out: a host may ask for tens of thousands of samples or wait
// units, which the station then takes its time over, as it should.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "command/executor.h"
#include "fuzz/fuzz_station.h"

namespace {

bool has_long_number(const std::string& line) {
    size_t digits = 0;
    for (const char c : line) {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits >= 5) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzStation::Next();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : fuzzsupport::Split(input, '\n', 32)) {
        if (has_long_number(line)) continue;
        Execute_Usb_Command(line.c_str());
        Execute_Terminal_Command(line.c_str());
    }
    return 0;
}
