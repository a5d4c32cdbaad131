/*
 * Splits the station's serial output into notifications, meter queries and plain text, and follows
 * two conversations in the result. The decoder collects fed bytes, cuts them into pieces that are
 * only positions in its two buffers, and copies them out as items when they are taken. Those
 * items, in the order sent, drive the other two classes: one pairs each meter query with the bytes
 * the meter sent back and judges the reading when the station moves on, the other tracks the phase
 * of the optical test. Functions in between put items and readings into words.
 */
#include "tools/formats/serial_line.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "hw/byte_order.h"
#include "hw/little_endian.h"

namespace formats {
namespace {

constexpr std::string_view kLead = "*vqs#";
constexpr std::string_view kName = "*vqs#PName!";
constexpr std::string_view kStatus = "*vqs#status!";
constexpr std::string_view kStart = "*vqs#start!";
constexpr size_t kStatusText = 4;  // "PASS" or "FAIL"
constexpr size_t kValueBytes = 4;
// The most bytes a tag may have before its "!", the lead included; beyond that, a lead was
// ordinary text.
constexpr size_t kLongestTag = 32;

// Checks no bounds: the caller has to know that the string is long enough.
const uint8_t* bytes_of(const std::string& s, size_t at) {
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

// The length of the longest tail of `s` that is the start of `word` (shorter than it).
size_t start_of_at_end(std::string_view s, std::string_view word) {
    // Tries the longest tail first, so the first match is the answer: "ab*vq" against "*vqs#"
    // gives 3. A whole word at the end is not looked for, because callers search for that
    // themselves.
    for (size_t k = std::min(s.size(), word.size() - 1); k > 0; --k) {
        const char* tail = s.data() + s.size() - k;
        if (*tail == word[0] && std::char_traits<char>::compare(tail, word.data(), k) == 0)
            return k;
    }
    return 0;
}

// "1 query", "4 queries".
std::string queries_text(size_t n) { return std::to_string(n) + (n == 1 ? " query" : " queries"); }

}  // namespace

std::string_view query_text(MeterQuery q) {
    switch (q) {
        case MeterQuery::Flicker:
            return kFlickerQuery;
        case MeterQuery::Colour:
            return kColourQuery;
        case MeterQuery::None:
            break;
    }
    return {};
}

// One leading byte and then 4-byte floats: one for flicker (1 + 4), three for colour (1 + 12).
size_t answer_size(MeterQuery q) {
    switch (q) {
        case MeterQuery::Flicker:
            return 5;
        case MeterQuery::Colour:
            return 13;
        case MeterQuery::None:
            break;
    }
    return 0;
}

// "*vqs#status!" becomes "status".
std::string LineItem::name() const {
    std::string_view n = tag;
    if (n.starts_with(kLead)) n.remove_prefix(kLead.size());
    if (n.ends_with('!')) n.remove_suffix(1);
    return std::string(n);
}

std::string describe(const LineItem& n) {
    std::string head = n.name();
    if (n.value) {
        char value[48];
        std::snprintf(value, sizeof value, "%.6g", static_cast<double>(*n.value));
        return head.append("  ").append(value);
    }
    // Only a bare start notification is shown without its "!"; any other keeps it even when the
    // payload is empty.
    if (!n.payload.empty() || n.tag != kStart) head.append(1, '!').append(n.payload);
    return head;
}

// The counterpart of decoding: the tag as given, then the float in little-endian order whatever
// the machine's own order.
std::string encode_value(std::string_view tag, float value) {
    std::string s(tag);
    uint8_t bytes[kValueBytes];
    hw::put_le_float(bytes, value);
    s.append(reinterpret_cast<const char*>(bytes), kValueBytes);
    return s;
}

// ---- Decoding the station's output ----

void LineDecoder::feed(std::string_view bytes) {
    // What the bytes may add, so that the buffers grow once per feed at most.
    text_.reserve(text_.size() + buffer_.size() - buffer_at_ + bytes.size());
    if (pieces_.capacity() == 0) pieces_.reserve(16);
    buffer_.append(bytes);
    // Each step settles one piece or reports that it needs more bytes.
    while (step()) {
    }
    compact();
}

// Drops the bytes decoded, once no item waiting to be taken is made of them.
void LineDecoder::compact() {
    // Waiting pieces are offsets into the buffers, so erasing the front now would make them point
    // at other bytes.
    if (!pieces_.empty()) return;
    buffer_.erase(0, buffer_at_);
    buffer_at_ = 0;
    text_.erase(0, text_at_);
    // The search position is never behind the end of the text given out, so this does not go below
    // zero.
    text_scanned_ -= text_at_;
    text_at_ = 0;
}

void LineDecoder::text_out(size_t length) {
    // No empty text items are made, so callers need not check for it.
    if (length == 0) return;
    pieces_.push_back({.at = text_at_, .length = length});
    text_at_ += length;
    text_scanned_ = std::max(text_scanned_, text_at_);
}

// A notification of the next `length` bytes of the buffer, after the text before it.
void LineDecoder::notification(size_t length, size_t tag_length, bool value) {
    // Held text came before the notification and must become an item first to keep the order. That
    // includes a begun query at its end, which can no longer be completed.
    text_out(text_.size() - text_at_);
    pieces_.push_back({.kind = LineItem::Kind::Notification,
                       .in_text = false,
                       .value = value,
                       .at = buffer_at_,
                       .length = length,
                       .tag_length = tag_length});
    buffer_at_ += length;
}

// Bytes that are no notification: text, in which the meter's queries stand out. Only what
// was not looked at before is searched: the text held holds no line feed and no whole
// query, only perhaps the start of one at its end.
void LineDecoder::other(std::string_view bytes) {
    // The bytes are a view into the other buffer, so growing this one does not invalidate them.
    text_.append(bytes);
    const std::string_view text = text_;
    size_t at = std::max(text_scanned_, text_at_);
    size_t line_end = text.find('\n', at);
    size_t colon = text.find(':', at);  // every query starts with one
    while (true) {
        // A search without a result gives npos, the largest value, so this one comparison also
        // covers a missing line feed or a missing colon.
        if (colon < line_end) {
            const std::string_view from(text.data() + colon, text.size() - colon);
            MeterQuery query = MeterQuery::None;
            bool may_become = false;  // the bytes so far begin a query
            for (MeterQuery q : {MeterQuery::Flicker, MeterQuery::Colour}) {
                const std::string_view q_text = query_text(q);
                if (from.starts_with(q_text))
                    query = q;
                else if (q_text.starts_with(from))
                    may_become = true;
            }
            if (query != MeterQuery::None) {
                // The text before the query becomes its own item, so a query is always an item by
                // itself.
                text_out(colon - text_at_);
                const size_t length = query_text(query).size();
                pieces_.push_back(
                    {.kind = LineItem::Kind::Query, .query = query, .at = colon, .length = length});
                text_at_ += length;
                at = text_at_;
            } else if (may_become) {
                // The search stops at the colon, and the next call tries it again with more bytes
                // behind it.
                at = colon;
                break;
            } else {
                // This colon begins no query and stays ordinary text.
                at = colon + 1;
            }
            colon = text.find(':', at);
        } else if (line_end != std::string_view::npos) {
            // The line feed belongs to the line it ends.
            text_out(line_end + 1 - text_at_);
            at = text_at_;
            line_end = text.find('\n', at);
        } else {
            at = text.size();
            break;
        }
    }
    text_scanned_ = at;
}

// Settles the next stretch of the buffer. True means there may be more to do; false means the rest
// cannot be judged until more bytes come.
bool LineDecoder::step() {
    std::string_view rest = unread();
    const size_t lead = rest.find(kLead);
    if (lead == std::string_view::npos) {
        // Keep the tail that may be the beginning of a lead.
        const size_t cut = rest.size() - start_of_at_end(rest, kLead);
        other({rest.data(), cut});
        buffer_at_ += cut;
        return false;
    }
    if (lead > 0) {
        other({rest.data(), lead});
        buffer_at_ += lead;
        rest.remove_prefix(lead);
    }
    // A tag ends within its longest length.
    const size_t bang = std::string_view(rest.data(), std::min(rest.size(), kLongestTag + 1))
                            .find('!', kLead.size());
    if (bang == std::string_view::npos) {
        // Up to this size the "!" may still arrive, so the bytes wait.
        if (rest.size() <= kLongestTag) return false;
        // Not a notification after all: the lead's first byte is other text.
        other({rest.data(), 1});
        ++buffer_at_;
        return true;
    }
    const std::string_view tag(rest.data(), bang + 1);
    const size_t tag_length = tag.size();
    size_t length = tag_length;
    bool value = false;
    // The start tag stands alone: nothing after it belongs to the notification.
    if (tag == kStart) {
    } else if (tag == kStatus) {
        length += kStatusText;
        // Nothing has been consumed yet, so the next feed looks at the same tag again with more
        // bytes.
        if (rest.size() < length) return false;
    } else if (tag == kName) {
        // A name has no length or end mark: it runs over letters and digits up to the first other
        // byte, which is left for the next step.
        while (length < rest.size() && std::isalnum(static_cast<unsigned char>(rest[length])))
            ++length;
        if (length == rest.size()) return false;  // the name may go on
    } else {
        // The value's bytes are taken by count, whatever they are.
        length += kValueBytes;
        if (rest.size() < length) return false;
        value = true;
    }
    notification(length, tag_length, value);
    return true;
}

// For a pause on the line. A name that reaches the end of the buffer is taken as complete, since
// no following byte has come to end it. Otherwise the held text is given out as an item.
void LineDecoder::quiet() {
    if (unread().starts_with(kName)) {
        notification(unread().size(), kName.size(), false);
    } else {
        // A query sent a byte at a time may be under way.
        const size_t keep = std::max(start_of_at_end(pending(), kFlickerQuery),
                                     start_of_at_end(pending(), kColourQuery));
        text_out(pending().size() - keep);
    }
    compact();
}

// For the end of the input: nothing is held back any more. A name is completed, and any other
// unfinished notification, like the start of a query, comes out as text.
void LineDecoder::flush() {
    if (unread().starts_with(kName)) {
        quiet();
    } else {
        other(unread());
        buffer_at_ = buffer_.size();
    }
    text_out(pending().size());
    compact();
}

std::vector<LineItem> LineDecoder::take() {
    std::vector<LineItem> out;
    out.reserve(pieces_.size());
    for (const Piece& p : pieces_) {
        // Notifications lie in the raw buffer, text and queries in the text buffer; the offset is
        // valid only in its own.
        const std::string_view bytes((p.in_text ? text_ : buffer_).data() + p.at, p.length);
        LineItem& i = out.emplace_back();
        i.kind = p.kind;
        i.text = bytes;
        i.query = p.query;
        if (p.kind != LineItem::Kind::Notification) continue;
        i.tag.assign(bytes.data(), p.tag_length);
        // The tag decided during decoding whether a little-endian float follows; any other rest is
        // payload, such as "PASS".
        if (p.value)
            i.value = hw::get_le_float(reinterpret_cast<const uint8_t*>(bytes.data()) +
                                       p.tag_length);
        else
            i.payload.assign(bytes.data() + p.tag_length, bytes.size() - p.tag_length);
    }
    // Cleared first, because the buffers are compacted only when no piece refers to them.
    pieces_.clear();
    compact();
    return out;
}

// For output that is complete: the flush makes sure that every byte ends up in some item.
std::vector<LineItem> decode_line(std::string_view bytes) {
    LineDecoder d;
    d.feed(bytes);
    d.flush();
    return d.take();
}

// ---- The meter link ----

const char* outcome_name(MeterReading::Outcome outcome) {
    using Outcome = MeterReading::Outcome;
    switch (outcome) {
        case Outcome::Waiting:
            return "waiting";
        case Outcome::Answered:
            return "answered";
        case Outcome::AnsweredLate:
            return "answered-late";
        case Outcome::NoAnswer:
            return "no-answer";
        case Outcome::WrongLength:
            break;
    }
    return "wrong-length";
}

std::string describe(const MeterReading& r) {
    using Outcome = MeterReading::Outcome;
    const std::string query(query_text(r.query));
    const size_t queries = r.exchanges.size();
    char text[200];
    switch (r.outcome) {
        case Outcome::Waiting:
            std::snprintf(text, sizeof text, "waiting for the meter's answer to %s (query %zu)",
                          query.c_str(), queries);
            break;
        case Outcome::Answered: {
            const auto& e = r.exchanges.back();
            std::snprintf(text, sizeof text, "the meter answered %s in %.0f ms", query.c_str(),
                          e.answer_ms.value_or(e.query_ms) - e.query_ms);
            break;
        }
        case Outcome::AnsweredLate:
            // Only the last exchange is judged when a reading closes, so the query that was
            // answered is also the last, and the same number fills both places.
            std::snprintf(text, sizeof text,
                          "the meter did not answer %s in time: it answered only query %zu of %zu",
                          query.c_str(), queries, queries);
            break;
        case Outcome::NoAnswer: {
            // The longest an answer took that came only once the station had queried again.
            std::optional<double> late;
            for (const auto& e : r.exchanges)
                if (e.answer_ms) late = std::max(late.value_or(0), *e.answer_ms - e.query_ms);
            if (late)
                std::snprintf(text, sizeof text,
                              "the meter did not answer %s in time: %s, an answer came "
                              "%.0f ms after its query, once the station had queried again",
                              query.c_str(), queries_text(queries).c_str(), *late);
            else
                std::snprintf(text, sizeof text,
                              "the meter did not answer %s in time: %s, no answer",
                              query.c_str(), queries_text(queries).c_str());
            break;
        }
        case Outcome::WrongLength:
            std::snprintf(text, sizeof text,
                          "the meter's answer to %s was %zu bytes, %zu expected (%s)",
                          query.c_str(), r.exchanges.back().answer.size(), answer_size(r.query),
                          queries_text(queries).c_str());
            break;
    }
    std::string out = text;
    // What an answer of the right length carried.
    const char* sep = r.outcome == Outcome::Answered ? ": " : "; ";
    // Stays empty when the reading has no values, so nothing is added to the sentence.
    char values[120] = "";
    if (r.flicker)
        std::snprintf(values, sizeof values, "%sflicker %.6g", sep, static_cast<double>(*r.flicker));
    else if (r.xyz)
        std::snprintf(values, sizeof values, "%sX %.6g, Y %.6g, Z %.6g", sep,
                      static_cast<double>((*r.xyz)[0]), static_cast<double>((*r.xyz)[1]),
                      static_cast<double>((*r.xyz)[2]));
    return out + values;
}

void MeterWatch::station_sent(const LineItem& item, double t_ms) {
    if (item.kind == LineItem::Kind::Query) {
        // The same query again with nothing else sent in between is a re-send: the link
        // sends again only when its read got no answer it could take.
        if (open_ && open_->query == item.query) {
            open_->exchanges.push_back({t_ms, std::nullopt, {}});
            return;
        }
        // A different query ends the reading before it, answered or not.
        close();
        MeterReading r;
        r.query = item.query;
        r.t_ms = t_ms;
        r.text = item.text;
        r.exchanges.push_back({t_ms, std::nullopt, {}});
        open_ = std::move(r);
        return;
    }
    close();  // the station went on
}

void MeterWatch::meter_sent(std::string_view bytes, double t_ms) {
    // Bytes with no query open are stale: the station flushes them before its next reading.
    if (!open_ || bytes.empty()) return;
    // Bytes count for the latest query, even if the meter meant them for an earlier one.
    auto& e = open_->exchanges.back();
    // The time is that of the first bytes; later pieces of the same answer only extend it.
    if (!e.answer_ms) e.answer_ms = t_ms;
    e.answer.append(bytes);
}

// Judges the open reading by its last exchange alone. The right length means answered, or answered
// late if the query had to be repeated; no bytes mean no answer, and anything else is a wrong
// length without values.
void MeterWatch::close() {
    if (!open_) return;
    MeterReading& r = *open_;
    using Outcome = MeterReading::Outcome;
    const std::string& answer = r.exchanges.back().answer;
    if (answer.size() == answer_size(r.query)) {
        r.outcome = r.exchanges.size() == 1 ? Outcome::Answered : Outcome::AnsweredLate;
        if (r.query == MeterQuery::Flicker) {
            // The first byte is skipped. Flicker is little-endian, unlike the colour values.
            r.flicker = hw::get_le_float(bytes_of(answer, 1));
        } else {
            std::array<float, 3> xyz{};
            // Three big-endian floats at bytes 1, 5 and 9; the length check above guarantees all
            // 13 bytes.
            for (size_t i = 0; i < 3; ++i)
                xyz[i] = std::bit_cast<float>(hw::get_be32(bytes_of(answer, 1 + 4 * i)));
            r.xyz = xyz;
        }
    } else {
        r.outcome = answer.empty() ? Outcome::NoAnswer : Outcome::WrongLength;
    }
    done_.push_back(std::move(r));
    open_.reset();
}

// Hands over the closed readings and leaves the list empty. A reading still open is not among them
// until the station sends something else.
std::vector<MeterReading> MeterWatch::take() {
    std::vector<MeterReading> out;
    out.swap(done_);
    return out;
}

// ---- The optical test ----

void OpticalTestWatch::station_sent(const LineItem& item) {
    if (item.kind == LineItem::Kind::Query) {
        // A query alone moves the phase, so the test can be followed even without a notification
        // before it.
        phase_ = item.query == MeterQuery::Flicker ? Phase::Flicker : Phase::Colour;
        return;
    }
    // Plain text says nothing about the test and leaves the phase as it is.
    if (item.kind != LineItem::Kind::Notification) return;
    const std::string name = item.name();
    // The names come before the check for a value, because a flicker notification carries a value
    // too and would otherwise count as colour. A status other than "PASS" is a failure, and a
    // notification with neither a known name nor a value changes nothing.
    if (name == "start")
        phase_ = Phase::Started;
    else if (name == "flicker")
        phase_ = Phase::Flicker;
    else if (name == "status")
        phase_ = item.payload == "PASS" ? Phase::Passed : Phase::Failed;
    else if (item.value)
        phase_ = Phase::Colour;
}

const char* phase_name(OpticalTestWatch::Phase phase) {
    using Phase = OpticalTestWatch::Phase;
    switch (phase) {
        case Phase::Idle:
            return "idle";
        case Phase::Started:
            return "started";
        case Phase::Flicker:
            return "flicker";
        case Phase::Colour:
            return "colour";
        case Phase::Passed:
            return "passed";
        case Phase::Failed:
            break;
    }
    return "failed";
}

}  // namespace formats
