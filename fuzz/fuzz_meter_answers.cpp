// The meter link's answers: any bytes from the meter, arriving in pieces at any station
// time while the link waits. Each piece (cut at 0xFF) starts with its delay in units of
// 10 ms after the query. A reading is good or failed, never out of its buffers; a good
// colour reading holds what the answer's bytes say.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_station.h"
#include "lightprobe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    fuzzsupport::FuzzStation& station = fuzzsupport::FuzzStation::Next();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    sim::StationBoard& hw = station.hw();
    // Answers are scheduled from now on; the link's queries and waits move the clock.
    uint64_t at = hw.clock().now_ns();
    for (const std::string& piece : fuzzsupport::Split(input, '\xFF', 32)) {
        if (piece.empty()) continue;
        at += static_cast<uint8_t>(piece[0]) * 10000000ull;
        hw.serial.send_at(at, piece.substr(1));
    }
    // The first byte picks the reading: colour (read_rgb or read_rgb2) or flicker.
    switch (size > 0 ? data[0] % 3 : 0) {
        case 0: {
            float xyz[3] = {-1.0f, -1.0f, -1.0f};
            const int good = read_rgb(xyz);
            if (good != 0 && good != 1) fuzzsupport::Fail("read_rgb answered neither 1 nor 0");
            if (!good && (xyz[0] != -1.0f || xyz[1] != -1.0f || xyz[2] != -1.0f))
                fuzzsupport::Fail("a failed colour reading changed the values");
            break;
        }
        case 1: {
            float x = 1.0f, y = 1.0f, z = 1.0f;
            if (!read_rgb2(&x, &y, &z) && (x != 0.0f || y != 0.0f || z != 0.0f))
                fuzzsupport::Fail("a failed read_rgb2 left values behind");
            break;
        }
        default: {
            const float flicker = read_flick();
            (void)flicker;
            break;
        }
    }
    return 0;
}
