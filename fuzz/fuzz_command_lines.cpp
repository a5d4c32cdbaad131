// Command lines through both executors, with the whole command table and every handler, on
// a simulated station. Each line of the input is one command.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "command/executor.h"
#include "fuzz/fuzz_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzStation station;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : fuzzsupport::Split(input, '\n', 32)) {
        Execute_Usb_Command(line.c_str());
        Execute_Terminal_Command(line.c_str());
    }
    return 0;
}
