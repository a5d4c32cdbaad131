/*
 * Builds command packets from a line and cuts response bytes back into texts, both sized by
 * packets_after_first. The decoder keeps bytes across calls: feed appends whatever arrived, and
 * next is to be called until it returns nothing, since one feed may complete several frames.
 */
#include "tools/stationctl/frame.h"

#include <algorithm>

namespace stationctl {
namespace {
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Rounds up to whole packets: a command of 59 characters needs 0 more, 60 needs (1 + 63) / 64 = 1,
// and 124 needs (65 + 63) / 64 = 2. The 64-bit length keeps the sum from wrapping for large 32-bit
// lengths.
size_t packets_after_first(uint64_t length, size_t first_chars) {
    return length <= first_chars
               ? 0
               : static_cast<size_t>((length - first_chars + kPacket - 1) / kPacket);
}
}  // namespace

std::vector<uint8_t> encode_command(std::string_view line) {
    const size_t further = packets_after_first(line.size(), kCommandFirstChars);
    std::vector<uint8_t> frame((1 + further) * kPacket, 0);
    const auto length = static_cast<uint32_t>(line.size());
    frame[0] = static_cast<uint8_t>(length >> 24);
    frame[1] = static_cast<uint8_t>(length >> 16);
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
    const size_t first = std::min(line.size(), kCommandFirstChars);
    std::copy_n(line.begin(), first, frame.begin() + 4);
    std::copy(line.begin() + static_cast<std::ptrdiff_t>(first), line.end(),
              frame.begin() + kPacket);
    return frame;
}

void ResponseDecoder::feed(std::span<const uint8_t> bytes) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Nothing is consumed until the whole frame is there. A length of 0 still takes one packet and
// yields an empty string, which differs from no frame.
std::optional<std::string> ResponseDecoder::next() {
    if (pending() < kPacket) return std::nullopt;
    const uint8_t* first = buffer_.data() + start_;
    const uint32_t length = be32(first);
    const size_t total = (1 + packets_after_first(length, kResponseFirstChars)) * kPacket;
    if (pending() < total) return std::nullopt;
    std::string text;
    text.reserve(length);
    const size_t head = std::min<size_t>(length, kResponseFirstChars);
    text.append(reinterpret_cast<const char*>(first + 4), head);
    text.append(reinterpret_cast<const char*>(first + kPacket), length - head);
    start_ += total;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return text;
}

}  // namespace stationctl
