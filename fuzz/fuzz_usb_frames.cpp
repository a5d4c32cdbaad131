// Any byte stream from the host on USB endpoint 0, served by the waits' poll step. The host
// unplugs behind its stream, so a frame it cut short ends at once rather than after the
// receiver's pause bound (the same failed receive; the bound itself is in the suite). The
// commands' numbers are cut to four digits (see CapDigitRuns).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_station.h"
#include "testapi/waits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzStation& station = fuzzsupport::FuzzStation::Next();
    std::string stream(reinterpret_cast<const char*>(data), size);
    fuzzsupport::CapDigitRuns(stream);
    station.hw().usb0.host_send(stream);
    station.hw().usb0.set_host_connected(false);
    // Every poll reads at least one packet; one per 64 bytes and a few more drain it.
    for (size_t polls = 0; polls < size / 64 + 4; ++polls) Poll_Step();
    return 0;
}
