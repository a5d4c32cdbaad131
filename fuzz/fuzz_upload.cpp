// The upload block stream on USB endpoint 1, any bytes. A file is stored whole or not at
// all: on success it holds exactly the declared length of payload, on failure the target
// is absent as before, and nothing else is left in the folder. The host unplugs behind its stream,
// so a stream cut short fails at once rather than after the pause bound (the bound itself is in the
// suite).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_station.h"
#include "storage/upload.h"

namespace {

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return -1;
    // The input's own file is removed at its end; anything else it left fails it.
    fuzzsupport::FuzzStation& station =
        fuzzsupport::FuzzStation::Next({.tree = fuzzsupport::FuzzStation::Tree::kOwnFile});
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    station.hw().usb1.host_send(stream);
    station.hw().usb1.set_host_connected(false);
    const int result = drvAddProjectFile("P1/pattern/up.bmp");
    const bool stored = station.root().exists("usr/projects/P1/pattern/up.bmp");
    const std::set<std::string> expected =
        stored ? std::set<std::string>{"a.bmp", "up.bmp"} : std::set<std::string>{"a.bmp"};
    if (names_in(station.root() / "usr/projects/P1/pattern") != expected)
        fuzzsupport::Fail("the upload left something else in the folder");
    if (result != 0) {
        if (stored) fuzzsupport::Fail("a failed upload left its target behind");
        return 0;
    }
    if (!stored) fuzzsupport::Fail("a successful upload stored nothing");
    const uint32_t length = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                            (uint32_t{data[2]} << 8) | uint32_t{data[3]};
    // The payload: the first block's bytes behind the length, then whole blocks.
    std::string payload;
    payload.append(stream.substr(kUploadHeaderSize, kUploadBlockSize - kUploadHeaderSize));
    for (size_t at = kUploadBlockSize; at < size; at += kUploadBlockSize)
        payload.append(stream.substr(at, kUploadBlockSize));
    payload.resize(std::min<size_t>(payload.size(), length));
    if (station.root().read("usr/projects/P1/pattern/up.bmp") != payload)
        fuzzsupport::Fail("the stored file differs from the stream's payload");
    std::filesystem::remove(station.root() / "usr/projects/P1/pattern/up.bmp");
    return 0;
}
