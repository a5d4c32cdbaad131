// Command lines through both executors, with the whole command table and every handler, on
// a simulated station. Each of the input's first kLines lines is one command, its numbers
// cut to four digits (see CapDigitRuns).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "command/executor.h"
#include "fuzz/fuzz_station.h"

namespace {

// Every command of the corpus is reached in sequences this long (each line runs twice, once
// per executor); each further line is two more commands executed per input.
constexpr size_t kLines = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzStation::Next();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::string& line : fuzzsupport::Split(input, '\n', kLines)) {
        fuzzsupport::CapDigitRuns(line);
        Execute_Usb_Command(line.c_str());
        Execute_Terminal_Command(line.c_str());
    }
    return 0;
}
