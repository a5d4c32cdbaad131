// Command lines through both executors, with the whole command table and every handler, on
// a simulated station. Each line of the input is one command, its numbers cut to four
// digits (see CapDigitRuns).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "command/executor.h"
#include "fuzz/fuzz_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzStation::Next();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::string& line : fuzzsupport::Split(input, '\n', 32)) {
        fuzzsupport::CapDigitRuns(line);
        Execute_Usb_Command(line.c_str());
        Execute_Terminal_Command(line.c_str());
    }
    return 0;
}
