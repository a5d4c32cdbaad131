// The serial line's decoder on any bytes, fed in any pieces: the pieces give the items the
// whole gives, every byte ends in exactly one item in order (also when the line falls
// quiet between pieces), and a value notification encodes back to its bytes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_station.h"
#include "tools/formats/serial_line.h"

namespace {

using formats::LineItem;
using fuzzsupport::Fail;

// Every byte in exactly one item, in order; each item as its kind promises. Items are
// checked as they come, then end() checks that no byte was left out.
class ItemCheck {
public:
    explicit ItemCheck(std::string_view bytes) : rest_(bytes) {}
    void operator()(const LineItem& i) {
        if (i.text.empty()) Fail("an empty item");
        if (rest_.substr(0, i.text.size()) != i.text) Fail("bytes were lost, doubled or moved");
        rest_.remove_prefix(i.text.size());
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
    void end() const {
        if (!rest_.empty()) Fail("bytes were lost, doubled or moved");
    }

private:
    std::string_view rest_;
};

// The decoder under test, called from this one place: `bytes` fed in the pieces that
// `cuts` gives (piece lengths), the line falling quiet after each piece when `quiet`, then
// the end of the recording. The items are handed to `taken` as they are taken.
template <class Taken>
void decode(std::string_view bytes, std::string_view cuts, bool quiet, Taken&& taken) {
    formats::LineDecoder decoder;
    auto keep = [&] { taken(decoder.take()); };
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
}

// The value's bits, so that NaNs compare alike.
uint32_t value_bits(const LineItem& i) { return i.value ? std::bit_cast<uint32_t>(*i.value) : 0; }

bool same(const LineItem& a, const LineItem& b) {
    return a.kind == b.kind && a.text == b.text && a.tag == b.tag && a.payload == b.payload &&
           a.value.has_value() == b.value.has_value() && value_bits(a) == value_bits(b) &&
           a.query == b.query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return -1;
    // The first byte is the number of cut bytes that follow; the rest is the line.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut_count = size > 0 ? std::min<size_t>(data[0] % 32, size - 1) : 0;
    const std::string_view cuts = input.substr(size > 0 ? 1 : 0, cut_count);
    const std::string_view bytes = input.substr(size > 0 ? 1 + cut_count : 0);

    std::vector<LineItem> whole;
    decode(bytes, {}, false, [&](std::vector<LineItem>&& items) {
        if (whole.empty()) whole.swap(items);
        whole.insert(whole.end(), std::make_move_iterator(items.begin()),
                     std::make_move_iterator(items.end()));
    });
    ItemCheck check_whole(bytes);
    for (const LineItem& i : whole) check_whole(i);
    check_whole.end();

    size_t k = 0;
    decode(bytes, cuts, false, [&](std::vector<LineItem>&& items) {
        for (const LineItem& i : items) {
            if (k == whole.size() || !same(whole[k], i))
                Fail("the pieces decode to something else than the whole");
            ++k;
        }
    });
    if (k != whole.size()) Fail("the pieces decode to something else than the whole");

    ItemCheck check_quiet(bytes);
    decode(bytes, cuts, true, [&](std::vector<LineItem>&& items) {
        for (const LineItem& i : items) check_quiet(i);
    });
    check_quiet.end();
    return 0;
}
