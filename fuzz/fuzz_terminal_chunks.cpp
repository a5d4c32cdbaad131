// Any chunks on the serial line, served by the waits' poll step. The first byte of each
// piece (cut at 0xFF) is a pause in milliseconds before the piece arrives; the input ends
// after its kLines-th line end, and the commands' numbers are cut to four digits (see
// CapDigitRuns).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_station.h"
#include "testapi/waits.h"

namespace {

// Line ends an input may hold: every command of the corpus is reached in sequences this
// long, and each further line is one more command executed per input.
constexpr size_t kLines = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzStation& station = fuzzsupport::FuzzStation::Next();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t digits = 0;  // a number may run on from one piece into the next
    size_t lines = 0;
    for (std::string& piece : fuzzsupport::Split(input, '\xFF', 64)) {
        if (piece.empty()) {
            Poll_Step();
            continue;
        }
        const uint64_t pause_ns = static_cast<uint8_t>(piece[0]) * 1000000ull;
        station.hw().clock().advance(pause_ns);
        std::string chunk = piece.substr(1);
        // The input ends after its kLines-th line end.
        bool last = false;
        for (size_t i = 0; i < chunk.size(); ++i) {
            if (chunk[i] == '\n' && ++lines == kLines) {
                chunk.resize(i + 1);
                last = true;
                break;
            }
        }
        digits = fuzzsupport::CapDigitRuns(chunk, digits);
        station.hw().serial.send(chunk);
        for (size_t polls = 0; polls < piece.size() / 64 + 2; ++polls) Poll_Step();
        if (last) break;
    }
    return 0;
}
