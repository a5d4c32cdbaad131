// The upload block stream on USB endpoint 1, any bytes. A file is stored whole or not at
// all: on success it holds exactly the declared length of payload, on failure the target
// is absent as before.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_station.h"
#include "storage/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return -1;
    fuzzsupport::FuzzStation station;
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    station.hw().usb1.host_send(stream);
    const int result = drvAddProjectFile("P1/pattern/up.bmp");
    const bool stored = station.root().exists("usr/projects/P1/pattern/up.bmp");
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
    return 0;
}
