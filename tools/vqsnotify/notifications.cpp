/*
 * Splits a serial byte stream into notifications and other bytes, wherever the chunks happen to be
 * cut. feed() appends to one buffer and repeats step() until more bytes are needed; results
 * collect in two stores that take() and take_other() empty. At the end of input flush() must run
 * before the last take(), because a name has no end mark and may still be waiting in the buffer.
 */
#include "tools/vqsnotify/notifications.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>

namespace vqsnotify {

namespace {
constexpr std::string_view kLead = "*vqs#";
constexpr std::string_view kName = "*vqs#PName!";
constexpr std::string_view kStatus = "*vqs#status!";
constexpr std::string_view kStart = "*vqs#start!";
constexpr size_t kLongestTag = 32;
}  // namespace

// "*vqs#flicker!" with 0.412 gives "flicker  0.412"; without a value the text after the lead is
// returned whole, as in "status!PASS". A tag shorter than the lead would make substr() throw.
std::string describe(const Notification& n) {
    std::string head = n.tag.substr(kLead.size());
    if (!n.has_value) return head;
    if (!head.empty() && head.back() == '!') head.pop_back();
    char value[48];
    std::snprintf(value, sizeof value, "%.6g", static_cast<double>(n.value));
    return head + "  " + value;
}

std::string encode(std::string_view tag, float value) {
    std::string s(tag);
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    // Lowest byte first, whatever the host's order: 1.0f has the bits 0x3F800000 and becomes 00 00
    // 80 3F.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(bits >> (8 * i)));
    return s;
}

void Decoder::feed(std::string_view bytes) {
    buffer_.append(bytes);
    while (step()) {
    }
}

bool Decoder::step() {
    const size_t lead = buffer_.find(kLead);
    if (lead == std::string::npos) {
        // Keep the tail that may be the beginning of a lead.
        size_t keep = 0;
        // The longest match wins: "ab*vq" keeps 3 bytes, so "s#" in the next chunk completes the
        // lead.
        for (size_t k = std::min(buffer_.size(), kLead.size() - 1); k > 0; --k) {
            if (buffer_.compare(buffer_.size() - k, k, kLead.substr(0, k)) == 0) {
                keep = k;
                break;
            }
        }
        const size_t cut = buffer_.size() - keep;
        other_.append(buffer_, 0, cut);
        buffer_.erase(0, cut);
        return false;
    }
    if (lead > 0) {
        other_.append(buffer_, 0, lead);
        buffer_.erase(0, lead);
    }
    const size_t bang = buffer_.find('!', kLead.size());
    if (bang == std::string::npos || bang > kLongestTag) {
        // With 32 bytes or fewer the '!' may still arrive at index 32, the last one accepted.
        if (buffer_.size() <= kLongestTag) return false;
        // Not a notification after all: the lead's first byte is other text.
        other_.push_back(buffer_[0]);
        // Dropping one byte rather than all lets the next step find a lead that begins inside the
        // rejected text.
        buffer_.erase(0, 1);
        return true;
    }
    const std::string tag = buffer_.substr(0, bang + 1);
    Notification n;
    size_t length = tag.size();
    if (tag == kStart) {
    } else if (tag == kStatus) {
        if (buffer_.size() < tag.size() + 4) return false;
        length += 4;
    } else if (tag == kName) {
        size_t end = tag.size();
        while (end < buffer_.size() && std::isalnum(static_cast<unsigned char>(buffer_[end])))
            ++end;
        if (end == buffer_.size()) return false;  // the name may go on
        length = end;
    } else {
        // Nothing is consumed until all four value bytes are there; they are taken by count, so a
        // '!' or '*' among them does no harm.
        if (buffer_.size() < tag.size() + 4) return false;
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= static_cast<uint32_t>(static_cast<unsigned char>(buffer_[tag.size() + i]))
                    << (8 * i);
        n.has_value = true;
        n.value = std::bit_cast<float>(bits);
        length += 4;
    }
    n.bytes = buffer_.substr(0, length);
    n.tag = n.has_value ? tag : n.bytes;
    done_.push_back(std::move(n));
    buffer_.erase(0, length);
    return true;
}

void Decoder::flush() {
    // After feed() a buffer that starts with kName holds just the name so far, which the end of
    // input completes.
    if (buffer_.rfind(kName, 0) == 0) {
        Notification n;
        n.tag = n.bytes = buffer_;
        done_.push_back(std::move(n));
    } else {
        other_.append(buffer_);
    }
    buffer_.clear();
}

std::vector<Notification> Decoder::take() {
    std::vector<Notification> out;
    out.swap(done_);
    return out;
}

std::string Decoder::take_other() {
    std::string out;
    out.swap(other_);
    return out;
}

std::vector<Notification> decode_all(std::string_view bytes) {
    Decoder d;
    d.feed(bytes);
    d.flush();
    return d.take();
}

}  // namespace vqsnotify
