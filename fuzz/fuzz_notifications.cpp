// The serial line's decoder on any bytes, fed in any pieces: the pieces give the items the
// whole gives, every byte ends in exactly one item in order (also when the line falls
// quiet between pieces), and a value notification encodes back to its bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_station.h"
#include "tools/formats/serial_line.h"

namespace {

using formats::LineItem;
using fuzzsupport::Fail;

// The decoder under test, called from this one place: `bytes` fed in the pieces that
// `cuts` gives (piece lengths), the line falling quiet after each piece when `quiet`, then
// the end of the recording.
std::vector<LineItem> decode(std::string_view bytes, std::string_view cuts, bool quiet) {
    formats::LineDecoder decoder;
    std::vector<LineItem> out;
    auto keep = [&] {
        for (LineItem& i : decoder.take()) out.push_back(std::move(i));
    };
    for (const char c : cuts) {
        const size_t n = std::min<size_t>(static_cast<uint8_t>(c) % 48, bytes.size());
        decoder.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (quiet) decoder.quiet();
        keep();
    }
    decoder.feed(bytes);
    decoder.flush();
    keep();
    return out;
}

// The value's four bytes, so that NaNs compare by their bits.
std::string value_bytes(const LineItem& i) {
    return i.value ? formats::encode_value("", *i.value) : std::string();
}

bool same(const LineItem& a, const LineItem& b) {
    return a.kind == b.kind && a.text == b.text && a.tag == b.tag && a.payload == b.payload &&
           a.value.has_value() == b.value.has_value() && value_bytes(a) == value_bytes(b) &&
           a.query == b.query;
}

// Every byte in exactly one item, in order; each item as its kind promises.
void check_items(const std::vector<LineItem>& items, std::string_view bytes) {
    std::string joined;
    for (const LineItem& i : items) {
        if (i.text.empty()) Fail("an empty item");
        joined += i.text;
        switch (i.kind) {
            case LineItem::Kind::Notification:
                if (!i.text.starts_with("*vqs#") || !i.text.starts_with(i.tag) ||
                    !i.tag.ends_with('!'))
                    Fail("a notification that does not start with its lead and tag");
                if (i.value && formats::encode_value(i.tag, *i.value) != i.text)
                    Fail("a value notification does not encode back to its bytes");
                (void)formats::describe(i);
                break;
            case LineItem::Kind::Query:
                if (i.text != formats::query_text(i.query)) Fail("a query that is not its text");
                break;
            case LineItem::Kind::Text:
                break;
        }
    }
    if (joined != bytes) Fail("bytes were lost, doubled or moved");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return -1;
    // The first byte is the number of cut bytes that follow; the rest is the line.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut_count = size > 0 ? std::min<size_t>(data[0] % 32, size - 1) : 0;
    const std::string_view cuts = input.substr(size > 0 ? 1 : 0, cut_count);
    const std::string_view bytes = input.substr(size > 0 ? 1 + cut_count : 0);

    const std::vector<LineItem> whole = decode(bytes, {}, false);
    check_items(whole, bytes);
    const std::vector<LineItem> pieces = decode(bytes, cuts, false);
    if (pieces.size() != whole.size()) Fail("the pieces decode to something else than the whole");
    for (size_t i = 0; i < whole.size(); ++i)
        if (!same(whole[i], pieces[i])) Fail("the pieces decode to something else than the whole");
    check_items(decode(bytes, cuts, true), bytes);
    return 0;
}
