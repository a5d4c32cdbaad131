// The serial-line notification decoder on any bytes, fed in any pieces: the pieces give
// what the whole gives, every byte ends in one notification or in the other text, and a
// value notification encodes back to its bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_station.h"
#include "tools/vqsnotify/notifications.h"

namespace {

using fuzzsupport::Fail;
using vqsnotify::Notification;

struct Decoded {
    std::vector<Notification> notifications;
    std::string other;
};

// The decoder under test, called from this one place: `bytes` fed in the pieces that
// `cuts` gives (piece lengths), then the line falls quiet.
Decoded decode(std::string_view bytes, std::string_view cuts) {
    vqsnotify::Decoder decoder;
    Decoded out;
    auto keep = [&] {
        for (Notification& n : decoder.take()) out.notifications.push_back(std::move(n));
        out.other += decoder.take_other();
    };
    for (const char c : cuts) {
        const size_t n = std::min<size_t>(static_cast<uint8_t>(c) % 48, bytes.size());
        decoder.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
        keep();
    }
    decoder.feed(bytes);
    decoder.flush();
    keep();
    return out;
}

bool same(const Notification& a, const Notification& b) {
    return a.tag == b.tag && a.has_value == b.has_value && a.bytes == b.bytes &&
           (!a.has_value || vqsnotify::encode(a.tag, a.value) == vqsnotify::encode(b.tag, b.value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return -1;
    // The first byte is the number of cut bytes that follow; the rest is the line.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut_count = size > 0 ? std::min<size_t>(data[0] % 32, size - 1) : 0;
    const std::string_view cuts = input.substr(size > 0 ? 1 : 0, cut_count);
    const std::string_view bytes = input.substr(size > 0 ? 1 + cut_count : 0);

    const Decoded whole = decode(bytes, {});
    const Decoded pieces = decode(bytes, cuts);
    if (pieces.other != whole.other || pieces.notifications.size() != whole.notifications.size())
        Fail("the pieces decode to something else than the whole");
    size_t accounted = whole.other.size();
    for (size_t i = 0; i < whole.notifications.size(); ++i) {
        const Notification& n = whole.notifications[i];
        if (!same(n, pieces.notifications[i]))
            Fail("the pieces decode to something else than the whole");
        accounted += n.bytes.size();
        if (n.bytes.rfind("*vqs#", 0) != 0 || n.bytes.rfind(n.tag, 0) != 0)
            Fail("a notification that does not start with its lead and tag");
        if (n.has_value && vqsnotify::encode(n.tag, n.value) != n.bytes)
            Fail("a value notification does not encode back to its bytes");
        (void)vqsnotify::describe(n);
    }
    if (accounted != bytes.size()) Fail("bytes were lost or doubled");
    return 0;
}
